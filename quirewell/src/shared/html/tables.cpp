// HTML lists with their numbering, and tables with spans, row groups and header rows.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "quirewell/shared/header.hpp"
#include "quirewell/shared/html/html.hpp"

namespace quirewell::shared::html {

namespace {

using package::xml::Element;
namespace blk = model::block;
using model::list::MarkerKind;

// Upper bound for a parsed colspan; values above it are lowered to it.
constexpr std::uint32_t MAX_COL_SPAN = 1000;
// Upper bound for a rowspan, applied both to explicit values and to the span a rowspan of 0 works
// out to.
constexpr std::uint32_t MAX_ROW_SPAN = 65534;

// Accepts an optional '+' or '-' followed by decimal digits only; an empty string, a bare sign or
// any other character returns none.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0)) return std::nullopt;
  }
  if (negative) return magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// Collects only direct child elements with exactly this name, in document order.
std::vector<const Element*> children_named(const Element& e, std::string_view name) {
  std::vector<const Element*> out;
  for (const Element& child : e.child_elems()) {
    if (child.name == name) out.push_back(&child);
  }
  return out;
}

}  // namespace

// An element with no li children adds nothing. Unordered lists give one List whose items carry no
// label; ordered lists work out an ordinal for each item first.
Status Builder::list(const Element& e, const delta::StyleDelta& style, bool ordered) {
  const auto items = children_named(e, "li");
  if (items.empty()) return {};
  if (!ordered) {
    model::list::List list;
    for (const Element* item : items) {
      auto sub = sub_blocks_at(*item, style, true);
      if (!sub) return std::unexpected(sub.error());
      list.items.push_back({std::move(*sub), std::nullopt});
    }
    blocks.emplace_back(std::move(list));
    return {};
  }

  MarkerKind kind = MarkerKind::Decimal;
  // Only a one-character type attribute is read. Any other character, or a longer value, keeps
  // decimal markers.
  if (const auto type = e.attr_any("type"); type && type->size() == 1) {
    const char t = (*type)[0];
    kind = t == 'A' ? MarkerKind::UpperAlpha : t == 'a' ? MarkerKind::LowerAlpha : t == 'I' ? MarkerKind::UpperRoman
         : t == 'i' ? MarkerKind::LowerRoman : MarkerKind::Decimal;
  }
  const bool down = e.attr_any("reversed").has_value();
  std::optional<std::int64_t> start;
  if (const auto attr = e.attr_any("start")) start = parse_signed(*attr);
  // Without a start, a reversed list counts down from its item count. For example, 3 items with
  // reversed and no start get 3, 2, 1.
  std::int64_t running = start ? *start : down ? static_cast<std::int64_t>(items.size()) : 1;

  std::vector<std::pair<std::int64_t, Blocks>> numbered;
  for (const Element* item : items) {
    std::optional<std::int64_t> value;
    if (const auto attr = item->attr_any("value")) value = parse_signed(*attr);
    // A value attribute overrides the count for its item and restarts the count from there. For
    // example, values 5, none, none give 5, 6, 7. The step saturates at the int64 limits so ±1
    // cannot overflow.
    const std::int64_t ordinal = value ? *value : running;
    if (down) {
      running = ordinal == INT64_MIN ? INT64_MIN : ordinal - 1;
    } else {
      running = ordinal == INT64_MAX ? INT64_MAX : ordinal + 1;
    }
    auto sub = sub_blocks_at(*item, style, true);
    if (!sub) return std::unexpected(sub.error());
    numbered.emplace_back(ordinal, std::move(*sub));
  }

  // When every ordinal is at least 1, items are split into runs of consecutive ordinals, each run
  // a List whose start is its first ordinal. A reversed 3, 2, 1 therefore becomes three one-item
  // lists.
  if (std::ranges::all_of(numbered, [](const auto& n) { return n.first >= 1; })) {
    std::optional<model::list::List> run;
    std::int64_t last = 0;
    for (auto& [ordinal, item_blocks] : numbered) {
      // The INT64_MAX check keeps last + 1 from overflowing.
      if (run && (last == INT64_MAX || ordinal != last + 1)) {
        blocks.emplace_back(std::move(*run));
        run.reset();
      }
      if (!run) run = model::list::List{{}, kind, static_cast<std::uint64_t>(ordinal)};
      run->items.push_back({std::move(item_blocks), std::nullopt});
      last = ordinal;
    }
    if (run) blocks.emplace_back(std::move(*run));
    return {};
  }
  // Otherwise, when some ordinal is 0 or negative, one list starts at 1 and each item carries its
  // own label, such as "-2." or "0.".
  model::list::List list{{}, kind, 1};
  for (auto& [ordinal, item_blocks] : numbered) list.items.push_back({std::move(item_blocks), fmt::format("{}.", ordinal)});
  blocks.emplace_back(std::move(list));
  return {};
}

