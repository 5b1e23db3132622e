// The page fetcher: plain HTTP requests of the scrape engine (pages, robots.txt,
// sitemaps). No request, redirect or connection reaches a target the guard
// refuses, and no response body is held beyond the body cap.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/http.hpp"
#include "url/ip.hpp"
#include "url/url.hpp"

namespace fetch {

// What a caller passes with each fetch.
struct FetchOptions {
  std::map<std::string, std::string> headers;
  // The whole exchange; 30 seconds when absent.
  std::optional<std::chrono::milliseconds> timeout;
};

// One response.
struct FetchResult {
  url::Url url;  // the last URL of the redirect chain
  std::uint16_t status = 0;
  http::Headers headers;  // as received
  // The first Content-Type, only when every byte is visible ASCII or a tab.
  std::optional<std::string> content_type;
  std::string body;  // after content decoding

  // First header of that name, ASCII case ignored.
  const std::string* header(std::string_view name) const { return http::find_header(headers, name); }
  // The media type, lower-cased and without parameters; none without a content type.
  std::optional<std::string> mime() const;
  // The body as UTF-8: charset from the content type, else sniffed from the
  // first 4096 bytes, resolved by the WHATWG label table.
  std::string text() const;
};

struct FetchError {
  struct Blocked {
    std::string text;
    friend bool operator==(const Blocked&, const Blocked&) = default;
  };
  struct Timeout {
    friend bool operator==(const Timeout&, const Timeout&) = default;
  };
  struct TooLarge {
    friend bool operator==(const TooLarge&, const TooLarge&) = default;
  };
  struct Failed {
    std::string text;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  using Value = std::variant<Blocked, Timeout, TooLarge, Failed>;

  Value value;

  FetchError(Blocked v) : value(std::move(v)) {}
  FetchError(Timeout v) : value(v) {}
  FetchError(TooLarge v) : value(v) {}
  FetchError(Failed v) : value(std::move(v)) {}

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  friend bool operator==(const FetchError&, const FetchError&) = default;
};

// For test output and logs: "Blocked(text)", "Timeout", "TooLarge", "Failed(text)".
std::string to_string(const FetchError& error);
std::ostream& operator<<(std::ostream& out, const FetchError& error);


// The FetchError for a failure reported by the HTTP client.
FetchError classify(const http::Error& error);

// True for the failures `Fetcher::fetch` tries once more: Failed, unless the
// text names a certificate or an unsupported protocol (any letter case).
bool should_retry(const FetchError& error);

// Answers the client's DNS questions: every address a name resolves to is
// judged by the target guard, and only those allowed are connected to.
class GuardedResolver {
 public:
  // A look-up of one name with port 0: the addresses in the resolver's order,
  // or the look-up's error text.
  using Lookup = std::function<std::expected<std::vector<net::IpAddress>, std::string>(const std::string& host)>;

  // Without a look-up function the system resolver (getaddrinfo) is used.
  explicit GuardedResolver(bool allow_private, Lookup lookup = {});

  // Runs the look-up on the blocking pool. Fails with a guard::Blocked inside
  // the error when no address is allowed.
  boost::asio::awaitable<std::expected<std::vector<net::IpAddress>, http::Error>> resolve(std::string host) const;

  static std::expected<std::vector<net::IpAddress>, std::string> system_lookup(const std::string& host);

  // True when the name resolves to an address that only private targets may use
  // (loopback, private, link-local, ...). A failed look-up is false.
  boost::asio::awaitable<bool> names_private_address(std::string host) const;

 private:
  bool allow_private_;
  Lookup lookup_;
};

// Proxies from the environment, read once when the client is built.
class Proxies {
 public:
  using Getenv = std::function<std::optional<std::string>(const char* name)>;
  static Proxies from_environment(const Getenv& getenv);

  // The proxy for a target URL, or none to connect directly.
  std::optional<url::Url> for_target(const url::Url& target) const;

 private:
  std::optional<url::Url> http_;
  std::optional<url::Url> https_;
  std::optional<url::Url> all_;
  std::vector<std::string> no_proxy_;
};

class Fetcher {
 public:
  // Fails with "could not build HTTP client: {}". `extra_ca_file` (PEM) is
  // trusted besides the system store and `lookup` replaces the system resolver:
  // both exist for tests only.
  static std::expected<Fetcher, std::string> create(std::string user_agent, bool allow_private,
                                                    std::optional<std::string> extra_ca_file = std::nullopt,
                                                    GuardedResolver::Lookup lookup = {});

  // The entry for all callers: one attempt, and one more after 250 ms when the
  // first failed for a reason other than a certificate or protocol problem.
  boost::asio::awaitable<std::expected<FetchResult, FetchError>> fetch(url::Url target, FetchOptions options) const;
  // One attempt.
  boost::asio::awaitable<std::expected<FetchResult, FetchError>> fetch_once(url::Url target,
                                                                            FetchOptions options) const;

  bool allow_private() const;

  // The resolver's names_private_address for the target's host name, through the same
  // look-up as the fetches; false when a proxy fetches the target (the name is the
  // proxy's to resolve, this machine never looks it up).
  boost::asio::awaitable<bool> resolves_to_private(url::Url target) const;

  struct State;

 private:
  explicit Fetcher(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

}  // namespace fetch
