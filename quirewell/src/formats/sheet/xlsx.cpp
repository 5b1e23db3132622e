// XML workbooks (.xlsx, .xlsm): the workbook part, its shared strings and styles, then one
// table per selected sheet.
#include <charconv>

#include "formats/sheet/numfmt.hpp"
#include "formats/sheet/parts.hpp"
#include "formats/sheet/table.hpp"
#include "quirewell/formats/sheet.hpp"
#include "quirewell/package/path.hpp"
#include "quirewell/shared/text.hpp"

namespace quirewell::formats::sheet::xlsx {

namespace {

namespace rel = package::relationships;
using package::xml::Element;
using shared::text::clean_text;

// MAX_ROW and MAX_COL are zero-based last indices, so the grid has 1,048,576 rows and 16,384
// columns; any position past them is dropped rather than stored.
constexpr std::uint32_t MAX_ROW = 1'048'575;
constexpr std::uint32_t MAX_COL = 16'383;

// State read once from the workbook part and shared read-only by every sheet read; date1904 is
// handed to render_number for each numeric cell.
struct Workbook {
  bool date1904 = false;
  SharedStrings strings;
  Styles styles;
};

// Text of the cell's "v" child, or an empty string when the cell has none.
std::string value_text(const Element& cell) {
  const Element* v = cell.find(MAIN_NS, "v");
  return v != nullptr ? v->text() : std::string();
}

// Stores the text of one "c" element.
std::expected<void, error::ConvertError> read_cell(const Element& cell, Position at, const Workbook& book, SheetContent& sheet) {
  // The "s" attribute indexes the style table; a missing or unparsable index falls back to style
  // 0, and a null result from at() means no number format applies.
  const auto style = cell.attr("", "s");
  const CellFormat* format = book.styles.at(style ? parse_u32(*style).value_or(0) : 0);
  const numfmt::NumberFormat* nf = format != nullptr ? format->format.get() : nullptr;
  // A cell without "t" counts as a number ("n"), and any type not matched below also falls through
  // to the numeric path at the end.
  const std::string_view type = cell.attr("", "t").value_or("n");
  const auto [row, col] = at;
  if (type == "inlineStr") {
    const Element* is = cell.find(MAIN_NS, "is");
    return sheet.put(row, col, format_as_text(nf, is != nullptr ? clean_text(rich_text(*is)) : std::string()));
  }
  if (type == "str") return sheet.put(row, col, format_as_text(nf, clean_text(value_text(cell))));
  // Shared-string cells whose index does not parse or is out of range are dropped without error.
  // When the format applies to text, the string is rendered now; otherwise only the index is
  // stored, resolved through sheet.shared.
  if (type == "s") {
    const std::string v = value_text(cell);
    const auto index = parse_u32(trim(v));
    if (!index || *index >= book.strings.size()) return {};
    if (formats_text(nf)) return sheet.put(row, col, format_as_text(nf, book.strings.at(*index)));
    return sheet.put_shared(row, col, *index);
  }
  // Booleans accept "1"/"true" and "0"/"false" after trimming; any other value leaves the cell
  // empty.
  if (type == "b") {
    const std::string v = value_text(cell);
    const auto t = trim(v);
    if (t == "1" || t == "true") return sheet.put(row, col, "TRUE");
    if (t == "0" || t == "false") return sheet.put(row, col, "FALSE");
    return {};
  }
  // Date ("d") and error ("e") cells keep their raw text; no number format is applied.
  if (type == "d" || type == "e") return sheet.put(row, col, clean_text(value_text(cell)));
  // Numbers: " 3.5 " is trimmed to "3.5" before parse_decimal; a value it rejects, an empty "v"
  // included, stores nothing.
  const std::string v = value_text(cell);
  const auto number = numfmt::parse_decimal(trim(v));
  if (!number) return {};
  return sheet.put(row, col, render_number(nf, book.date1904, *number));
}

// One sheet into `sheet`; false when the part is no readable worksheet.
std::expected<bool, error::ConvertError> read_sheet(package::archive::Package& package, const std::string& path, const Workbook& book,
                                                    SheetContent& sheet) {
  // A read error propagates, but an absent part or one that is not well-formed XML comes back as
  // an empty optional, so the caller counts the sheet as failed and goes on.
  auto part = package.optional_xml_part(path);
  if (!part) return std::unexpected(part.error());
  if (!*part) return false;
  // Only the first top-level "worksheet" element is read.
  const Element* worksheet = nullptr;
  for (const Element& top : (*part)->child_elems()) {
    if (top.is(MAIN_NS, "worksheet")) {
      worksheet = &top;
      break;
    }
  }
  if (worksheet == nullptr) return false;
  // Hidden column ranges use 1-based inclusive "min"/"max" and are stored zero-based with the end
  // clamped, e.g. min="2" max="20000" becomes (1, 16383). Missing, zero or reversed bounds skip
  // the entry.
  for (const Element& cols : worksheet->child_elems()) {
    if (!cols.is(MAIN_NS, "cols")) continue;
    for (const Element& col : cols.child_elems()) {
      if (!col.is(MAIN_NS, "col") || !is_true(col.attr("", "hidden"))) continue;
      const auto min = col.attr("", "min");
      const auto max = col.attr("", "max");
      const std::uint32_t first = min ? parse_u32(*min).value_or(0) : 0;
      const std::uint32_t last = max ? parse_u32(*max).value_or(0) : 0;
      if (first == 0 || last == 0 || last < first) continue;
      sheet.hidden_cols.emplace_back(first - 1, std::min<std::uint32_t>(last - 1, MAX_COL));
    }
  }
  // counter is the index that a row without "r" takes: one past the last row kept. A row with
  // r="5" lands at index 4, and an unaddressed row after it at 5. An "r" that is 0 or unparsable
  // also falls back to counter.
  std::uint64_t counter = 0;
  for (const Element& data : worksheet->child_elems()) {
    if (!data.is(MAIN_NS, "sheetData")) continue;
    for (const Element& row : data.child_elems()) {
      if (!row.is(MAIN_NS, "row")) continue;
      std::uint64_t index = counter;
      if (const auto r = row.attr("", "r")) {
        if (const auto n = parse_u32(*r); n && *n >= 1) index = *n - 1;
      }
      // A row past MAX_ROW is skipped without moving counter.
      if (index > MAX_ROW) continue;
      counter = index + 1;
      const auto row_index = static_cast<std::uint32_t>(index);
      if (is_true(row.attr("", "hidden"))) sheet.hidden_rows.push_back(row_index);
      // column works like counter for cells: one past the last cell's column, so an unaddressed
      // cell after one at column index 2 lands at 3. A cell's "r" supplies both coordinates and
      // can override the row; an unparsable "r" skips the cell and leaves column as it was.
      std::uint64_t column = 0;
      for (const Element& cell : row.child_elems()) {
        if (!cell.is(MAIN_NS, "c")) continue;
        Position at{row_index, 0};
        if (const auto r = cell.attr("", "r")) {
          const auto parsed = parse_ref(*r);
          if (!parsed) continue;
          at = *parsed;
        } else {
          // Once column passes MAX_COL it is never advanced again, so every later unaddressed cell
          // in the row is skipped too.
          if (column > MAX_COL) continue;
          at.second = static_cast<std::uint32_t>(column);
        }
        // The cursor moves before the range check, so an addressed cell out of range still sets
        // where the next unaddressed cell goes.
        column = std::uint64_t{at.second} + 1;
        if (at.first > MAX_ROW || at.second > MAX_COL) continue;
        // Only a conversion error from read_cell aborts the sheet; cells it drops return success.
        if (auto stored = read_cell(cell, at, book, sheet); !stored) return std::unexpected(stored.error());
      }
    }
  }
  // "ref" is a range like "A1:B2". Without a colon, both ends parse from the whole ref, and the
  // resulting one-cell merge is dropped. min/max normalise the corners, so "B2:A1" gives the same
  // merge as "A1:B2".
  for (const Element& merges : worksheet->child_elems()) {
    if (!merges.is(MAIN_NS, "mergeCells")) continue;
    for (const Element& merge : merges.child_elems()) {
      if (!merge.is(MAIN_NS, "mergeCell")) continue;
      const std::string_view ref = merge.attr("", "ref").value_or("");
      const auto colon = ref.find(':');
      const auto a = parse_ref(trim(ref.substr(0, colon)));
      const auto b = parse_ref(trim(colon == std::string_view::npos ? ref : ref.substr(colon + 1)));
      if (!a || !b) continue;
      Merge m{std::min(a->first, b->first), std::min(a->second, b->second), std::max(a->first, b->first), std::max(a->second, b->second)};
      if (m.first_row == m.last_row && m.first_col == m.last_col) continue;
      sheet.merges.push_back(m);
    }
  }
  // Checkboxes are read by read_vml_checkboxes for this sheet's part path; an error from it aborts
  // the read like any other.
  auto boxes = controls::read_vml_checkboxes(package, path);
  if (!boxes) return std::unexpected(boxes.error());
  sheet.checkboxes = std::move(*boxes);
  return true;
}

}  // namespace

// The workbook part is read inside a block so its XML tree is released before sheets load. Only
// the selected (name, path) pairs and book leave the block. Sheets are then read in workbook order
// into a WorkbookOutput.
ParseResult parse(package::archive::Package& package, std::string_view path) {
  std::vector<std::pair<std::string, std::string>> selected;  // (name, part path)
  Workbook book;
  {
    auto document = package.required_xml_part(path);
    if (!document) return std::unexpected(document.error());
    // The root is the first top-level element; if it is not a "workbook" in the main namespace,
    // the whole conversion fails as malformed.
    const Element* root = nullptr;
    for (const Element& top : document->child_elems()) {
      root = &top;
      break;
    }
    if (root == nullptr || !root->is(MAIN_NS, "workbook")) {
      return std::unexpected(error::ConvertError::malformed("main part is not a workbook"));
    }
    auto rels = rel::read_rels(package, rel::rels_part_for(path));
    if (!rels) return std::unexpected(rels.error());
    // date1904 is taken from the first workbookPr found anywhere under the root.
    if (const Element* props = root->first_descendant(MAIN_NS, "workbookPr")) book.date1904 = is_true(props->attr("", "date1904"));

    // Shared strings and styles are optional: an absent or unparsable part leaves book's defaults,
    // while a read or resource error still aborts.
    auto strings = package.optional_xml_part(sibling_part_name(*rels, path, SHARED_STRINGS_REL, "sharedStrings.xml"));
    if (!strings) return std::unexpected(strings.error());
    if (*strings) read_shared_strings(**strings, book.strings);
    // reset drops the parsed tree once its content is in book, so it is not held while the sheets
    // are read.
    strings->reset();
    auto styles = package.optional_xml_part(sibling_part_name(*rels, path, STYLES_REL, "styles.xml"));
    if (!styles) return std::unexpected(styles.error());
    if (*styles) book.styles = read_styles(**styles);
    styles->reset();

    // Hidden and veryHidden sheets are left out, as are entries without a relationship id, without
    // an internal target, or whose target does not resolve against the workbook path. A sheet
    // without "name" gets an empty name.
    if (const Element* sheets = root->first_descendant(MAIN_NS, "sheets")) {
      for (const Element& entry : sheets->child_elems()) {
        if (!entry.is(MAIN_NS, "sheet")) continue;
        const auto state = entry.attr("", "state");
        if (state == std::optional<std::string_view>("hidden") || state == std::optional<std::string_view>("veryHidden")) continue;
        const auto id = entry.attr(REL_NS, "id");
        if (!id) continue;
        const auto target = rels->internal_target(*id);
        if (!target) continue;
        auto resolved = package::path::resolve(path, *target);
        if (!resolved) continue;
        selected.emplace_back(std::string(entry.attr("", "name").value_or("")), std::move(resolved->path));
      }
    }
  }
  // When read_sheet returns false, the sheet is recorded through failed() instead of ending the
  // conversion; errors from read_sheet or add still end it.
  WorkbookOutput output(selected.size());
  for (const auto& [name, sheet_path] : selected) {
    SheetContent sheet;
    // sheet.shared points into book, which outlives every sheet read here; cells stored by
    // put_shared hold indices into it.
    sheet.shared = &book.strings;
    auto read = read_sheet(package, sheet_path, book, sheet);
    if (!read) return std::unexpected(read.error());
    if (!*read) {
      output.failed();
      continue;
    }
    if (auto added = output.add(name, std::move(sheet)); !added) return std::unexpected(added.error());
  }
  return std::move(output).finish();
}

}  // namespace quirewell::formats::sheet::xlsx
