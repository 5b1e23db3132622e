// The OpenDocument reader over content.xml as the input, with fixed styles that number
// headings and lists, in a package that holds nothing else; then the markdown of what it reads.
// fuzz-link: quirewell
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz.hpp"
#include "quirewell/formats/odf.hpp"
#include "quirewell/render/markdown.hpp"

namespace {

// An archive without entries: only the end-of-directory record.
constexpr std::string_view EMPTY_ZIP{"PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22};

constexpr std::string_view STYLES = R"x(<office:document-styles
 xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"><office:styles>
<style:style style:name="Quotations" style:family="paragraph"/>
<style:style style:name="B" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
<text:outline-style><text:outline-level-style text:level="1" style:num-format="1"/>
<text:outline-level-style text:level="2" style:num-format="a" text:display-levels="3" style:num-suffix=")"/></text:outline-style>
<text:list-style style:name="L1"><text:list-level-style-number text:level="1" style:num-format="i"/>
<text:list-level-style-number text:level="2" style:num-format="1" text:display-levels="10"/></text:list-style>
</office:styles></office:document-styles>)x";

// Repeat counts of six digits or more: within the expansion budget such a sheet still builds
// millions of cells, which takes seconds and reads as a timeout; the unit tests cover them.
bool repeats_widely(std::string_view input) {
  constexpr std::string_view KEY = "repeated=\"";
  for (std::size_t at = input.find(KEY); at != std::string_view::npos; at = input.find(KEY, at + 1)) {
    std::size_t digits = 0;
    for (std::size_t i = at + KEY.size(); i < input.size() && input[i] >= '0' && input[i] <= '9'; ++i) ++digits;
    if (digits >= 6) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto package = quirewell::package::archive::Package::open(EMPTY_ZIP);
  fuzz::require(package.has_value(), "an empty archive opens");
  const auto styles = quirewell::package::xml::parse_xml(STYLES);
  fuzz::require(styles.has_value(), "the fixed styles parse");
  const std::string_view input = fuzz::bytes_of(data, size);
  if (repeats_widely(input)) return 0;
  const auto content = quirewell::package::xml::parse_xml(input);
  if (!content) return 0;
  const auto document = quirewell::formats::odf::convert(*package, &*styles, *content);
  if (document) (void)quirewell::render::markdown::document_to_markdown(*document);
  return 0;
}