// Only the first caption child is read. It becomes a paragraph when it has content or contains any
// Anchor, even if it is otherwise empty.
Status Builder::table(const Element& e, const delta::StyleDelta& style) {
  for (const Element& child : e.child_elems()) {
    if (child.name != "caption") continue;
    auto caption = inline_children_at(child, style, true);
    if (!caption) return std::unexpected(caption.error());
    const bool keep = !model::inline_::inlines_are_empty(*caption) ||
                      std::ranges::any_of(*caption, [](const model::inline_::Inline& i) {
                        return std::holds_alternative<model::inline_::Anchor>(i.value);
                      });
    if (keep) blocks.emplace_back(blk::Paragraph{std::move(*caption)});
    break;
  }

  // The section number groups rows so that a rowspan of 0 can reach the last row of its group.
  struct RowRecord {
    const Element* row;
    bool thead;
    std::uint64_t section;
  };
  std::vector<RowRecord> rows;
  std::uint64_t section = 0;
  bool direct_rows = false;
  // Direct tr children share a section, and each thead, tbody or tfoot takes its own. For example,
  // tr, tr, tbody with 2 rows, then tr gives sections 0, 0, 1, 1, 2. Rows stay in document order,
  // and a group with no rows still uses up a number.
  for (const Element& child : e.child_elems()) {
    if (child.name == "tr") {
      rows.push_back({&child, false, section});
      direct_rows = true;
    } else if (child.name == "thead" || child.name == "tbody" || child.name == "tfoot") {
      if (direct_rows) ++section;
      direct_rows = false;
      for (const Element* tr : children_named(child, "tr")) rows.push_back({tr, child.name == "thead", section});
      ++section;
    }
  }
  if (rows.empty()) return {};
  std::map<std::uint64_t, std::uint64_t> section_end;
  // Each section maps to the index of its last row, since later rows overwrite earlier ones.
  for (std::uint64_t i = 0; i < rows.size(); ++i) section_end[rows[i].section] = i;

  model::table::GridBuilder grid(ctx.expansion_budget());
  std::uint64_t header_rows = 0;
  bool header_so_far = true;
  for (std::uint64_t i = 0; i < rows.size(); ++i) {
    grid.start_row();
    bool all_th = true;
    bool any_cell = false;
    for (const Element& cell : rows[i].row->child_elems()) {
      if (cell.name != "td" && cell.name != "th") continue;
      any_cell = true;
      all_th = all_th && cell.name == "th";
      std::uint32_t col_span = 1;
      // A colspan that is unparsable or 0 becomes 1, and anything above MAX_COL_SPAN is lowered to
      // it.
      if (const auto attr = cell.attr_any("colspan")) col_span = std::min(std::max(parse_u32(*attr).value_or(1), 1u), MAX_COL_SPAN);
      std::uint32_t row_span = 1;
      if (const auto attr = cell.attr_any("rowspan")) {
        row_span = parse_u32(*attr).value_or(1);
        // A rowspan of 0 spans to the end of its section, counting the current row. A row at index
        // 2 in a section ending at index 4 spans 3 rows. An unparsable rowspan becomes 1.
        if (row_span == 0) {
          const std::uint64_t remaining = section_end[rows[i].section] - i + 1;
          row_span = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, MAX_ROW_SPAN));
        }
        row_span = std::min(row_span, MAX_ROW_SPAN);
      }
      auto sub = sub_blocks_at(cell, style, true);
      if (!sub) return std::unexpected(sub.error());
      // Cells are placed in the order they appear, and a placement failure ends the whole table
      // with that status.
      if (auto placed = grid.place(model::table::Cell{std::move(*sub), col_span, row_span}); !placed) return placed;
    }
    // Header rows are the leading run of rows that are either inside thead or have at least one
    // cell, all of them th. The first row that fails stops the count for good.
    header_so_far = header_so_far && (rows[i].thead || (any_cell && all_th));
    if (header_so_far) ++header_rows;
  }
  model::table::Table finished = std::move(grid).finish();
  // When the grid finishes with no rows, nothing is added, not even the caption's table.
  if (finished.rows.empty()) return {};
  finished.header_rows = header::resolve_header_rows(finished.rows, header_rows);
  blocks.emplace_back(std::move(finished));
  return {};
}

}  // namespace quirewell::shared::html
