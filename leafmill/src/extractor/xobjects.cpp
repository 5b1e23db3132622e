/*
 * Fills an XObjectMap from the /XObject subdictionary of a resource dictionary. Only indirect
 * stream entries whose /Subtype is Image or Form are kept, and forms also record their object id.
 * Any exception while reading ends the scan and leaves whatever was already added.
 */
#include "xobjects.hpp"

#include "objects/objects.hpp"
#include "text/text.hpp"

namespace leafmill::extractor::xobjects {

void collect_xobjects_from_dict(pdf::Document& doc, const pdf::Object& resources, XObjectMap& map) {
  try {
    const auto dict = objects::resolved_dict(doc, resources);
    if (!dict) return;
    const auto entry = objects::get(*dict, "XObject");
    if (!entry) return;
    auto xobjects = objects::resolved_dict(doc, *entry);
    if (!xobjects) return;
    for (const auto& key : xobjects->getKeys()) {
      auto value = xobjects->getKey(key);
      if (!value.isIndirect() || !value.isStream()) continue;
      const auto subtype = objects::get(value.getDict(), "Subtype");
      const auto name = subtype ? objects::name(*subtype) : std::nullopt;
      if (!name) continue;
      // Drops the key's first character before decoding; the rest becomes the resource name.
      auto resource = ::text::decode_utf8_lossy(std::string_view(key).substr(1));
      // insert_or_assign lets a later entry, or a later call, replace an earlier one of the same
      // name.
      if (*name == "Image") {
        map.insert_or_assign(std::move(resource), XObjectType{XObjectType::Kind::Image, {}});
      } else if (*name == "Form") {
        map.insert_or_assign(std::move(resource), XObjectType{XObjectType::Kind::Form, value.getObjGen()});
      }
    }
  } catch (...) {
  }
}

}  // namespace leafmill::extractor::xobjects
