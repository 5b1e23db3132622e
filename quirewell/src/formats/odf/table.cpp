// OpenDocument tables and sheets: repeats expanded under budgets, typed values shown where a
// cell has no text of its own, form checkboxes in cells, header rows.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "formats/odf/odf.hpp"
#include "quirewell/limits.hpp"
#include "quirewell/shared/header.hpp"
#include "quirewell/shared/text.hpp"

namespace quirewell::formats::odf::table {

namespace {

using package::xml::Element;
using package::xml::Node;
namespace inl = model::inline_;
namespace blk = model::block;

// Both saturate at UINT64_MAX instead of wrapping, so every budget sum and product below can only
// grow and a huge repeat count still passes the limit; sat_mul(2, UINT64_MAX) gives UINT64_MAX.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; }

// A missing, unreadable, 0 or 1 value all mean one copy, so the result is at least 1.
std::uint64_t repeat_attr(const Element& e, std::string_view name) {
  const auto attr = e.attr(ns::TABLE, name);
  const auto n = attr ? parse_unsigned(*attr) : std::nullopt;
  return n && *n > 1 ? *n : 1;
}

// Like repeat_attr, but spans above UINT32_MAX also fall back to 1 so they fit the 32-bit result.
std::uint32_t span_attr(const Element& e, std::string_view name) {
  const auto attr = e.attr(ns::TABLE, name);
  const auto n = attr ? parse_unsigned(*attr) : std::nullopt;
  return n && *n > 1 && *n <= UINT32_MAX ? static_cast<std::uint32_t>(*n) : 1;
}

std::uint64_t inline_bytes(const text::Inlines& inlines);

// Estimates the bytes an inline adds when copied. Text, alt, ids and TeX count by length, and a
// link counts as its target plus its children. A line break counts as 1, a checkbox as 3, and any
// other kind as 0.
std::uint64_t one_inline_bytes(const inl::Inline& item) {
  return std::visit(
      [](const auto& v) -> std::uint64_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, inl::Text>) return v.text.size();
        if constexpr (std::is_same_v<T, inl::Link>) return sat_add(v.target.text().size(), inline_bytes(v.children));
        if constexpr (std::is_same_v<T, inl::Image>) return v.alt.size();
        if constexpr (std::is_same_v<T, inl::Anchor> || std::is_same_v<T, inl::NoteRef>) return v.id.size();
        if constexpr (std::is_same_v<T, inl::LineBreak>) return 1;
        if constexpr (std::is_same_v<T, inl::Math>) return v.tex.size();
        if constexpr (std::is_same_v<T, inl::Checkbox>) return 3;
        return 0;
      },
      item.value);
}

std::uint64_t inline_bytes(const text::Inlines& inlines) {
  std::uint64_t total = 0;
  for (const auto& item : inlines) total = sat_add(total, one_inline_bytes(item));
  return total;
}

// A typed cell's value text; none without a type or a readable value.
std::optional<std::string> typed_value(const Element& cell) {
  const auto type = cell.attr(ns::OFFICE, "value-type");
  if (!type) return std::nullopt;
  const auto number = [&]() -> std::optional<double> {
    const auto value = cell.attr(ns::OFFICE, "value");
    return value ? parse_float(*value) : std::nullopt;
  };
  // Numbers go through float_text, so a percentage "0.25" shows as "25%" and a currency value
  // "12.5" with currency "EUR" as "12.5 EUR". A value that parse_float rejects falls through to
  // none.
  if (*type == "float") {
    if (const auto v = number()) return float_text(*v);
  } else if (*type == "percentage") {
    if (const auto v = number()) return float_text(*v * 100.0) + "%";
  } else if (*type == "currency") {
    if (const auto v = number()) {
      std::string out = float_text(*v);
      if (const auto currency = cell.attr(ns::OFFICE, "currency"); currency && !currency->empty()) {
        out += ' ';
        out += *currency;
      }
      return out;
    }
  } else if (*type == "date") {
    if (const auto v = cell.attr(ns::OFFICE, "date-value")) return std::string(*v);
  } else if (*type == "time") {
    if (const auto v = cell.attr(ns::OFFICE, "time-value")) return duration_text(*v);
  } else if (*type == "boolean") {
    // xsd:boolean: "1" is true as much as "true" is.
    const auto v = cell.attr(ns::OFFICE, "boolean-value");
    // A missing boolean-value matches neither text, so it reads as FALSE rather than none.
    return (v == "true" || v == "1") ? "TRUE" : "FALSE";
  } else if (*type == "string") {
    if (const auto v = cell.attr(ns::OFFICE, "string-value")) return std::string(*v);
  }
  return std::nullopt;
}

