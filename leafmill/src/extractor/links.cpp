/*
 * Turns the document's dictionaries into items: URI link annotations of one page, and the
 * filled-in terminal fields of the interactive form. page_object_map numbers the pages. page_links
 * reads a page's /Annots and link_of keeps each URI link. form_field_items follows /Root,
 * /AcroForm and /Fields, builds the annotation page map and recursively walks every field with one
 * shared FormWalk, which holds the visited set, the visit budget and the items found. Each read of
 * a PDF object runs inside guarded, so a damaged object drops only the link, field or page it
 * belongs to.
 */
#include "extractor/links.hpp"

#include <qpdf/QPDFExc.hh>

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "leafmill/text_utils.hpp"
#include "objects/objects.hpp"
#include "text/text.hpp"

namespace leafmill::extractor::links {
namespace {

using pdf::Object;

// Runs `body`; a damaged object (QPDF's exception or a type error) answers `fallback`.
template <class T, class Body>
T guarded(T fallback, Body&& body) {
  // Only QPDF's exception and std::logic_error are absorbed; any other exception, such as
  // std::bad_alloc, leaves the call.
  try {
    return body();
  } catch (const QPDFExc&) {
    return fallback;
  } catch (const std::logic_error&) {
    return fallback;
  }
}

bool is_indirect(const Object& obj) {
  // A type error on the query counts as not indirect, so callers skip such an element.
  return guarded(false, [&] { return Object(obj).isIndirect(); });
}

// Field names and values: UTF-16BE behind its mark, every other string as UTF-8 with invalid
// sequences replaced.
std::string field_text(std::string_view bytes) {
  // The FE FF mark selects UTF-16BE decoding; a string shorter than two bytes, or without the
  // mark, goes the lossy UTF-8 way.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF) {
    return text_utils::decode_text_string(bytes);
  }
  return text::decode_utf8_lossy(bytes);
}

// A direct string's raw bytes.
std::optional<std::string> direct_string(const Object& obj) {
  Object o = obj;
  // A reference is refused rather than resolved, so a /T or array element pointing elsewhere gives
  // nothing.
  if (o.isIndirect() || !o.isString()) return std::nullopt;
  return o.getStringValue();
}

// A /Rect element: an integer as a float, a real unchanged, anything else 0.
float rect_number(const Object& item) {
  Object o = item;
  // An indirect number counts as 0, like any non-number.
  if (o.isIndirect()) return 0.0f;
  if (o.isInteger()) return static_cast<float>(o.getIntValue());
  if (o.isReal()) return static_cast<float>(o.getNumericValue());
  return 0.0f;
}

// The four numbers of a direct /Rect array with at least four elements.
std::optional<std::array<float, 4>> direct_rect(const Object& dict) {
  const auto rect = objects::get(dict, "Rect");
  if (!rect) return std::nullopt;
  Object r = *rect;
  // An indirect array, a non-array or fewer than four elements gives none; elements past the
  // fourth are ignored.
  if (r.isIndirect() || !r.isArray() || r.getArrayNItems() < 4) return std::nullopt;
  return std::array<float, 4>{rect_number(r.getArrayItem(0)), rect_number(r.getArrayItem(1)),
                              rect_number(r.getArrayItem(2)), rect_number(r.getArrayItem(3))};
}

std::optional<types::TextItem> link_of(pdf::Document& doc, const Object& element, std::uint32_t page_number) {
  const auto annot = objects::resolved_dict(doc, element);
  if (!annot) return std::nullopt;
  // An absent /Subtype, or one that is not a name, still passes; only a name other than Link
  // rejects the annotation.
  if (const auto subtype = objects::get(*annot, "Subtype")) {
    if (const auto name = objects::name(*subtype); name && *name != "Link") return std::nullopt;
  }
  // The rect is read here but only required once a URI is found; without it the link is dropped.
  const auto rect = direct_rect(*annot);
  const auto action_value = objects::get(*annot, "A");
  if (!action_value) return std::nullopt;
  const auto action = objects::resolved_dict(doc, *action_value);
  if (!action) return std::nullopt;
  const auto uri_value = objects::get(*action, "URI");
  if (!uri_value) return std::nullopt;
  // The URI may be a reference; it is resolved and must then be a string.
  const auto uri_object = doc.resolve(*uri_value);
  if (!uri_object || !Object(*uri_object).isString()) return std::nullopt;
  if (!rect) return std::nullopt;
  // The box keeps the corner order of the array: [a b c d] gives width c − a and height d − b, so
  // [100 50 40 70] gives x 100 and width −60.
  const auto& [a, b, c, d] = *rect;
  return types::make_link_item(text::decode_utf8_lossy(Object(*uri_object).getStringValue()),
                               types::ItemBox{a, b, c - a, d - b}, page_number);
}

// The value text of a terminal field; none when it gives no item.
std::optional<std::string> field_value(pdf::Document& doc, const std::string& type, const Object& v) {
  // Check boxes and radio buttons: the value must be a name, Off gives no item, the name 1 reads
  // as Yes and any other state name is the text itself.
  if (type == "Btn") {
    Object value = v;
    if (!value.isName()) return std::nullopt;
    const auto name = objects::name(value);
    if (!name || *name == "Off") return std::nullopt;
    return *name == "1" ? std::string("Yes") : *name;
  }
  // Only text and choice fields go on; any other type gives no item.
  if (type != "Tx" && type != "Ch") return std::nullopt;
  const auto value = doc.resolve(v);
  if (!value) return std::nullopt;
  Object o = *value;
  if (o.isString()) {
    std::string text = field_text(o.getStringValue());
    // An empty text counts as not filled in.
    if (text.empty()) return std::nullopt;
    return text;
  }
  // Several selected options: each direct string element is decoded and they are joined with ", ",
  // so (A) (B) gives "A, B"; other elements are skipped and no strings at all gives none.
  if (o.isArray()) {
    std::vector<std::string> texts;
    for (const auto& element : o.getArrayAsVector()) {
      if (auto bytes = direct_string(element)) texts.push_back(field_text(*bytes));
    }
    if (texts.empty()) return std::nullopt;
    return fmt::format("{}", fmt::join(texts, ", "));
  }
  return std::nullopt;
}

// The page of a field: its /P when that is a listed page, else the page listing the field as an
// annotation; none leaves the field on page 1.
std::optional<std::uint32_t> field_page(const Object& dict, pdf::ObjectId field, const FormWalk& walk) {
  // /P counts only as a reference to a listed page; otherwise the annotation map is asked with the
  // field's own id, which matches a field that is also its page's widget annotation.
  if (const auto p = objects::get(dict, "P"); p && is_indirect(*p)) {
    if (const auto found = walk.pages.find(Object(*p).getObjGen()); found != walk.pages.end()) return found->second;
  }
  if (const auto found = walk.annotations.find(field); found != walk.annotations.end()) return found->second;
  return std::nullopt;
}

}  // namespace

