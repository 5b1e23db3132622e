/*
 * Exercises the Word binary reader on documents assembled in memory with DocBuilder: a FIB, a
 * table stream and, when asked for, a Data stream, all wrapped in a compound file. markdown and
 * error_of run doc::parse and reduce the outcome to rendered Markdown or to error text, so most
 * cases compare strings. The cases cover refusal of damaged containers and piece tables, 8-bit and
 * UTF-16 text, footnotes, limits against hostile input, sprms, styles, lists, tables and pictures.
 * Some cases reach below parse and call parse_fkps, Runs, Counters and parse_lvl directly.
 */
#include <gtest/gtest.h>

#include "doc_builders.hpp"
#include "formats/doc/doc.hpp"
#include "quirewell/error.hpp"
#include "quirewell/formats/doc.hpp"
#include "quirewell/render/markdown.hpp"
#include "support/small_stack.hpp"

namespace {

using namespace quirewell_test::doc;
namespace doc = quirewell::formats::doc;
using quirewell::error::ConvertError;
using namespace std::string_view_literals;
using namespace std::string_literals;

std::string markdown(const std::string& bytes) {
  auto parsed = doc::parse(bytes);
  // The "error: " prefix keeps a failure from matching any expected Markdown.
  if (!parsed) return "error: " + quirewell::error::to_string(parsed.error());
  return quirewell::render::markdown::document_to_markdown(*parsed);
}
std::string error_of(const std::string& bytes) {
  auto parsed = doc::parse(bytes);
  return parsed ? std::string("no error") : quirewell::error::to_string(parsed.error());
}

TEST(DocContainer, RefusesDamagedContainersAndPieceTables) {
  struct Case {
    const char* name;
    std::function<std::string()> bytes;
    std::string error;
  };
  // text places a Clx first; placing clx again re-points the FIB_CLX pair at the new bytes, so
  // only the damaged Clx is read.
  auto with_clx = [](std::string clx) {
    DocBuilder b;
    b.text(u"x\r");
    b.place(FIB_CLX, clx);
    return b.bytes();
  };
  // In the last case the 12-byte PlcPcd holds one CP but not a whole 12-byte piece, so it yields
  // zero pieces; the PlcPcd case before it claims 64 bytes but supplies only 8.
  const Case cases[] = {
      {"encrypted",
       [] {
         DocBuilder b;
         b.text(u"x");
         // Setting bit 8 of the FIB word at 0x0A is enough for the reader to report encryption.
         put16(b.word, 0x0A, 1u << 8);
         return b.bytes();
       },
       "document is encrypted"},
      {"magic",
       [] {
         DocBuilder b;
         // Overwrites the 0xA5EC that the DocBuilder constructor writes.
         put16(b.word, 0, 0x1234);
         return b.bytes();
       },
       "malformed document (WordDocument): invalid FIB magic"},
      {"short FIB",
       [] {
         DocBuilder b;
         // Forty bytes cut the FIB short of the fields the reader needs.
         b.word.resize(40);
         return b.bytes();
       },
       "malformed document (WordDocument): truncated FIB"},
      {"Clx out of bounds",
       [] {
         DocBuilder b;
         b.text(u"x");
         // The Clx length becomes 100000, far past the end of the small table stream.
         put32(b.word, FIB_CLX + 4, 100000);
         return b.bytes();
       },
       "malformed document: Clx out of bounds"},
      {"bad Prc", [&] { return with_clx(std::string("\x01\x00", 2)); }, "malformed document: bad Prc"},
      {"bad Pcdt", [&] { return with_clx(std::string("\x02\x01\x00", 3)); }, "malformed document: bad Pcdt"},
      {"PlcPcd", [&] { return with_clx("\x02" + le32(64) + std::string(8, '\0')); }, "malformed document: PlcPcd out of bounds"},
      {"other byte", [&] { return with_clx("\x07"); }, "malformed document: malformed Clx"},
      {"no Pcdt", [&] { return with_clx("\x01" + le16(2) + "ab"); }, "malformed document: malformed Clx"},
      {"empty piece table", [&] { return with_clx("\x02" + le32(12) + std::string(12, '\0')); },
       "malformed document: empty piece table"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes()), c.error) << c.name;
  // Bytes that are not a compound file fail in the container layer, and only the fixed prefix of
  // that message is checked.
  EXPECT_TRUE(error_of("plain text, not a compound file").starts_with("malformed document: not an OLE2 compound file: "));
}

TEST(DocText, ParagraphsNotesAndTableStreamChoice) {
  DocBuilder b;
  // Main text "One\x02 two\r" with a footnote reference at cp 3; the footnote story "\x02Note.\r".
  b.text(u"One\x02 two\rLast", u"\x02Note.\r");
  // The reference table holds cp 3, which is the index of the main text's \x02, then an end CP of
  // 14, then one 2-byte entry.
  b.place(FIB_FND_REF, le32(3) + le32(14) + le16(1));
  // Footnote 0 spans cp 0 to 7 of the footnote story, exactly the 7 characters of "\x02Note.\r".
  b.place(FIB_FND_TXT, le32(0) + le32(7) + le32(8));
  put16(b.word, 0x0A, 1u << 9);  // prefers 1Table, only 0Table exists
  // Parsing succeeds, which shows the reader uses 0Table when the flagged 1Table is absent.
  const auto doc = doc::parse(b.bytes());
  ASSERT_TRUE(doc) << quirewell::error::to_string(doc.error());
  ASSERT_EQ(doc->notes.size(), 1u);
  EXPECT_EQ(doc->notes[0].id, "fn0");
  // The main text's \x02 becomes [^1], the note's own leading \x02 is dropped, and "Last", after
  // the final mark, still forms a paragraph.
  EXPECT_EQ(quirewell::render::markdown::document_to_markdown(*doc), "One[^1] two\n\nLast\n\n[^1]: Note.\n");
}

TEST(DocText, FootnoteWithoutTextBoundaryKeepsOnlyTheReference) {
  DocBuilder b;
  b.text(u"A\x02\r", u"\x02N\r");
  // A reference is placed but no footnote text table, so the note has no bounds.
  b.place(FIB_FND_REF, le32(1) + le32(4) + le16(1));
  const auto doc = doc::parse(b.bytes());
  ASSERT_TRUE(doc);
  // The reference creates no note, and the main text stays one paragraph.
  EXPECT_TRUE(doc->notes.empty());
  EXPECT_EQ(doc->blocks.size(), 1u);
}

TEST(DocText, EightBitTextAndCodePages) {
  {
    DocBuilder b;  // no Clx: fcMin..fcMac is one 8-bit piece
    b.word += "Plain \xE9t\xE9\r";
    put32(b.word, 0x18, TEXT_AT);
    put32(b.word, 0x1C, static_cast<std::uint32_t>(b.word.size()));
    // ccpText 10 counts the 10 bytes of "Plain \xE9t\xE9\r", one character per byte.
    put32(b.word, FIB_CCP_TEXT, 10);
    EXPECT_EQ(markdown(b.bytes()), "Plain été\n");
  }
  // The lid at FIB offset 0x06 picks the code page; pcd with true marks the piece as 8-bit text,
  // stored as twice the offset with bit 30 set.
  auto eight_bit = [](std::uint16_t lid, std::string bytes) {
    DocBuilder b;
    put16(b.word, 0x06, lid);
    b.word += bytes;
    put32(b.word, FIB_CCP_TEXT, static_cast<std::uint32_t>(bytes.size()));
    const std::string plc = le32(0) + le32(static_cast<std::uint32_t>(bytes.size())) + DocBuilder::pcd(TEXT_AT, true, 0);
    b.place(FIB_CLX, "\x02" + le32(static_cast<std::uint32_t>(plc.size())) + plc);
    return b.bytes();
  };
  EXPECT_EQ(markdown(eight_bit(0x0419, "\xC0\r")), "\xD0\x90\n");  // U+0410
  // Under lid 0x0411 the bytes 0x82 0xA0 form one character, so the four-byte piece yields three
  // characters.
  EXPECT_EQ(markdown(eight_bit(0x0411, "\x82\xA0" "a\r")), "\xE3\x81\x82" "a\n");
  EXPECT_EQ(markdown(eight_bit(0x0411, "a\x82")), "a\xEF\xBF\xBD\n");  // a lead byte ending the piece
}

TEST(DocText, PieceSprmMakesItsTextBold) {
  DocBuilder b;
  b.word += utf16(u"bold\r");
  put32(b.word, FIB_CCP_TEXT, 5);
  // The prm has bit 0 clear, holds 85 in bits 1 to 7 and the operand 1 from bit 8; the expected
  // output shows this piece property applies to the whole piece.
  const std::string plc = le32(0) + le32(5) + DocBuilder::pcd(TEXT_AT, false, (85 << 1) | (1 << 8));
  b.place(FIB_CLX, "\x02" + le32(static_cast<std::uint32_t>(plc.size())) + plc);
  EXPECT_EQ(markdown(b.bytes()), "**bold**\n");
}

TEST(DocHostile, OverlappingPiecesCannotInflateTheText) {
  // 1,100 pieces each claim the same 65,536 bytes: 72 million characters from a small stream.
  DocBuilder b;
  b.word += std::string(65536, 'a');
  // Both story lengths are set to their maximum, so they never cut the pieces short.
  for (std::size_t at : {FIB_CCP_TEXT, FIB_CCP_FTN}) put32(b.word, at, 0xFFFF'FFFFu);
  constexpr std::uint32_t PIECES = 1100;
  std::string cps, pcds;
  // Piece i spans cp i*65536 to (i+1)*65536, so every piece is 65536 characters long.
  for (std::uint32_t i = 0; i <= PIECES; ++i) cps += le32(i * 65536u);
  // Every piece points at the same 8-bit bytes at TEXT_AT, so 1100 x 65536 = 72,089,600 characters
  // would come from one 64 KiB run.
  for (std::uint32_t i = 0; i < PIECES; ++i) pcds += DocBuilder::pcd(TEXT_AT, true, 0);
  const std::string plc = cps + pcds;
  b.place(FIB_CLX, "\x02" + le32(static_cast<std::uint32_t>(plc.size())) + plc);
  // That total passes the 67,108,864-character limit, so parse fails with this resource error.
  EXPECT_EQ(error_of(b.bytes()), "resource limit exceeded (max_text_chars): document text exceeds 67108864 characters");
}

TEST(DocHostile, RepeatedPropertyPageIsReadOnce) {
  DocBuilder b;
  b.text(u"bold\r");
  // One page with one run over the 5 characters, carrying sprm 0x0835 with operand 1.
  const auto page = b.page(std::vector<DocBuilder::CharRun>{{DocBuilder::pos(0), DocBuilder::pos(5), le16(0x0835) + "\x01"}});
  // A million BTE entries, all naming that one page number.
  std::vector<std::uint32_t> pages(1'000'000, page);
  b.bte(FIB_CHPX, pages);
  std::uint64_t read = 0;
  // The last argument counts the pages actually read; the run list is not multiplied by the
  // repeats.
  const auto runs = doc::parse_fkps(b.word, b.table, FIB_CHPX, false, {}, &read);
  EXPECT_EQ(read, 1u);
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_EQ(markdown(b.bytes()), "**bold**\n");
}

TEST(DocProperties, SprmsAndRuns) {
  using doc::sprm::CharState;
  const CharState bold{1, 0, 0, 0};
  // With both states bold, operand 0x81 gives a state without bold.
  EXPECT_EQ(doc::sprm::apply_chpx(le16(0x0835) + "\x81", bold, bold), (CharState{0, 0, 0, 0}));
  // Operand 0x80 takes the bold of the third argument while the second is empty, and 0x0836 with 1
  // sets the second field.
  EXPECT_EQ(doc::sprm::apply_chpx(le16(0x0836) + "\x01" + le16(0x0835) + "\x80", CharState{}, bold), (CharState{1, 1, 0, 0}));
  doc::sprm::PapDelta style;
  doc::sprm::apply_pap_sprms(le16(0x2640) + "\x02", {}, style);
  doc::sprm::PapDelta own;
  doc::sprm::apply_pap_sprms(le16(0x2640) + "\x09", {}, own);
  // The paragraph's own outline 9 is merged over the style's 2, and the result is 0, not the
  // style's value.
  const auto merged = doc::sprm::PapDelta::merge(style, own);
  EXPECT_EQ(merged.outline, 0);
  doc::sprm::PapDelta wide;  // 64 cells is past the limit of a row definition
  // The first operand byte asks for 64 cells, followed by 65 two-byte boundaries and 64
  // twenty-byte cell records.
  std::string operand = std::string(1, '\x40') + std::string(65 * 2 + 64 * 20, '\0');
  // The two-byte length in front of the operand counts the whole operand.
  doc::sprm::apply_pap_sprms(le16(0xD608) + le16(static_cast<std::uint16_t>(operand.size() - 1 + 1)) + operand, {}, wide);
  // A row definition over its cell limit leaves no table properties.
  EXPECT_FALSE(wide.tap);

  // Runs "a" (10 to 20) and "b" (10 to 15) start together, and "b" is listed later.
  doc::Runs runs({{"a", {}, 0, 10, 20}, {"b", {}, 0, 10, 15}, {"", {}, 0, 30, 40}});
  ASSERT_TRUE(runs.at(12));
  EXPECT_EQ(runs.at(12)->chpx, "b");
  EXPECT_FALSE(runs.at(17));  // the later run ends first
  ASSERT_TRUE(runs.at(35));
  // A run with an empty chpx is still found for 35, which lies in 30 to 40.
  EXPECT_EQ(runs.at(35)->chpx, "");
}

TEST(DocStyles, HeadingsTogglesAndCycles) {
  DocBuilder b;
  b.text(u"Title\rPlain\rLoud\r");
  // Styles 11 and 12 take each other as base and so form a cycle; style 10 reaches heading 2
  // through its base; style 13 is a character style based on heading 2 that turns bold off.
  b.place(FIB_STSH, stylesheet({
                        {0, {.sti = 0, .name = u"Normal"}},
                        {2, {.sti = 2, .name = u"heading 2", .chpx = le16(0x0835) + "\x01"}},
                        {10, {.base = 2, .name = u"Chapter"}},
                        {11, {.base = 12, .name = u"A"}},
                        {12, {.base = 11, .name = u"B", .chpx = le16(0x0836) + "\x01"}},
                        {13, {.kind = 2, .base = 2, .name = u"Quiet", .chpx = le16(0x0835) + "\x81"}},
                    }));
  // The paragraphs "Title\r", "Plain\r" and "Loud\r" cover indexes 0-6, 6-12 and 12-17, with istds
  // 10, 11 and 2.
  const auto paras = b.page(std::vector<DocBuilder::ParaRun>{
      {DocBuilder::pos(0), DocBuilder::pos(6), 10, ""},
      {DocBuilder::pos(6), DocBuilder::pos(12), 11, ""},
      {DocBuilder::pos(12), DocBuilder::pos(17), 2, ""}});
  b.bte(FIB_PAPX, {paras});
  // Sprm 0x4A30 applies character style 13 to indexes 14 to 16, the "ud" of "Loud".
  const auto chars = b.page(std::vector<DocBuilder::CharRun>{{DocBuilder::pos(14), DocBuilder::pos(16), le16(0x4A30) + le16(13)}});
  b.bte(FIB_CHPX, {chars});
  // "Title" is a level-2 heading through its base, bold removed; the cycle resolves to italic;
  // the heading's own bold is dropped from its text.
  EXPECT_EQ(markdown(b.bytes()), "## Title\n\n*Plain*\n\n## Loud\n");
}

TEST(DocLists, NumberingLabelsAndRestarts) {
  DocBuilder b;
  b.text(u"a\rb\rc\rd\re\rf\r");
  // In list lsid 1, level 0's text puts the level-0 number before a period, and level 1's text
  // joins the level-0 and level-1 numbers with a period. The second override names lsid 99, which
  // no list defines.
  lists(b,
        {{1, false, {lvl(0, 1, u"\x00."sv, {1}), lvl(0, 1, u"\x00.\x01"sv, {1, 3}), lvl(0, 1, u""), lvl(0, 1, u""),
                     lvl(0, 1, u""), lvl(0, 1, u""), lvl(0, 1, u""), lvl(0, 1, u""), lvl(0, 1, u"")}}},
        {{1, {}}, {99, {}}});
  auto list_para = [](std::uint16_t ilfo, std::uint8_t ilvl) {
    // Sprm 0x460B carries the paragraph's ilfo and sprm 0x260A its ilvl.
    return le16(0x460B) + le16(ilfo) + le16(0x260A) + std::string(1, static_cast<char>(ilvl));
  };
  std::vector<DocBuilder::ParaRun> runs;
  // Paragraphs a to e use override 1 at levels 0, 1, 1, 0, 1, and f uses override 2, whose list is
  // unknown.
  const std::pair<std::uint16_t, std::uint8_t> members[] = {{1, 0}, {1, 1}, {1, 1}, {1, 0}, {1, 1}, {2, 0}};
  for (std::size_t i = 0; i < 6; ++i)
    runs.push_back({DocBuilder::pos(2 * i), DocBuilder::pos(2 * i + 2), 0, list_para(members[i].first, members[i].second)});
  b.bte(FIB_PAPX, {b.page(runs)});
  const auto out = markdown(b.bytes());
  EXPECT_NE(out.find("1. a"), std::string::npos) << out;
  EXPECT_NE(out.find("1.1 b"), std::string::npos) << out;
  EXPECT_NE(out.find("1.2 c"), std::string::npos) << out;
  EXPECT_NE(out.find("2. d"), std::string::npos) << out;
  EXPECT_NE(out.find("2.1 e"), std::string::npos) << out;  // restarted under the new level-0 item
  EXPECT_NE(out.find("- f"), std::string::npos) << out;    // unknown list: bullets
}

TEST(DocLists, StartOverrideAndSharedCounter) {
  doc::lists::ListDef list;
  for (auto& l : list.levels) l = doc::lists::default_level();
  list.levels[0].kind = static_cast<std::uint8_t>(quirewell::model::list::MarkerKind::Decimal);
  // Level 0 of this list starts at 5 through the override.
  list.overrides[0] = 5;
  list.key = 7;
  doc::lists::ListDef other = list;
  // other shares key 7 but has no start override.
  other.overrides[0].reset();
  doc::Counters counters;
  EXPECT_EQ(counters.next(1, list, 0).first, 5u);
  EXPECT_EQ(counters.next(1, list, 0).first, 6u);
  // Because the key is shared, ilfo 2 continues from 6 to 7 and does not restart.
  EXPECT_EQ(counters.next(2, other, 0).first, 7u);
}

TEST(DocTables, CellsRowsAndTheParagraphAfter) {
  DocBuilder b;
  b.text(u"A\x07" u"B\x07" u"C\x07\x07" u"After\r");
  // The row definition has a cell count of 3, four boundaries at 0, 1000, 2000 and 3000, and then
  // three 20-byte cell records.
  std::string tdef = std::string(1, '\x03');
  for (int e : {0, 1000, 2000, 3000}) tdef += le16(e);
  tdef += std::string(3 * 20, '\0');
  const std::string in_table = le16(0x2416) + "\x01";
  // The row-end paragraph, the lone \x07 at index 6, carries the in-table flag, the row-end sprm
  // 0x2417 and the row definition.
  const std::string row_end = in_table + le16(0x2417) + "\x01" + le16(0xD608) + le16(static_cast<std::uint16_t>(tdef.size())) + tdef;
  b.bte(FIB_PAPX, {b.page(std::vector<DocBuilder::ParaRun>{{DocBuilder::pos(0), DocBuilder::pos(6), 0, in_table},
                                                            {DocBuilder::pos(6), DocBuilder::pos(7), 0, row_end}})});
  // No header row comes from the text, so the header cells stay empty.
  EXPECT_EQ(markdown(b.bytes()), "|  |  |  |\n| --- | --- | --- |\n| A | B | C |\n\nAfter\n");
}

TEST(DocPictures, BlipFoundThroughTheDataStream) {
  DocBuilder b;
  b.text(u"\x01\x01\r");
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(8, 'x');
  const std::string blip_payload = std::string(17, '\0') + png;
  // A blip record of type 0xF01E with instance 0x6E0; the PNG bytes begin 17 bytes into its
  // payload.
  const std::string blip = le16(0x6E0 << 4) + le16(0xF01E) + le32(static_cast<std::uint32_t>(blip_payload.size())) + blip_payload;
  // The blip is wrapped in a container record of type 0xF004 whose version nibble is 0xF.
  const std::string container = le16(0x000F) + le16(0xF004) + le32(static_cast<std::uint32_t>(blip.size())) + blip;
  // 1234 zero bytes put the picture at Data offset 1234.
  b.data = std::string(1234, '\0');
  const std::string picf_header = std::string(68, '\0');
  // In the PICF header, lcb covers the 68-byte header plus the container, and cbHeader is 68.
  std::string picf = le32(static_cast<std::uint32_t>(68 + container.size())) + le16(68);
  picf.resize(68, '\0');
  b.data += picf + container;
  b.with_data = true;
  // Sprm 0x6A03 gives the picture's offset in the Data stream, and the run covers both \x01
  // characters.
  const std::string at = le16(0x6A03) + le32(1234);
  b.bte(FIB_CHPX, {b.page(std::vector<DocBuilder::CharRun>{{DocBuilder::pos(0), DocBuilder::pos(2), at}})});
  const auto doc = doc::parse(b.bytes());
  ASSERT_TRUE(doc) << quirewell::error::to_string(doc.error());
  ASSERT_EQ(doc->assets.size(), 1u);
  // The asset name comes from the Data offset 1234 and the PNG content.
  EXPECT_EQ(doc->assets[0].name, "data/pic1234.png");
  ASSERT_EQ(doc->blocks.size(), 1u);
  const auto& inlines = std::get<quirewell::model::block::Paragraph>(doc->blocks[0].value).inlines;
  ASSERT_EQ(inlines.size(), 2u);
  // Both pictures refer to the one asset instead of producing two.
  for (const auto& inline_ : inlines) {
    const auto& image = std::get<quirewell::model::inline_::Image>(inline_.value);
    EXPECT_EQ(std::get<quirewell::model::inline_::ImageSource::Asset>(image.source.value).id, doc->assets[0].id);
  }
}

}  // namespace

namespace {

using quirewell_test::doc::DocBuilder;

// Markdown of a main text whose paragraphs end at the given text indexes with the given
// paragraph sprms (istd 0), and an optional character run.
std::string assembled(std::u16string_view text, const std::vector<std::pair<std::size_t, std::string>>& paras,
                      std::vector<DocBuilder::CharRun> chars = {}) {
  // Paragraph i runs from the previous end to its own end, so paras must be in ascending order;
  // when paras or chars is empty, no page is written for that kind.
  DocBuilder b;
  b.text(text);
  std::vector<DocBuilder::ParaRun> runs;
  std::size_t from = 0;
  for (const auto& [end, sprms] : paras) {
    runs.push_back({DocBuilder::pos(from), DocBuilder::pos(end), 0, sprms});
    from = end;
  }
  if (!runs.empty()) b.bte(quirewell_test::doc::FIB_PAPX, {b.page(runs)});
  if (!chars.empty()) b.bte(quirewell_test::doc::FIB_CHPX, {b.page(chars)});
  return markdown(b.bytes());
}

TEST(DocAssembly, ParagraphKinds) {
  using quirewell_test::doc::le16;
  using quirewell_test::doc::le32;
  const std::string bold = le16(0x0835) + "\x01";
  const std::string in_table = le16(0x2416) + "\x01";
  struct Case {
    const char* name;
    std::string out;
    std::string want;
  };
  // A field still open at a paragraph mark ends there, so "next" after it is plain. A table depth
  // of 2 puts the inner paragraph into the outer cell, joined with <br>. ilfo 0xF801 gives no
  // list.
  const Case cases[] = {
      {"outline 0 is a level-1 heading", assembled(u"Top\rBody\r", {{4, le16(0x2640) + "\x00"s}}), "# Top\n\nBody\n"},
      {"tab stays in the bold run",
       assembled(u"a\tb\r", {}, {{DocBuilder::pos(0), DocBuilder::pos(3), bold}}), "**a b**\n"},
      {"plain then bold", assembled(u"ab\r", {}, {{DocBuilder::pos(1), DocBuilder::pos(2), bold}}), "a**b**\n"},
      {"field closes at its paragraph's end",
       assembled(u"\x13 HYPERLINK \"http://a.example/\" \x14go\rnext\x15 on\r", {}),
       "[go](http://a.example/)\n\nnext on\n"},
      {"text after the last mark", assembled(u"one\rtwo", {}), "one\n\ntwo\n"},
      {"cell mark outside a table paragraph", assembled(u"A\x07" u"B\r", {}), "|  |\n| --- |\n| A |\n\nB\n"},
      {"nested depth lands in the outer cell",
       assembled(u"in\rA\x07\x07", {{3, in_table + le16(0x6649) + le32(2)}, {5, in_table}, {6, in_table + le16(0x2417) + "\x01"}}),
       "|  |\n| --- |\n| in<br>A |\n"},
      {"no-list override is plain", assembled(u"x\r", {{2, le16(0x460B) + le16(0xF801)}}), "x\n"},
      {"picture without a location is dropped", assembled(u"a\x01\r", {}), "a\n"},
      {"offset byte 0 covers its range plainly",
       assembled(u"ab\r", {}, {{DocBuilder::pos(0), DocBuilder::pos(1), ""}, {DocBuilder::pos(1), DocBuilder::pos(2), bold}}),
       "a**b**\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, c.want) << c.name;
}

TEST(DocAssembly, PapxOfOneWordHasStyleZero) {
  DocBuilder b;
  b.text(u"x\r");
  std::string page(512, '\0');
  quirewell_test::doc::put32(page, 0, DocBuilder::pos(0));
  quirewell_test::doc::put32(page, 4, DocBuilder::pos(2));
  page[8] = 250;       // entry at byte 500
  page[500] = 1;       // cb 1: one byte of grpprl, too short for an istd
  page[501] = '\x05';
  page[511] = 1;
  b.bte(quirewell_test::doc::FIB_PAPX, {b.append_page(page)});
  // Passing true reads the page as paragraph runs, where the bold test passed false for character
  // runs.
  const auto runs = doc::parse_fkps(b.word, b.table, quirewell_test::doc::FIB_PAPX, true, {});
  ASSERT_EQ(runs.size(), 1u);
  // The grpprl is too short for an istd, so the entry falls back to style 0.
  EXPECT_EQ(runs[0].istd, 0);
}

TEST(DocAssembly, DeeplyNestedFieldsConvertOnASmallStack) {
  std::u16string text;
  // 100,000 nested HYPERLINK fields stay open until the matching run of \x15 marks.
  for (int i = 0; i < 100'000; ++i) text += u"\x13 HYPERLINK \"http://a.example/\" \x14";
  text += u"deep";
  for (int i = 0; i < 100'000; ++i) text += u"\x15";
  text += u"\r";
  DocBuilder b;
  b.text(text);
  const std::string bytes = b.bytes();
  std::optional<quirewell::formats::ParseResult> result;
  // Parsing and rendering both run on the small stack, so recursion that grew with field nesting
  // would overflow it.
  testsupport::run_on_small_stack([&] {
    result = doc::parse(bytes);
    ASSERT_TRUE(*result);
    EXPECT_NE(quirewell::render::markdown::document_to_markdown(**result).find("deep"), std::string::npos);
  });
  result.reset();
}

TEST(DocLists, LevelTextAndSimpleLists) {
  using namespace std::string_view_literals;
using namespace std::string_literals;
  // A tab at a position that is not a placeholder is dropped.
  const auto level = quirewell_test::doc::lvl(0, 1, u"\x00\x09."sv, {1});
  // parse_lvl returns the level together with the count of bytes it consumed.
  auto parsed = doc::lists::parse_lvl(level, level.size(), 0);
  ASSERT_TRUE(parsed);
  // In the text "\x00\x09." only position 1 is a placeholder, which leaves two pieces: the number
  // and ".".
  ASSERT_EQ(parsed->first.pieces.size(), 2u);
  EXPECT_EQ(parsed->first.pieces[1].literal, ".");
  EXPECT_EQ(parsed->second, level.size());

  DocBuilder b;
  b.text(u"deep\r");
  // A simple list with one LVL of nfc 4 whose text is "(\x00)".
  quirewell_test::doc::lists(b, {{5, true, {quirewell_test::doc::lvl(4, 1, u"(\x00)"sv, {2})}}}, {{5, {}}});
  b.bte(quirewell_test::doc::FIB_PAPX,
        {b.page(std::vector<DocBuilder::ParaRun>{
            {DocBuilder::pos(0), DocBuilder::pos(5), 0,
             quirewell_test::doc::le16(0x460B) + quirewell_test::doc::le16(1) + quirewell_test::doc::le16(0x260A) + "\x03"}})});
  EXPECT_EQ(markdown(b.bytes()), "- (a) deep\n");  // the level-3 paragraph uses the one level
}

}  // namespace
