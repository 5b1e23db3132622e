/*
 * Builds nine width tables, once per process, from embedded text files named after TABLE_NAMES.
 * Each file is parsed into code/width pairs sorted by code, so Table::width can look a code up by
 * bisection. base14_table strips a subset tag and matches the lower-cased name by substring to
 * pick one of those tables. Each table is a span into vectors held by the same static, so the
 * pointers handed out stay valid for the whole process.
 */
#include "extractor/base14.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>
#include <string>
#include <vector>

#include "embedded_files.hpp"
#include "text/text.hpp"

namespace leafmill::extractor {

std::span<const embed::File> embedded_font_tables();

namespace base14 {
namespace {

// The order is shared: index i here is storage[i] and tables[i], and the name plus ".txt" is the
// embedded file to read.
constexpr std::array<std::string_view, 9> TABLE_NAMES = {
    "Courier", "Helvetica", "Helvetica-Bold", "Times-Roman", "Times-Bold",
    "Times-Italic", "Times-BoldItalic", "Symbol", "ZapfDingbats"};

// tables[i].widths is a span over storage[i], so storage must not be resized after it is built.
struct Tables {
  std::array<std::vector<Width>, TABLE_NAMES.size()> storage;
  std::array<Table, TABLE_NAMES.size()> tables;
};

// "XXXX width" lines; "#" lines are comments.
std::vector<Width> parse_widths(std::string_view bytes) {
  // The code is hexadecimal and the width decimal: "0041 722" gives code 0x41, width 722; a field
  // that does not parse stays 0.
  std::vector<Width> out;
  while (!bytes.empty()) {
    auto end = bytes.find('\n');
    auto line = bytes.substr(0, end);
    // A last line with no newline is still read, because end is npos and the whole rest becomes
    // the line.
    bytes = end == std::string_view::npos ? std::string_view{} : bytes.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    std::uint32_t code = 0;
    std::uint16_t width = 0;
    std::from_chars(line.data(), line.data() + space, code, 16);
    std::from_chars(line.data() + space + 1, line.data() + line.size(), width);
    out.push_back({static_cast<char32_t>(code), width});
  }
  // The sort by code is what lets Table::width bisect with lower_bound.
  std::sort(out.begin(), out.end(), [](const Width& a, const Width& b) { return a.code < b.code; });
  return out;
}

const Tables& tables() {
  static std::once_flag once;
  static Tables built;
  // call_once builds at most once even when several threads ask; a file not found leaves that
  // table empty, so every lookup in it gives none.
  std::call_once(once, [] {
    for (std::size_t i = 0; i < TABLE_NAMES.size(); ++i) {
      const std::string file = std::string(TABLE_NAMES[i]) + ".txt";
      if (const auto* found = embed::find(embedded_font_tables(), file)) built.storage[i] = parse_widths(found->bytes);
      built.tables[i] = Table{TABLE_NAMES[i], built.storage[i]};
    }
  });
  return built;
}

const Table* by_index(std::size_t i) { return &tables().tables[i]; }

}  // namespace

std::optional<std::uint16_t> Table::width(char32_t c) const {
  // lower_bound finds the first pair whose code is not below c; a miss is either the end or a
  // larger code.
  auto it = std::lower_bound(widths.begin(), widths.end(), c, [](const Width& w, char32_t key) { return w.code < key; });
  if (it == widths.end() || it->code != c) return std::nullopt;
  return it->width;
}

const Table* table_named(std::string_view name) {
  for (std::size_t i = 0; i < TABLE_NAMES.size(); ++i) {
    if (TABLE_NAMES[i] == name) return by_index(i);
  }
  return nullptr;
}

const Table* base14_table(std::string_view font_name) {
  // A subset tag is exactly six capital letters and a '+'.
  const auto plus = font_name.find('+');
  // "ABCDEF+Arial-Bold" has its '+' at 6 and six capitals, so it becomes "Arial-Bold"; a
  // lower-case or shorter tag is kept as part of the name.
  if (plus == 6 && std::all_of(font_name.begin(), font_name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; })) {
    font_name.remove_prefix(7);
  }
  // The checks run in order on substrings: "Courier-Bold" still gets Courier, Arial is read as
  // Helvetica, and italic only changes the face for Times.
  const std::string name = text::ascii_lower(font_name);
  const auto has = [&](std::string_view part) { return name.find(part) != std::string::npos; };
  const bool bold = has("bold");
  const bool italic = has("italic") || has("oblique");
  if (has("courier")) return table_named("Courier");
  if (has("helvetica") || has("arial")) return table_named(bold ? "Helvetica-Bold" : "Helvetica");
  if (has("times")) {
    if (bold) return table_named(italic ? "Times-BoldItalic" : "Times-Bold");
    return table_named(italic ? "Times-Italic" : "Times-Roman");
  }
  // Unlike the other families, Symbol and ZapfDingbats need an exact name, so a look-alike such as
  // "SymbolNew" gets nullptr.
  if (name == "symbol" || name == "symbolmt" || name == "symbolitc") return table_named("Symbol");
  if (name == "dingbats" || name == "zapfdingbats" || name == "itczapfdingbats" || name == "zapfdingbatsitc") {
    return table_named("ZapfDingbats");
  }
  return nullptr;
}

}  // namespace base14
}  // namespace leafmill::extractor
