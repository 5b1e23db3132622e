#include "xml/xml.hpp"

namespace xml {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// End of the quoted value that opens at `at` (the index after its closing quote), or npos.
std::size_t skip_quoted(std::string_view text, std::size_t at) {
  const auto close = text.find(text[at], at + 1);
  return close == npos ? npos : close + 1;
}

// The index just after the ">" that ends the document type declaration starting
// at `start`, or npos when the text ends first.
std::size_t skip_doctype(std::string_view text, std::size_t start) {
  bool in_subset = false;
  std::size_t i = start + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      i = skip_quoted(text, i);
      if (i == npos) return npos;
      continue;
    }
    if (in_subset) {
      if (text.compare(i, 4, "<!--") == 0) {
        const auto end = text.find("-->", i);
        if (end == npos) return npos;
        i = end + 3;
        continue;
      }
      if (text.compare(i, 2, "<?") == 0) {
        const auto end = text.find("?>", i);
        if (end == npos) return npos;
        i = end + 2;
        continue;
      }
      if (c == ']') in_subset = false;
    } else if (c == '[') {
      in_subset = true;
    } else if (c == '>') {
      return i + 1;
    }
    ++i;
  }
  return npos;
}

// The index of the ">" that closes the tag starting at `start`, skipping quoted
// attribute values, or npos.
std::size_t tag_end(std::string_view text, std::size_t start) {
  std::size_t i = start + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      i = skip_quoted(text, i);
      if (i == npos) return npos;
      continue;
    }
    if (c == '>') return i;
    ++i;
  }
  return npos;
}

}  // namespace

bool exceeds_element_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t pos = 0;
  while (true) {
    const auto lt = text.find('<', pos);
    if (lt == npos) return false;
    const auto rest = text.substr(lt);
    const std::size_t n = rest.size();
    // Which construct starts here; the length checks keep short tails tags.
    std::string_view closer;
    bool doctype = false;
    if (n >= 2 && rest.starts_with("<?")) {
      closer = "?>";
    } else if (n >= 4 && rest.starts_with("<!--")) {
      closer = "-->";
    } else if (n >= 9 && rest.starts_with("<![CDATA[")) {
      closer = "]]>";
    } else if (n >= 9 && rest.starts_with("<!DOCTYPE")) {
      doctype = true;
    }
    if (!closer.empty()) {
      const auto end = text.find(closer, lt);
      if (end == npos) return true;
      pos = end + closer.size();
      continue;
    }
    if (doctype) {
      pos = skip_doctype(text, lt);
      if (pos == npos) return true;
      continue;
    }
    const auto gt = tag_end(text, lt);
    if (gt == npos) return true;
    const std::size_t tag_length = gt - lt + 1;
    if (tag_length > 2 && text[lt + 1] == '/') {
      if (depth > 0) --depth;
    } else if (tag_length > 2 && text[lt + 1] == '!') {
      // Markup declarations outside a DOCTYPE open nothing.
    } else if (text[gt - 1] != '/') {
      ++depth;
      if (depth > limit) return true;
    }
    pos = gt + 1;
  }
}

}  // namespace xml
