// The target guard: which URLs, host names and IP addresses may be contacted on a
// caller's behalf. Pure functions: no look-up, no I/O; safe on any thread.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "url/ip.hpp"
#include "url/url.hpp"

namespace guard {

// A refusal text travelling as an error value (e.g. inside the HTTP client's error chain,
// where the fetcher recognises it by type). what() is the text itself.
class Blocked : public std::exception {
 public:
  explicit Blocked(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const noexcept { return text_; }
  // Debug form: Blocked("<text>") with quotes and backslashes escaped.
  std::string debug_text() const;
  friend bool operator==(const Blocked& a, const Blocked& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
};

// Nothing when the URL may be contacted, else the refusal text.
std::optional<std::string> check_url(const url::Url& target, bool allow_private);
// Nothing when the address may be contacted, else the refusal text.
std::optional<std::string> check_ip(const net::IpAddress& ip, bool allow_private);
// localhost, metadata, *.localhost, *.local, *.internal (trailing dots and letter case ignored).
bool hostname_is_local(std::string_view name);
// True inside one of the private, shared, loopback, documentation, benchmarking,
// multicast or reserved IPv4 ranges (link-local is judged separately by check_ip).
bool v4_is_private(net::Ipv4 ip);
// The IPv4 address inside an IPv4-mapped, NAT64 (64:ff9b::/96) or IPv4-compatible address
// (except :: and ::1), else nothing.
std::optional<net::Ipv4> v6_embedded_v4(const net::Ipv6& ip);
// True when a text carries one of the guard's refusal words; used to recognise refusals
// that arrive inside other components' error texts.
bool names_refusal(std::string_view text);

}  // namespace guard
