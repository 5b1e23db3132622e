/*
 * Strips markdown links whose text is "skip to content" in any letter case and whose target starts
 * with "#", and copies every other byte unchanged.
 */
#include "html/skip_links.hpp"

#include "text/text.hpp"

namespace html {

std::string remove_skip_links(std::string_view markdown) {
  constexpr std::string_view LINK_TEXT = "skip to content";
  std::string out;
  out.reserve(markdown.size());
  std::size_t i = 0;
  while (i < markdown.size()) {
    char c = markdown[i];
    // "[" + 15 text bytes + "](#" + at least one byte, then a ")" somewhere after the "#".
    if (c == '[' && markdown.size() - i > 19 && text::equals_ascii_ci(markdown.substr(i + 1, 15), LINK_TEXT) &&
        markdown.substr(i + 16, 3) == "](#") {
      // Without a closing parenthesis the text is kept. For example, "[Skip to Content](#main) Hi"
      // becomes " Hi".
      std::size_t close = markdown.find(')', i + 19);
      if (close != std::string_view::npos) {
        i = close + 1;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace html
