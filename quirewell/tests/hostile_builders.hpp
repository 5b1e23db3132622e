#pragma once
// Small crafted office files whose conversion work grows with one number while the file stays
// within every limit: shared by the reader tests, the end-to-end test of the server and the
// benchmark that measures their time and memory at two sizes.
#include <cstdint>
#include <string>

#include "doc_builders.hpp"
#include "support/zip_writer.hpp"

namespace quirewell_test::hostile {

inline const std::string ODF_NS =
    R"( xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
    R"( xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0")"
    R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
    R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
    R"( xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0")";

inline std::string odf_package(const std::string& mimetype, const std::string& automatic_styles, const std::string& body) {
  const std::string content = "<office:document-content" + ODF_NS + "><office:automatic-styles>" + automatic_styles +
                              "</office:automatic-styles><office:body>" + body + "</office:body></office:document-content>";
  return testsupport::make_zip({{"mimetype", mimetype}, {"content.xml", content}});
}

// A text document of `styles` paragraph styles, each the parent of the next, and one paragraph
// in each: resolving every paragraph's chain afresh is quadratic in the chain.
inline std::string odt_style_chain(std::size_t styles) {
  std::string defs;
  std::string paragraphs;
  for (std::size_t i = 0; i < styles; ++i) {
    defs += R"(<style:style style:name="P)" + std::to_string(i) + R"(" style:family="paragraph")";
    if (i > 0) defs += R"( style:parent-style-name="P)" + std::to_string(i - 1) + R"(")";
    defs += i % 7 == 0 ? R"(><style:text-properties fo:font-weight="bold"/></style:style>)" : "/>";
    paragraphs += R"(<text:p text:style-name="P)" + std::to_string(i) + R"(">x</text:p>)";
  }
  return odf_package("application/vnd.oasis.opendocument.text", defs, "<office:text>" + paragraphs + "</office:text>");
}

// A workbook of `sheets` sheets, each one row of `columns` text cells repeated `rows` times.
inline std::string ods_repeated_sheets(std::size_t sheets, std::uint64_t rows, std::uint64_t columns) {
  std::string body = "<office:spreadsheet>";
  for (std::size_t i = 0; i < sheets; ++i) {
    body += R"(<table:table table:name="S)" + std::to_string(i + 1) + R"("><table:table-row table:number-rows-repeated=")" +
            std::to_string(rows) + R"("><table:table-cell table:number-columns-repeated=")" + std::to_string(columns) +
            R"(" office:value-type="string"><text:p>x</text:p></table:table-cell></table:table-row></table:table>)";
  }
  body += "</office:spreadsheet>";
  return odf_package("application/vnd.oasis.opendocument.spreadsheet", "", body);
}

// A word-processing package of `tables` tables, each of `rows` rows of one cell between 1,000
// filler positions before and after it.
inline std::string docx_filler_tables(std::size_t tables, std::size_t rows) {
  const std::string w = R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
  std::string row = R"(<w:tr><w:trPr><w:gridBefore w:val="1000"/><w:gridAfter w:val="1000"/></w:trPr>)"
                    "<w:tc><w:p><w:r><w:t>x</w:t></w:r></w:p></w:tc></w:tr>";
  std::string table = "<w:tbl>";
  for (std::size_t r = 0; r < rows; ++r) table += row;
  table += "</w:tbl>";
  std::string body;
  for (std::size_t t = 0; t < tables; ++t) body += table + "<w:p/>";
  const std::string types =
      R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";
  const std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)";
  return testsupport::make_zip({{"[Content_Types].xml", types},
                                {"_rels/.rels", rels},
                                {"word/document.xml", "<w:document" + w + "><w:body>" + body + "</w:body></w:document>"}});
}

// A book of one chapter whose one paragraph holds `anchors` empty anchors, each followed by a
// space.
inline std::string epub_anchor_run(std::size_t anchors) {
  std::string chapter = R"(<html xmlns="http://www.w3.org/1999/xhtml"><head/><body><p>)";
  for (std::size_t i = 0; i < anchors; ++i) chapter += R"(<a id="a)" + std::to_string(i) + R"("/> )";
  chapter += "end</p></body></html>";
  const std::string container =
      R"(<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>)"
      R"(<rootfile full-path="book.opf"/></rootfiles></container>)";
  const std::string opf =
      R"(<package xmlns="http://www.idpf.org/2007/opf"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">)"
      R"(<dc:title>Anchors</dc:title></metadata><manifest><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/>)"
      R"(</manifest><spine><itemref idref="c"/></spine></package>)";
  return testsupport::make_zip(
      {{"mimetype", "application/epub+zip"}, {"META-INF/container.xml", container}, {"book.opf", opf}, {"c.xhtml", chapter}});
}

// A Word 97-2003 document with `notes` footnotes over a footnote story of `story_chars`
// characters, whose text bounds read 0, N, 0, N, ...: every other note claims the whole story.
inline std::string doc_overlapping_notes(std::size_t notes, std::size_t story_chars) {
  using namespace quirewell_test::doc;
  DocBuilder b;
  std::u16string story;
  for (std::size_t i = 0; i < story_chars; ++i) story.push_back(i % 64 == 63 ? u'\r' : u'a' + static_cast<char16_t>(i % 26));
  b.text(u"Body\r", story);
  std::string refs;
  for (std::size_t k = 0; k <= notes; ++k) refs += le32(0);
  for (std::size_t k = 0; k < notes; ++k) refs += le16(1);
  b.place(FIB_FND_REF, refs);
  std::string texts;
  for (std::size_t k = 0; k <= notes; ++k) texts += le32(k % 2 == 0 ? 0 : static_cast<std::uint32_t>(story_chars));
  b.place(FIB_FND_TXT, texts);
  return b.bytes();
}

}  // namespace quirewell_test::hostile
