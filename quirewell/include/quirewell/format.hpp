#pragma once
// The input formats the office library reads. The codes are fixed: the reader
// dispatch and the scrape engine's extension-hint table rely on them.
#include <cstdint>

namespace quirewell {

enum class Format : std::uint8_t {
  Doc = 0,    // Word binary document (compound file)
  Docx = 1,   // WordprocessingML package, macro-enabled included
  Odt = 2,    // OpenDocument text
  Pdf = 3,
  Ppt = 4,    // PowerPoint binary presentation (compound file)
  Pptx = 5,   // PresentationML package
  Rtf = 6,
  Epub = 7,
  Sheet = 8,  // any workbook; the reader tells the containers apart
  Ods = 9,    // OpenDocument spreadsheet
  Odp = 10,   // OpenDocument presentation
  Csv = 11,
};

}  // namespace quirewell

#include <optional>
#include <string_view>

namespace quirewell {

// The format of a whole file, recognised from its content alone; none when nothing
// matches. Never fails: faults met while sniffing only end a test.
std::optional<Format> format_from_bytes(std::string_view bytes);

}  // namespace quirewell