// True when every block is a paragraph with no inline content, and also for no blocks at all; any
// table, list or other block makes it false.
bool blank_blocks(const text::Blocks& blocks) {
  return std::ranges::all_of(blocks, [](const blk::Block& b) {
    const auto* p = std::get_if<blk::Paragraph>(&b.value);
    return p != nullptr && inl::inlines_are_empty(p->inlines);
  });
}

// A cell that may show something, or that takes grid positions of its own.
bool cell_may_show(const Element& cell) {
  if (cell.is(ns::TABLE, "covered-table-cell")) return true;
  // Any child node counts, so a cell holding only an empty paragraph counts here even though
  // emit_row may later place it as an empty cell.
  return cell.is(ns::TABLE, "table-cell") &&
         (cell.attr(ns::TABLE, "number-columns-spanned") || cell.attr(ns::TABLE, "number-rows-spanned") ||
          cell.attr(ns::OFFICE, "value-type") || !cell.children.empty());
}

bool row_has_content(const Element& row) {
  return std::ranges::any_of(row.child_elems(), [](const Element& cell) { return cell_may_show(cell); });
}

// Grid positions one copy of a row can take: its cells up to the last that may show, the
// empty ones before it included (trailing empty cells are never placed).
std::uint64_t row_slots(const Element& row) {
  // Each table-cell is repeat × column span wide and each covered cell is repeat wide. With an
  // empty cell repeated 3 times, then a text cell, then an empty cell repeated 100 times, the 3
  // are added when the text cell arrives, giving 4, and the 100 trailing ones are dropped.
  std::uint64_t total = 0;
  std::uint64_t pending = 0;
  for (const Element& cell : row.child_elems()) {
    if (!cell.is(ns::TABLE, "table-cell") && !cell.is(ns::TABLE, "covered-table-cell")) continue;
    const std::uint64_t repeat = repeat_attr(cell, "number-columns-repeated");
    const std::uint64_t width = cell.is(ns::TABLE, "table-cell") ? sat_mul(repeat, span_attr(cell, "number-columns-spanned")) : repeat;
    pending = sat_add(pending, width);
    if (cell_may_show(cell)) {
      total = sat_add(total, pending);
      pending = 0;
    }
  }
  return total;
}

// The grid positions of a row repeated `repeat` times, the rows themselves counted as well.
std::uint64_t repeated_row_slots(const Element& row, std::uint64_t repeat) {
  // With 4 slots per copy and 3 repeats this is 12 + 2 = 14. repeat must be at least 1, as
  // repeat_attr returns, or repeat - 1 would wrap.
  return sat_add(sat_mul(row_slots(row), repeat), repeat - 1);
}

// What one table would take on the grid, measured from its markup before anything is built.
struct Extent {
  // rows counts the content rows and the blank rows before them, columns the widest row's slots,
  // and slots the same total that emit_row later charges for the table.
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;
  std::uint64_t slots = 0;
};

// Blank rows only add to pending_rows and are charged, one slot each, when a content row follows,
// just as emit_row starts them; rows still pending at the end are never counted. Row groups and
// header rows share the same pending count, so blank rows before a group's first content row are
// charged there.
void measure_rows(const Element& container, Extent& extent, std::uint64_t& pending_rows) {
  for (const Element& child : container.child_elems()) {
    if (!(child.ns == ns::TABLE)) continue;
    if (child.name == "table-row") {
      const std::uint64_t repeat = repeat_attr(child, "number-rows-repeated");
      if (!row_has_content(child)) {
        pending_rows = sat_add(pending_rows, repeat);
        continue;
      }
      extent.slots = sat_add(sat_add(extent.slots, pending_rows), repeated_row_slots(child, repeat));
      extent.rows = sat_add(sat_add(extent.rows, pending_rows), repeat);
      pending_rows = 0;
      extent.columns = std::max(extent.columns, row_slots(child));
    } else if (child.name == "table-rows" || child.name == "table-row-group" || child.name == "table-header-rows") {
      measure_rows(child, extent, pending_rows);
    }
  }
}

}  // namespace

