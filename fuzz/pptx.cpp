// The presentation reader over a package whose slide, slide relationships, layout, master and
// notes parts come from the input (split at NUL bytes, stored uncompressed) behind a fixed
// presentation part listing the slide twice, and the markdown of what it reads.
// fuzz-link: quirewell
#include <cstddef>
#include <cstdint>

#include "fuzz.hpp"
#include "quirewell/formats/parse.hpp"
#include "quirewell/render/markdown.hpp"
#include "stored_zip.hpp"

namespace {

constexpr char PRESENTATION[] =
    R"(<p:presentation xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><p:sldIdLst>)"
    R"(<p:sldId id="256" r:id="rId1"/><p:sldId id="257" r:id="rId1"/></p:sldIdLst></p:presentation>)";
constexpr char PRESENTATION_RELS[] =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide" )"
    R"(Target="slides/slide1.xml"/></Relationships>)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split_parts(fuzz::bytes_of(data, size), 5);
  const std::string package = fuzz::stored_zip({{"ppt/presentation.xml", PRESENTATION},
                                                {"ppt/_rels/presentation.xml.rels", PRESENTATION_RELS},
                                                {"ppt/slides/slide1.xml", parts[0]},
                                                {"ppt/slides/_rels/slide1.xml.rels", parts[1]},
                                                {"ppt/slideLayouts/slideLayout1.xml", parts[2]},
                                                {"ppt/slideMasters/slideMaster1.xml", parts[3]},
                                                {"ppt/notesSlides/notesSlide1.xml", parts[4]},
                                                {"ppt/charts/chart1.xml", parts[0]},
                                                {"ppt/media/a.png", "PNG"}});
  const auto document = quirewell::formats::parse(package, quirewell::Format::Pptx);
  if (document) (void)quirewell::render::markdown::document_to_markdown(*document);
  return 0;
}
