// Binary workbooks (.xlsb): the workbook part's records for the date system and the sheet
// list, shared strings and styles, then one table per selected sheet.
#include <bit>
#include <cstring>

#include "formats/sheet/parts.hpp"
#include "formats/sheet/table.hpp"
#include "formats/sheet/xlsb.hpp"
#include "quirewell/formats/sheet.hpp"
#include "quirewell/package/path.hpp"
#include "quirewell/shared/text.hpp"

namespace quirewell::formats::sheet::xlsb {

namespace {

namespace rel = package::relationships;
using shared::text::clean_text;

// The sheet bounds are 1,048,576 rows and 16,384 columns; read_sheet drops indexes at or past
// them.
constexpr std::uint32_t ROW_LIMIT = 1u << 20;
constexpr std::uint32_t COL_LIMIT = 1u << 14;

// Filled once from the workbook part and its sibling parts, then passed read-only to every sheet.
// date1904 goes to render_number with each number.
struct Workbook {
  bool date1904 = false;
  xlsx::SharedStrings strings;
  xlsx::Styles styles;
};

// The text of a cell record; none when the payload is too short.
std::expected<std::string, error::ConvertError> cell_text(std::uint32_t type, std::string_view p, const Workbook& book) {
  // The caller has checked for at least 8 bytes. The style index is the low 24 bits of the word at
  // offset 4; when styles holds no format there, no number format is passed.
  const xlsx::CellFormat* format = book.styles.at(u32_at(p, 4) & 0xFFFFFFu);
  const numfmt::NumberFormat* nf = format != nullptr ? format->format.get() : nullptr;
  switch (type) {
    // Type 2 carries an RK number at offset 8; types 5 and 9 carry a full double there.
    case 2:
      if (p.size() < 12) return std::unexpected(truncated());
      return xlsx::render_number(nf, book.date1904, rk_value(u32_at(p, 8)));
    case 5: case 9:
      if (p.size() < 16) return std::unexpected(truncated());
      return xlsx::render_number(nf, book.date1904, double_at(p, 8));
    case 3: case 11:
      if (p.size() < 9) return std::unexpected(truncated());
      // An error code that error_literal does not know renders as empty text.
      return error_literal(static_cast<std::uint8_t>(p[8])).value_or("");
    case 4: case 10:
      if (p.size() < 9) return std::unexpected(truncated());
      // Only bytes 0 and 1 are booleans; any other value gives empty text.
      return p[8] == 0 ? "FALSE" : p[8] == 1 ? "TRUE" : "";
    case 6: case 8: case 62: {
      // Type 62's string starts one byte later, at offset 9, than those of types 6 and 8.
      auto text = Fields(p, type == 62 ? 9 : 8).wide_string();
      if (!text) return std::unexpected(text.error());
      return xlsx::format_as_text(nf, clean_text(*text));
    }
    case 7: {
      if (p.size() < 12) return std::unexpected(truncated());
      const std::uint32_t index = u32_at(p, 8);
      // A shared-string index past the table gives empty text rather than an error.
      if (index >= book.strings.size()) return std::string();
      return xlsx::format_as_text(nf, book.strings.at(index));
    }
    default:
      return std::string();
  }
}

// One sheet's records into `sheet`; false when the sheet is damaged.
std::expected<bool, error::ConvertError> read_sheet(std::string_view part, const Workbook& book, xlsx::SheetContent& sheet) {
  Records records(part);
  bool usable = false;
  std::uint32_t row = 0;
  while (true) {
    auto next = records.next();
    if (!next) {
      // Record-layer errors end the whole workbook only when ends_workbook says so; otherwise the
      // sheet is reported as damaged.
      if (ends_workbook(next.error())) return std::unexpected(next.error());
      return false;
    }
    if (!*next) return true;
    const auto [type, p] = **next;
    if (type == 0) {
      if (p.size() < 4) return false;
      const std::uint32_t index = u32_at(p, 0);
      // A row index at or past ROW_LIMIT makes the following cells unusable until the next valid
      // row record, instead of failing the sheet.
      if (index >= ROW_LIMIT) {
        usable = false;
        continue;
      }
      if (p.size() < 12) return false;
      row = index;
      usable = true;
      // Bit 4 of the byte at offset 11 marks the row hidden.
      if (static_cast<unsigned char>(p[11]) & 0x10u) sheet.hidden_rows.push_back(row);
    } else if (type == 60) {
      if (p.size() < 18) return false;
      const std::uint32_t first = u32_at(p, 0);
      const std::uint32_t last = u32_at(p, 4);
      // A column range is kept only when it starts inside the sheet, is in order, and has bit 0 of
      // the word at offset 16 set. Its end is clamped, so 16000..20000 becomes 16000..16383.
      if (first < COL_LIMIT && first <= last && (u16_at(p, 16) & 1u)) sheet.hidden_cols.emplace_back(first, std::min(last, COL_LIMIT - 1));
    } else if (type == 176) {
      if (p.size() < 16) return false;
      const std::uint32_t r1 = u32_at(p, 0), r2 = u32_at(p, 4), c1 = u32_at(p, 8), c2 = u32_at(p, 12);
      // Corners are put in order, so a reversed range still counts; single-cell merges and ranges
      // past the limits are dropped.
      xlsx::Merge m{std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::max(c1, c2)};
      if (m.last_row < ROW_LIMIT && m.last_col < COL_LIMIT && (m.first_row != m.last_row || m.first_col != m.last_col)) {
        sheet.merges.push_back(m);
      }
    } else if ((type >= 2 && type <= 11) || type == 62) {
      if (p.size() < 8) return false;
      const std::uint32_t col = u32_at(p, 0);
      // Cells before any valid row record, or under an out-of-range row, are skipped.
      if (!usable || col >= COL_LIMIT) continue;
      if (type == 7 && p.size() >= 12) {
        // Shared strings shown as they are stay in the workbook's buffer until the table is built.
        const xlsx::CellFormat* format = book.styles.at(u32_at(p, 4) & 0xFFFFFFu);
        // The index is kept only when the cell's format does not make it formatted text; a text
        // format sends the cell through cell_text like the other types.
        if (!xlsx::formats_text(format != nullptr ? format->format.get() : nullptr)) {
          if (auto stored = sheet.put_shared(row, col, u32_at(p, 8)); !stored) return std::unexpected(stored.error());
          continue;
        }
      }
      auto text = cell_text(type, p, book);
      // A too-short cell payload marks the sheet damaged rather than stopping the workbook.
      if (!text) return false;
      if (auto stored = sheet.put(row, col, std::move(*text)); !stored) return std::unexpected(stored.error());
    }
  }
}

}  // namespace

// Reads in a fixed order: the workbook part, its relationships, shared strings, styles, then each
// listed sheet. Strings and styles must be in book before any sheet is read, since read_sheet only
// reads book.
ParseResult parse(package::archive::Package& package, std::string_view path) {
  auto bytes = package.part(path);
  if (!bytes) return std::unexpected(bytes.error());
  // A missing workbook part is an error, whereas a missing sheet part only counts as a failed
  // sheet.
  if (!*bytes) return std::unexpected(error::ConvertError{error::ConvertError::MissingPart{std::string(path)}});
  Workbook book;
  std::vector<std::pair<std::string, std::string>> listed;  // (name, relationship id)
  {
    Records records(***bytes);
    while (true) {
      auto record = records.next();
      if (!record) return std::unexpected(record.error());
      if (!*record) break;
      const auto& [type, p] = **record;
      if (type == 153) {
        if (p.size() < 4) return std::unexpected(truncated());
        book.date1904 = (u32_at(p, 0) & 1u) != 0;
      } else if (type == 156) {
        if (p.size() < 8) return std::unexpected(truncated());
        const std::uint32_t state = u32_at(p, 0);
        std::optional<std::string> id;
        Fields fields(p, 8);
        // A length word of 0xFFFFFFFF means there is no id: the name starts right after it, at
        // offset 12, and the sheet is then left out.
        if (p.size() >= 12 && u32_at(p, 8) == 0xFFFFFFFFu) {
          fields = Fields(p, 12);
        } else {
          auto read = fields.wide_string();
          if (!read) return std::unexpected(read.error());
          id = std::move(*read);
        }
        auto name = fields.wide_string();
        if (!name) return std::unexpected(name.error());
        // Sheets with state 1 or 2 and sheets without an id are skipped. The name is still read
        // first, so a bad name string fails the workbook.
        if (state == 1 || state == 2 || !id) continue;
        listed.emplace_back(clean_text(*name), std::move(*id));
      }
    }
  }
  // The workbook bytes are released once the list is built; the record views into them have gone
  // out of scope.
  bytes->reset();
  auto rels = rel::read_rels(package, rel::rels_part_for(path));
  if (!rels) return std::unexpected(rels.error());
  {
    auto strings = package.part(xlsx::sibling_part_name(*rels, path, xlsx::SHARED_STRINGS_REL, "sharedStrings.bin"));
    // Shared strings are optional. A failure that does not end the workbook leaves an empty table,
    // so string cells fall back to empty text.
    if (!strings && ends_workbook(strings.error())) return std::unexpected(strings.error());
    if (strings && *strings) {
      if (auto read = read_shared_strings(***strings, book.strings); !read) {
        if (ends_workbook(read.error())) return std::unexpected(read.error());
        book.strings.clear();
      }
    }
  }
  {
    auto styles = package.optional_part(xlsx::sibling_part_name(*rels, path, xlsx::STYLES_REL, "styles.bin"));
    if (!styles) return std::unexpected(styles.error());
    if (*styles) {
      // Unreadable styles leave the default styles in place unless the error ends the workbook.
      auto read = read_styles(***styles);
      if (read) {
        book.styles = std::move(*read);
      } else if (ends_workbook(read.error())) {
        return std::unexpected(read.error());
      }
    }
  }
  std::vector<std::pair<std::string, std::string>> selected;
  for (auto& [name, id] : listed) {
    // Sheets whose id has no internal target, or whose target does not resolve, are dropped before
    // output is sized, so they are not counted as failed.
    const auto target = rels->internal_target(id);
    if (!target) continue;
    auto resolved = package::path::resolve(path, *target);
    if (!resolved) continue;
    selected.emplace_back(std::move(name), std::move(resolved->path));
  }
  WorkbookOutput output(selected.size());
  for (const auto& [name, sheet_path] : selected) {
    auto part = package.optional_part(sheet_path);
    if (!part) return std::unexpected(part.error());
    if (!*part) {
      output.failed();
      continue;
    }
    xlsx::SheetContent sheet;
    // Points into book, which lives for this whole call; the indexes stored by put_shared are
    // looked up through it when the table is built.
    sheet.shared = &book.strings;
    auto read = read_sheet(***part, book, sheet);
    // The sheet part is released before the checkbox drawings are read.
    part->reset();
    if (!read) return std::unexpected(read.error());
    if (!*read) {
      output.failed();
      continue;
    }
    auto boxes = controls::read_vml_checkboxes(package, sheet_path);
    if (!boxes) return std::unexpected(boxes.error());
    sheet.checkboxes = std::move(*boxes);
    if (auto added = output.add(name, std::move(sheet)); !added) return std::unexpected(added.error());
  }
  return std::move(output).finish();
}

}  // namespace quirewell::formats::sheet::xlsb
