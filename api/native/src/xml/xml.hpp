// Checks on XML text that run before any tree is built.
#pragma once

#include <cstddef>
#include <string_view>

namespace xml {

// True when elements nest deeper than `limit` or a construct is left open (a tag
// without ">", a comment, PI, CDATA section or DOCTYPE without its end), false
// otherwise. One linear pass over the bytes: processing instructions, comments,
// CDATA sections, the document type declaration, quoted attribute values and
// self-closing tags do not count. Elements still open at the end do not count.
bool exceeds_element_depth(std::string_view text, std::size_t limit);

}  // namespace xml