PageObjectMap page_object_map(pdf::Document& doc) {
  PageObjectMap map;
  const auto& pages = doc.pages();
  // Numbers follow the order of doc.pages() from 1; a page object listed twice keeps its first
  // number, since emplace does not overwrite.
  for (std::size_t i = 0; i < pages.size(); ++i) map.emplace(pages[i], static_cast<std::uint32_t>(i + 1));
  return map;
}

std::vector<types::TextItem> page_links(pdf::Document& doc, pdf::ObjectId page, std::uint32_t page_number) {
  std::vector<types::TextItem> items;
  const auto page_dict = doc.object(page);
  if (!page_dict || !objects::resolved_dict(doc, *page_dict)) return items;
  const auto annots_value = objects::get(*page_dict, "Annots");
  if (!annots_value) return items;
  const auto annots = objects::resolved_array(doc, *annots_value);
  if (!annots) return items;
  // An array that cannot be read gives no links rather than an error.
  const auto elements = guarded(std::vector<Object>(), [&] { return Object(*annots).getArrayAsVector(); });
  for (const auto& element : elements) {
    // Each annotation has a guard of its own, so a damaged one drops only its link.
    auto link = guarded(std::optional<types::TextItem>(), [&] { return link_of(doc, element, page_number); });
    if (link) items.push_back(std::move(*link));
  }
  return items;
}

AnnotationPageMap annotation_page_map(pdf::Document& doc, const PageObjectMap& pages) {
  std::vector<std::pair<std::uint32_t, pdf::ObjectId>> by_number;
  // The map is keyed by id, so pages are sorted by number first; later pages overwrite earlier
  // entries, which gives the last-page rule.
  for (const auto& [id, number] : pages) by_number.emplace_back(number, id);
  std::sort(by_number.begin(), by_number.end());
  AnnotationPageMap map;
  for (const auto& [number, id] : by_number) {
    // A whole page is one guarded unit: a failure partway keeps the entries already written for it
    // and moves on to the next page. The int result only gives guarded a type.
    guarded(0, [&, number = number, id = id] {
      const auto page_dict = doc.object(id);
      if (!page_dict || !objects::resolved_dict(doc, *page_dict)) return 0;
      const auto annots_value = objects::get(*page_dict, "Annots");
      if (!annots_value) return 0;
      const auto annots = objects::resolved_array(doc, *annots_value);
      if (!annots) return 0;
      for (const auto& element : Object(*annots).getArrayAsVector()) {
        // Only references are mapped; a direct annotation dictionary has no id to look up.
        if (is_indirect(element)) map[element.getObjGen()] = number;
      }
      return 0;
    });
  }
  return map;
}

bool FormWalk::take_reference() {
  // Both the count of distinct fields and the count of references taken are capped, so many
  // references to one shared kid still use up the budget although the kid is walked once.
  if (visited.size() >= MAX_FIELD_VISITS || visits >= MAX_FIELD_VISITS) return false;
  ++visits;
  return true;
}

