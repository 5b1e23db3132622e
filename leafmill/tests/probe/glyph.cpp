// leafmill-probe glyph NAME...: the Unicode reading of each glyph name, one line per name.
#include <string>

#include <fmt/format.h>

#include "leafmill/glyph_names.hpp"
#include "probe.hpp"
#include "text/text.hpp"

namespace {

// Each name prints its Unicode code points. A name with no reading prints "none", followed by the
// CID or glyph-index number when it parses as a numbered glyph name, for example "none (cid 12)".
int run(std::span<const std::string_view> args) {
  if (args.empty()) return 2;
  using namespace leafmill::glyph_names;
  for (auto name : args) {
    std::string line = fmt::format("{} ->", name);
    if (auto reading = glyph_name_to_string(name)) {
      for (char32_t cp : text::code_points(*reading)) line += fmt::format(" U+{:04X}", static_cast<std::uint32_t>(cp));
    } else {
      line += " none";
      if (auto numbered = numbered_glyph_name(name)) {
        line += fmt::format(" ({} {})", numbered->kind == NumberedKind::Cid ? "cid" : "glyph-index", numbered->number);
      }
    }
    fmt::print("{}\n", line);
  }
  return 0;
}

const probe::Command reg{"glyph", "glyph NAME...", run};

}  // namespace
