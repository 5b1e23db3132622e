/*
 * Picks the child of an alternate-content element to follow. It takes the first Choice whose
 * Requires tokens are all supported, else the first Fallback, else null. all_supported splits
 * Requires on white space and compares each token exactly against the supported list.
 */
#include "quirewell/shared/mc.hpp"

#include <algorithm>

#include "text/text.hpp"

namespace quirewell::shared::mc {

namespace {

// An empty or all-white-space value counts as supported.
bool all_supported(std::string_view required, std::span<const std::string_view> supported) {
  std::size_t i = 0;
  while (i < required.size()) {
    std::size_t length = 0;
    if (::text::is_white_space(::text::decode_one(required.substr(i), length))) {
      i += length;
      continue;
    }
    std::size_t end = i;
    while (end < required.size()) {
      std::size_t l = 0;
      if (::text::is_white_space(::text::decode_one(required.substr(end), l))) break;
      end += l;
    }
    if (std::ranges::find(supported, required.substr(i, end - i)) == supported.end()) return false;
    i = end;
  }
  return true;
}

}  // namespace

const package::xml::Element* alternate_branch(const package::xml::Array<package::xml::Node>& children,
                                              std::span<const std::string_view> supported) {
  for (const auto& node : children) {
    const auto* element = node.element();
    if (element == nullptr || !element->is(MC_NS, "Choice")) continue;
    // A Choice with no attributes at all is taken at once.
    if (element->attrs.empty()) return element;
    const auto requires_value = element->attr(MC_NS, "Requires");
    // A Choice that lacks a Requires attribute is accepted too.
    if (!requires_value || all_supported(*requires_value, supported)) return element;
  }
  for (const auto& node : children) {
    const auto* element = node.element();
    if (element != nullptr && element->is(MC_NS, "Fallback")) return element;
  }
  return nullptr;
}

}  // namespace quirewell::shared::mc
