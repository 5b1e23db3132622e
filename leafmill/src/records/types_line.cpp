// The text of a line: word spaces, script tags, stacked fractions and emphasis marks.
#include <algorithm>
#include <cmath>

#include "leafmill/text_utils.hpp"
#include "leafmill/types.hpp"
#include "text/text.hpp"
#include "text/text_utils_chars.hpp"

namespace leafmill::types {
namespace {

// Blank text is not numeric; otherwise every decoded code point must be a numeral.
bool is_numeric_text(std::string_view text) {
  const auto trimmed = text::trim(text);
  if (trimmed.empty()) {
    return false;
  }
  std::size_t offset = 0;
  while (offset < trimmed.size()) {
    std::size_t length = 0;
    const char32_t c = text::decode_one(trimmed.substr(offset), length);
    offset += length;
    if (!text_utils::chars::is_numeric(c)) {
      return false;
    }
  }
  return true;
}

bool starts_with_byte(std::string_view text, char c) { return !text.empty() && text.front() == c; }
bool ends_with_byte(std::string_view text, char c) { return !text.empty() && text.back() == c; }
bool ends_with_any(std::string_view text, std::string_view bytes) {
  return !text.empty() && bytes.find(text.back()) != std::string_view::npos;
}

float larger_size(const TextItem& a, const TextItem& b) { return std::max(a.font_size, b.font_size); }

// Apart when base lines differ by more than half the larger font size: sizes 10 and 8 allow 5.
bool baselines_apart(const TextItem& a, const TextItem& b) {
  return std::fabs(baseline(a) - baseline(b)) > 0.5f * larger_size(a, b);
}

// The open emphasis spans of a line being written with marks.
struct Spans {
  bool italic = false;
  bool bold = false;
  bool underline = false;
  bool strike = false;
};

// Closes italic, bold, underline, strike in that order, the reverse of open_spans, so a span
// opened last is closed first; spans still in keep stay open.
void close_spans(std::string& built, Spans& open, const Spans& keep) {
  if (open.italic && !keep.italic) {
    built += "*";
  }
  if (open.bold && !keep.bold) {
    built += "**";
  }
  if (open.underline && !keep.underline) {
    built += "</u>";
  }
  if (open.strike && !keep.strike) {
    built += "</s>";
  }
  open.italic = open.italic && keep.italic;
  open.bold = open.bold && keep.bold;
  open.underline = open.underline && keep.underline;
  open.strike = open.strike && keep.strike;
}

// Runs after close_spans, so open is already within wanted and only missing tags are written.
void open_spans(std::string& built, Spans& open, const Spans& wanted) {
  if (wanted.underline && !open.underline) {
    built += "<u>";
  }
  if (wanted.strike && !open.strike) {
    built += "<s>";
  }
  if (wanted.bold && !open.bold) {
    built += "**";
  }
  if (wanted.italic && !open.italic) {
    built += "*";
  }
  open = wanted;
}

}  // namespace

float baseline(const TextItem& item) {
  float rotation = std::fmod(item.rotation, 360.0f);
  if (rotation < 0.0f) {
    rotation += 360.0f;
  }
  // Rotation is folded into 0 to 360 first (-180 becomes 180); text turned about half a turn takes
  // its top edge as the base line.
  const float key = rotation >= 135.0f && rotation <= 225.0f ? item.y + item.height : item.y;
  // Subtracting script_offset puts a raised or lowered run back on its line: y 100 with offset 3
  // gives 97.
  return key - item.script_offset;
}

void push_item_text(std::string& built, std::string_view text, float script_offset) {
  if (script_offset > 0.0f) {
    built += "<sup>";
    built += text;
    built += "</sup>";
  } else if (script_offset < 0.0f) {
    built += "<sub>";
    built += text;
    built += "</sub>";
  } else {
    built += text;
  }
}

// A raised numeral over a lowered numeral, close in height and overlapping in x, is a stacked
// fraction; callers write "/" between them, giving "<sup>1</sup>/<sub>2</sub>".
bool stacked_fraction_slash(const TextItem& a, const TextItem& b) {
  return a.script_offset > 0.0f && b.script_offset < 0.0f &&
         std::fabs(baseline(a) - baseline(b)) <= 0.5f * larger_size(a, b) && is_numeric_text(a.text) &&
         is_numeric_text(b.text) && b.x < a.x + a.width && a.x < b.x + b.width;
}

// Three-way answer: UNDECIDED when neither item is a script, leaving the choice to the caller's
// own rules.
std::uint8_t script_edge_needs_space(const TextItem& a, const TextItem& b, std::string_view built,
                                     std::string_view b_text) {
  if (a.script_offset == 0.0f && b.script_offset == 0.0f) {
    return SCRIPT_EDGE_UNDECIDED;
  }
  if (stacked_fraction_slash(a, b)) {
    return SCRIPT_EDGE_NO_SPACE;
  }
  if (baselines_apart(a, b)) {
    return SCRIPT_EDGE_SPACE;
  }
  // Next to opening brackets, hyphens, existing spaces or closing punctuation no space is added.
  const auto b_trimmed = text::trim(b_text);
  if (ends_with_any(built, " (-[{") || ends_with_byte(a.text, ' ') || ends_with_any(text::trim_end(a.text), "[{(-") ||
      starts_with_byte(b_text, ' ') || starts_with_byte(text::trim_start(b_text), '-') ||
      (!b_trimmed.empty() && std::string_view("!),.:;?]}").find(b_trimmed.front()) != std::string_view::npos)) {
    return SCRIPT_EDGE_NO_SPACE;
  }
  // Ordering by x makes the gap test independent of argument order: sizes 10 and 7 need a gap of
  // 1.2, so 1.5 gives a space and 1.0 none.
  const TextItem& left = a.x <= b.x ? a : b;
  const TextItem& right = a.x <= b.x ? b : a;
  return right.x - (left.x + left.width) >= 0.12f * larger_size(a, b) ? SCRIPT_EDGE_SPACE : SCRIPT_EDGE_NO_SPACE;
}

bool TextLine::needs_space_between(const TextItem& previous, const TextItem& current, std::string_view built,
                                   float join_threshold) {
  const bool ends_with_hyphen = ends_with_byte(built, '-');
  const bool hyphen_item = text::trim(current.text) == "-" || starts_with_byte(current.text, '-');
  const bool has_space = ends_with_byte(built, ' ') || starts_with_byte(current.text, ' ');
  // Script edges decide first; all later rules concern plain runs.
  const auto scripts = script_edge_needs_space(previous, current, built, current.text);
  if (scripts != SCRIPT_EDGE_UNDECIDED) {
    return scripts == SCRIPT_EDGE_SPACE;
  }
  // Text of clearly different sizes on different heights (a drop capital, a marginal number)
  // is not one run of words.
  if (std::fabs(current.y - previous.y) > 1.0f &&
      (previous.font_size / current.font_size < 0.85f || current.font_size / previous.font_size < 0.85f)) {
    return false;
  }
  // A monospace gap wide enough for a space yields one unless one is already there.
  if (text_utils::monospace_gap_is_a_space(previous, current)) {
    return !has_space;
  }
  if (ends_with_hyphen || hyphen_item) {
    return false;
  }
  if (text_utils::should_join_items(previous, current, join_threshold)) {
    return false;
  }
  return !has_space;
}

std::string TextLine::text_with_formatting(bool bold, bool italic, bool underline_strike) const {
  std::string built;
  // Plain path: every item is pushed untrimmed, blank ones too.
  if (!bold && !italic && !underline_strike) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto& current = items[i];
      if (i > 0) {
        if (needs_space_between(items[i - 1], current, built, join_threshold)) {
          built += ' ';
        }
        if (stacked_fraction_slash(items[i - 1], current)) {
          built += '/';
        }
      }
      push_item_text(built, current.text, current.script_offset);
    }
    return built;
  }
  Spans open;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& current = items[i];
    const auto trimmed = text::trim(current.text);
    // The marked path trims texts and skips blank items, so tags never wrap white space alone.
    if (trimmed.empty()) {
      continue;
    }
    bool space = i > 0 && !built.empty() && needs_space_between(items[i - 1], current, built, join_threshold);
    // A leading space lost to trimming still separates words.
    if (!space && starts_with_byte(current.text, ' ') && !built.empty() && !ends_with_byte(built, ' ')) {
      space = true;
    }
    Spans marks;
    // Strike outranks underline, and either one suppresses bold and italic for the item.
    marks.strike = underline_strike && current.strikethrough;
    marks.underline = underline_strike && current.underline && !marks.strike;
    marks.bold = bold && current.bold && !marks.underline && !marks.strike;
    marks.italic = italic && current.italic && !marks.underline && !marks.strike;
    // A script run sits inside whatever spans are open; it only brings its own strike or
    // underline tags when no span already draws them.
    std::string_view wrap_open;
    std::string_view wrap_close;
    if (current.script_offset != 0.0f) {
      if (marks.strike && !open.strike) {
        wrap_open = "<s>";
        wrap_close = "</s>";
      } else if (marks.underline && !open.underline && !open.strike) {
        wrap_open = "<u>";
        wrap_close = "</u>";
      }
      // A script run keeps the open spans unchanged; its own strike or underline is drawn only by
      // the wrap tags.
      marks = open;
    }
    // Spans close before the space and open after it, so the space falls outside the marks: "**a**
    // b".
    close_spans(built, open, marks);
    if (space) {
      built += ' ';
    }
    open_spans(built, open, marks);
    if (i > 0 && stacked_fraction_slash(items[i - 1], current)) {
      built += '/';
    }
    built += wrap_open;
    push_item_text(built, trimmed, current.script_offset);
    built += wrap_close;
  }
  // Every span still open is closed at the end of the line.
  close_spans(built, open, Spans{});
  return built;
}

}  // namespace leafmill::types
