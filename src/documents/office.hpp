#pragma once
// Office documents to markdown: settle the format (content first, then the URL's
// extension hint), convert through the office library, turn its errors into fixed
// sentences, and for Word packages put the page headers and footers around the
// text, read from the package itself under a read budget.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quirewell/error.hpp"
#include "quirewell/format.hpp"

struct zip;

namespace document {

// One package part, and all parts of one conversion together, are read up to this
// many bytes; one conversion reads at most this many parts.
inline constexpr std::uint64_t MAX_PART_BYTES = 134217728;
inline constexpr std::uint64_t MAX_PART_READS = 256;
// Deeper XML is not parsed.
inline constexpr std::size_t MAX_XML_DEPTH = 256;
// Header and footer references handled per document.
inline constexpr std::size_t MAX_REPEATING_REFERENCES = 256;

// The office library's entry points that the conversion calls. Held as functions
// so the engine can run without the library and tests can stand in for it.
struct OfficeLibrary {
  using Markdown = std::expected<std::string, quirewell::error::ConvertError>;
  // Content detection; none when the bytes are not recognised.
  std::function<std::optional<quirewell::Format>(std::string_view bytes)> format_from_bytes;
  // The PDF entry (bodies detected as PDF); when empty, a PDF goes to the reader dispatch,
  // which refuses it.
  std::function<Markdown(std::string_view bytes)> pdf_to_markdown;
  // Reader dispatch followed by the markdown renderer; never given Format::Pdf.
  std::function<Markdown(std::string_view bytes, quirewell::Format format)> parse_to_markdown;
};

// Always the status word "GenericFailure" and a reason.
struct ConversionError {
  std::string status;
  std::string reason;

  // "GenericFailure, {reason}", or the status word alone for an empty reason.
  std::string text() const;
};

// The format a URL extension names: leading dots removed, ASCII lower-cased, then
// only exact entries of the table match.
std::optional<quirewell::Format> format_for_hint(std::string_view hint);

// The readable sentence for an office library error.
std::string reason_text(const quirewell::error::ConvertError& error);

// The format of an office body: the library's content detection, else the hint.
std::optional<quirewell::Format> settle_format(std::string_view bytes, const std::optional<std::string>& hint,
                                               const OfficeLibrary& office);

std::expected<std::string, ConversionError> convert_document_bytes_to_markdown(
    std::string_view bytes, const std::optional<std::string>& hint, const OfficeLibrary& office);
// The same once the format is settled (none: the body is not recognised).
std::expected<std::string, ConversionError> convert_settled(std::string_view bytes,
                                                            std::optional<quirewell::Format> format,
                                                            const OfficeLibrary& office);

// --- The header and footer pass of Word packages ---------------------------------

struct ReadBudget {
  std::uint64_t bytes = MAX_PART_BYTES;
  std::uint64_t reads = MAX_PART_READS;
};

enum class RepeatingPartKind : std::uint8_t { Header, Footer };

struct Relationship {
  std::string target;  // as written
  RepeatingPartKind kind;
};

struct XmlAttribute {
  std::string ns;  // namespace URI, empty for none
  std::string name;  // local name
  std::string value;
};

struct XmlElement {
  std::string ns;    // namespace URI, empty for none
  std::string name;  // local name
  std::vector<XmlAttribute> attributes;
  std::string text;  // the character data directly inside, pieces joined
  // Elements are stored in document order; this element's descendants are the
  // ones from the next index up to `end`.
  std::size_t end = 0;

  // The value of the first attribute with this local name, in any namespace.
  const std::string* attribute(std::string_view local_name) const;
};

struct XmlTree {
  std::vector<XmlElement> elements;  // document order; the first is the root
};

// The part's text, or none when it is missing, over a cap, unreadable or not
// UTF-8. Every read counts against `budget`.
std::optional<std::string> read_zip_text(zip* archive, std::string_view name, ReadBudget& budget);

// None for XML nested deeper than 256 elements, left unterminated, or not well formed.
std::optional<XmlTree> parse_xml_bounded(std::string_view text);

// The part name a package path stands for ("." and ".." resolved, leading and
// repeated "/" dropped), or none when it climbs above the root or is empty.
std::optional<std::string> normalize_part(std::string_view path);

// The trimmed, non-empty texts of the outermost WordprocessingML paragraphs.
std::vector<std::string> extract_wordprocessing_text(const XmlTree& tree);

// The header and footer texts of the Word package `bytes` around `markdown`;
// `markdown` unchanged when there are none or the package cannot be read.
std::string add_headers_and_footers(std::string markdown, std::string_view bytes);

}  // namespace document