// Build state of one table. slots_used and text_duplicated refer into ctx, so ctx must outlive the
// walk.
struct TableWalk {
  explicit TableWalk(text::Ctx& ctx) : grid(ctx.budget), slots_used(ctx.repeat_slots), text_duplicated(ctx.repeat_text_bytes) {}

  model::table::GridBuilder grid;
  Checkboxes checkboxes;
  // The conversion's counters: every table and sheet of a document draws on one budget.
  std::uint64_t& slots_used;
  std::uint64_t& text_duplicated;
  std::uint64_t pending_rows = 0;
  // Rows inside the table's first direct header-rows group, as walk_rows counts them.
  std::uint64_t header_rows = 0;
  std::uint64_t rows_emitted = 0;

  // Adds n to the shared slot count and fails once the running total passes MAX_EXPANSION; the
  // count stays raised after a failure.
  text::Status use_slots(std::uint64_t n) {
    slots_used = sat_add(slots_used, n);
    if (limits::MAX_EXPANSION.exceeded_by(slots_used)) {
      return std::unexpected(limits::MAX_EXPANSION.make_error(limits::REPEAT_EXPANSION_DETAIL));
    }
    return {};
  }
  // Places the deferred empty cells one by one, counting pending down to 0 through the reference
  // so the caller's count is reset. On a failed place it returns that failure with the rest still
  // pending.
  text::Status write_empty_cells(std::uint64_t& pending) {
    for (; pending > 0; --pending) {
      if (auto placed = grid.place(model::table::Cell{}); !placed) return placed;
    }
    return {};
  }
};

// Measures converted content for the duplicated-text budget. Paragraphs and headings count by
// inline bytes; lists, quotes and table cells count by recursing; code and math count by text
// length; any other block counts as 0.
std::uint64_t block_bytes(const text::Blocks& blocks) {
  std::uint64_t total = 0;
  for (const blk::Block& b : blocks) {
    const std::uint64_t weight = std::visit(
        [](const auto& v) -> std::uint64_t {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, blk::Heading> || std::is_same_v<T, blk::Paragraph>) {
            return inline_bytes(v.inlines);
          } else if constexpr (std::is_same_v<T, model::list::List>) {
            std::uint64_t sum = 0;
            for (const auto& item : v.items) sum = sat_add(sum, block_bytes(item.blocks));
            return sum;
          } else if constexpr (std::is_same_v<T, model::table::Table>) {
            std::uint64_t sum = 0;
            for (const auto& row : v.rows) {
              for (const auto& slot : row) {
                if (const auto* cell = std::get_if<model::table::Cell>(&slot)) sum = sat_add(sum, block_bytes(cell->blocks));
              }
            }
            return sum;
          } else if constexpr (std::is_same_v<T, blk::Quote>) {
            return block_bytes(v.blocks);
          } else if constexpr (std::is_same_v<T, blk::Code> || std::is_same_v<T, blk::Math>) {
            if constexpr (std::is_same_v<T, blk::Code>) return v.text.size();
            else return v.tex.size();
          } else {
            return 0;
          }
        },
        b.value);
    total = sat_add(total, weight);
  }
  return total;
}

// Strips one leading '+', since from_chars takes none, and rejects a second one. A '(' anywhere is
// rejected so the nan(...) form from_chars accepts cannot pass. The whole text must be consumed,
// so "1.5x" or " 1" gives none.
std::optional<double> parse_float(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find('(') != std::string_view::npos || text.starts_with('+')) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Out-of-range values are kept as from_chars leaves them untouched: malformed.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Writes fixed notation with the shortest digits that round-trip, so 1e21 shows as
// "1000000000000000000000" and 0.5 as "0.5". NaN and infinities are spelled out before to_chars,
// and a failed conversion also gives "NaN".
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc{}) return "NaN";
  return std::string(buf, end);
}

