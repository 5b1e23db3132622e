#pragma once
// How deep walks over a document model descend.
#include <cstddef>

namespace quirewell::model {

// Nested containers (list items, quotes, table cells, links) that a walk over the model enters;
// content below this depth is left out of the markdown and counts as empty. Readers of XML parts
// cannot nest deeper through the element tree; the cap guards models built any other way.
inline constexpr std::size_t MAX_NESTING_DEPTH = 256;

}  // namespace quirewell::model
