// The WordprocessingML reader's top level: finding the parts, styles, numbering and notes.
#include <gtest/gtest.h>

#include "docx_support.hpp"
#include "formats/docx/docx.hpp"
#include "formats/docx/numbering.hpp"
#include "formats/docx/styles.hpp"
#include "support/cfb_writer.hpp"

namespace {

using namespace qdocx;
using testsupport::make_zip;
namespace numbering = quirewell::formats::docx::numbering;
namespace styles = quirewell::formats::docx::styles;
namespace xml = quirewell::package::xml;

// Parse failures are recorded through EXPECT_TRUE and do not stop the test.
xml::Element parse_root(const std::string& text) {
  auto parsed = xml::parse_xml(text);
  EXPECT_TRUE(parsed.has_value());
  return std::move(*parsed);
}

// The tests hand this element to on_off, numbering::parse and parse_level as the snippet's outer
// element (w:rPr, w:numbering, w:lvl).
const xml::Element& first_child(const xml::Element& document) { return *document.child_elems().begin(); }

TEST(DocxPackage, FindsItsPartsOrFailsWithTheirTexts) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
  };
  const std::string hello = p(r("Hello"));
  // Without package relationships the reader uses word/document.xml. Through an officeDocument
  // relationship it reads word/main.xml and that part's own rels, and it finds styles.xml beside
  // it by fallback. A compound file with the encryption streams is reported as encrypted, and one
  // with a WordDocument stream is reported as legacy binary. Unparsable styles or numbering are
  // tolerated: the text survives without heading or list formatting.
  const std::vector<Case> cases = {
      {"no package rels, fixed main part", package(hello), "Hello\n"},
      {"main part through the rel, its own rels and styles by fallback",
       make_zip({{"_rels/.rels", rels(rel("rId1", "officeDocument", "word/main.xml"))},
                 {"word/main.xml", document(p(r("Go"), style_p("H1")) +
                                            p("<w:hyperlink r:id=\"rId7\">" + r("there") + "</w:hyperlink>"))},
                 {"word/_rels/main.xml.rels", rels(rel("rId7", "hyperlink", "https://example.test/", true))},
                 {"word/styles.xml", styles_part(R"(<w:style w:styleId="H1"><w:name w:val="heading 1"/></w:style>)")}}),
       "# Go\n\n[there](https://example.test/)\n"},
      {"document without body", make_zip({{"word/document.xml", "<w:document" + NS + "/>"}}),
       "error: malformed document (word/document.xml): no document body"},
      {"no main part", make_zip({{"word/other.xml", "<x/>"}}), "error: missing required part: word/document.xml"},
      {"encrypted package",
       testsupport::CfbWriter().add_stream("EncryptionInfo", "x").add_stream("EncryptedPackage", "y").bytes(),
       "error: document is encrypted"},
      {"legacy binary file", testsupport::CfbWriter().add_stream("WordDocument", "x").bytes(),
       "error: malformed document: OLE compound document where an OOXML package was expected (legacy binary format?)"},
      {"unparsable styles and numbering",
       package(p(r("Still here"), style_p("H1") + num_pr(1, 0)), {{"word/styles.xml", "<w:styles"}, {"word/numbering.xml", "<<"}}),
       "Still here\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert(c.bytes), c.expected) << c.what;
  // Only the prefix is compared, because the rest of the message comes from the zip reader.
  EXPECT_TRUE(convert("neither zip nor compound").starts_with("error: malformed document: not a readable zip archive: "));
}

TEST(DocxPackage, DispatchReachesTheReader) {
  auto result = quirewell::formats::parse(package(p(r("x"))), quirewell::Format::Docx);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->blocks.size(), 1u);
}

// on_off gives 1 for on, 0 for off and 2 when the element is absent (asking for b when only w:i is
// present). "false", "none" and "0" are off. "False" is on because the comparison is exact. A val
// attribute without the w: prefix is still read.
TEST(DocxStyles, OnOffReadsTheValueExactly) {
  struct Case {
    std::string rpr;
    std::uint8_t expected;
  };
  const std::vector<Case> cases = {
      {"<w:b/>", 1}, {R"(<w:b w:val="false"/>)", 0}, {R"(<w:b w:val="False"/>)", 1}, {R"(<w:b w:val="none"/>)", 0},
      {R"(<w:b val="0"/>)", 0}, {"<w:i/>", 2},
  };
  for (const auto& c : cases) {
    const auto tree = parse_root("<w:rPr" + NS + ">" + c.rpr + "</w:rPr>");
    EXPECT_EQ(styles::on_off(first_child(tree), "b"), c.expected) << c.rpr;
  }
}

