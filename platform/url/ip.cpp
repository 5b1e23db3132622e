/*
 * Formats IPv4 and IPv6 addresses as text; the variant overload dispatches to the per-family ones.
 */
#include "url/ip.hpp"

#include <fmt/format.h>

namespace net {

std::string to_text(Ipv4 ip) {
  const auto o = ip.octets();
  return fmt::format("{}.{}.{}.{}", o[0], o[1], o[2], o[3]);
}

std::string to_hex_text(const Ipv6& ip) {
  const auto pieces = ip.pieces();
  // The first longest run of two or more zero pieces becomes "::".
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  out.reserve(40);
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      // The previous piece already ended in ':', so one more makes "::"; at the start both colons
      // are written, and the piece after the run follows directly.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    fmt::format_to(std::back_inserter(out), "{:x}", pieces[i]);
    if (i != 7) out += ':';
  }
  return out;
}

std::string to_text(const Ipv6& ip) {
  const auto& b = ip.bytes;
  bool mapped = b[10] == 0xff && b[11] == 0xff;
  // Mapped means ten zero bytes then ff ff; the last four bytes are printed as a dotted quad.
  for (int i = 0; mapped && i < 10; ++i) mapped = b[i] == 0;
  if (mapped) return "::ffff:" + to_text(Ipv4::from_octets(b[12], b[13], b[14], b[15]));
  return to_hex_text(ip);
}

std::string to_text(const IpAddress& ip) {
  return std::visit([](const auto& a) { return to_text(a); }, ip);
}

}  // namespace net