// Reads an ISO 8601 duration and prints it as hours, minutes and seconds. Weeks and days count
// only before T; hours, minutes and seconds count only after it. A non-zero year or month, a NaN
// total or a total of 1e18 ms or more returns the text unchanged. "PT1H30M5.5S" gives 5405500 ms,
// then "1:30:05.500"; "P1DT2H" gives "26:00:00".
std::string duration_text(std::string_view value) {
  std::string buffer;
  bool time_part = false;
  bool negative = false;
  double total = 0;
  const auto take = [&]() {
    const auto parsed = parse_float(buffer);
    buffer.clear();
    // A number that parse_float rejects, such as "1.2.3", counts as 0.
    return parsed.value_or(0.0);
  };
  for (const char c : value) {
    if ((c >= '0' && c <= '9') || c == '.') {
      buffer.push_back(c);
    } else if (c == '-') {
      // A '-' counts as the sign only before any number; later it drops the digits gathered so
      // far.
      if (total == 0 && buffer.empty()) negative = true;
      else buffer.clear();
    } else if (c == 'P') {
    } else if (c == 'T') {
      buffer.clear();
      time_part = true;
    } else if ((c == 'W' || c == 'D') && !time_part) {
      total += take() * (c == 'W' ? 604800.0 : 86400.0);
    } else if ((c == 'H' || c == 'M' || c == 'S') && time_part) {
      total += take() * (c == 'H' ? 3600.0 : c == 'M' ? 60.0 : 1.0);
    } else if ((c == 'Y' || c == 'M') && !time_part) {
      if (take() != 0) return std::string(value);
    } else if ((c == 'H' || c == 'S') && !time_part) {
      buffer.clear();
    } else {
      buffer.clear();
    }
  }
  const double ms = std::round(total * 1000.0);
  if (std::isnan(ms) || ms < 0 || ms >= 1e18) return std::string(value);
  const auto whole = static_cast<std::uint64_t>(ms);
  const std::uint64_t hours = whole / 3'600'000;
  const std::uint64_t minutes = (whole % 3'600'000) / 60'000;
  const std::uint64_t rest = whole % 60'000;
  const char* sign = negative ? "-" : "";
  if (rest % 1000 == 0) return fmt::format("{}{}:{:02}:{:02}", sign, hours, minutes, rest / 1000);
  return fmt::format("{}{}:{:02}:{:06.3f}", sign, hours, minutes, static_cast<double>(rest) / 1000.0);
}

// Maps each form checkbox under the table's office:forms to a checkbox inline followed by its
// cleaned label. The key is the id from xml:id, then form:id, then an unprefixed id attribute. A
// box without an id, or whose state is neither checked nor unchecked, is left out, and no state at
// all means unchecked. A later box with the same id replaces an earlier one.
Checkboxes read_checkboxes(const Element& table) {
  Checkboxes map;
  for (const Element* forms : table.find_all(ns::OFFICE, "forms")) {
    for (const Element* box : forms->descendants(ns::FORM, "checkbox")) {
      auto id = box->attr(ns::XML, "id");
      if (!id) id = box->attr(ns::FORM, "id");
      if (!id) {
        for (const auto& a : box->attrs) {
          if (a.name == "id" && !a.ns.has_value()) {
            id = a.value;
            break;
          }
        }
      }
      if (!id) continue;
      auto state = box->attr(ns::FORM, "current-state");
      if (!state) state = box->attr(ns::FORM, "state");
      bool checked = false;
      if (state) {
        if (*state == "checked") checked = true;
        else if (*state != "unchecked") continue;
      }
      text::Inlines inlines;
      inlines.emplace_back(inl::Checkbox{checked});
      const std::string label = shared::text::clean_text(box->attr(ns::FORM, "label").value_or(""));
      if (!label.empty()) inlines.emplace_back(inl::Text{" " + label});
      map[std::string(*id)] = std::move(inlines);
    }
  }
  return map;
}