TEST(DocxStyles, DefaultsStrikeFromEitherToggle) {
  // dstrike switches strike on in the document defaults even though strike is 0. Only the third
  // toggle slot is set.
  auto table = styles::from_part(parse_root(styles_part(
      R"(<w:docDefaults><w:rPrDefault><w:rPr><w:dstrike/><w:strike w:val="0"/></w:rPr></w:rPrDefault></w:docDefaults>)")));
  EXPECT_EQ(table.doc_defaults, (styles::Toggles{0, 0, 1, 0}));
}

// With no relationship of type "t", the fallback name is placed in the source part's folder. With
// one, its target resolves against that folder, so "../custom/s.xml" from word/ becomes
// "custom/s.xml".
TEST(DocxStyles, TypedPartPathFallsBackBesideTheSource) {
  quirewell::package::relationships::Relationships none;
  EXPECT_EQ(quirewell::formats::docx::typed_part_path(none, "word/document.xml", "t", "styles.xml"), "word/styles.xml");
  quirewell::package::relationships::Relationships some;
  some.entries["rId1"] = {"t", "../custom/s.xml", false};
  EXPECT_EQ(quirewell::formats::docx::typed_part_path(some, "word/document.xml", "t", "styles.xml"), "custom/s.xml");
}

// The numbering of a w:numbering part's children, with the given styles.
std::expected<numbering::Numbering, quirewell::error::ConvertError> read_numbering(const std::string& inner,
                                                                                   const std::string& style_xml = "") {
  const auto tree = parse_root(numbering_part(inner));
  // An empty style_xml yields a styles part with no styles, so numbering style links find nothing.
  const auto table = styles::from_part(parse_root(styles_part(style_xml)));
  return numbering::parse(first_child(tree), table);
}

// Unlike the content test's helper, this one writes w:start, so start values can be checked.
std::string lvl(int ilvl, const std::string& format, const std::string& text = "%1.", int start = 1) {
  return "<w:lvl w:ilvl=\"" + std::to_string(ilvl) + "\"><w:start w:val=\"" + std::to_string(start) +
         "\"/><w:numFmt w:val=\"" + format + "\"/><w:lvlText w:val=\"" + text + "\"/></w:lvl>";
}
// overrides is written inside the w:num after abstractNumId, for lvlOverride elements.
std::string num(int id, int abstract, const std::string& overrides = "") {
  return "<w:num w:numId=\"" + std::to_string(id) + "\"><w:abstractNumId w:val=\"" + std::to_string(abstract) + "\"/>" +
         overrides + "</w:num>";
}

TEST(DocxNumbering, LevelsAbstractsAndLinks) {
  using quirewell::model::list::MarkerKind;
  const auto kind = [](MarkerKind k) { return static_cast<std::uint8_t>(k); };
  // w:ilvl 9 ignored; a letter and a missing w:ilvl are level 0 (the later wins).
  auto levels = read_numbering(R"(<w:abstractNum w:abstractNumId="1">)" + lvl(9, "upperRoman") +
                               R"(<w:lvl w:ilvl="x"><w:numFmt w:val="lowerLetter"/></w:lvl>)" +
                               R"(<w:lvl><w:numFmt w:val="decimal"/></w:lvl></w:abstractNum>)" + num(1, 1));
  ASSERT_TRUE(levels.has_value());
  // Levels the abstract never defines come back as bullets starting at 1, up to index 8.
  const auto& one = levels->instances.at(1);
  EXPECT_EQ(one.levels[0].kind, kind(MarkerKind::Decimal));
  EXPECT_EQ(one.levels[1].kind, kind(MarkerKind::Bullet));
  EXPECT_EQ(one.levels[8].start, 1u);

  // The later of two abstract definitions with one id wins, also for a w:num before both.
  auto later = read_numbering(num(1, 4) + R"(<w:abstractNum w:abstractNumId="4">)" + lvl(0, "decimal") + "</w:abstractNum>" +
                              R"(<w:abstractNum w:abstractNumId="4">)" + lvl(0, "upperRoman") + "</w:abstractNum>");
  EXPECT_EQ(later->instances.at(1).levels[0].kind, kind(MarkerKind::UpperRoman));

  // A style link through a style naming instance 5 takes instance 5's levels; a link to a
  // style without numbering properties keeps its own.
  const std::string linked_styles =
      R"(<w:style w:styleId="ListStyle"><w:pPr><w:numPr><w:numId w:val="5"/></w:numPr></w:pPr></w:style>)"
      R"(<w:style w:styleId="Bare"/>)";
  // Abstract 1 links to ListStyle, which names instance 5. Instance 5 uses abstract 2, so instance
  // 1 takes upperLetter and drops its own lowerRoman. Abstract 3 links to Bare, which has no
  // numPr, and keeps lowerLetter.
  auto linked = read_numbering(R"(<w:abstractNum w:abstractNumId="1"><w:numStyleLink w:val="ListStyle"/>)" +
                                   lvl(0, "lowerRoman") + "</w:abstractNum>" + R"(<w:abstractNum w:abstractNumId="2">)" +
                                   lvl(0, "upperLetter") + R"(</w:abstractNum><w:abstractNum w:abstractNumId="3">)" +
                                   R"(<w:numStyleLink w:val="Bare"/>)" + lvl(0, "lowerLetter") + "</w:abstractNum>" +
                                   num(1, 1) + num(5, 2) + num(3, 3),
                               linked_styles);
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(linked->instances.at(1).levels[0].kind, kind(MarkerKind::UpperAlpha));
  EXPECT_EQ(linked->instances.at(3).levels[0].kind, kind(MarkerKind::LowerAlpha));

  // Instance 1 -> style -> instance 2 -> style -> instance 1.
  auto cycle = read_numbering(R"(<w:abstractNum w:abstractNumId="A1"><w:numStyleLink w:val="S2"/></w:abstractNum>)"
                              R"(<w:abstractNum w:abstractNumId="A2"><w:numStyleLink w:val="S1"/></w:abstractNum>)"
                              R"(<w:num w:numId="1"><w:abstractNumId w:val="A1"/></w:num>)"
                              R"(<w:num w:numId="2"><w:abstractNumId w:val="A2"/></w:num>)",
                              R"(<w:style w:styleId="S1"><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr></w:style>)"
                              R"(<w:style w:styleId="S2"><w:pPr><w:numPr><w:numId w:val="2"/></w:numPr></w:pPr></w:style>)");
  ASSERT_FALSE(cycle.has_value());
  EXPECT_EQ(quirewell::error::to_string(cycle.error()), "malformed document: numbering indirection cycle at abstract \"A1\"");
}

