#include "markdown/postprocess.hpp"

#include "text/text.hpp"

namespace leafmill::markdown::postprocess {

std::string clean_markdown(std::string text, const MarkdownOptions& /*options*/) {
  // One sweep leaves no three line feeds in a row: each run of n >= 3 becomes two.
  std::string folded;
  folded.reserve(text.size() + 1);
  std::size_t run = 0;
  for (const char c : text) {
    run = c == '\n' ? run + 1 : 0;
    if (run <= 2) folded.push_back(c);
  }
  std::string out(text::trim(folded));
  out.push_back('\n');
  return out;
}

}  // namespace leafmill::markdown::postprocess
