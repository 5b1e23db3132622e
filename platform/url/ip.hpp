// IP address values shared by the URL parser, the target guard and the resolvers.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <variant>

namespace net {

// An IPv4 address as one 32-bit number: the first octet in the most significant byte.
struct Ipv4 {
  std::uint32_t value = 0;

  static constexpr Ipv4 from_octets(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return Ipv4{(std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | std::uint32_t{d}};
  }
  constexpr std::array<std::uint8_t, 4> octets() const {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  }
  friend constexpr auto operator<=>(const Ipv4&, const Ipv4&) = default;
};

// An IPv6 address as its 16 bytes in network order.
struct Ipv6 {
  std::array<std::uint8_t, 16> bytes{};

  // From the eight 16-bit pieces of the text form, first piece first.
  static constexpr Ipv6 from_pieces(const std::array<std::uint16_t, 8>& pieces) {
    Ipv6 ip;
    for (std::size_t i = 0; i < 8; ++i) {
      ip.bytes[2 * i] = static_cast<std::uint8_t>(pieces[i] >> 8);
      ip.bytes[2 * i + 1] = static_cast<std::uint8_t>(pieces[i]);
    }
    return ip;
  }
  constexpr std::array<std::uint16_t, 8> pieces() const {
    std::array<std::uint16_t, 8> out{};
    for (std::size_t i = 0; i < 8; ++i) {
      out[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    }
    return out;
  }
  friend constexpr auto operator<=>(const Ipv6&, const Ipv6&) = default;
};

using IpAddress = std::variant<Ipv4, Ipv6>;

// Dotted quad, e.g. "127.0.0.1".
std::string to_text(Ipv4 ip);
// RFC 5952: lower-case hex without leading zeros, the first longest run of two or more
// zero pieces as "::"; IPv4-mapped addresses as "::ffff:" + dotted quad, every other
// address (IPv4-compatible ones too) in plain hex.
std::string to_text(const Ipv6& ip);
std::string to_text(const IpAddress& ip);

// The plain-hex form above without the mapped special case: what URLs hold between brackets.
std::string to_hex_text(const Ipv6& ip);

}  // namespace net