TEST(DocxNumbering, Overrides) {
  struct Case {
    std::string override_;
    std::uint64_t start;
    std::uint8_t kind;
  };
  const std::uint8_t lower_roman = static_cast<std::uint8_t>(quirewell::model::list::MarkerKind::LowerRoman);
  const std::uint8_t upper_alpha = static_cast<std::uint8_t>(quirewell::model::list::MarkerKind::UpperAlpha);
  // The base level 2 is lowerRoman, starts at 7 and has text "%3)". startOverride 5 sets the
  // start, even over a replacement level that says 9, whose upperLetter format still applies. -3
  // clamps to 0, 99999999999 clamps to 2147483647, and "abc" is ignored, leaving 7. Both level
  // texts split into a placeholder plus one literal.
  const std::vector<Case> cases = {
      {R"(<w:startOverride w:val="5"/>)", 5, lower_roman},
      {R"(<w:startOverride w:val="5"/>)" + lvl(2, "upperLetter", "%3.", 9), 5, upper_alpha},
      {R"(<w:startOverride w:val="-3"/>)", 0, lower_roman},
      {R"(<w:startOverride w:val="99999999999"/>)", 2147483647, lower_roman},
      {R"(<w:startOverride w:val="abc"/>)", 7, lower_roman},
  };
  for (const auto& c : cases) {
    auto read = read_numbering(R"(<w:abstractNum w:abstractNumId="1">)" + lvl(2, "lowerRoman", "%3)", 7) + "</w:abstractNum>" +
                               num(1, 1, R"(<w:lvlOverride w:ilvl="2">)" + c.override_ + "</w:lvlOverride>"));
    ASSERT_TRUE(read.has_value());
    const auto& level = read->instances.at(1).levels[2];
    EXPECT_EQ(level.start, c.start) << c.override_;
    EXPECT_EQ(level.kind, c.kind) << c.override_;
    EXPECT_EQ(level.pieces.size(), 2u) << c.override_;
  }
}

