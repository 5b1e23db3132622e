#pragma once
// Fixed texts and bounds of PDF loading and analysis.
#include <cstddef>
#include <string_view>

namespace leafmill::constants {

// Error display prefixes and texts.
inline constexpr std::string_view IO_ERROR_PREFIX = "IO error: ";
inline constexpr std::string_view PARSE_ERROR_PREFIX = "PDF parsing error: ";
inline constexpr std::string_view ENCRYPTED_TEXT = "PDF is encrypted";
inline constexpr std::string_view INVALID_STRUCTURE_TEXT = "Invalid PDF structure";
inline constexpr std::string_view NOT_A_PDF_PREFIX = "Not a PDF: ";

// Validation refusals.
inline constexpr std::string_view NOT_PDF_EMPTY = "file is empty";
inline constexpr std::string_view NOT_PDF_HTML = "file appears to be HTML";
inline constexpr std::string_view NOT_PDF_XML = "file appears to be XML";
inline constexpr std::string_view NOT_PDF_JSON = "file appears to be JSON";
inline constexpr std::string_view NOT_PDF_PNG = "file appears to be a PNG image";
inline constexpr std::string_view NOT_PDF_JPEG = "file appears to be a JPEG image";
inline constexpr std::string_view NOT_PDF_ZIP = "file appears to be a ZIP archive (possibly an Office document)";
inline constexpr std::string_view NOT_PDF_TEXT = "file appears to be plain text";
inline constexpr std::string_view NOT_PDF_OTHER = "file is not a PDF";
inline constexpr std::string_view INVALID_HEADER_TEXT = "invalid PDF file header";

inline constexpr std::string_view NO_READABLE_PAGES = "document has no readable pages";

// Header search: candidate positions 0..1023, window 1024 + 9 bytes.
inline constexpr std::size_t HEADER_POSITIONS = 1024;
inline constexpr std::size_t HEADER_WINDOW = HEADER_POSITIONS + 9;
// Validation's text-share test looks at this many leading bytes.
inline constexpr std::size_t TEXT_SNIFF_BYTES = 512;

// Repairs.
inline constexpr std::size_t EOF_MARKER_TAIL = 1024;  // "%%EOF" must stand within the last bytes
inline constexpr double WIDE_FORM_BOX = 1000000;

// Decoded bytes of one content stream read without another bound: a stream that inflates past
// this is treated as one that cannot be decoded.
inline constexpr std::size_t CONTENT_DECODE_CAP = std::size_t{64} << 20;

}  // namespace leafmill::constants
