// Entries whose readers this build does not carry yet; each reader replaces its line.
#include <fmt/format.h>

#include "formats/constants.hpp"
#include "quirewell/formats/doc.hpp"
#include "quirewell/formats/rtf.hpp"
#include "quirewell/formats/sheet.hpp"

namespace quirewell::formats {

namespace {
ParseResult pending(std::string_view name) {
  return std::unexpected(error::ConvertError{error::ConvertError::Unsupported{fmt::format(constants::NOT_READ_YET, name)}});
}
}  // namespace

ParseResult doc::parse(std::string_view) { return pending("DOC"); }
ParseResult rtf::parse(std::string_view) { return pending("RTF"); }

}  // namespace quirewell::formats
