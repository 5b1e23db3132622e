#pragma once
// Cleartext HTTP/2 (prior knowledge) on the API server's port. A connection whose
// first bytes are the client preface is handed here; every stream goes through
// the same head and body phases as an HTTP/1.1 request, so the answers match.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "serve/serve.hpp"

namespace serve {

// What an HTTP/2 client sends first.
inline constexpr std::string_view HTTP2_PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Serves HTTP/2 on a socket (running on its own strand) whose first bytes,
// `received` (the preface and whatever followed it), were already read. Sets
// `drain_hook` to what starts a graceful close (GOAWAY, open streams finish) and
// calls it at once when `draining` says the server is stopping already. Returns
// when the connection is closed and every handler it started has ended.
asio::awaitable<void> serve_http2(asio::ip::tcp::socket& socket, std::shared_ptr<AppState> state, std::string received,
                                  std::uint32_t header_limit, std::function<void()>& drain_hook,
                                  std::function<bool()> draining);

}  // namespace serve
