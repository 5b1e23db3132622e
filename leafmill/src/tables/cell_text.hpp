#pragma once
// Cell text of a table: items joined into one cell string with the same word-space, fraction
// slash and script tag rules as running text, and the reading of those script tags back out.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "leafmill/types.hpp"

namespace leafmill::tables::cell_text {

// Appends `text` (one item's text, untrimmed) to the cell under construction. `last` is the
// cell's own slot for the item appended before; blank text leaves cell and slot alone.
void push_cell_item(std::string& cell, const types::TextItem*& last, const types::TextItem& item, std::string_view text);

// The trimmed texts of the items, in order, joined into one cell text; blank items are skipped.
std::string join_cell_items(std::span<const types::TextItem* const> items);

// One part of a cell text: plain text, or the content of a "<sup>" or "<sub>" run.
struct ScriptSegment {
  enum class Kind { Plain, Script };
  Kind kind = Kind::Plain;
  std::string_view text;
  bool operator==(const ScriptSegment&) const = default;
};

// The cell text cut at its script tags. Unmatched opening tags are left out; a stray closing
// tag stays plain text.
std::vector<ScriptSegment> script_segments(std::string_view text);

// Footnote marker content: digits, numerals, spaces, brackets, "*", ",", "§", "¶", "†", "‡".
bool is_marker_content(std::string_view text);

// The text with its script tags removed (script contents kept).
std::string tag_free_text(std::string_view text);
// The text without script runs that hold only marker content.
std::string marker_free_text(std::string_view text);

}  // namespace leafmill::tables::cell_text
