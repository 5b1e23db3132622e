// URLs as the URL Standard parses and serializes them (the basic URL parser without
// state override), with international domain names through ICU's UTS #46.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "url/ip.hpp"

namespace url {

// A host that is a domain: ASCII, lower-case, after domain-to-ASCII.
struct Domain {
  std::string name;
  friend bool operator==(const Domain&, const Domain&) = default;
};
// The host of a non-special URL, kept percent-encoded as written.
struct OpaqueHost {
  std::string text;
  friend bool operator==(const OpaqueHost&, const OpaqueHost&) = default;
};
// The empty host ("file:///x", "sc:///x").
struct EmptyHost {
  friend bool operator==(const EmptyHost&, const EmptyHost&) = default;
};
using Host = std::variant<Domain, net::Ipv4, net::Ipv6, OpaqueHost, EmptyHost>;

// Serialized host: dotted quad, "[" IPv6 "]", the domain or opaque text, or "".
std::string serialize_host(const Host& host);

// Segments of a hierarchical path, or the opaque path of e.g. "mailto:" and "data:" URLs.
using Path = std::variant<std::vector<std::string>, std::string>;

struct Url {
  std::string scheme;  // lower-case, without ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  std::optional<Host> host;
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  Path path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // The serialized URL.
  std::string href() const;

  // The URL API's getters. username and password are the fields themselves; the API's
  // "host" and "port" getters are host_port() and port_text() here, since the fields
  // take those names.
  std::string protocol() const;   // "https:"
  std::string host_port() const;  // "example.com:8080", "" without host
  std::string hostname() const;   // "example.com", "[::1]", "" without host
  std::string port_text() const;  // "8080" or ""
  std::string pathname() const;   // "/a/b", or the opaque path
  std::string search() const;     // "?q" or "" (also for an empty query)
  std::string hash() const;       // "#f" or "" (also for an empty fragment)

  bool is_special() const;  // http, https, ws, wss, ftp, file
  bool has_opaque_path() const { return std::holds_alternative<std::string>(path); }
  bool has_credentials() const { return !username.empty() || !password.empty(); }
  // The explicit port, else the scheme's default port, else none.
  std::optional<std::uint16_t> port_or_default() const;

  friend bool operator==(const Url&, const Url&) = default;
};

// Why an input is not a URL: a short fixed text of ours (static storage).
struct ParseError {
  std::string_view message;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

// Parses input (UTF-8; invalid sequences count as U+FFFD) against an optional base URL.
std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

// The scheme's default port: 80 http/ws, 443 https/wss, 21 ftp; none otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// True when both URLs have the same tuple origin (scheme, host, port). URLs whose origin
// is opaque (file:, non-special schemes) are never same-origin, not even with themselves.
bool same_origin(const Url& a, const Url& b);

// Domain to ASCII, not strict: UTS #46 ToASCII then the forbidden-domain code point check.
std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain);

}  // namespace url
