#pragma once
// Glyph widths of the fourteen standard PDF fonts, keyed by Unicode, for simple fonts that name
// one of them and carry no widths of their own; also tells the standard Symbol and ZapfDingbats
// fonts apart from look-alike names.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace leafmill::extractor::base14 {

struct Width {
  char32_t code;
  std::uint16_t width;  // thousandths of an em
};

// One width table: pairs sorted by code point.
struct Table {
  std::string_view name;  // "Courier", "Helvetica", ..., "Symbol", "ZapfDingbats"
  std::span<const Width> widths;

  // The width of `c` by bisection; none when the table has no such key.
  std::optional<std::uint16_t> width(char32_t c) const;
};

// The table for a font name (subset tag stripped, matched loosely: bold and italic/oblique
// pick the face), or nullptr. The tables live for the whole process.
const Table* base14_table(std::string_view font_name);

// The nine tables by name ("Courier" .. "ZapfDingbats"), or nullptr.
const Table* table_named(std::string_view name);

}  // namespace leafmill::extractor::base14
