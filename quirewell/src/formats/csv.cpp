#include "quirewell/formats/csv.hpp"

#include <fmt/format.h>

#include <array>
#include <map>
#include <optional>

#include "encoding/encoding.hpp"
#include "quirewell/limits.hpp"
#include "quirewell/shared/header.hpp"
#include "quirewell/shared/text.hpp"
#include "text/text.hpp"

namespace quirewell::formats::csv {

namespace {

using model::table::Cell;

constexpr std::array<char, 4> DELIMITERS = {',', ';', '\t', '|'};
constexpr std::size_t GUESS_RECORDS = 20;
constexpr std::size_t MAX_SCORED_MODE = 500;

// The text of the file: borrowed when the bytes are UTF-8 already, decoded otherwise.
struct Text {
  std::string owned;
  std::string_view view;
};

Text decode(std::string_view bytes) {
  Text text;
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    const auto enc = bytes[0] == '\xFF' ? encoding::Encoding::Utf16Le : encoding::Encoding::Utf16Be;
    text.owned = encoding::decode_without_bom(bytes.substr(2), enc);
    text.view = text.owned;
    return text;
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (::text::is_valid_utf8(bytes)) {
    text.view = bytes;
    return text;
  }
  text.owned = encoding::decode(bytes, encoding::Encoding::Windows1252);
  text.view = text.owned;
  return text;
}

// A lenient record reader: double-quote quoting with doubled quotes, records ending at CR, LF
// or CRLF, fields untrimmed, records of any length. Text after a closing quote joins the
// field, a quote inside an unquoted field is literal, an unclosed quote runs to the end and an
// empty line is no record, so it never reports an error.
class RecordReader {
 public:
  RecordReader(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {}

  // The field count of the next record, its fields appended to `fields` when given; none at
  // the end of the input. Reading stops early once the count passes `max_fields`.
  std::optional<std::uint64_t> next(std::vector<std::string>* fields, std::uint64_t max_fields = UINT64_MAX) {
    while (pos_ < text_.size() && (text_[pos_] == '\r' || text_[pos_] == '\n')) ++pos_;
    if (pos_ >= text_.size()) return std::nullopt;
    std::uint64_t count = 0;
    std::string field;
    while (true) {
      read_field(fields != nullptr ? &field : nullptr);
      ++count;
      if (fields != nullptr) fields->push_back(std::move(field));
      field.clear();
      if (count > max_fields || pos_ >= text_.size()) break;
      const char end = text_[pos_++];
      if (end == delimiter_) continue;
      if (end == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
      break;
    }
    return count;
  }

 private:
  // Reads up to (not over) the delimiter or record end that ends the field.
  void read_field(std::string* out) {
    bool quoted = pos_ < text_.size() && text_[pos_] == '"';
    if (quoted) ++pos_;
    while (pos_ < text_.size()) {
      const char ch = text_[pos_];
      if (quoted) {
        if (ch == '"') {
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
            if (out != nullptr) out->push_back('"');
            pos_ += 2;
          } else {
            quoted = false;
            ++pos_;
          }
          continue;
        }
      } else if (ch == delimiter_ || ch == '\r' || ch == '\n') {
        return;
      }
      if (out != nullptr) out->push_back(ch);
      ++pos_;
    }
  }

  std::string_view text_;
  char delimiter_;
  std::size_t pos_ = 0;
};

// Frequency x 1000 + mode (capped) of the field counts of the first records; 0 when the most
// common count is below 2.
std::uint64_t score(std::string_view text, char delimiter) {
  RecordReader reader(text, delimiter);
  std::map<std::uint64_t, std::size_t> frequencies;
  for (std::size_t i = 0; i < GUESS_RECORDS; ++i) {
    const auto count = reader.next(nullptr);
    if (!count) break;
    ++frequencies[*count];
  }
  std::uint64_t mode = 0;
  std::size_t frequency = 0;
  for (const auto& [count, seen] : frequencies) {
    if (seen >= frequency) mode = count, frequency = seen;  // ties: the larger count
  }
  if (mode < 2) return 0;
  return static_cast<std::uint64_t>(frequency) * 1000 + std::min<std::uint64_t>(mode, MAX_SCORED_MODE);
}

char guess_delimiter(std::string_view text) {
  char best = DELIMITERS[0];
  std::uint64_t best_score = 0;
  for (const char candidate : DELIMITERS) {
    const std::uint64_t s = score(text, candidate);
    if (s > best_score) best = candidate, best_score = s;
  }
  return best;
}

Cell text_cell(std::string_view field) {
  Cell cell;
  cell.blocks.emplace_back(model::block::Paragraph{{model::inline_::Text{shared::text::clean_text(field)}}});
  cell.col_span = 1;
  cell.row_span = 1;
  return cell;
}

}  // namespace

ParseResult parse(std::string_view bytes) {
  const Text text = decode(bytes);
  const char delimiter = guess_delimiter(text.view);

  // Cells are counted before their record is kept: a body of delimiters alone would otherwise
  // take gigabytes of model.
  const auto& limit = limits::MAX_GRID_SLOTS;
  std::uint64_t cells = 0;
  std::vector<std::vector<Cell>> rows;
  RecordReader reader(text.view, delimiter);
  std::vector<std::string> fields;
  while (true) {
    fields.clear();
    const auto count = reader.next(&fields, limit.value - cells);
    if (!count) break;
    cells += *count;
    if (limit.exceeded_by(cells)) return std::unexpected(limit.make_error(fmt::format(limits::CSV_CELLS_DETAIL, limit.value)));
    std::vector<Cell> row;
    row.reserve(fields.size());
    for (const auto& field : fields) row.push_back(text_cell(field));
    rows.push_back(std::move(row));
  }

  model::Document document;
  auto table = model::table::Table::from_rows(std::move(rows), 0);
  if (table.rows.empty()) return document;
  table.header_rows = shared::header::resolve_header_rows(table.rows, 0);
  document.blocks.emplace_back(std::move(table));
  return document;
}

}  // namespace quirewell::formats::csv
