#pragma once
// The OpenDocument reader: text, spreadsheet and presentation documents alike.
#include <string_view>

#include "quirewell/formats/result.hpp"
#include "quirewell/package/archive.hpp"
#include "quirewell/package/xml.hpp"

namespace quirewell::formats::odf {

ParseResult parse(std::string_view bytes);

// The body of a package already opened and checked: its parsed content.xml, and styles.xml
// when it has one. Pictures and formula objects are read from the package.
ParseResult convert(package::archive::Package& package, const package::xml::Element* styles,
                    const package::xml::Element& content);

}  // namespace quirewell::formats::odf
