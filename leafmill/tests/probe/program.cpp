// leafmill-probe program FONTFILE [--simple CODE... | --glyphs GLYPH... | --mac-order]: what an
// embedded program reads as. --simple prints the code-to-text map of a simple font, --glyphs
// the glyph-keyed map of a composite font, one "CODE TEXT" line per asked code ("none" when
// unmapped; without codes every entry); --mac-order the Macintosh glyph order test.
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "fonts/mac_glyph_order.hpp"
#include "probe.hpp"
#include "text/text.hpp"
#include "tounicode/program.hpp"

namespace {

using namespace leafmill;

std::string shown(std::string_view text) {
  std::string out;
  for (char32_t c : text::code_points(text)) {
    if (!out.empty()) out += ' ';
    out += fmt::format("U+{:04X}", static_cast<std::uint32_t>(c));
  }
  return out.empty() ? "(empty)" : out;
}

void print_map(const std::optional<tounicode::ToUnicodeCMap>& map, std::span<const std::string_view> codes) {
  if (!map) {
    fmt::print("none\n");
    return;
  }
  if (codes.empty()) {
    for (const auto& [code, text] : map->entries) fmt::print("0x{:04X} {}\n", code, shown(text));
    return;
  }
  for (auto arg : codes) {
    auto code = probe::parse_number(arg, 0xFFFF);
    if (!code) continue;
    auto dest = map->destination(static_cast<std::uint16_t>(*code));
    fmt::print("0x{:04X} {}\n", *code, dest ? shown(dest->text()) : "none");
  }
}

int run(std::span<const std::string_view> args) {
  if (args.size() < 2) return 2;
  std::ifstream in{std::string(args[0]), std::ios::binary};
  if (!in) {
    fmt::print(stderr, "cannot read {}\n", args[0]);
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto mode = args[1];
  const auto codes = args.subspan(2);
  if (mode == "--simple") {
    print_map(tounicode::build_simple_cmap_from_truetype(bytes), codes);
  } else if (mode == "--glyphs") {
    print_map(tounicode::build_cmap_from_truetype(bytes), codes);
  } else if (mode == "--mac-order") {
    print_map(mac_glyph_order::build_cmap_from_mac_glyph_order(bytes), codes);
  } else {
    return 2;
  }
  return 0;
}

const probe::Command reg{"program", "program FONTFILE --simple|--glyphs|--mac-order [CODE...]", run};

}  // namespace
