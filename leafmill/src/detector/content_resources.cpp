/*
 * Answers the colour-space questions that the masking asks about inline images, and finds named
 * resources for the content scan. A resolver built here takes a colour-space name and looks it up
 * in the ColorSpace entries of a resource list, or first in a form's own dictionary. It turns the
 * bound object into a component count through components_of_colour_space, which reads names from a
 * fixed table and arrays by their family. Every look-up over document objects runs inside guarded,
 * so a damaged object gives no answer instead of an exception. Resolvers hold references to the
 * document, the resource list and the flag they set, so all three must outlive them.
 */
#include "detector/content_resources.hpp"

#include <array>
#include <string>
#include <utility>

namespace leafmill::detector::content_resources {

namespace {

// Resolves obj and keeps it only when it is a dictionary; an absent, unresolvable or
// non-dictionary value gives none.
std::optional<pdf::Object> resolved_dict(pdf::Document& doc, const std::optional<pdf::Object>& obj) {
  if (!obj) return std::nullopt;
  auto r = doc.resolve(*obj);
  if (!r || !r->isDictionary()) return std::nullopt;
  return r;
}

// Resource keys carry their leading slash, so "ColorSpace" is looked up as "/ColorSpace".
std::string key(std::string_view name) { return "/" + std::string(name); }

// The integer N of an ICC profile stream (directly or through a reference).
std::optional<long long> resolved_n(pdf::Document& doc, pdf::Object stream) {
  auto n = doc.dict_get(stream.getDict(), "/N");
  if (!n) return std::nullopt;
  auto value = doc.resolve(*n);
  if (!value || !value->isInteger()) return std::nullopt;
  return value->getIntValue();
}

std::optional<std::uint32_t> array_components(pdf::Document& doc, pdf::Object array) {
  if (array.getArrayNItems() < 1) return std::nullopt;
  auto first = doc.resolve(array.getArrayItem(0));
  if (!first || !first->isName()) return std::nullopt;
  const std::string family = first->getName().substr(1);
  if (family == "Separation" || family == "I" || family == "Indexed") return 1;
  if (family == "Pattern") return std::nullopt;
  if (family == "DeviceN") {
    if (array.getArrayNItems() < 2) return std::nullopt;
    auto names = doc.resolve(array.getArrayItem(1));
    if (!names || !names->isArray()) return std::nullopt;
    return static_cast<std::uint32_t>(names->getArrayNItems());
  }
  if (family == "ICCBased") {
    if (array.getArrayNItems() < 2) return std::nullopt;
    auto stream = doc.resolve(array.getArrayItem(1));
    if (!stream || !stream->isStream()) return std::nullopt;
    auto n = resolved_n(doc, *stream);
    // An empty optional compares unequal to each value, so a profile without an integer N, or one
    // with N = 2, gives none.
    if (n == 1 || n == 3 || n == 4) return static_cast<std::uint32_t>(*n);
    return std::nullopt;
  }
  return device_colour_space_components(family);
}

}  // namespace

std::optional<std::uint32_t> device_colour_space_components(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 11> TABLE{{
      {"G", 1}, {"I", 1}, {"RGB", 3}, {"Lab", 3}, {"CMYK", 4}, {"CalRGB", 3}, {"CalGray", 1},
      {"Indexed", 1}, {"DeviceRGB", 3}, {"DeviceGray", 1}, {"DeviceCMYK", 4},
  }};
  // Linear search over 11 names without their slash; callers strip it first.
  for (const auto& [key, count] : TABLE) {
    if (key == name) return count;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> components_of_colour_space(pdf::Document& doc, const pdf::Object& space, int depth) {
  // A depth over the limit answers none before the object is touched.
  if (depth > MAX_COLOUR_SPACE_DEPTH) return std::nullopt;
  return guarded(std::optional<std::uint32_t>(), [&]() -> std::optional<std::uint32_t> {
    pdf::Object obj = space;
    // A reference counts its target one level down. The reader never leaves a reference whose
    // target is itself a reference, so one step reaches the value.
    if (obj.isIndirect()) {
      // A reference must fit one more level within the limit, and its target must load through
      // doc.object, or there is no count.
      if (depth + 1 > MAX_COLOUR_SPACE_DEPTH || !doc.object(obj.getObjGen())) return std::nullopt;
    }
    // substr(1) drops the name's leading slash before the table look-up.
    if (obj.isName()) return device_colour_space_components(obj.getName().substr(1));
    if (obj.isArray()) return array_components(doc, obj);
    return std::nullopt;
  });
}

std::optional<pdf::Object> colour_space_bound(pdf::Document& doc, const pdf::Object& resources, std::string_view name) {
  return guarded(std::optional<pdf::Object>(), [&]() -> std::optional<pdf::Object> {
    auto spaces = resolved_dict(doc, doc.dict_get(resources, "/ColorSpace"));
    if (!spaces) return std::nullopt;
    // Returns the entry as stored, possibly a reference; components_of_colour_space deals with
    // references.
    return doc.dict_get(*spaces, key(name));
  });
}

std::optional<pdf::Object> stream_resources(pdf::Document& doc, const pdf::Object& stream) {
  return guarded(std::optional<pdf::Object>(), [&]() -> std::optional<pdf::Object> {
    pdf::Object s = stream;
    if (!s.isStream()) return std::nullopt;
    return resolved_dict(doc, doc.dict_get(s.getDict(), "/Resources"));
  });
}

std::optional<pdf::Object> lookup(pdf::Document& doc, const std::vector<pdf::Object>& resources,
                                  std::string_view category, std::string_view name) {
  for (const auto& res : resources) {
    // Each dictionary is guarded on its own, so a damaged one does not stop the search of later
    // ones; the first dictionary that binds the name wins.
    auto found = guarded(std::optional<pdf::Object>(), [&]() -> std::optional<pdf::Object> {
      auto entries = resolved_dict(doc, doc.dict_get(res, key(category)));
      if (!entries) return std::nullopt;
      return doc.dict_get(*entries, key(name));
    });
    if (found) return found;
  }
  return std::nullopt;
}

content_mask::ColourSpaceResolver list_resolver(pdf::Document& doc, const std::vector<pdf::Object>& resources) {
  // Captures doc and resources by reference; calling the resolver after either is gone is
  // undefined.
  return [&doc, &resources](std::string_view name) -> std::optional<std::uint32_t> {
    auto space = lookup(doc, resources, "ColorSpace", name);
    if (!space) return std::nullopt;
    return components_of_colour_space(doc, *space, 0);
  };
}

content_mask::ColourSpaceResolver form_resolver(pdf::Document& doc, std::optional<pdf::Object> own,
                                                const std::vector<pdf::Object>& resources, bool& left_own) {
  // own is moved into the lambda. left_own is set whenever own does not bind the name, including
  // when there is no own dictionary, and nothing here clears it again.
  return [&doc, own = std::move(own), &resources, &left_own](std::string_view name) -> std::optional<std::uint32_t> {
    if (own) {
      if (auto space = colour_space_bound(doc, *own, name)) return components_of_colour_space(doc, *space, 0);
    }
    left_own = true;
    auto space = lookup(doc, resources, "ColorSpace", name);
    if (!space) return std::nullopt;
    return components_of_colour_space(doc, *space, 0);
  };
}

}  // namespace leafmill::detector::content_resources
