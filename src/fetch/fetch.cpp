/*
 * Fetches web resources over HTTP while confining connections to addresses the target guard
 * allows. `Proxies` reads the standard proxy variables once and picks a proxy per target,
 * honouring `NO_PROXY` names and address ranges. `GuardedResolver` runs blocking name look-ups off
 * the event loop and drops refused addresses. `Fetcher::create` builds a shared `State`, then
 * `fetch_once` validates headers, follows redirects under one deadline, pins every resolved
 * address into the request, and maps transport errors to `FetchError`. `fetch` adds a single
 * retry, and `FetchResult::text` decodes the body using a declared or sniffed charset.
 */
#include "fetch.hpp"

// g++ 12 pairs Asio's aligned frame allocation with the wrong delete when it
// inlines a large coroutine frame; the pairing is right (aligned_new/aligned_delete).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "async/blocking.hpp"
#include "async/strand.hpp"
#include "encoding/encoding.hpp"
#include "guard.hpp"
#include "scrape/constants.hpp"
#include "text/text.hpp"
#include "url/lookup.hpp"

namespace fetch {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// --- Proxies -------------------------------------------------------------------

namespace {

// Trims space, tab, newline, carriage return and form feed; vertical tab is kept.
std::string_view trim_ascii(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Names are tried in order, so the uppercase form wins. An empty value counts as unset: with
// `HTTP_PROXY` set to an empty string, `http_proxy` is used.
std::optional<std::string> first_set(const Proxies::Getenv& getenv, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto v = getenv(name); v && !v->empty()) return v;
  }
  return std::nullopt;
}

// A proxy variable's value as a URL; without a scheme it is an HTTP proxy.
// Values that are not a usable proxy address are ignored.
std::optional<url::Url> parse_proxy(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string text(trim_ascii(*value));
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto scheme_end = text.find("://");
  std::string scheme = text::ascii_lower(text.substr(0, scheme_end));
  static constexpr std::string_view SCHEMES[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  if (std::find(std::begin(SCHEMES), std::end(SCHEMES), scheme) == std::end(SCHEMES)) return std::nullopt;
  // Parsed as http so that the host is read as a domain or an IP address (the
  // URL standard keeps the hosts of other schemes opaque), then given its scheme back.
  auto parsed = url::parse("http://" + text.substr(scheme_end + 3));
  if (!parsed || !parsed->host) return std::nullopt;
  // `https` defaults to port 443, `http` to 80, and all four SOCKS variants to 1080.
  if (!parsed->port) parsed->port = scheme == "http" ? 80 : scheme == "https" ? 443 : 1080;
  parsed->scheme = scheme;
  return std::move(*parsed);
}

// `bytes` holds the network-order address in its first 4 or 16 bytes, depending on `family`.
struct Cidr {
  int family = 0;
  std::array<unsigned char, 16> bytes{};
  int prefix_bits = 0;
};

std::optional<Cidr> parse_cidr(std::string_view entry) {
  std::string addr(entry);
  int prefix = -1;
  if (auto slash = addr.find('/'); slash != std::string::npos) {
    std::string bits = addr.substr(slash + 1);
    addr.resize(slash);
    if (bits.empty() || bits.size() > 3 || !std::all_of(bits.begin(), bits.end(), ::isdigit)) return std::nullopt;
    prefix = std::stoi(bits);
  }
  if (addr.size() >= 2 && addr.front() == '[' && addr.back() == ']') addr = addr.substr(1, addr.size() - 2);
  Cidr c;
  if (inet_pton(AF_INET, addr.c_str(), c.bytes.data()) == 1) {
    c.family = AF_INET;
    c.prefix_bits = prefix < 0 ? 32 : prefix;
    if (c.prefix_bits > 32) return std::nullopt;
  } else if (inet_pton(AF_INET6, addr.c_str(), c.bytes.data()) == 1) {
    c.family = AF_INET6;
    c.prefix_bits = prefix < 0 ? 128 : prefix;
    if (c.prefix_bits > 128) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return c;
}

bool cidr_contains(const Cidr& c, const url::Host& host) {
  std::array<unsigned char, 16> bytes{};
  if (const auto* v4 = std::get_if<net::Ipv4>(&host)) {
    if (c.family != AF_INET) return false;
    auto o = v4->octets();
    std::copy(o.begin(), o.end(), bytes.begin());
  } else if (const auto* v6 = std::get_if<net::Ipv6>(&host)) {
    if (c.family != AF_INET6) return false;
    std::copy(v6->bytes.begin(), v6->bytes.end(), bytes.begin());
  } else {
    return false;
  }
  int full = c.prefix_bits / 8;
  if (!std::equal(bytes.begin(), bytes.begin() + full, c.bytes.begin())) return false;
  int rest = c.prefix_bits % 8;
  if (rest == 0) return true;
  // The shift is done as `int`; the cast keeps only the low eight bits as the mask.
  auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (bytes[full] & mask) == (c.bytes[full] & mask);
}

// An entry that parses as an address or range is tested only against IP hosts and is never
// compared as a name. Name entries match the host exactly or at a label boundary. For example,
// `.example.com` and `example.com` both match `a.example.com`, but not `badexample.com`. A
// trailing dot on the host is ignored, and an entry of just `.` is skipped.
bool no_proxy_matches(const std::vector<std::string>& entries, const url::Url& target) {
  if (!target.host) return false;
  const url::Host& host = *target.host;
  for (const std::string& entry : entries) {
    if (entry == "*") return true;
    if (auto cidr = parse_cidr(entry)) {
      if (cidr_contains(*cidr, host)) return true;
      continue;
    }
    const auto* domain = std::get_if<url::Domain>(&host);
    if (!domain) continue;
    std::string_view suffix = entry;
    if (suffix.starts_with('.')) suffix.remove_prefix(1);
    std::string_view name = domain->name;
    if (name.ends_with('.')) name.remove_suffix(1);
    if (suffix.empty()) continue;
    if (name == suffix || (name.size() > suffix.size() && name.ends_with(suffix) &&
                           name[name.size() - suffix.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

}  // namespace

// `NO_PROXY` is split on commas, and each item is trimmed and lowercased with empty items dropped;
// for example, `A, ,.b` gives `a` and `.b`.
Proxies Proxies::from_environment(const Getenv& getenv) {
  Proxies p;
  // A CGI program would otherwise take the request's Proxy header for HTTP_PROXY.
  if (!getenv("REQUEST_METHOD")) p.http_ = parse_proxy(first_set(getenv, {"HTTP_PROXY", "http_proxy"}));
  p.https_ = parse_proxy(first_set(getenv, {"HTTPS_PROXY", "https_proxy"}));
  p.all_ = parse_proxy(first_set(getenv, {"ALL_PROXY", "all_proxy"}));
  if (auto list = first_set(getenv, {"NO_PROXY", "no_proxy"})) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      auto comma = rest.find(',');
      std::string_view item = trim_ascii(rest.substr(0, comma));
      if (!item.empty()) p.no_proxy_.push_back(text::ascii_lower(item));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return p;
}

// Targets other than http and https can use only `ALL_PROXY`. A `NO_PROXY` match disables the
// proxy even when one was chosen.
std::optional<url::Url> Proxies::for_target(const url::Url& target) const {
  const std::optional<url::Url>& chosen = target.scheme == "http"    ? (http_ ? http_ : all_)
                                          : target.scheme == "https" ? (https_ ? https_ : all_)
                                                                     : all_;
  if (!chosen || no_proxy_matches(no_proxy_, target)) return std::nullopt;
  return chosen;
}

// --- Resolver ------------------------------------------------------------------

namespace {

// Any family other than AF_INET is read as IPv6. `ntohl` gives the host-order value the `Ipv4`
// constructor is built from.
net::IpAddress from_sockaddr(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    return net::Ipv4{ntohl(in->sin_addr.s_addr)};
  }
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
  net::Ipv6 ip;
  std::memcpy(ip.bytes.data(), in6->sin6_addr.s6_addr, 16);
  return ip;
}

// The refusal is attached as a Blocked cause that carries a `guard::Blocked` payload, which is
// what lets `classify` report Blocked rather than Failed.
http::Error blocked_error(std::string outer, std::string text) {
  http::Error e = http::Error::make(http::Error::Kind::Other, std::move(outer));
  guard::Blocked refusal(text);
  e.caused_by(http::Error::Kind::Blocked, std::move(text), std::move(refusal));
  return e;
}

}  // namespace

// An empty `lookup` falls back to the system resolver.
GuardedResolver::GuardedResolver(bool allow_private, Lookup lookup)
    : allow_private_(allow_private), lookup_(lookup ? std::move(lookup) : Lookup(&GuardedResolver::system_lookup)) {}

std::expected<std::vector<net::IpAddress>, std::string> GuardedResolver::system_lookup(const std::string& host) {
  auto found = net::system_lookup(host);
  if (found) return std::move(*found);
  // gai_strerror's words for every failure, EAI_SYSTEM included (not errno's text).
  if (found.error().category() != net::lookup_category()) return std::unexpected(std::string(gai_strerror(EAI_SYSTEM)));
  return std::unexpected(found.error().message());
}

asio::awaitable<std::expected<std::vector<net::IpAddress>, http::Error>> GuardedResolver::resolve(
    std::string host) const {
  // The flag and the lookup function are copied before suspending, so the blocking job holds no
  // reference to the resolver.
  bool allow_private = allow_private_;
  // Named, not a temporary: g++ 12 destroys a capturing lambda temporary of a
  // co_await expression twice.
  auto job = [lookup = lookup_, host] { return lookup(host); };
  auto looked_up = co_await async::spawn_blocking(std::move(job));
  // The outer error means the blocking job itself could not run. The inner error is the look-up's
  // own failure, which is wrapped with the host name.
  if (!looked_up) co_return std::unexpected(http::Error::make(http::Error::Kind::Other, looked_up.error()));
  if (!*looked_up) {
    http::Error e = http::Error::make(http::Error::Kind::Other, fmt::format("could not resolve '{}'", host));
    e.caused_by(http::Error::Kind::Other, looked_up->error());
    co_return std::unexpected(std::move(e));
  }
  // Only addresses `check_ip` does not refuse are kept. A name with one public and one private
  // address yields just the public one, unless private addresses are allowed. If none are left,
  // the error is Blocked, not a look-up failure.
  std::vector<net::IpAddress> kept;
  for (const net::IpAddress& ip : **looked_up) {
    if (!guard::check_ip(ip, allow_private)) kept.push_back(ip);
  }
  if (kept.empty()) {
    co_return std::unexpected(
        blocked_error(fmt::format("could not resolve '{}'", host), fmt::format(scrape::HOST_UNREACHABLE, host)));
  }
  co_return kept;
}

// Always checks with private addresses disallowed, whatever the resolver's setting. A failed
// look-up answers false, and any single refused address answers true.
asio::awaitable<bool> GuardedResolver::names_private_address(std::string host) const {
  auto job = [lookup = lookup_, host] { return lookup(host); };  // named: see resolve()
  auto looked_up = co_await async::spawn_blocking(std::move(job));
  if (!looked_up || !*looked_up) co_return false;
  for (const net::IpAddress& ip : **looked_up) {
    if (guard::check_ip(ip, false)) co_return true;
  }
  co_return false;
}

// --- Errors --------------------------------------------------------------------

std::string to_string(const FetchError& error) {
  // Any error that is not Blocked, Timeout or TooLarge is read as Failed.
  if (const auto* b = error.get<FetchError::Blocked>()) return "Blocked(" + b->text + ")";
  if (error.is<FetchError::Timeout>()) return "Timeout";
  if (error.is<FetchError::TooLarge>()) return "TooLarge";
  return "Failed(" + error.get<FetchError::Failed>()->text + ")";
}

std::ostream& operator<<(std::ostream& out, const FetchError& error) { return out << to_string(error); }

// Only Failed errors are retried, and not when their text mentions a certificate or an unsupported
// protocol in any case. Blocked, Timeout and TooLarge are never retried.
bool should_retry(const FetchError& error) {
  const auto* failed = error.get<FetchError::Failed>();
  if (!failed) return false;
  std::string lowered = text::ascii_lower(failed->text);
  return lowered.find("certificate") == std::string::npos && lowered.find("unsupported protocol") == std::string::npos;
}

// The checks run in order: a timeout wins over a body-size error, and either wins over a Blocked
// cause found anywhere in the error's chain.
FetchError classify(const http::Error& error) {
  if (error.is_timeout()) return FetchError::Timeout{};
  if (error.body_too_large) return FetchError::TooLarge{};
  if (const auto* blocked = error.find<guard::Blocked>()) return FetchError::Blocked{blocked->text()};
  return FetchError::Failed{error.text()};
}

// --- Reading a response ----------------------------------------------------------

std::optional<std::string> FetchResult::mime() const {
  // Parameters are dropped and the type is trimmed and lowercased; for example, `Text/HTML ;
  // charset=x` gives `text/html`.
  if (!content_type) return std::nullopt;
  std::string_view type = *content_type;
  type = type.substr(0, type.find(';'));
  return text::ascii_lower(text::trim(type));
}

namespace {

std::string_view strip_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// The charset parameter of a content type. Present-but-empty counts: it stops
// the body from being sniffed.
std::optional<std::string> charset_parameter(std::string_view content_type) {
  auto semi = content_type.find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  std::string_view rest = content_type.substr(semi + 1);
  for (;;) {
    auto next = rest.find(';');
    std::string_view part = rest.substr(0, next);
    if (auto eq = part.find('='); eq != std::string_view::npos) {
      if (text::equals_ascii_ci(text::trim(part.substr(0, eq)), "charset")) {
        return std::string(strip_char(strip_char(text::trim(part.substr(eq + 1)), '"'), '\''));
      }
    }
    if (next == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(next + 1);
  }
}

std::optional<std::string> sniff_charset(std::string_view body) {
  // Only the first `CHARSET_SNIFF_BYTES` are examined, decoded lossily and lowercased. The first
  // `charset=` anywhere in that text is used, so `<meta charset="utf-8">` gives `utf-8`. Spaces
  // and quotes after the `=` are skipped, and an empty label gives nothing.
  std::string head = text::ascii_lower(text::decode_utf8_lossy(body.substr(0, scrape::CHARSET_SNIFF_BYTES)));
  auto at = head.find("charset=");
  if (at == std::string::npos) return std::nullopt;
  std::size_t i = at + 8;
  while (i < head.size() && (head[i] == ' ' || head[i] == '"' || head[i] == '\'')) ++i;
  std::size_t start = i;
  auto is_label = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  while (i < head.size() && is_label(head[i])) ++i;
  if (i == start) return std::nullopt;
  return head.substr(start, i - start);
}

}  // namespace

// The header's charset takes precedence over the sniffed one. With no label, or a label
// `encoding::for_label` does not know, the body is decoded as UTF-8.
std::string FetchResult::text() const {
  std::optional<std::string> label;
  if (content_type) label = charset_parameter(*content_type);
  if (!label) label = sniff_charset(body);
  std::optional<encoding::Encoding> enc = label ? encoding::for_label(*label) : std::nullopt;
  if (enc && *enc != encoding::Encoding::Utf8) return encoding::decode(body, *enc);
  // UTF-8: a leading byte-order mark stays, as U+FEFF.
  return encoding::decode_without_bom(body, encoding::Encoding::Utf8);
}

// --- Fetcher -------------------------------------------------------------------

struct Fetcher::State {
  http::Client client;
  std::string user_agent;
  bool allow_private = false;
  Proxies proxies;
  GuardedResolver resolver;
};

// The User-Agent is checked before the client is built. Proxy variables are read from the process
// environment here, once, so later changes to the environment do not affect this fetcher. The
// resolver gets the same `allow_private` as the fetcher.
std::expected<Fetcher, std::string> Fetcher::create(std::string user_agent, bool allow_private,
                                                    std::optional<std::string> extra_ca_file,
                                                    GuardedResolver::Lookup lookup) {
  auto fail = [](std::string why) { return std::unexpected(fmt::format(scrape::CLIENT_BUILD_FAILED, why)); };
  if (!http::is_header_value(user_agent)) return fail("invalid value for HTTP header 'User-Agent'");
  http::ClientConfig config;
  config.accept_encoding = scrape::ACCEPT_ENCODING;
  config.extra_ca_file = std::move(extra_ca_file);
  auto client = http::Client::create(std::move(config));
  if (!client) return fail(client.error());
  Proxies proxies = Proxies::from_environment([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  });
  auto state = std::make_shared<State>(State{std::move(*client), std::move(user_agent), allow_private,
                                             std::move(proxies), GuardedResolver(allow_private, std::move(lookup))});
  return Fetcher(std::move(state));
}

bool Fetcher::allow_private() const { return state_->allow_private; }

// Returns false without any look-up when a proxy would carry the request or when the host is an IP
// literal rather than a domain.
asio::awaitable<bool> Fetcher::resolves_to_private(url::Url target) const {
  auto state = state_;  // kept alive across the look-up
  if (state->proxies.for_target(target)) co_return false;
  const auto* domain = target.host ? std::get_if<url::Domain>(&*target.host) : nullptr;
  if (domain == nullptr) co_return false;
  co_return co_await state->resolver.names_private_address(domain->name);
}

namespace {

using Deadline = Clock::time_point;

// A zero or negative limit yields the current time, so `fetch_once` reports Timeout at its first
// check.
Deadline deadline_after(std::chrono::milliseconds limit) {
  Deadline now = Clock::now();
  if (limit <= 0ms) return now;
  // Saturate: a limit past what the clock can hold means "no practical limit".
  auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline::max() - now);
  return limit >= room ? Deadline::max() : now + std::chrono::duration_cast<Clock::duration>(limit);
}

// Truncates to whole milliseconds, so less than 1 ms left counts as none.
std::chrono::milliseconds time_left(Deadline deadline) {
  Deadline now = Clock::now();
  if (deadline <= now) return 0ms;
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
}

// Only these five codes are followed; 300 and 304 are returned as they are.
bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool has_header(const std::map<std::string, std::string>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return text::equals_ascii_ci(h.first, name); });
}

std::string pin_entry(const std::string& host, std::uint16_t port, const std::vector<net::IpAddress>& addresses) {
  std::string entry = fmt::format("{}:{}:", host, port);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i) entry += ',';
    if (std::holds_alternative<net::Ipv6>(addresses[i])) {
      entry += "[" + net::to_hex_text(std::get<net::Ipv6>(addresses[i])) + "]";
    } else {
      entry += net::to_text(addresses[i]);
    }
  }
  return entry;
}

// Credentials are kept in the text. `host` and `port` are always present here because
// `parse_proxy` rejects a missing host and fills in the port.
std::string proxy_text(const url::Url& proxy) {
  std::string out = proxy.scheme + "://";
  if (proxy.has_credentials()) {
    out += proxy.username;
    if (!proxy.password.empty()) out += ":" + proxy.password;
    out += "@";
  }
  return out + url::serialize_host(*proxy.host) + ":" + std::to_string(*proxy.port);
}

// Resolves a name through the guard, unless the deadline comes first.
asio::awaitable<std::expected<std::vector<net::IpAddress>, http::Error>> resolve_before(
    const GuardedResolver& resolver, std::string host, Deadline deadline) {
  using namespace asio::experimental::awaitable_operators;
  // With the `||` operator, whichever operation finishes first decides the result and the other is
  // cancelled. Index 1 means the timer fired before the look-up finished.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(deadline);
  auto race = resolver.resolve(std::move(host)) || timer.async_wait(asio::use_awaitable);
  auto outcome = co_await async::on_strand(std::move(race));
  if (outcome.index() == 1) {
    co_return std::unexpected(http::Error::make(http::Error::Kind::Timeout, "name look-up timed out"));
  }
  co_return std::get<0>(std::move(outcome));
}

}  // namespace

asio::awaitable<std::expected<FetchResult, FetchError>> Fetcher::fetch_once(url::Url target,
                                                                            FetchOptions options) const {
  // Holds its own reference so the state outlives every suspension in this coroutine.
  std::shared_ptr<const State> state = state_;
  if (auto refusal = guard::check_url(target, state->allow_private)) {
    co_return std::unexpected(FetchError::Blocked{*refusal});
  }
  // One deadline covers the whole fetch, including every redirect hop, look-up and transfer.
  Deadline deadline = deadline_after(options.timeout.value_or(std::chrono::milliseconds(scrape::DEFAULT_FETCH_TIMEOUT_MS)));

  // A header that is not valid HTTP fails the request before anything is sent.
  for (const auto& [name, value] : options.headers) {
    if (!http::is_header_name(name)) {
      co_return std::unexpected(classify(http::Error::make(http::Error::Kind::Other, "invalid HTTP header name '" + name + "'")));
    }
    if (!http::is_header_value(value)) {
      co_return std::unexpected(
          classify(http::Error::make(http::Error::Kind::Other, "invalid value for HTTP header '" + name + "'")));
    }
  }

  // `left_origin` is never reset. Once any hop leaves the first URL's origin, later hops drop
  // Authorization and Cookie headers, even if they return to that origin.
  url::Url current = target;
  std::size_t followed = 0;
  bool left_origin = false;
  for (;;) {
    if (time_left(deadline) <= 0ms) co_return std::unexpected(FetchError::Timeout{});

    http::Request request;
    request.url = current.href();
    request.connect_timeout = std::chrono::milliseconds(scrape::CONNECT_TIMEOUT_MS);
    request.body_cap = scrape::BODY_CAP_BYTES;

    // The engine's defaults, each unless the caller names that header.
    if (!has_header(options.headers, "User-Agent")) request.headers.push_back({"User-Agent", state->user_agent});
    if (!has_header(options.headers, "Accept")) request.headers.push_back({"Accept", scrape::DEFAULT_ACCEPT});
    if (!has_header(options.headers, "Accept-Language")) {
      request.headers.push_back({"Accept-Language", scrape::DEFAULT_ACCEPT_LANGUAGE});
    }
    for (const auto& [name, value] : options.headers) {
      // Credentials meant for the first site never travel to another one.
      if (left_origin && (text::equals_ascii_ci(name, "Authorization") || text::equals_ascii_ci(name, "Cookie"))) {
        continue;
      }
      request.headers.push_back({name, value});
    }

    // Every name connected to is resolved here and pinned, so the client
    // resolves nothing itself and connects only to addresses the guard allowed.
    std::optional<url::Url> proxy = state->proxies.for_target(current);
    // With no proxy, or a socks4 or socks5 proxy, the target name is resolved here. With http,
    // https, socks4a or socks5h proxies the proxy resolves the target itself, so only the proxy's
    // own name is pinned.
    bool target_resolved_here = !proxy || proxy->scheme == "socks4" || proxy->scheme == "socks5";
    if (proxy) {
      request.proxy = proxy_text(*proxy);
      if (const auto* name = std::get_if<url::Domain>(&*proxy->host)) {
        // The proxy's name goes through the same guard, so a proxy on a refused address fails the
        // fetch as Blocked.
        auto addresses = co_await resolve_before(state->resolver, name->name, deadline);
        if (!addresses) co_return std::unexpected(classify(addresses.error()));
        request.resolve.push_back(pin_entry(name->name, *proxy->port, *addresses));
      }
    }
    if (target_resolved_here) {
      if (const auto* name = std::get_if<url::Domain>(&*current.host)) {
        auto addresses = co_await resolve_before(state->resolver, name->name, deadline);
        if (!addresses) co_return std::unexpected(classify(addresses.error()));
        // Targets with no known default port are pinned on port 80.
        request.resolve.push_back(pin_entry(name->name, current.port_or_default().value_or(80), *addresses));
      }
    }
    if (!proxy) {
      // A last look at every address a connection is opened to.
      bool allow_private = state->allow_private;
      // This connect check is installed only when no proxy is used; it re-checks each address the
      // client opens a connection to.
      request.check_connect = [allow_private](const sockaddr* sa, socklen_t) -> std::optional<http::Error> {
        if (auto refusal = guard::check_ip(from_sockaddr(sa), allow_private)) {
          return blocked_error("connection refused by the target guard", *refusal);
        }
        return std::nullopt;
      };
    }

    std::chrono::milliseconds left = time_left(deadline);
    if (left <= 0ms) co_return std::unexpected(FetchError::Timeout{});
    // The request gets only the time still left on the shared deadline.
    request.timeout = left;

    auto response = co_await state->client.perform(std::move(request));
    if (!response) co_return std::unexpected(classify(response.error()));

    // A redirect with no Location header is returned as the result.
    if (is_redirect(response->status)) {
      if (const std::string* location = http::find_header(response->headers, "Location")) {
        // An unparsable Location leaves the redirect response as the result.
        if (auto next = url::parse(*location, &current)) {
          // When `followed` already equals `MAX_REDIRECTS`, the next redirect is refused as
          // Blocked, so at most that many hops are followed. Each new URL passes the guard before
          // it is followed.
          if (followed == scrape::MAX_REDIRECTS) {
            co_return std::unexpected(classify(
                blocked_error("redirect refused", fmt::format(scrape::TOO_MANY_REDIRECTS, scrape::MAX_REDIRECTS))));
          }
          if (auto refusal = guard::check_url(*next, state->allow_private)) {
            co_return std::unexpected(classify(blocked_error("redirect refused", *refusal)));
          }
          ++followed;
          // Origin is compared with the first URL, not with the previous hop.
          if (!url::same_origin(target, *next)) left_origin = true;
          current = std::move(*next);
          continue;
        }
      }
    }

    FetchResult result;
    result.url = std::move(current);
    result.status = response->status;
    // A Content-Type containing bytes other than tab or printable ASCII is dropped. `text()` then
    // falls back to sniffing the body.
    if (const std::string* type = http::find_header(response->headers, "Content-Type")) {
      bool visible = std::all_of(type->begin(), type->end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b <= 0x7E);
      });
      if (visible) result.content_type = *type;
    }
    result.headers = std::move(response->headers);
    result.body = std::move(response->body);
    co_return result;
  }
}

// Retries at most once, after a fixed pause. The second attempt's outcome is returned whatever it
// is.
asio::awaitable<std::expected<FetchResult, FetchError>> Fetcher::fetch(url::Url target, FetchOptions options) const {
  auto first = co_await fetch_once(target, options);
  if (first || !should_retry(first.error())) co_return first;
  asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(scrape::FETCH_RETRY_PAUSE_MS));
  co_await pause.async_wait(asio::use_awaitable);
  co_return co_await fetch_once(std::move(target), std::move(options));
}

}  // namespace fetch
