#pragma once
// Content that comes from the document's dictionaries rather than from content streams: the link
// annotations of a page and the filled-in fields of the interactive form.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "leafmill/pdf.hpp"
#include "leafmill/types.hpp"

namespace leafmill::extractor::links {

// Page object id → page number (1-based).
using PageObjectMap = std::map<pdf::ObjectId, std::uint32_t>;
// Annotation object id → the page number of a page that lists it.
using AnnotationPageMap = std::map<pdf::ObjectId, std::uint32_t>;

// A hostile form (cycles, very wide or deep trees) stops at these limits.
inline constexpr std::size_t MAX_FIELD_VISITS = 100'000;
inline constexpr unsigned MAX_FIELD_DEPTH = 100;

// The document's pages by object id, from the page list.
PageObjectMap page_object_map(pdf::Document& doc);

// The URI link annotations of one page as `Link` items, boxes as the annotation gives them.
std::vector<types::TextItem> page_links(pdf::Document& doc, pdf::ObjectId page, std::uint32_t page_number);

// Every annotation listed by reference in a page's /Annots. Pages are walked in ascending
// number, so an annotation listed by several pages maps to the last of them.
AnnotationPageMap annotation_page_map(pdf::Document& doc, const PageObjectMap& pages);

// The state of one walk over the form's fields.
struct FormWalk {
  std::set<pdf::ObjectId> visited;
  std::size_t visits = 0;
  const PageObjectMap& pages;
  const AnnotationPageMap& annotations;
  std::vector<types::TextItem> items;

  // True while another field reference may be taken; taking it counts a visit.
  bool take_reference();
};

// Walks one field and its kids, appending a `FormField` item for each filled-in terminal field.
void walk_form_fields(pdf::Document& doc, pdf::ObjectId field, const std::optional<std::string>& inherited_type,
                      const std::string& parent_name, FormWalk& walk, unsigned depth);

// The filled-in fields of the document's interactive form, in walk order.
std::vector<types::TextItem> form_field_items(pdf::Document& doc, const PageObjectMap& pages);

}  // namespace leafmill::extractor::links
