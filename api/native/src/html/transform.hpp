// Cleaning of a parsed page before it becomes markdown or the "html" output: include and exclude
// selectors, the only-main-content rules, the best srcset source and absolute image and link URLs.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dom/dom.hpp"
#include "html/error.hpp"
#include "url/url.hpp"

namespace html {

struct TransformHtmlOptions {
  std::string url;  // the page URL; must be absolute
  std::vector<std::string> include_tags;  // empty: the whole page
  std::vector<std::string> exclude_tags;
  std::optional<std::vector<std::string>> signatures;  // elements to drop, in only-main-content mode
  bool only_main_content = false;
};

// One candidate of a srcset, in srcset order.
struct ImageSource {
  std::string url;  // as written, not resolved
  double size = 0;
  bool is_density = false;  // "x" descriptor; else "w"
  friend bool operator==(const ImageSource&, const ImageSource&) = default;
};

// The document's base URL: its first base[href] resolved against the page URL, else the page URL.
std::expected<std::string, Error> _extract_base_href_from_document(dom::Node* doc, const url::Url& page_url);

// Cleans `doc` (a document node). Without include selectors the result is `doc`, changed in
// place; with them it is a new document of the same arena holding the matches, which have been
// moved out of `doc`. On failure the document may be partly changed.
std::expected<dom::Node*, Error> transform_document(dom::Node* doc, const TransformHtmlOptions& options);

// The candidates of a srcset text; pieces whose descriptor is not a number are left out.
std::vector<ImageSource> parse_srcset(std::string_view srcset);

}  // namespace html
