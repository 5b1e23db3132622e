#pragma once
// The subcommand registry shared by the libraries' probes, and this probe's argument helpers.
#include <charconv>
#include <optional>
#include <string_view>

#include "probe_main/probe.hpp"

namespace probe {

// A number argument, decimal or "0x" hexadecimal, when it is at most `max`.
inline std::optional<unsigned> parse_number(std::string_view arg, unsigned max) {
  int base = 10;
  if (arg.starts_with("0x") || arg.starts_with("0X")) {
    arg.remove_prefix(2);
    base = 16;
  }
  unsigned value = 0;
  auto [ptr, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), value, base);
  if (ec != std::errc{} || ptr != arg.data() + arg.size() || value > max) return std::nullopt;
  return value;
}

}  // namespace probe
