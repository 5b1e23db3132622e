#pragma once
// The last pass over a document's markdown.
#include <string>

#include "leafmill/lib.hpp"

namespace leafmill::markdown::postprocess {

// Runs of blank lines fold to one; the text is trimmed and ends with one line feed.
std::string clean_markdown(std::string text, const MarkdownOptions& options);

}  // namespace leafmill::markdown::postprocess
