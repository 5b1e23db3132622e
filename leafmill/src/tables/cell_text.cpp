/*
 * Joins table cell items into one string using the running-text rules for spaces, fraction slashes
 * and script tags, and cuts such strings back into plain and script segments. push_cell_item grows
 * a cell item by item through a caller-held `last` slot; join_cell_items joins a whole list at
 * once. tag_free_text and marker_free_text rebuild text from script_segments.
 */
#include "tables/cell_text.hpp"

#include <cmath>

#include "text/text.hpp"
#include "text/text_utils_chars.hpp"

namespace leafmill::tables::cell_text {

namespace chars = text_utils::chars;

void push_cell_item(std::string& cell, const types::TextItem*& last, const types::TextItem& item, std::string_view text) {
  if (text::trim(text).empty()) {
    return;
  }
  if (!cell.empty()) {
    // Text already in the cell without a known previous item is separated by a plain space.
    if (last == nullptr) {
      cell += ' ';
    } else {
      // Both SPACE and UNDECIDED add a space; only an explicit NO_SPACE joins.
      if (types::script_edge_needs_space(*last, item, cell, text) != types::SCRIPT_EDGE_NO_SPACE) {
        cell += ' ';
      }
      if (types::stacked_fraction_slash(*last, item)) {
        cell += '/';
      }
    }
  }
  types::push_item_text(cell, text, item.script_offset);
  // The slot keeps the item's address, so the item must outlive the cell's construction.
  last = &item;
}

std::string join_cell_items(std::span<const types::TextItem* const> items) {
  std::string out;
  const types::TextItem* prev = nullptr;
  for (const types::TextItem* item : items) {
    const std::string_view t = text::trim(item->text);
    if (t.empty()) {
      continue;
    }
    if (prev != nullptr) {
      const bool opens = !out.empty() && (out.back() == '(' || out.back() == '[' || out.back() == '{');
      const bool dash_end = !out.empty() && out.back() == '-';
      const bool closes = t.front() == ')' || t.front() == ']' || t.front() == '}';
      const bool dash_start = t.front() == '-';
      const auto answer = types::script_edge_needs_space(*prev, *item, out, t);
      if (answer == types::SCRIPT_EDGE_SPACE) {
        out += ' ';
      } else if (answer == types::SCRIPT_EDGE_UNDECIDED) {
        // Same size-jump rule as running text: heights more than 1 apart and a size ratio under
        // 0.85, as with 10 and 24.
        const bool size_jump = std::fabs(item->y - prev->y) > 1.0f &&
                               std::fmin(prev->font_size / item->font_size, item->font_size / prev->font_size) < 0.85f;
        // In the undecided case no space follows an opening bracket or hyphen or precedes a
        // closing bracket or hyphen.
        if (!(opens || dash_end || closes || dash_start || size_jump)) {
          out += ' ';
        }
      }
      if (types::stacked_fraction_slash(*prev, *item)) {
        out += '/';
      }
    }
    types::push_item_text(out, t, item->script_offset);
    prev = item;
  }
  return out;
}

std::vector<ScriptSegment> script_segments(std::string_view text) {
  std::vector<ScriptSegment> out;
  std::string_view rest = text;
  // Segments are views into `text`: "x<sup>2</sup>y" gives Plain "x", Script "2", Plain "y".
  while (true) {
    const auto sup = rest.find("<sup>");
    const auto sub = rest.find("<sub>");
    if (sup == std::string_view::npos && sub == std::string_view::npos) {
      if (!rest.empty()) {
        out.push_back({ScriptSegment::Kind::Plain, rest});
      }
      return out;
    }
    const bool is_sup = sup <= sub;  // npos is the largest value; "<sup>" wins a tie
    const auto at = is_sup ? sup : sub;
    if (at > 0) {
      out.push_back({ScriptSegment::Kind::Plain, rest.substr(0, at)});
    }
    // Drops the 5-byte opening tag; when no closing tag follows, scanning resumes and the content
    // is read as plain text.
    rest.remove_prefix(at + 5);
    const auto close = rest.find(is_sup ? "</sup>" : "</sub>");
    if (close == std::string_view::npos) {
      continue;
    }
    out.push_back({ScriptSegment::Kind::Script, rest.substr(0, close)});
    // Drops the 6-byte closing tag.
    rest.remove_prefix(close + 6);
  }
}

bool is_marker_content(std::string_view text) {
  const std::string_view t = text::trim(text);
  if (t.empty()) {
    return false;
  }
  // Every code point must be in the marker set; blank text is not marker content.
  bool all = true;
  chars::for_each_char(t, [&](char32_t c) {
    const bool ok = (c >= U'0' && c <= U'9') || chars::is_numeric(c) || c == U' ' || c == U'(' || c == U')' ||
                    c == U'*' || c == U',' || c == U'[' || c == U']' || c == 0x00A7 || c == 0x00B6 || c == 0x2020 ||
                    c == 0x2021;
    all = all && ok;
  });
  return all;
}

namespace {
bool has_script_tag(std::string_view text) {
  return text.find("<sup>") != std::string_view::npos || text.find("<sub>") != std::string_view::npos;
}
}  // namespace

std::string tag_free_text(std::string_view text) {
  // Without tags the text is copied unchanged, stray closing tags included.
  if (!has_script_tag(text)) {
    return std::string(text);
  }
  std::string out;
  for (const auto& segment : script_segments(text)) {
    out += segment.text;
  }
  return out;
}

std::string marker_free_text(std::string_view text) {
  if (!has_script_tag(text)) {
    return std::string(text);
  }
  std::string out;
  for (const auto& segment : script_segments(text)) {
    // Plain parts are kept, and script runs only when they hold more than markers:
    // "Revenue<sup>1</sup>" becomes "Revenue", while "<sup>2a</sup>" keeps "2a".
    if (segment.kind == ScriptSegment::Kind::Plain || !is_marker_content(segment.text)) {
      out += segment.text;
    }
  }
  return out;
}

}  // namespace leafmill::tables::cell_text
