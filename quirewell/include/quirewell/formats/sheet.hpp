#pragma once
// The workbook readers: XML (XLSX) and binary (XLSB) packages, and legacy binary workbooks.
#include <string_view>

#include "quirewell/error.hpp"
#include "quirewell/formats/result.hpp"
#include "quirewell/package/archive.hpp"

namespace quirewell::formats::sheet {

// The error of input that holds no workbook the readers can open.
error::ConvertError not_a_workbook();

namespace xlsx {
// `path` names the workbook part inside the open package.
ParseResult parse(package::archive::Package& package, std::string_view path);
}  // namespace xlsx

namespace xlsb {
ParseResult parse(package::archive::Package& package, std::string_view path);
}  // namespace xlsb

namespace xls {
ParseResult parse(std::string_view bytes);
// The workbook stream already read from its compound file.
ParseResult parse_stream(std::string_view stream);
}  // namespace xls

}  // namespace quirewell::formats::sheet
