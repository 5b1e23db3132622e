#pragma once
// HTTP client on libcurl (HTTP/2, content decoding, proxies, pooled connections,
// OpenSSL TLS). One curl multi handle per client is driven by the caller's Asio
// executor; every curl call of a client runs on one strand, and each transfer is
// awaited by a coroutine. Redirects are followed only when a request asks for it;
// callers that must judge every hop follow them themselves.
#include <sys/socket.h>

#include <any>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace http {

// A failure, as a chain of links from the outermost to the deepest cause. A link
// may carry a value of the caller's own type (a refusal, say) that the caller
// recognises again with `find`.
struct Error {
  enum class Kind : std::uint8_t { Other, Timeout, Blocked };
  struct Link {
    Kind kind = Kind::Other;
    std::string text;
    std::any value;
  };

  std::vector<Link> chain;
  // The response body grew past the request's cap; the transfer was cut off.
  bool body_too_large = false;
  // The final answer's status line had arrived when the transfer failed: the
  // answer was cut short rather than never given.
  bool answer_started = false;
  // That answer's status code when answer_started, else 0.
  std::uint16_t status = 0;

  static Error make(Kind kind, std::string text, std::any value = {});
  // Appends a deeper cause.
  Error& caused_by(Kind kind, std::string text, std::any value = {});

  bool is_timeout() const;
  template <class T>
  const T* find() const {
    for (const Link& link : chain) {
      if (const T* v = std::any_cast<T>(&link.value)) return v;
    }
    return nullptr;
  }
  // "outer: cause: deeper cause".
  std::string text() const;
};

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// The value of the first header with this name (ASCII case ignored), if any.
const std::string* find_header(const Headers& headers, std::string_view name);

// True for an RFC 9110 token (header names).
bool is_header_name(std::string_view name);
// True when every byte is HTAB, 0x20-0x7E or 0x80-0xFF (no line breaks, no NUL).
bool is_header_value(std::string_view value);

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent in this order. An empty value is sent as an empty header. Curl adds only
  // Host, the Accept-Encoding of the client and, for bodies, Content-Length.
  Headers headers;
  // Sent when not empty (with any method but HEAD); a POST always carries one.
  std::string body;
  // The whole transfer: connecting, sending, waiting and reading (at least 1 ms).
  std::chrono::milliseconds timeout{30000};
  std::chrono::milliseconds connect_timeout{10000};
  // Host name answers given in advance ("host:port:addr[,addr...]") so that the
  // client resolves nothing itself.
  std::vector<std::string> resolve;
  // Proxy URL; empty means none (no proxy variable is ever read by the client).
  std::string proxy;
  // 0: no cap. Otherwise a body (after content decoding) larger than this ends
  // the transfer with `Error::body_too_large`.
  std::size_t body_cap = 0;
  // 0: redirects are answers like any other. Otherwise curl follows at most this
  // many (http and https only) and drops Authorization on a hop to another origin.
  long max_redirects = 0;
  // Asked before each connection is opened, with the address to connect to; an
  // error refuses that address, and the transfer fails with it when no address
  // is left.
  std::function<std::optional<Error>(const sockaddr*, socklen_t)> check_connect;
};

struct Response {
  std::uint16_t status = 0;
  Headers headers;  // as received, in order
  std::string body;  // after content decoding
};

struct ClientConfig {
  // Content codings asked for and decoded (none when empty); a request's own Accept-Encoding
  // header replaces the value sent, decoding stays on.
  std::string accept_encoding;
  // PEM certificates trusted in addition to the system store.
  std::optional<std::string> extra_ca_file;
};

namespace detail {
struct Core;
}

// Cheap to copy: copies share the connection pool. The first request binds the
// client to its coroutine's execution context (the runtime's workers), which
// must outlive the client.
class Client {
 public:
  static std::expected<Client, std::string> create(ClientConfig config = {});

  // One request, no redirects followed. Cancelling the awaiting coroutine ends
  // the transfer and frees its connection.
  boost::asio::awaitable<std::expected<Response, Error>> perform(Request request) const;

 private:
  explicit Client(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::Core> core_;
};

}  // namespace http