namespace {

text::Status walk_rows(const Element& container, text::Ctx& ctx, TableWalk& walk, bool top);

// Converts one row element and places it row_repeat times. A row with no cell that may show only
// grows pending_rows. Otherwise the pending blank rows are charged and started first, each cell is
// parsed once into entries, the duplicated text is charged, and then the copies are placed.
text::Status emit_row(const Element& row, text::Ctx& ctx, TableWalk& walk, std::uint64_t row_repeat) {
  if (!row_has_content(row)) {
    walk.pending_rows = sat_add(walk.pending_rows, row_repeat);
    return {};
  }
  if (walk.pending_rows > 0) {
    if (auto status = walk.use_slots(walk.pending_rows); !status) return status;
    for (; walk.pending_rows > 0; --walk.pending_rows) {
      walk.grid.start_row();
      ++walk.rows_emitted;
    }
  }

  // Every position the repeated row can take is charged before any cell is read or placed.
  if (auto status = walk.use_slots(repeated_row_slots(row, row_repeat)); !status) return status;

  std::vector<RowCell> entries;
  for (const Element& child : row.child_elems()) {
    const std::uint64_t repeat = repeat_attr(child, "number-columns-repeated");
    if (child.is(ns::TABLE, "covered-table-cell")) {
      entries.push_back({RowCell::Covered{repeat}});
    } else if (child.is(ns::TABLE, "table-cell")) {
      RowCell::Content cell;
      cell.repeat = repeat;
      cell.col_span = span_attr(child, "number-columns-spanned");
      cell.row_span = span_attr(child, "number-rows-spanned");
      auto parsed = text::parse_container(child, ctx);
      if (!parsed) return std::unexpected(parsed.error());
      text::Blocks blocks = std::move(*parsed);
      // A cell whose text is blank shows its typed value instead, so a number cell with an empty
      // paragraph prints its value; without a type its blocks become empty.
      if (blank_blocks(blocks)) {
        blocks.clear();
        if (auto value = typed_value(child)) {
          text::Inlines inlines;
          inlines.emplace_back(inl::Text{std::move(*value)});
          blocks.emplace_back(blk::Paragraph{std::move(inlines)});
        }
      }
      for (const Element& control : child.child_elems()) {
        if (!control.is(ns::DRAW, "control")) continue;
        const auto id = control.attr(ns::DRAW, "control");
        if (!id) continue;
        const auto found = walk.checkboxes.find(std::string(*id));
        if (found == walk.checkboxes.end()) continue;
        // The checkbox joins the last paragraph after a space. If the cell ends in another kind of
        // block or has none, the checkbox gets a paragraph of its own.
        auto* last = blocks.empty() ? nullptr : std::get_if<blk::Paragraph>(&blocks.back().value);
        if (last != nullptr) {
          last->inlines.emplace_back(inl::Text{" "});
          last->inlines.insert(last->inlines.end(), found->second.begin(), found->second.end());
        } else {
          blocks.emplace_back(blk::Paragraph{found->second});
        }
      }
      cell.weight = block_bytes(blocks);
      cell.blocks = model::table::CellBlocks(std::move(blocks));
      entries.push_back({std::move(cell)});
    }
  }

  for (const RowCell& entry : entries) {
    const auto* cell = std::get_if<RowCell::Content>(&entry.value);
    if (cell == nullptr) continue;
    // The first copy is not duplication, so only row_repeat × repeat - 1 copies are charged: a
    // 10-byte cell repeated 4 times in a row repeated 3 times charges 110 bytes.
    const std::uint64_t product = sat_mul(row_repeat, cell->repeat);
    const std::uint64_t copies = product == 0 ? 0 : product - 1;
    walk.text_duplicated = sat_add(walk.text_duplicated, sat_mul(cell->weight, copies));
    if (limits::MAX_EXPANSION_TEXT_BYTES.exceeded_by(walk.text_duplicated)) {
      return std::unexpected(limits::MAX_EXPANSION_TEXT_BYTES.make_error(limits::REPEAT_TEXT_DETAIL));
    }
  }

  for (std::uint64_t r = 0; r < row_repeat; ++r) {
    walk.grid.start_row();
    ++walk.rows_emitted;
    std::uint64_t pending_cells = 0;
    for (const RowCell& entry : entries) {
      if (const auto* covered = std::get_if<RowCell::Covered>(&entry.value)) {
        if (auto status = walk.write_empty_cells(pending_cells); !status) return status;
        // Covered cells take their positions directly, repeat times each, after the empty cells
        // before them.
        for (std::uint64_t i = 0; i < covered->repeat; ++i) walk.grid.covered();
        continue;
      }
      const auto& cell = std::get<RowCell::Content>(entry.value);
      // Plain empty cells are only counted. They are written when a later cell or covered run
      // follows, and any left at the row's end are dropped, matching row_slots.
      if (cell.blocks.empty() && cell.col_span == 1 && cell.row_span == 1) {
        pending_cells = sat_add(pending_cells, cell.repeat);
        continue;
      }
      if (auto status = walk.write_empty_cells(pending_cells); !status) return status;
      // Every copy of the cell, across the row's repeats too, shares the one converted content.
      for (std::uint64_t i = 0; i < cell.repeat; ++i) {
        if (auto placed = walk.grid.place(model::table::Cell{cell.blocks, cell.col_span, cell.row_span}); !placed) {
          return placed;
        }
      }
    }
  }
  return {};
}

// Walks rows in order and descends into row groups. top marks the table itself, so only the first
// header-rows group directly under it sets header_rows, counting the rows it emitted, repeats
// included.
text::Status walk_rows(const Element& container, text::Ctx& ctx, TableWalk& walk, bool top) {
  for (const Element& child : container.child_elems()) {
    if (!(child.ns == ns::TABLE)) continue;
    if (child.name == "table-row") {
      if (auto status = emit_row(child, ctx, walk, repeat_attr(child, "number-rows-repeated")); !status) return status;
    } else if (child.name == "table-rows" || child.name == "table-row-group") {
      if (auto status = walk_rows(child, ctx, walk, false); !status) return status;
    } else if (child.name == "table-header-rows") {
      const std::uint64_t before = walk.rows_emitted;
      if (auto status = walk_rows(child, ctx, walk, false); !status) return status;
      if (top && walk.header_rows == 0) walk.header_rows = walk.rows_emitted - before;
    }
  }
  return {};
}

}  // namespace

