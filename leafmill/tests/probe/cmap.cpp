// leafmill-probe cmap NAME [CODE...]: reads a predefined CMap (built in, or from
// LEAFMILL_BCMAPS_DIR). A "...UCS2" name is read as a CID-to-Unicode map, any other name as
// an encoding (code-to-CID) map. Codes are decimal or 0x-hexadecimal.
#include <charconv>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "leafmill/tounicode.hpp"
#include "probe.hpp"
#include "text/text.hpp"

namespace {

using namespace leafmill::tounicode;

// Accepts decimal or a 0x/0X-prefixed hexadecimal code. The whole argument must be consumed and
// the value must fit in 16 bits, so "0x1G", "-1", "0x" and "70000" all give nullopt, while
// "0x8140" gives 33088.
std::optional<std::uint16_t> parse_code(std::string_view arg) {
  int base = 10;
  if (arg.starts_with("0x") || arg.starts_with("0X")) {
    arg.remove_prefix(2);
    base = 16;
  }
  std::uint32_t value = 0;
  // Parsing into 32 bits lets a value just above 0xFFFF parse and then fail the explicit range
  // check, while larger values fail with an error code.
  auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), value, base);
  if (ec != std::errc{} || end != arg.data() + arg.size() || value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Every code is parsed before any CMap is loaded, so one bad code exits 2 with nothing on stdout.
// Exit 1 means no map of the chosen kind has that name.
int run(std::span<const std::string_view> args) {
  if (args.empty()) return 2;
  const auto name = args.front();
  std::vector<std::uint16_t> codes;
  for (auto arg : args.subspan(1)) {
    auto code = parse_code(arg);
    if (!code) {
      std::fprintf(stderr, "not a code: %.*s\n", static_cast<int>(arg.size()), arg.data());
      return 2;
    }
    codes.push_back(*code);
  }
  // The name's suffix alone picks the loader, so a CID-to-Unicode name that lacks this suffix is
  // looked up as an encoding map.
  if (name.ends_with("UCS2")) {
    auto map = load_builtin_cmap_by_name(name);
    if (!map) {
      std::fprintf(stderr, "no CID-to-Unicode CMap named %.*s\n", static_cast<int>(name.size()), name.data());
      return 1;
    }
    fmt::print("code_bytes {}\n", map->code_bytes);
    for (auto code : codes) {
      std::string line = fmt::format("{:04X} ->", code);
      // A destination's text can hold several code points, and each one is printed.
      if (auto d = map->destination(code)) {
        for (char32_t cp : text::code_points(d->text())) line += fmt::format(" U+{:04X}", static_cast<std::uint32_t>(cp));
      } else {
        line += " none";
      }
      fmt::print("{}\n", line);
    }
    return 0;
  }
  auto map = load_builtin_encoding_cmap(name);
  if (!map) {
    std::fprintf(stderr, "no encoding CMap named %.*s\n", static_cast<int>(name.size()), name.data());
    return 1;
  }
  fmt::print("code_bytes {}\n", map->code_bytes);
  for (auto code : codes) {
    // Encoding codes are looked up directly in the cids table. A code with no entry prints "none"
    // rather than failing the run.
    auto it = map->cids.find(code);
    if (it == map->cids.end()) {
      fmt::print("{:04X} -> none\n", code);
    } else {
      fmt::print("{:04X} -> cid {}\n", code, it->second);
    }
  }
  return 0;
}

const probe::Command reg{"cmap", "cmap NAME [CODE...]", run};

}  // namespace
