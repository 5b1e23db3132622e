// The RTF reader: document tables first, then the body, then whatever the file left open.
#include "formats/rtf/constants.hpp"
#include "formats/rtf/parser.hpp"
#include "formats/rtf/tables.hpp"
#include "quirewell/formats/rtf.hpp"

namespace quirewell::formats::rtf {

// Closes open rows from the deepest table level upward, then folds each nested table into its
// parent's cell from the deepest level down to 2. Only then is the top table flushed, followed by
// runs and lists.
std::expected<model::Document, error::ConvertError> Parser::finish() {
  for (std::uint64_t d = tables_.deepest(); d >= 1; --d) {
    if (tables_.has_pending_cell(d) || tables_.row_has_cells(d)) {
      if (auto ended = end_row(d); !ended) return std::unexpected(ended.error());
    }
  }
  for (std::uint64_t d = tables_.deepest(); d >= 2; --d) {
    if (auto flushed = tables_.flush_into_cell(d, d - 1); !flushed) return std::unexpected(flushed.error());
  }
  if (auto flushed = flush_top_table(); !flushed) return std::unexpected(flushed.error());
  flush_runs();
  model::Document document;
  document.blocks = std::move(blocks_);
  document.notes = std::move(dest_.notes);
  document.assets = std::move(assets_).take_assets();
  return document;
}

// Input not starting with {\rtf fails at once; otherwise the document tables are read from the
// whole input before the body pass.
ParseResult parse(std::string_view bytes) {
  if (bytes.size() < 5 || !bytes.starts_with(constants::SIGNATURE)) {
    return std::unexpected(error::ConvertError::malformed(constants::NOT_RTF));
  }
  encoding::Encoding document_encoding = encoding::Encoding::Windows1252;
  tables::Prelude prelude = tables::read_prelude(bytes, document_encoding);
  Parser parser(bytes, document_encoding, std::move(prelude));
  if (auto ran = parser.run(); !ran) return std::unexpected(ran.error());
  return parser.finish();
}

}  // namespace quirewell::formats::rtf
