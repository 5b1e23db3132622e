/*
 * Returns a link target's text: the URI, the relative reference or the anchor id, whichever the
 * variant holds.
 */
#include "quirewell/model/link.hpp"

namespace quirewell::model::link {

std::string_view LinkTarget::text() const {
  struct Text {
    std::string_view operator()(const External& t) const { return t.uri; }
    std::string_view operator()(const Relative& t) const { return t.reference; }
    std::string_view operator()(const Anchor& t) const { return t.id; }
  };
  return std::visit(Text{}, value);
}

}  // namespace quirewell::model::link
