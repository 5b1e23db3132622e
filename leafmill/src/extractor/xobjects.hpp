#pragma once
// The XObjects a resource dictionary names: forms (by object id) and images.
#include <map>
#include <string>

#include "leafmill/pdf.hpp"

namespace leafmill::extractor::xobjects {

struct XObjectType {
  enum class Kind : std::uint8_t { Image, Form };
  Kind kind = Kind::Image;
  pdf::ObjectId form;  // forms only
  bool operator==(const XObjectType&) const = default;
};

// Resource name (UTF-8, invalid bytes replaced) to kind.
using XObjectMap = std::map<std::string, XObjectType, std::less<>>;

// Adds the /XObject entries of `resources` that refer to an image or form stream.
void collect_xobjects_from_dict(pdf::Document& doc, const pdf::Object& resources, XObjectMap& map);

}  // namespace leafmill::extractor::xobjects
