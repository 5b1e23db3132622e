// leafmill-probe page FILE PAGE: the encoding records of the simple fonts of one page (its own
// and inherited fonts, in name order), then whether some font uses numbered glyph names that
// nothing decodes.
#include <string>

#include <fmt/format.h>

#include "extractor/program_encodings.hpp"
#include "load_file.hpp"
#include "probe.hpp"
#include "tounicode/entry.hpp"

namespace {

using namespace leafmill;

std::string_view encoding_name(const std::optional<types::BaseEncoding>& e) {
  static constexpr std::string_view NAMES[] = {"StandardEncoding", "WinAnsiEncoding", "MacRomanEncoding",
                                               "MacExpertEncoding", "Symbol", "ZapfDingbats"};
  return e ? NAMES[static_cast<std::size_t>(*e)] : "-";
}

int run(std::span<const std::string_view> args) {
  if (args.size() != 2) return 2;
  auto loaded = probe::load_pdf_file(std::string(args[0]));
  if (!loaded) return 1;
  auto& doc = loaded->document;
  const auto number = probe::parse_number(args[1], 0xFFFFFFFF);
  const auto& pages = doc.pages();
  if (!number || *number == 0 || *number > pages.size()) {
    fmt::print(stderr, "no page {}\n", args[1]);
    return 1;
  }
  const auto tables = tounicode::FontCMaps::from_doc_pages_inner(doc);
  extractor::fonts::FontStyleCache cache;
  const auto fonts = tounicode::page_fonts_by_name(doc, pages[*number - 1]);
  const auto result = extractor::fonts::build_font_encodings(doc, fonts, tables, cache);
  for (const auto& [name, font] : fonts) {
    auto it = result.encodings.find(name);
    if (it == result.encodings.end()) {
      fmt::print("{}: none\n", name);
      continue;
    }
    const auto& e = it->second;
    fmt::print("{}: base {}, named {}, chars {}, texts {}, masked {}, blank {}, overrides {}\n", name,
               encoding_name(e.base_encoding), encoding_name(e.named_encoding), e.code_chars.size(), e.code_texts.size(),
               e.masked_codes.size(), e.blank_codes.size(), e.identity_overrides.size());
  }
  fmt::print("undecodable numbered glyphs: {}\n", result.undecodable_numbered_glyphs ? "yes" : "no");
  return 0;
}

const probe::Command reg{"page", "page FILE PAGE", run};

}  // namespace
