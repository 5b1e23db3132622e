#pragma once
// The test-only probe: each capability registers one subcommand from its own file,
//   static const probe::Command reg{"name", "usage line", run};
// and main() dispatches on the first argument.
#include <charconv>
#include <optional>
#include <span>
#include <string_view>

namespace probe {

// Runs one subcommand with the arguments after its name; the return value is the exit status.
using Run = int (*)(std::span<const std::string_view> args);

struct Command {
  Command(std::string_view name, std::string_view usage, Run run);
};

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
