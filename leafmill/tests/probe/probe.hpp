#pragma once
// The subcommand registry shared by the libraries' probes, and this probe's argument helpers.
#include <charconv>
#include <cstdint>
#include <optional>
#include <set>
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

// A comma-separated list of page numbers ("2,5").
inline std::optional<std::set<std::uint32_t>> parse_page_list(std::string_view arg) {
  std::set<std::uint32_t> pages;
  while (!arg.empty()) {
    const auto comma = arg.find(',');
    const auto number = parse_number(arg.substr(0, comma), 0xFFFFFFFFu);
    if (!number) return std::nullopt;
    pages.insert(*number);
    if (comma == std::string_view::npos) break;
    arg.remove_prefix(comma + 1);
  }
  return pages;
}

}  // namespace probe
