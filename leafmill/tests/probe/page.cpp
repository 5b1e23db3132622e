// leafmill-probe page FILE PAGE: the fonts of one page (its own and inherited fonts, in name
// order) with their encoding records and whether some font uses numbered glyph names that
// nothing decodes; then per font its kind, base font, decoding sources, widths and style;
// every string the page's content shows, decoded; and the decoding statistics per font.
// Forms are not entered and nothing is placed: this shows what decoding makes of each string.
#include <qpdf/QPDFPageObjectHelper.hh>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "extractor/base14.hpp"
#include "extractor/program_encodings.hpp"
#include "extractor/shown_text.hpp"
#include "load_file.hpp"
#include "objects/objects.hpp"
#include "probe.hpp"
#include "tounicode/entry.hpp"

namespace {

using namespace leafmill;
using namespace leafmill::extractor::fonts;

// Indexes NAMES by the enum's underlying value, so the array order must match the order of
// BaseEncoding's enumerators. An absent encoding prints "-".
std::string_view encoding_name(const std::optional<types::BaseEncoding>& e) {
  static constexpr std::string_view NAMES[] = {"StandardEncoding", "WinAnsiEncoding", "MacRomanEncoding",
                                               "MacExpertEncoding", "Symbol", "ZapfDingbats"};
  return e ? NAMES[static_cast<std::size_t>(*e)] : "-";
}

std::string_view yes_no(bool b) { return b ? "yes" : "no"; }

// With the {:g} format, a whole number prints without decimals (1.0 prints as 1) and 0.001 stays
// 0.001.
std::string float_text(float f) { return fmt::format("{:g}", f); }

// For a Type3 font, the kind is replaced and its scale and y-flip are added when they were
// recorded. The sources line lists what can decode the font: a document CMap entry found by its
// font object, a page CMap, an encoding, or a reader encoding.
void print_font(const std::string& name, const pdf::Object& font, const FontMaps& maps,
                const std::map<std::string, float>& scales, const std::set<std::string>& flips,
                const tounicode::FontCMaps& tables, const FontStyle& style) {
  std::string kind = "unknown";
  // A true value in kinds marks a composite font. A font missing from kinds stays "unknown".
  if (auto k = maps.kinds.find(name); k != maps.kinds.end()) kind = k->second ? "composite" : "simple";
  if (objects::direct_name(font, "Subtype") == "Type3") {
    kind = "Type3";
    if (auto s = scales.find(name); s != scales.end()) kind += " scale " + float_text(s->second);
    if (flips.contains(name)) kind += " y-flip";
  }
  auto base = maps.base_fonts.find(name);
  fmt::print("font {}: {}, BaseFont {}\n", name, kind, base != maps.base_fonts.end() ? base->second : "-");

  std::vector<std::string> sources;
  if (auto o = maps.font_objects.find(name); o != maps.font_objects.end() && tables.find(o->second)) {
    sources.push_back(fmt::format("document entry {}", o->second));
  }
  if (maps.page_cmaps.contains(name)) sources.push_back("page entry");
  if (maps.encodings.contains(name)) sources.push_back("encoding");
  if (auto r = maps.reader_encodings.find(name); r != maps.reader_encodings.end()) {
    sources.push_back(fmt::format("reader {}", encoding_name(r->second.base)));
  }
  fmt::print("  sources: {}\n", sources.empty() ? "none" : fmt::format("{}", fmt::join(sources, ", ")));

  if (auto w = maps.widths.find(name); w == maps.widths.end()) {
    fmt::print("  widths: none\n");
  } else if (w->second.two_byte) {
    fmt::print("  widths: two-byte dw {} space {}, {} listed\n", w->second.default_width, w->second.space_width,
               w->second.widths.size());
  } else {
    const auto* table = base != maps.base_fonts.end() ? extractor::base14::base14_table(base->second) : nullptr;
    // A simple font reports its base-14 table instead of a listed-width count only when its base
    // font has such a table and its default width is 500.
    const bool standard = table && w->second.default_width == 500;
    fmt::print("  widths: scale {} space {}{}\n", float_text(w->second.scale), w->second.space_width,
               standard ? fmt::format(" base14 {}", table->name) : fmt::format(", {} listed", w->second.widths.size()));
  }
  fmt::print("  style: weight {} italic {} bold {} mono {} source {}\n",
             style.weight ? std::to_string(*style.weight) : std::string("-"), yes_no(style.italic), yes_no(style.bold),
             style.monospace, style.bold_source);
}

// Follows Tf and decodes the string operands of Tj, ', " and TJ.
class Strings : public QPDFObjectHandle::ParserCallbacks {
 public:
  // Holds references to tables and maps, so both must outlive this object.
  Strings(const tounicode::FontCMaps& tables, const FontMaps& maps) : tables_(tables), maps_(maps) {}

