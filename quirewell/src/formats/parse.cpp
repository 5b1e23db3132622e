/*
 * Routes input bytes to a reader chosen by Format. Workbooks get their own sniffing: compound
 * files go to the xls reader, and packages go to the XML or binary reader according to the first
 * bytes of their main part. The main part comes from the officeDocument relationship, else from
 * the fixed workbook XML name, then the fixed binary name.
 */
#include "quirewell/formats/parse.hpp"

#include <variant>

#include "formats/constants.hpp"
#include "quirewell/formats/csv.hpp"
#include "quirewell/formats/doc.hpp"
#include "quirewell/formats/docx.hpp"
#include "quirewell/formats/epub.hpp"
#include "quirewell/formats/odf.hpp"
#include "quirewell/formats/ppt.hpp"
#include "quirewell/formats/pptx.hpp"
#include "quirewell/formats/rtf.hpp"
#include "quirewell/formats/sheet.hpp"
#include "quirewell/package/archive.hpp"
#include "quirewell/package/path.hpp"
#include "quirewell/package/relationships.hpp"

namespace quirewell::formats {

namespace {

using error::ConvertError;
namespace c = constants;

// The compound file signature that marks a legacy workbook.
constexpr std::string_view OLE_SIGNATURE{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

// The workbook containers: a legacy compound file, or a package whose main part's content
// (not its name) tells XML from binary records.
ParseResult parse_workbook(std::string_view bytes) {
  if (bytes.starts_with(OLE_SIGNATURE)) {
    // Only an encryption verdict from the probe stops here; any other probe failure still goes to
    // the xls reader.
    if (auto probed = package::archive::probe_ole(bytes);
        !probed && std::holds_alternative<ConvertError::Encrypted>(probed.error().value)) {
      return std::unexpected(probed.error());
    }
    return sheet::xls::parse(bytes);
  }
  auto opened = package::archive::Package::open(bytes);
  if (!opened) {
    // A malformed archive is reported as not a workbook, while other opening errors, such as
    // limits, pass through.
    if (std::holds_alternative<ConvertError::Malformed>(opened.error().value)) return std::unexpected(sheet::not_a_workbook());
    return std::unexpected(opened.error());
  }
  package::archive::Package& package = *opened;
  auto rels = package::relationships::read_rels(package, "_rels/.rels");
  if (!rels) return std::unexpected(rels.error());

  std::string main_part;
  const auto target = rels->first_of_type(c::OFFICE_DOCUMENT_REL);
  // A missing officeDocument relationship is treated like a failed resolve, so the fixed names are
  // tried: XML first, then binary.
  auto resolved = target ? package::path::resolve("/", *target) : std::unexpected(sheet::not_a_workbook());
  if (resolved) {
    main_part = std::move(resolved->path);
  } else if (package.has_entry(c::WORKBOOK_XML)) {
    main_part = c::WORKBOOK_XML;
  } else if (package.has_entry(c::WORKBOOK_BIN)) {
    main_part = c::WORKBOOK_BIN;
  } else {
    return std::unexpected(sheet::not_a_workbook());
  }

  auto part = package.part(main_part);
  if (!part) return std::unexpected(part.error());
  // A main part that is named but absent means not a workbook.
  if (!*part) return std::unexpected(sheet::not_a_workbook());
  std::string_view content = ***part;
  // A UTF-8 byte order mark is skipped before sniffing.
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  if (content.empty()) return std::unexpected(sheet::not_a_workbook());
  const std::size_t first = content.find_first_not_of("\t\n\r ");
  if (first != std::string_view::npos) {
    const char lead = content[first];
    // A '<' or a UTF-16 byte order mark byte after leading whitespace means XML; anything else,
    // including content that is all whitespace, goes to the binary reader.
    if (lead == '<' || lead == '\xFE' || lead == '\xFF') return sheet::xlsx::parse(package, main_part);
  }
  return sheet::xlsb::parse(package, main_part);
}

}  // namespace

error::ConvertError sheet::not_a_workbook() { return ConvertError::malformed(c::NOT_A_WORKBOOK); }

ParseResult parse(std::string_view bytes, Format format) {
  switch (format) {
    case Format::Doc:
      // Bytes that start with the RTF signature are read as RTF even when DOC is asked for.
      if (bytes.starts_with("{\\rtf")) return rtf::parse(bytes);
      return doc::parse(bytes);
    case Format::Docx: return docx::parse(bytes);
    case Format::Odt:
    case Format::Ods:
    case Format::Odp: return odf::parse(bytes);
    case Format::Pdf: return std::unexpected(ConvertError{ConvertError::Unsupported{c::PDF_UNSUPPORTED}});
    case Format::Ppt: return ppt::parse(bytes);
    case Format::Pptx: return pptx::parse(bytes);
    case Format::Rtf: return rtf::parse(bytes);
    case Format::Epub: return epub::parse(bytes);
    case Format::Sheet: return parse_workbook(bytes);
    case Format::Csv: return csv::parse(bytes);
  }
  // Reached only for values outside the enumerators handled above.
  return std::unexpected(ConvertError{ConvertError::Unsupported{c::UNKNOWN_FORMAT}});  // codes past 11 do not occur
}

}  // namespace quirewell::formats