void walk_form_fields(pdf::Document& doc, pdf::ObjectId field, const std::optional<std::string>& inherited_type,
                      const std::string& parent_name, FormWalk& walk, unsigned depth) {
  // The same limits as take_reference, plus the depth; a field already visited, as on a cycle,
  // returns at once.
  if (walk.visited.size() >= MAX_FIELD_VISITS || walk.visits >= MAX_FIELD_VISITS || depth > MAX_FIELD_DEPTH) return;
  if (!walk.visited.insert(field).second) return;
  const auto object = doc.object(field);
  if (!object) return;
  const auto dict = objects::resolved_dict(doc, *object);
  if (!dict) return;

  // Kids are walked outside the guard so that a damaged kid costs only itself.
  std::vector<Object> kids;
  std::optional<std::string> type;
  std::string full_name;
  // A failure in this guard gives the fallback false with no kids read, so a damaged field gives
  // no item and walks nothing below it.
  const bool terminal = guarded(false, [&] {
    std::string partial;
    if (const auto t = objects::get(*dict, "T")) {
      if (const auto bytes = direct_string(*t)) partial = field_text(*bytes);
    }
    // Partial names join with a dot: parent "form" and /T "name" give "form.name"; a kid without
    // /T, or with an empty one, takes the parent's name.
    if (!parent_name.empty() && !partial.empty()) {
      full_name = fmt::format("{}.{}", parent_name, partial);
    } else {
      full_name = parent_name.empty() ? partial : parent_name;
    }
    type = inherited_type;
    // /FT replaces the inherited type only when it is a name; otherwise the parent's type carries
    // down.
    if (const auto ft = objects::get(*dict, "FT")) {
      if (Object(*ft).isName()) type = objects::name(*ft);
    }
    // A /Kids entry that does not resolve to an array leaves the field terminal.
    if (const auto kids_value = objects::get(*dict, "Kids")) {
      if (const auto array = objects::resolved_array(doc, *kids_value)) {
        kids = Object(*array).getArrayAsVector();
        return false;  // a field with an array of kids gives nothing itself
      }
    }
    return true;
  });
  if (!terminal) {
    for (const auto& kid : kids) {
      // Each kid costs one reference from the shared budget even when it is direct and skipped.
      if (!walk.take_reference()) break;
      if (is_indirect(kid)) walk_form_fields(doc, kid.getObjGen(), type, full_name, walk, depth + 1);
    }
    return;
  }
  auto item = guarded(std::optional<types::TextItem>(), [&]() -> std::optional<types::TextItem> {
    // A field with no type from itself or a parent, or a signature field, gives nothing; /V is
    // read from the terminal field only, not inherited.
    if (!type || *type == "Sig") return std::nullopt;
    const auto v = objects::get(*dict, "V");
    if (!v) return std::nullopt;
    const auto value = field_value(doc, *type, *v);
    if (!value) return std::nullopt;
    types::ItemBox box;
    if (const auto rect = direct_rect(*dict)) {
      const auto& [a, b, c, d] = *rect;
      // Unlike links, the box is normalised: [100 50 40 70] gives x 40, y 50, width 60, height 20.
      // Without a direct /Rect the default box stays.
      box = types::ItemBox{std::min(a, c), std::min(b, d), std::fabs(c - a), std::fabs(d - b)};
    }
    // A field with no known page is put on page 1.
    const auto page = field_page(*dict, field, walk).value_or(1);
    return types::make_form_field_item(full_name, *value, box, page);
  });
  if (item) walk.items.push_back(std::move(*item));
}

std::vector<types::TextItem> form_field_items(pdf::Document& doc, const PageObjectMap& pages) {
  const auto root = objects::get(doc.trailer(), "Root");
  // /Root must be a reference in the trailer.
  if (!root || !is_indirect(*root)) return {};
  const auto catalog = objects::resolved_dict(doc, *root);
  if (!catalog) return {};
  const auto acroform_value = objects::get(*catalog, "AcroForm");
  if (!acroform_value) return {};
  const auto acroform = objects::resolved_dict(doc, *acroform_value);
  if (!acroform) return {};
  const auto fields_value = objects::get(*acroform, "Fields");
  if (!fields_value) return {};
  const auto fields = objects::resolved_array(doc, *fields_value);
  if (!fields) return {};
  const auto entries = guarded(std::vector<Object>(), [&] { return Object(*fields).getArrayAsVector(); });
  // With no fields the annotation map is never built.
  if (entries.empty()) return {};
  const auto annotations = annotation_page_map(doc, pages);
  // walk holds references to pages and annotations, both of which outlive it here.
  FormWalk walk{.visited = {}, .visits = 0, .pages = pages, .annotations = annotations, .items = {}};
  for (const auto& entry : entries) {
    // Top-level entries draw on the same budget as kids, with depth 0 and no inherited type or
    // name.
    if (!walk.take_reference()) break;
    if (is_indirect(entry)) walk_form_fields(doc, entry.getObjGen(), std::nullopt, std::string(), walk, 0);
  }
  return std::move(walk.items);
}

}  // namespace leafmill::extractor::links
