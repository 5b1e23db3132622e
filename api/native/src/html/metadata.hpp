// Page metadata: title, favicon, language, Open Graph, article and Dublin Core values, and every
// meta element that names itself, read from a freshly parsed page.
#pragma once

#include <expected>

#include "dom/dom.hpp"
#include "html/error.hpp"
#include "json/fwd.hpp"

namespace html {

// String keys to strings or arrays of strings, values exactly as they stand in the page. Keys
// keep the order in which they were first set, so results are the same from call to call.
using Metadata = json::ordered_json;

// Reads the metadata of `doc` (a document node); leaves the document unchanged.
std::expected<Metadata, Error> extract_metadata_from_document(dom::Node* doc);

}  // namespace html
