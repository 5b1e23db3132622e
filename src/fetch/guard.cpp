#include "guard.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "scrape/constants.hpp"

namespace guard {
namespace {

// Only A to Z are folded, so non-ASCII bytes must match exactly, and texts of different lengths
// never match.
bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

bool in_v4_range(net::Ipv4 ip, net::Ipv4 base, int prefix) {
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (ip.value & mask) == (base.value & mask);
}

// Both addresses here are refused whatever allow_private says, because check_ip tests this before
// the private tier.
bool v4_never_reachable(net::Ipv4 ip) {
  return in_v4_range(ip, net::Ipv4::from_octets(169, 254, 0, 0), 16) ||
         ip == net::Ipv4::from_octets(100, 100, 100, 200);
}

// fe80::/10: the first byte is 0xfe and the top two bits of the second byte are 10.
bool v6_link_local(const net::Ipv6& ip) { return ip.bytes[0] == 0xfe && (ip.bytes[1] & 0xc0) == 0x80; }

// The private tier for IPv6 addresses that carry no IPv4 address; check_ip only reaches it when
// allow_private is false and v6_embedded_v4 found nothing.
bool v6_private(const net::Ipv6& ip) {
  const auto& b = ip.bytes;
  bool first15_zero = std::all_of(b.begin(), b.begin() + 15, [](std::uint8_t x) { return x == 0; });
  if (first15_zero && b[15] <= 1) return true;  // :: and ::1
  if (v6_link_local(ip)) return true;
  if (b[0] > 0xfe || (b[0] == 0xfe && b[1] >= 0xc0)) return true;  // fec0::/10 and up, multicast ff00::/8
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return true;  // 2001:db8::/32
  return (b[0] & 0xfe) == 0xfc;  // fc00::/7
}

}  // namespace

// Only quotes and backslashes are escaped, and every other byte is copied as is; for example the
// text a"b becomes Blocked("a\"b").
std::string Blocked::debug_text() const {
  std::string out = "Blocked(\"";
  for (char c : text_) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += "\")";
  return out;
}

bool v4_is_private(net::Ipv4 ip) {
  struct Range {
    net::Ipv4 base;
    int prefix;
  };
  static constexpr Range RANGES[] = {
      {net::Ipv4::from_octets(0, 0, 0, 0), 8},       {net::Ipv4::from_octets(10, 0, 0, 0), 8},
      {net::Ipv4::from_octets(100, 64, 0, 0), 10},   {net::Ipv4::from_octets(127, 0, 0, 0), 8},
      {net::Ipv4::from_octets(172, 16, 0, 0), 12},   {net::Ipv4::from_octets(192, 0, 0, 0), 24},
      {net::Ipv4::from_octets(192, 0, 2, 0), 24},    {net::Ipv4::from_octets(192, 168, 0, 0), 16},
      {net::Ipv4::from_octets(198, 18, 0, 0), 15},   {net::Ipv4::from_octets(198, 51, 100, 0), 24},
      {net::Ipv4::from_octets(203, 0, 113, 0), 24},  {net::Ipv4::from_octets(224, 0, 0, 0), 4},
      {net::Ipv4::from_octets(240, 0, 0, 0), 4},
  };
  return std::any_of(std::begin(RANGES), std::end(RANGES),
                     [&](const Range& r) { return in_v4_range(ip, r.base, r.prefix); });
}

std::optional<net::Ipv4> v6_embedded_v4(const net::Ipv6& ip) {
  const auto& b = ip.bytes;
  auto zero = [&](int from, int to) {
    return std::all_of(b.begin() + from, b.begin() + to, [](std::uint8_t x) { return x == 0; });
  };
  const net::Ipv4 tail = net::Ipv4::from_octets(b[12], b[13], b[14], b[15]);
  if (zero(0, 10) && b[10] == 0xff && b[11] == 0xff) return tail;                   // ::ffff:a.b.c.d
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && zero(4, 12)) return tail;  // 64:ff9b::/96
  if (zero(0, 12) && tail.value > 1) return tail;  // ::a.b.c.d, except :: and ::1
  return std::nullopt;
}

// The never-reachable test comes first so allow_private cannot lift it. The lambdas format a text
// only on refusal.
std::optional<std::string> check_ip(const net::IpAddress& ip, bool allow_private) {
  const auto never = [&] { return fmt::format(scrape::GUARD_NEVER_REACHABLE, net::to_text(ip)); };
  const auto priv = [&] { return fmt::format(scrape::GUARD_PRIVATE_ADDRESS, net::to_text(ip)); };
  if (const auto* v4 = std::get_if<net::Ipv4>(&ip)) {
    if (v4_never_reachable(*v4)) return never();
    if (!allow_private && v4_is_private(*v4)) return priv();
    return std::nullopt;
  }
  const auto& v6 = std::get<net::Ipv6>(ip);
  const auto carried = v6_embedded_v4(v6);
  if (v6_link_local(v6) || (carried && v4_never_reachable(*carried))) return never();
  if (allow_private) return std::nullopt;
  if (carried) {
    // Only the carried address is judged.
    if (v4_is_private(*carried)) return priv();
    return std::nullopt;
  }
  if (v6_private(v6)) return priv();
  return std::nullopt;
}

bool hostname_is_local(std::string_view name) {
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty()) return false;
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  const std::string_view n = lower;
  // Each suffix test includes its dot, so "a.local" is local but "mylocal" is not.
  return n == "localhost" || n == "metadata" || n.ends_with(".localhost") || n.ends_with(".local") ||
         n.ends_with(".internal") || n == scrape::CLOUD_METADATA_HOST;
}

// The scheme is compared exactly, so "HTTP" would be refused unless the parser stores schemes in
// lower case.
std::optional<std::string> check_url(const url::Url& target, bool allow_private) {
  if (target.scheme != "http" && target.scheme != "https") {
    return fmt::format(scrape::GUARD_UNSUPPORTED_SCHEME, target.scheme);
  }
  if (target.has_credentials()) return std::string(scrape::GUARD_EMBEDDED_CREDENTIALS);
  if (!target.host) return std::string(scrape::GUARD_NO_HOST);
  const url::Host& host = *target.host;
  if (const auto* v4 = std::get_if<net::Ipv4>(&host)) return check_ip(*v4, allow_private);
  if (const auto* v6 = std::get_if<net::Ipv6>(&host)) return check_ip(*v6, allow_private);
  const auto* domain = std::get_if<url::Domain>(&host);
  if (domain == nullptr) return std::string(scrape::GUARD_NO_HOST);  // empty or opaque: never for http(s)
  // hostname_is_local also matches the metadata host, so with allow_private false that host gets
  // the local-hostname text. Only with allow_private true does the next test supply its own text.
  if (!allow_private && hostname_is_local(domain->name)) {
    return fmt::format(scrape::GUARD_LOCAL_HOSTNAME, domain->name);
  }
  if (iequals_ascii(domain->name, scrape::CLOUD_METADATA_HOST)) return std::string(scrape::GUARD_CLOUD_METADATA);
  return std::nullopt;
}

// A plain case-sensitive substring search over the whole text.
bool names_refusal(std::string_view text) {
  return text.find("private") != std::string_view::npos || text.find("never reachable") != std::string_view::npos ||
         text.find("local hostname") != std::string_view::npos;
}

}  // namespace guard
