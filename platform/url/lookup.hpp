// The system's name look-up, shared by the page fetcher and the guard proxy.
#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <vector>

#include "url/ip.hpp"

namespace net {

// getaddrinfo's EAI_* codes as error codes, with gai_strerror's words.
const std::error_category& lookup_category();

// getaddrinfo of one name (any family, stream sockets): its IPv4 and IPv6 addresses in the
// resolver's order. Fails with an EAI_* code in `lookup_category`, or with errno in the
// system category when getaddrinfo reports EAI_SYSTEM. It blocks: callers run it on the
// blocking pool.
std::expected<std::vector<IpAddress>, std::error_code> system_lookup(const std::string& name);

}  // namespace net