TEST(DocxNumbering, ParseLevelAndStart) {
  const auto level = [](const std::string& inner) {
    const auto tree = parse_root("<w:lvl" + NS + ">" + inner + "</w:lvl>");
    return numbering::parse_level(first_child(tree));
  };
  // Without numFmt the kind is 0 and the pieces stay empty even though lvlText is present.
  EXPECT_EQ(level(R"(<w:lvlText w:val="%1."/>)").kind, 0);
  EXPECT_TRUE(level(R"(<w:lvlText w:val="%1."/>)").pieces.empty());
  using Piece = quirewell::shared::numbering::NumberText;
  const std::string decimal = R"(<w:numFmt w:val="decimalZero"/>)";
  // Placeholders are zero-based level indices with literals between them: "%1.%2." gives level 0,
  // ".", level 1, ".".
  EXPECT_EQ(level(decimal + R"(<w:lvlText w:val="%1.%2."/>)").pieces,
            (std::vector<Piece>{{"", 0}, {".", std::nullopt}, {"", 1}, {".", std::nullopt}}));
  // A trailing "%" and "%0" stay literal. "%10" reads as %1 followed by the literal "0".
  EXPECT_EQ(level(decimal + R"(<w:lvlText w:val="100%"/>)").pieces, (std::vector<Piece>{{"100%", std::nullopt}}));
  EXPECT_EQ(level(decimal + R"(<w:lvlText w:val="%0"/>)").pieces, (std::vector<Piece>{{"%0", std::nullopt}}));
  EXPECT_EQ(level(decimal + R"(<w:lvlText w:val="%10"/>)").pieces, (std::vector<Piece>{{"", 0}, {"0", std::nullopt}}));
  EXPECT_EQ(level(R"(<w:numFmt w:val="none"/>)").kind, 0xFF);
  // lvlRestart 0 means never restart. 4294967296 does not fit in 32 bits and does not set
  // no_restart.
  const auto restart = level(R"(<w:lvlRestart w:val="0"/>)");
  EXPECT_TRUE(restart.no_restart);
  EXPECT_EQ(restart.restart_limit, 0u);
  EXPECT_FALSE(level(R"(<w:lvlRestart w:val="4294967296"/>)").no_restart);
  EXPECT_TRUE(level(R"(<w:isLgl/>)").legal);
  // parse_start clamps negative values to 0 and large ones to 2147483647, and returns nullopt for
  // "1.5" or a bare "+". A level whose start cannot be read keeps start 1.
  EXPECT_EQ(numbering::parse_start("-5"), 0u);
  EXPECT_EQ(numbering::parse_start("3000000000"), 2147483647u);
  EXPECT_EQ(numbering::parse_start("1.5"), std::nullopt);
  EXPECT_EQ(numbering::parse_start("+"), std::nullopt);
  EXPECT_EQ(level(R"(<w:start w:val="1.5"/>)").start, 1u);
}

TEST(DocxNotes, RealNotesOnlyNumberedAsCited) {
  const std::string body = p(r("See") + R"(<w:r><w:footnoteReference w:id="2"/></w:r>)" + r(" and") +
                             R"(<w:r><w:endnoteReference w:id="1"/></w:r>)");
  // Separator, continuation separator, continuation notice and id-less notes are all skipped. Only
  // cited notes are output.
  const std::string notes = footnotes(
      R"(<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:t>SEP</w:t></w:r></w:p></w:footnote>)"
      R"(<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:t>CONT</w:t></w:r></w:p></w:footnote>)"
      R"(<w:footnote w:type="continuationNotice" w:id="3"><w:p><w:r><w:t>NOTICE</w:t></w:r></w:p></w:footnote>)"
      R"(<w:footnote><w:p><w:r><w:t>NO ID</w:t></w:r></w:p></w:footnote>)"
      R"(<w:footnote w:id="2"><w:p><w:r><w:t>Note one.</w:t></w:r></w:p></w:footnote>)");
  const std::string ends = endnotes(R"(<w:endnote w:id="1"><w:p><w:r><w:t>Last word.</w:t></w:r></w:p></w:endnote>)");
  // Footnotes and endnotes share one sequence in citation order: footnote 2 becomes [^1] and
  // endnote 1 becomes [^2].
  EXPECT_EQ(convert(package(body, {{"word/footnotes.xml", notes}, {"word/endnotes.xml", ends}})),
            "See[^1] and[^2]\n\n[^1]: Note one.\n\n[^2]: Last word.\n");
}

TEST(DocxNotes, ListCountingContinuesIntoNotes) {
  const std::string numbering_xml =
      numbering_part(R"(<w:abstractNum w:abstractNumId="1">)" + lvl(0, "decimal") + "</w:abstractNum>" + num(1, 1));
  // Two body items use list 1 before the footnote is cited, so the footnote's item continues the
  // count.
  const std::string body = p(r("one"), num_pr(1, 0)) + p(r("two"), num_pr(1, 0)) +
                           p(R"(<w:r><w:footnoteReference w:id="1"/></w:r>)");
  const std::string notes = footnotes(R"(<w:footnote w:id="1">)" + p(r("three"), num_pr(1, 0)) + "</w:footnote>");
  const auto bytes = package(body, {{"word/numbering.xml", numbering_xml}, {"word/footnotes.xml", notes}});
  auto result = quirewell::formats::parse(bytes, quirewell::Format::Docx);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->notes.size(), 1u);
  const auto* list = std::get_if<quirewell::model::list::List>(&result->notes[0].blocks.at(0).value);
  ASSERT_NE(list, nullptr);
  // The footnote's first block is a list that starts at 3, not 1.
  EXPECT_EQ(list->start, 3u);
}

}  // namespace
