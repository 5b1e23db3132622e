// Legacy binary workbooks (.xls): the workbook stream of a compound file, its globals, then
// one table per selected worksheet.
#include <bit>
#include <map>

#include "formats/sheet/xls.hpp"
#include "formats/sheet/xlsb.hpp"
#include "quirewell/formats/sheet.hpp"
#include "quirewell/shared/binary.hpp"
#include "quirewell/shared/text.hpp"
#include "text/text.hpp"

namespace quirewell::formats::sheet::xls {

namespace {

using shared::text::clean_text;
using xlsb::u16_at;
using xlsb::double_at;
using xlsb::rk_value;
using xlsb::u32_at;

constexpr std::uint16_t BOF = 0x0809;
constexpr std::uint16_t EOF_ = 0x000A;
// Columns past this index are dropped or clamped wherever cells, ranges and regions are read.
constexpr std::uint32_t MAX_COL = 255;

// BOF and EOF records nest embedded substreams; only records at the outer level are read.
enum class Step { Read, Skip, End };
// Depth starts at 1 after the outer BOF: a nested BOF raises it and its records are skipped, and
// the nested EOF brings it back to 1; the EOF that brings it to 0 ends the stream.
Step nest(int& depth, std::uint16_t type) {
  if (type == BOF) {
    ++depth;
    return Step::Skip;
  }
  if (type == EOF_) return --depth <= 0 ? Step::End : Step::Skip;
  return depth > 1 ? Step::Skip : Step::Read;
}

struct Entry {
  std::string name;
  // Stream offset of the sheet's own BOF record.
  std::uint32_t offset = 0;
  bool visible = false;
};

struct Book {
  Globals globals;
  bool date1904 = false;
  std::vector<Entry> sheets;
  xlsx::SharedStrings strings;
  // Number-format id → format code, read from the workbook's own format records.
  std::map<std::uint32_t, std::string> custom;
  // One number-format id per XF record, in record order, so a cell's xf value indexes it.
  std::vector<std::uint16_t> xf_ids;
  xlsx::Styles styles;
};

const numfmt::NumberFormat* format_of(const Book& book, std::uint16_t xf) {
  // Gives null when the xf has no style entry.
  const xlsx::CellFormat* format = book.styles.at(xf);
  return format != nullptr ? format->format.get() : nullptr;
}

std::optional<std::string> string_at(const Globals& globals, std::vector<std::string_view> chunks, std::size_t offset, bool eight_bit) {
  // Nullopt when no reader can start at `offset` or the string there cannot be read.
  auto reader = string_reader(std::move(chunks), offset);
  if (!reader) return std::nullopt;
  return globals.read_string(*reader, eight_bit);
}

// The globals substream after the first BOF; the offset just past it is not needed.
std::expected<void, error::ConvertError> read_globals(std::string_view stream, std::size_t offset, std::uint64_t& counter, Book& book) {
  // Starts at 1 because the caller has already read the outer BOF.
  int depth = 1;
  while (true) {
    auto next = next_record(stream, offset, counter);
    if (!next) return std::unexpected(next.error());
    // A stream that ends before the closing EOF ends the globals with what was read.
    if (!*next) return {};
    const Record record = **next;
    // The offset moves past the record first; records that gather continuations move it again past
    // them.
    offset = record.next;
    const auto p = record.payload;
    const Step step = nest(depth, record.type);
    if (step == Step::End) return {};
    if (step == Step::Skip) continue;
    switch (record.type) {
      // Only a 2-byte payload holding exactly 1 selects the 1904 date system, which number
      // rendering uses for dates.
      case 0x0022: book.date1904 = p.size() == 2 && u16_at(p, 0) == 1; break;
      case 0x002F: return std::unexpected(error::ConvertError{error::ConvertError::Encrypted{}});
      case 0x0042:
        // Sets the encoding for strings read after this record; strings read earlier keep the
        // previous one.
        if (p.size() >= 2) book.globals.encoding = codepage_encoding(u16_at(p, 0));
        break;
      case 0x0085: {
        // Entries whose byte 5 is 6 are not listed. The first four bytes give the sheet's stream
        // offset, and a sheet is visible when the low two bits of byte 4 are clear.
        if (p.size() < 6 || static_cast<unsigned char>(p[5]) == 6) break;
        auto name = string_at(book.globals, {p}, 6, true);
        if (!name) break;
        book.sheets.push_back(Entry{clean_text(*name), u32_at(p, 0), (static_cast<unsigned char>(p[4]) & 3u) == 0});
        break;
      }
      case 0x00E0:
        // Capped at 65536 entries, the number of values a 16-bit xf can take.
        if (p.size() >= 4 && book.xf_ids.size() < 65536) book.xf_ids.push_back(u16_at(p, 2));
        break;
      case 0x00FC: {
        if (!book.globals.biff8) break;
        // Gathers the record together with its continuations and moves past them; the table
        // replaces any earlier one. The first field is skipped, the second gives the count, and
        // reading stops at the first unreadable string, so index i still matches string i up to
        // that point.
        auto gathered = continued(stream, p, offset, counter);
        if (!gathered) return std::unexpected(gathered.error());
        offset = gathered->second;
        book.strings.clear();
        FragmentReader reader(std::move(gathered->first), 0);
        if (!reader.field(4)) break;
        const auto unique = reader.field(4);
        if (!unique) break;
        for (std::uint32_t i = 0; i < *unique; ++i) {
          auto text = read_biff8_string(reader, false, true);
          if (!text) break;
          book.strings.add(clean_text(*text));
        }
        break;
      }
      case 0x041E: {
        if (p.size() < 2) break;
        // Format codes are read as 8-bit strings unless the workbook is BIFF8.
        if (auto code = string_at(book.globals, {p}, 2, !book.globals.biff8)) book.custom[u16_at(p, 0)] = std::move(*code);
        break;
      }
      default: break;
    }
  }
}

// The cell of a formula whose text result arrives in a later string record.
struct Pending {
  std::uint16_t row = 0;
  std::uint16_t col = 0;
  std::uint16_t xf = 0;
};

// One worksheet substream; false when its offset holds no worksheet BOF.
std::expected<bool, error::ConvertError> read_sheet(std::string_view stream, std::size_t offset, std::uint64_t& counter, const Book& book,
                                                    xlsx::SheetContent& sheet) {
  auto first = next_record(stream, offset, counter);
  if (!first) return std::unexpected(first.error());
  // Anything but a worksheet BOF at the offset yields false, and the caller counts the sheet as
  // failed.
  if (!*first || (*first)->type != BOF || (*first)->payload.size() < 4 || u16_at((*first)->payload, 2) != 0x0010) return false;
  offset = (*first)->next;
  const bool biff8 = book.globals.biff8;
  int depth = 1;
  // State carried across records: the formula waiting for its string, the last drawing shape, and
  // the checkbox waiting for its label.
  std::optional<Pending> pending;
  std::optional<Shape> shape;
  std::optional<xlsx::Position> label_target;
  auto store = [&](std::uint32_t row, std::uint32_t col, std::string text) -> std::expected<void, error::ConvertError> {
    // Cells past the last column are dropped and still count as success.
    if (col > MAX_COL) return {};
    return put(sheet, row, col, std::move(text));
  };
  while (true) {
    auto next = next_record(stream, offset, counter);
    if (!next) return std::unexpected(next.error());
    if (!*next) return true;
    const Record record = **next;
    offset = record.next;
    const auto p = record.payload;
    const Step step = nest(depth, record.type);
    if (step == Step::End) return true;
    if (step == Step::Skip) continue;
    // Starts as success; only records that store a cell overwrite it, and the check after the
    // switch ends the sheet on the first failure.
    std::expected<void, error::ConvertError> stored;
    // Row, column and xf sit at the same offsets in most cell records; a shorter payload reads
    // them as 0.
    const std::uint16_t row = p.size() >= 2 ? u16_at(p, 0) : 0;
    const std::uint16_t col = p.size() >= 4 ? u16_at(p, 2) : 0;
    const std::uint16_t xf = p.size() >= 6 ? u16_at(p, 4) : 0;
    switch (record.type) {
      case 0x0203:
        if (p.size() >= 14) stored = store(row, col, xlsx::render_number(format_of(book, xf), book.date1904, double_at(p, 6)));
        break;
      case 0x027E:
        if (p.size() >= 10) stored = store(row, col, xlsx::render_number(format_of(book, xf), book.date1904, rk_value(u32_at(p, 6))));
        break;
      case 0x00BD: {
        if (p.size() < 12) break;
        // The payload minus its 4-byte head and 2-byte tail, in 6-byte (xf, value) entries: a size
        // of 18 gives (18 − 6) / 6 = 2 cells. The loop also stops at the column limit or the first
        // failed store.
        const std::size_t entries = (p.size() - 4 - 2) / 6;
        for (std::size_t i = 0; i < entries && col + i <= MAX_COL && stored; ++i) {
          const std::size_t at = 4 + 6 * i;
          stored = store(row, static_cast<std::uint32_t>(col + i),
                         xlsx::render_number(format_of(book, u16_at(p, at)), book.date1904, rk_value(u32_at(p, at + 2))));
        }
        break;
      }
      case 0x00FD:
        // The shared-string index is range-checked before the lookup.
        if (p.size() >= 10 && u32_at(p, 6) < book.strings.size()) {
          stored = store(row, col, xlsx::format_as_text(format_of(book, xf), book.strings.at(u32_at(p, 6))));
        }
        break;
      case 0x0204: case 0x00D6: {
        // Continuations are gathered before the length check, so the offset always moves past
        // them.
        auto gathered = continued(stream, p, offset, counter);
        if (!gathered) return std::unexpected(gathered.error());
        offset = gathered->second;
        if (p.size() < 6) break;
        if (auto text = string_at(book.globals, std::move(gathered->first), 6, false)) {
          stored = store(row, col, xlsx::format_as_text(format_of(book, xf), clean_text(*text)));
        }
        break;
      }
      case 0x0205: {
        if (p.size() < 8) break;
        const auto value = static_cast<std::uint8_t>(p[6]);
        const auto flag = static_cast<std::uint8_t>(p[7]);
        // Flag 1 stores an error literal and flag 0 a boolean; any other flag stores nothing.
        if (flag == 1) {
          stored = store(row, col, error_literal(value).value_or(""));
        } else if (flag == 0) {
          stored = store(row, col, value != 0 ? "TRUE" : "FALSE");
        }
        break;
      }
      case 0x0006: {
        if (p.size() < 14) break;
        // Bytes 12 and 13 both 0xFF mark a non-numeric result: kind 0 waits for the next string
        // record, kinds 1 and 2 are stored at once, and any other kind stores nothing.
        if (static_cast<unsigned char>(p[12]) == 0xFF && static_cast<unsigned char>(p[13]) == 0xFF) {
          const auto kind = static_cast<std::uint8_t>(p[6]);
          const auto value = static_cast<std::uint8_t>(p[8]);
          if (kind == 0) {
            pending = Pending{row, col, xf};
          } else if (kind == 1) {
            stored = store(row, col, value != 0 ? "TRUE" : "FALSE");
          } else if (kind == 2) {
            stored = store(row, col, error_literal(value).value_or(""));
          }
        } else {
          stored = store(row, col, xlsx::render_number(format_of(book, xf), book.date1904, double_at(p, 6)));
        }
        break;
      }
      case 0x0207: {
        auto gathered = continued(stream, p, offset, counter);
        if (!gathered) return std::unexpected(gathered.error());
        offset = gathered->second;
        // The pending formula is always cleared, so a string record with no formula before it is
        // read and dropped.
        const auto target = std::exchange(pending, std::nullopt);
        if (!target) break;
        if (auto text = string_at(book.globals, std::move(gathered->first), 0, false)) {
          stored = store(target->row, target->col, xlsx::format_as_text(format_of(book, target->xf), clean_text(*text)));
        }
        break;
      }
      case 0x0208:
        // Bit 0x20 of byte 12 marks the row hidden.
        if (p.size() >= 13 && (static_cast<unsigned char>(p[12]) & 0x20u)) sheet.hidden_rows.push_back(row);
        break;
      case 0x007D: {
        if (p.size() < 10) break;
        const std::uint16_t first_col = u16_at(p, 0);
        const std::uint16_t last_col = u16_at(p, 2);
        // Bit 0 of the option word hides the range; reversed ranges are ignored, and the last
        // column is clamped.
        if (last_col >= first_col && (u16_at(p, 8) & 1u)) {
          sheet.hidden_cols.emplace_back(first_col, std::min<std::uint32_t>(last_col, MAX_COL));
        }
        break;
      }
      case 0x00E5: {
        if (p.size() < 2) break;
        const std::size_t count = u16_at(p, 0);
        // The count is also bounded by the payload at 8 bytes per region; corners are normalised
        // with min and max, and single-cell regions or regions starting past the last column are
        // dropped.
        for (std::size_t i = 0; i < count && 2 + 8 * (i + 1) <= p.size(); ++i) {
          const std::size_t at = 2 + 8 * i;
          const std::uint16_t r1 = u16_at(p, at), r2 = u16_at(p, at + 2), c1 = u16_at(p, at + 4), c2 = u16_at(p, at + 6);
          xlsx::Merge m{std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::min<std::uint32_t>(std::max(c1, c2), MAX_COL)};
          if (m.first_col > MAX_COL || (m.first_row == m.last_row && m.first_col == m.last_col)) continue;
          sheet.merges.push_back(m);
        }
        break;
      }
      case 0x00EC: {
        if (!biff8) break;
        auto gathered = continued(stream, p, offset, counter);
        if (!gathered) return std::unexpected(gathered.error());
        offset = gathered->second;
        std::string joined;
        for (const auto part : gathered->first) joined += part;
        // Only the last shape of the drawing is kept; clearing the label target keeps later text
        // from attaching to an earlier checkbox.
        shape = last_shape(joined);
        label_target.reset();
        break;
      }
      case 0x005D: {
        if (!biff8) break;
        label_target.reset();
        const auto state = obj_checkbox(p);
        if (!state) break;
        // The shape is used up whether or not it is kept; hidden shapes and shapes past the last
        // column make no checkbox.
        const auto used = std::exchange(shape, std::nullopt);
        if (!used || used->hidden || used->col > MAX_COL) break;
        sheet.checkboxes[{used->row, used->col}].push_back(controls::Checkbox{"", *state});
        // The text record that follows names this checkbox.
        label_target = xlsx::Position{used->row, used->col};
        break;
      }
      case 0x01B6: {
        if (!biff8) break;
        auto gathered = continued(stream, p, offset, counter);
        if (!gathered) return std::unexpected(gathered.error());
        offset = gathered->second;
        const auto target = std::exchange(label_target, std::nullopt);
        if (!target) break;
        if (auto text = txo_text(gathered->first)) {
          auto& list = sheet.checkboxes[*target];
          // The label goes to the last checkbox at that position, added by the record just before.
          if (!list.empty()) list.back().label = clean_text(*text);
        }
        break;
      }
      default: break;
    }
    // The first failed store ends the sheet, and with it the workbook, with that error.
    if (!stored) return std::unexpected(stored.error());
  }
}

}  // namespace

ParseResult parse(std::string_view bytes) {
  auto file = cfb::File::open(bytes);
  if (!file) return std::unexpected(error::ConvertError::malformed("not an OLE2 compound file: " + file.error()));
  std::optional<std::uint32_t> stream_id;
  // Takes the first stream among the root's children named Workbook or Book, compared
  // case-insensitively.
  for (const auto id : file->children(cfb::File::ROOT)) {
    const auto& entry = file->entry(id);
    if (entry.type == cfb::EntryType::Stream &&
        (::text::equals_ascii_ci(entry.name_utf8, "Workbook") || ::text::equals_ascii_ci(entry.name_utf8, "Book"))) {
      stream_id = id;
      break;
    }
  }
  if (!stream_id) return std::unexpected(error::ConvertError{error::ConvertError::MissingPart{"Workbook"}});
  auto read = shared::binary::read_ole_stream(*file, file->entry(*stream_id).name_utf8);
  if (!read) return std::unexpected(read.error());
  return parse_stream(*read);
}

ParseResult parse_stream(std::string_view stream) {
  // One counter runs through every next_record call for the whole stream, globals and sheets
  // alike.
  std::uint64_t counter = 0;
  auto first = next_record(stream, 0, counter);
  if (!first) return std::unexpected(first.error());
  if (!*first) return std::unexpected(error::ConvertError::malformed("empty workbook stream"));
  if ((*first)->type != BOF) return std::unexpected(error::ConvertError::malformed("workbook stream does not start with a BOF record"));
  Book book;
  // Whether the workbook is BIFF8 is set from the first word of the first BOF, and later string
  // and record handling follows it.
  book.globals.biff8 = (*first)->payload.size() >= 2 && u16_at((*first)->payload, 0) == 0x0600;
  if (auto globals = read_globals(stream, (*first)->next, counter, book); !globals) return std::unexpected(globals.error());
  {
    // Styles are built after the globals so that the custom codes are known, in xf order to match
    // the indices cells use.
    xlsx::FormatCache cache(book.custom);
    for (const auto id : book.xf_ids) book.styles.formats.push_back(cache.get(id));
  }

  std::size_t selected = 0;
  // Only visible sheets are counted and read; hidden ones are skipped entirely.
  for (const auto& entry : book.sheets) selected += entry.visible ? 1 : 0;
  WorkbookOutput output(selected);
  for (const auto& entry : book.sheets) {
    if (!entry.visible) continue;
    xlsx::SheetContent sheet;
    auto ok = read_sheet(stream, entry.offset, counter, book, sheet);
    // A read error ends the whole parse, while a missing worksheet BOF only marks that sheet
    // failed.
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) {
      output.failed();
      continue;
    }
    // An error from output.add, other than a sheet that is too large on its own, ends the parse.
    if (auto added = output.add(entry.name, std::move(sheet)); !added) return std::unexpected(added.error());
  }
  return std::move(output).finish();
}

}  // namespace quirewell::formats::sheet::xls