// Checkboxes are read before the rows because emit_row looks controls up in them. A table that
// emits no rows yields no blocks; otherwise the header row count goes through resolve_header_rows.
std::expected<text::Blocks, error::ConvertError> parse_table(const Element& table, text::Ctx& ctx) {
  TableWalk walk(ctx);
  walk.checkboxes = read_checkboxes(table);
  if (auto status = walk_rows(table, ctx, walk, true); !status) return std::unexpected(status.error());
  model::table::Table grid = std::move(walk.grid).finish();
  text::Blocks out;
  if (grid.rows.empty()) return out;
  grid.header_rows = shared::header::resolve_header_rows(grid.rows, walk.header_rows);
  out.emplace_back(std::move(grid));
  return out;
}

// Collects the table:table elements among nodes and converts each into a table. When there is more
// than one sheet, each table that has rows is preceded by a level-2 heading with the sheet's name.
std::expected<text::Blocks, error::ConvertError> parse_spreadsheet(const package::xml::Array<Node>& nodes,
                                                                   text::Ctx& ctx) {
  std::vector<const Element*> sheets;
  for (const Node& node : nodes) {
    const Element* e = node.element();
    if (e != nullptr && e->is(ns::TABLE, "table")) sheets.push_back(e);
  }
  // Every sheet is measured before any is built: a workbook whose sheets together pass the
  // budget fails before it has built one of them.
  std::vector<Extent> extents(sheets.size());
  std::uint64_t total = ctx.repeat_slots;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::uint64_t trailing_rows = 0;
    measure_rows(*sheets[i], extents[i], trailing_rows);
    // A sheet over the budget by itself is left out of the sum, since it is reported instead of
    // built. The others are added to what the conversion has already used.
    if (!limits::MAX_EXPANSION.exceeded_by(extents[i].slots)) total = sat_add(total, extents[i].slots);
  }
  if (limits::MAX_EXPANSION.exceeded_by(total)) {
    return std::unexpected(limits::MAX_EXPANSION.make_error(limits::REPEAT_EXPANSION_DETAIL));
  }
  text::Blocks out;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const Element* sheet = sheets[i];
    const Extent& extent = extents[i];
    if (limits::MAX_EXPANSION.exceeded_by(extent.slots)) {
      // A sheet too large by itself is named in its place; the others still convert.
      text::Inlines line;
      line.emplace_back(inl::Text{fmt::format(limits::SHEET_TOO_LARGE, sheet->attr(ns::TABLE, "name").value_or(""),
                                              extent.rows, extent.columns)});
      out.emplace_back(blk::Paragraph{std::move(line)});
      continue;
    }
    auto blocks = parse_table(*sheet, ctx);
    if (!blocks) return std::unexpected(blocks.error());
    if (blocks->empty()) continue;
    // The count includes sheets that are too large or empty, so a single visible table among
    // several sheets still gets its heading.
    if (sheets.size() > 1) {
      text::Inlines title;
      title.emplace_back(inl::Text{std::string(sheet->attr(ns::TABLE, "name").value_or(""))});
      out.emplace_back(blk::Heading{std::move(title), std::nullopt, 2});
    }
    out.insert(out.end(), std::make_move_iterator(blocks->begin()), std::make_move_iterator(blocks->end()));
  }
  return out;
}

}  // namespace quirewell::formats::odf::table
