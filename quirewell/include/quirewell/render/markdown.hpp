#pragma once
// The office library's markdown: the one way a document model becomes text.
#include <string>

#include "quirewell/model.hpp"

namespace quirewell::render::markdown {

// Blocks separated by one blank line, note definitions after the body, one final line feed;
// the empty string for a document that writes nothing. Never fails.
std::string document_to_markdown(const model::Document& document);

}  // namespace quirewell::render::markdown
