// The links of a page as received.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "dom/dom.hpp"
#include "html/error.hpp"
#include "url/url.hpp"

namespace html {

// The absolute http, https, mailto and tel targets of the document's a[href] elements, resolved
// against the document's base URL (the page URL when there is no usable base), serialized, each
// once, first occurrence first. Leaves the document unchanged.
std::expected<std::vector<std::string>, Error> extract_links(dom::Node* doc, const url::Url& page_url);

}  // namespace html
