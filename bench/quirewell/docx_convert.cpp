// A Word package of about 2 MB (headings, runs with emphasis, lists, tables), written here with
// libzip, converted to markdown in process: parse and render. Target: at least 2 MB/s of
// package bytes. The parts are stored uncompressed: deflated, 2 MB of such regular XML would
// expand past the XML node limit.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <zip.h>

#include <string>
#include <utility>
#include <vector>

#include "quirewell/formats/parse.hpp"
#include "quirewell/render/markdown.hpp"

namespace {

// The body grows by whole sections until it reaches at least 2 MiB, so the document part ends
// slightly past that size.
constexpr std::size_t TARGET_PACKAGE_BYTES = 2 * 1024 * 1024;
// The WordprocessingML namespace declaration, placed on each part's root element.
constexpr std::string_view NS = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";

std::string zip_of(const std::vector<std::pair<std::string, std::string>>& parts) {
  zip_error_t error;
  zip_error_init(&error);
  // The archive is written into a growable in-memory buffer; zip_source_keep lets the buffer
  // outlive zip_close, which frees the archive, so its bytes can be read back afterwards.
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  zip_source_keep(buffer);
  for (const auto& [name, data] : parts) {
    // A freep of 0 makes the source borrow each part's data, so `parts` has to stay alive until
    // zip_close writes the archive.
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  zip_close(archive);
  // Reading back: open, seek to the end for the size, rewind, read the whole buffer into the
  // string, then release the buffer.
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  const auto size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  std::string out(static_cast<std::size_t>(size), '\0');
  zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  return out;
}

// A single run with the given properties inside rPr (empty props yields an empty rPr); both
// strings are inserted verbatim with no XML escaping, so text must contain no markup characters.
std::string run(std::string_view text, std::string_view props = "") {
  return fmt::format(R"(<w:r><w:rPr>{}</w:rPr><w:t xml:space="preserve">{}</w:t></w:r>)", props, text);
}

// One section: a heading, two paragraphs with emphasis, a list of three items, a 4 x 3 table.
std::string section(std::size_t n) {
  // The style id Heading1 matches the single style defined in styles.xml.
  std::string xml = fmt::format(R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr>{}</w:p>)", run(fmt::format("Section {}", n)));
  for (int i = 0; i < 2; ++i) {
    xml += "<w:p>" + run(fmt::format("Paragraph {} of section {} mixes ", i, n)) + run("bold", "<w:b/>") + run(", ") +
           run("italic", "<w:i/>") + run(" and ") + run("struck", "<w:strike/>") + run(" words in running text.") + "</w:p>";
  }
  for (int i = 0; i < 3; ++i) {
    // Items 0 and 1 are at level 0 and item 2 at level 1, all on numId 1, which numbering.xml maps
    // to decimal "%1." at level 0 and bullets at level 1.
    xml += fmt::format(R"(<w:p><w:pPr><w:numPr><w:ilvl w:val="{}"/><w:numId w:val="1"/></w:numPr></w:pPr>{}</w:p>)", i == 2 ? 1 : 0,
                       run(fmt::format("List item {} of section {}", i, n)));
  }
  xml += "<w:tbl>";
  for (int r = 0; r < 4; ++r) {
    xml += "<w:tr>";
    for (int c = 0; c < 3; ++c) xml += "<w:tc><w:p>" + run(fmt::format("r{}c{}", r, c)) + "</w:p></w:tc>";
    xml += "</w:tr>";
  }
  return xml + "</w:tbl>";
}

std::string package() {
  const std::string styles = fmt::format(
      R"(<w:styles {}><w:style w:styleId="Heading1"><w:name w:val="heading 1"/></w:style></w:styles>)", NS);
  const std::string numbering = fmt::format(
      R"(<w:numbering {}><w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/>)"
      R"(<w:lvlText w:val="%1."/></w:lvl><w:lvl w:ilvl="1"><w:numFmt w:val="bullet"/></w:lvl></w:abstractNum>)"
      R"(<w:num w:numId="1"><w:abstractNumId w:val="1"/></w:num></w:numbering>)",
      NS);
  std::string body;
  // n counts sections and feeds their numbering; the check runs only between sections, so the last
  // one always completes.
  for (std::size_t n = 0; body.size() < TARGET_PACKAGE_BYTES; ++n) body += section(n);
  // Three parts: the document, and the styles and numbering parts that its Heading1 style and
  // numId 1 refer to.
  return zip_of({{"word/document.xml", fmt::format("<w:document {}><w:body>{}</w:body></w:document>", NS, body)},
                 {"word/styles.xml", styles},
                 {"word/numbering.xml", numbering}});
}

void ConvertWordPackage(benchmark::State& state) {
  // The package is built once, outside timing; each iteration parses it and renders markdown.
  const std::string bytes = package();
  for (auto _ : state) {
    auto document = quirewell::formats::parse(bytes, quirewell::Format::Docx);
    if (!document) {
      // On a failed parse the error is reported and the loop stops, so no timing is recorded for a
      // failing path.
      state.SkipWithError("conversion failed");
      break;
    }
    std::string markdown = quirewell::render::markdown::document_to_markdown(*document);
    benchmark::DoNotOptimize(markdown);
  }
  // Package bytes per iteration, so the reported rate is what the 2 MB/s target is measured
  // against; the package size itself is kept as a counter.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["package_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(ConvertWordPackage)->Unit(benchmark::kMillisecond);

}  // namespace
