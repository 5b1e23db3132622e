/*
 * Holds the error details for PDF input, unknown format codes and containers with no workbook. It
 * also holds the relationship type that names a package's main part.
 */
#pragma once
// Fixed texts and names of the reader dispatch.
#include <string_view>

namespace quirewell::formats::constants {

inline constexpr char PDF_UNSUPPORTED[] = "PDF converts directly to Markdown; use to_markdown or to_markdown_bytes";
inline constexpr char UNKNOWN_FORMAT[] = "unknown format code";
inline constexpr char NOT_A_WORKBOOK[] = "not a readable workbook container";

inline constexpr std::string_view OFFICE_DOCUMENT_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
// The workbook part paths in XML form and in binary form.
inline constexpr std::string_view WORKBOOK_XML = "xl/workbook.xml";
inline constexpr std::string_view WORKBOOK_BIN = "xl/workbook.bin";

}  // namespace quirewell::formats::constants