  // Non-operators pile up as operands until the next operator, which uses them and then clears
  // them. Tf takes the font name without its leading slash. Tj, ' and " decode only the last
  // operand. TJ decodes only the array's strings, skipping kerning numbers.
  void handleObject(QPDFObjectHandle obj, size_t, size_t) override {
    if (!obj.isOperator()) {
      operands_.push_back(obj);
      return;
    }
    const auto op = obj.getOperatorValue();
    if (op == "Tf" && !operands_.empty() && operands_.front().isName()) {
      font_ = operands_.front().getName().substr(1);
    } else if ((op == "Tj" || op == "'" || op == "\"") && !operands_.empty()) {
      show(op, {operands_.back()});
    } else if (op == "TJ" && !operands_.empty() && operands_.back().isArray()) {
      std::vector<QPDFObjectHandle> strings;
      for (auto& item : operands_.back().getArrayAsVector()) {
        if (item.isString()) strings.push_back(item);
      }
      show(op, strings);
    }
    operands_.clear();
    // After each operator, the decision cache's per-font coverage is added into coverage_ and then
    // cleared, so counts add up over the whole page. order_ records each font the first time it is
    // seen.
    for (auto& [font, stats] : cache_.coverage) {
      auto [it, fresh] = coverage_.try_emplace(*font, stats);
      if (fresh) {
        order_.push_back(*font);
      } else {
        it->second += stats;
      }
    }
    cache_.coverage.clear();
  }

  void handleEOF() override {}

  void print_coverage() const {
    for (const auto& font : order_) {
      const auto& s = coverage_.at(font);
      fmt::print("coverage {} codes {} gap-filled {} missing {}\n", font, s.codes, s.gap_filled, s.missing);
    }
  }

 private:
  // Prints one line per show operator: the operator, the font, then each decoded string in quotes.
  // A string that does not decode prints "(no text)". The line ends with " pua" if any string was
  // private-use remapped.
  void show(const std::string& op, const std::vector<QPDFObjectHandle>& strings) {
    std::optional<std::string_view> base;
    if (auto b = maps_.base_fonts.find(font_); b != maps_.base_fonts.end()) base = b->second;
    std::string line = fmt::format("{} /{}", op, font_);
    bool pua = false;
    for (const auto& s : strings) {
      auto text = extract_text_from_operand(s, font_, base, tables_, maps_, cache_);
      if (!text) {
        line += " (no text)";
        continue;
      }
      line += fmt::format(" \"{}\"", text->text);
      pua = pua || text->pua_remapped;
    }
    fmt::print("{}{}\n", line, pua ? " pua" : "");
  }

  const tounicode::FontCMaps& tables_;
  const FontMaps& maps_;
  tounicode::CMapDecisionCache cache_;
  std::vector<QPDFObjectHandle> operands_;
  std::string font_;
  // Keyed by font name. print_coverage walks order_ so fonts appear in first-seen order.
  std::map<std::string, tounicode::CidDecodeStats> coverage_;
  std::vector<std::string> order_;
};

int run(std::span<const std::string_view> args) {
  if (args.size() != 2) return 2;
  auto loaded = probe::load_pdf_file(std::string(args[0]));
  if (!loaded) return 1;
  auto& doc = loaded->document;
  // A 1-based page number. Zero or a number past the last page is reported to standard error.
  const auto number = probe::parse_number(args[1], 0xFFFFFFFF);
  const auto& pages = doc.pages();
  if (!number || *number == 0 || *number > pages.size()) {
    fmt::print(stderr, "no page {}\n", args[1]);
    return 1;
  }
  const auto tables = tounicode::FontCMaps::from_doc_pages_inner(doc);
  FontStyleCache cache;
  const auto fonts = tounicode::page_fonts_by_name(doc, pages[*number - 1]);
  const auto maps = build_font_maps(doc, fonts, tables, cache);
  // Fonts without an encoding record print "none".
  for (const auto& [name, font] : fonts) {
    auto it = maps.encodings.find(name);
    if (it == maps.encodings.end()) {
      fmt::print("{}: none\n", name);
      continue;
    }
    const auto& e = it->second;
    fmt::print("{}: base {}, named {}, chars {}, texts {}, masked {}, blank {}, overrides {}\n", name,
               encoding_name(e.base_encoding), encoding_name(e.named_encoding), e.code_chars.size(), e.code_texts.size(),
               e.masked_codes.size(), e.blank_codes.size(), e.identity_overrides.size());
  }
  fmt::print("undecodable numbered glyphs: {}\n", yes_no(maps.undecodable_numbered_glyphs));

  const auto scales = build_type3_scales(doc, fonts);
  const auto flips = build_type3_y_flips(doc, fonts);
  for (const auto& [name, font] : fonts) {
    print_font(name, font, maps, scales, flips, tables, font_style(doc, font, cache));
  }
  auto page = doc.object(pages[*number - 1]);
  if (!page) return 1;
  Strings strings(tables, maps);
  // A content parse failure is printed to standard output. The strings shown before it and the
  // coverage are still printed, and the exit status stays 0.
  try {
    QPDFPageObjectHelper(*page).parseContents(&strings);
  } catch (const std::exception& e) {
    fmt::print("content: {}\n", e.what());
  }
  strings.print_coverage();
  return 0;
}

const probe::Command reg{"page", "page FILE PAGE", run};

}  // namespace
