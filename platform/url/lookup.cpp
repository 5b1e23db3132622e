/*
 * Resolves a host name through getaddrinfo into IpAddress values and exposes getaddrinfo's EAI_*
 * codes as std::error_code through a single category object.
 */
#include "url/lookup.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace net {

namespace {

class LookupCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "getaddrinfo"; }
  std::string message(int code) const override { return gai_strerror(code); }
};

}  // namespace

const std::error_category& lookup_category() {
  // A function-local static gives one category object, and error categories compare by address.
  static const LookupCategory category;
  return category;
}

std::expected<std::vector<IpAddress>, std::error_code> system_lookup(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  // EAI_SYSTEM carries its cause in errno, which is read right away before another call can change
  // it.
  if (status == EAI_SYSTEM) return std::unexpected(std::error_code(errno, std::system_category()));
  if (status != 0) return std::unexpected(std::error_code(status, lookup_category()));
  std::vector<IpAddress> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      // s_addr is in network order; ntohl puts the first octet in the top byte, as Ipv4 stores it.
      addresses.push_back(Ipv4{ntohl(sin->sin_addr.s_addr)});
    } else if (entry->ai_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
      Ipv6 v6;
      std::copy_n(sin6->sin6_addr.s6_addr, 16, v6.bytes.begin());
      addresses.push_back(v6);
    }
  }
  // Entries of other families are skipped; the list is freed only after every address has been
  // copied out.
  freeaddrinfo(found);
  return addresses;
}

}  // namespace net
