// The office XML reader on arbitrary bytes: parsing, then every query the readers make of
// the tree (child walks, attribute look-ups, descendant searches and text).
// fuzz-link: quirewell
#include <cstddef>
#include <cstdint>

#include "fuzz.hpp"
#include "quirewell/package/xml.hpp"

namespace {

constexpr std::string_view W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace xml = quirewell::package::xml;
  const auto bytes = fuzz::bytes_of(data, size);
  auto tree = xml::parse_xml(bytes);
  if (!tree) return 0;
  fuzz::require(tree->name.view().empty(), "the document element has no name");
  std::size_t text_bytes = 0;
  xml::DescendantNodes walk(*tree);
  while (const xml::Node* node = walk.next()) {
    if (const std::string* text = node->text()) {
      text_bytes += text->size();
      continue;
    }
    const xml::Element& element = *node->element();
    for (const xml::Attr& attr : element.attrs) (void)element.attr(attr.ns.view(), attr.name.view());
    (void)element.attr_any("val");
    (void)element.find(W_NS, "t");
    for (const xml::Element& child : element.child_elems()) (void)child.is(W_NS, "r");
  }
  (void)tree->descendants(W_NS, "p");
  (void)tree->first_descendant(W_NS, "t");
  // Declared entities are never expanded: text can grow only by decoding (at most three UTF-8
  // bytes for one input byte, as when a single-byte encoding maps to U+FFFD).
  fuzz::require(text_bytes <= 3 * size, "text stays within three bytes per input byte");
  (void)xml::normalize_ooxml_uri(bytes.substr(0, 200));
  return 0;
}
