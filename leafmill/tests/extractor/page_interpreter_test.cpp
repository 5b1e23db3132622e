// The page interpreter end to end on writer-made pages: items and their fields, text state,
// word gaps, hidden text, ActualText, colours, rotation, right-to-left order and bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "extractor/content_stream.hpp"
#include "extractor/page_interpreter.hpp"
#include "pdf_fixture.hpp"
#include "tounicode/entry.hpp"

namespace leafmill::extractor::content_stream {
namespace {

using types::TextItem;

// A standard font without /Widths, so widths come from built-in metrics: "Hello" is 722 + 556 +
// 222 + 222 + 556 = 2278 units, 2278 × 12 / 1000 = 27.336 at size 12.
const std::string HELVETICA = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// A one-page document: `fonts` are font dictionaries named F1, F2, ...; `extra` is added to
// the page's resource dictionary; `objects` are extra objects numbered from 100 on.
struct Page {
  using Streams = std::vector<std::pair<std::string, std::string>>;
  // Every parameter has a default, so {"content"} builds a page whose only font is Helvetica as
  // F1.
  Page(std::string content_ = {}, std::vector<std::string> fonts_ = {HELVETICA}, std::string extra_ = {},
       std::vector<std::string> objects_ = {}, std::string page_extra_ = {}, Streams streams_ = {})
      : content(std::move(content_)),
        fonts(std::move(fonts_)),
        extra(std::move(extra_)),
        objects(std::move(objects_)),
        page_extra(std::move(page_extra_)),
        streams(std::move(streams_)) {}
  std::string content;
  std::vector<std::string> fonts;
  std::string extra;
  std::vector<std::string> objects;
  std::string page_extra;
  Streams streams;  // numbered from 200 on
};

// A ToUnicode map of two-byte codes: code i + 1 reads as chars[i].
std::string to_unicode(const std::u32string& chars) {
  // The codespace <0000>-<FFFF> makes every code two bytes; there is one bfchar line per
  // character, e.g. U"ab" gives <0001> <0061> <0002> <0062>.
  std::string map =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def 1 begincodespacerange <0000> "
      "<FFFF> endcodespacerange " + std::to_string(chars.size()) + " beginbfchar ";
  for (std::size_t i = 0; i < chars.size(); ++i) {
    char line[40];
    // The 40-byte buffer holds both bracketed values and their spaces.
    std::snprintf(line, sizeof line, "<%04zX> <%04X> ", i + 1, static_cast<unsigned>(chars[i]));
    map += line;
  }
  return map + "endbfchar endcmap end end";
}

// A Type0 font (Identity-H) whose descendant is object `descendant` and ToUnicode stream
// object `cmap`; every code is 500 units wide.
std::string type0_font(int descendant, int cmap) {
  // The object numbers are parameters so a test can put the descendant at 100 (objects[0]) and the
  // map at 200 (streams[0]).
  return "<< /Type /Font /Subtype /Type0 /BaseFont /Hand /Encoding /Identity-H /DescendantFonts [" +
         std::to_string(descendant) + " 0 R] /ToUnicode " + std::to_string(cmap) + " 0 R >>";
}
// /DW 500 with no /W array gives every code the default width 500.
const std::string CID_FONT =
    "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Hand /CIDSystemInfo << /Registry (Adobe) /Ordering "
    "(Identity) /Supplement 0 >> /DW 500 >>";

pdf::Document build(const Page& layout) {
  testsupport::PdfWriter w;
  std::string font_dict = "<< ";
  for (std::size_t i = 0; i < layout.fonts.size(); ++i) {
    // Fonts are added first and take whatever numbers the writer hands out; only the /F1, /F2 ...
    // entries refer to them.
    font_dict += "/F" + std::to_string(i + 1) + " " + std::to_string(w.add(layout.fonts[i])) + " 0 R ";
  }
  font_dict += ">>";
  // The fixed numbers 100 and up, and 200 and up, are the ones type0_font, in_form and the
  // colour-space entries in the tests refer to.
  for (std::size_t i = 0; i < layout.objects.size(); ++i) w.put(100 + static_cast<int>(i), layout.objects[i]);
  for (std::size_t i = 0; i < layout.streams.size(); ++i) {
    w.put_stream(200 + static_cast<int>(i), layout.streams[i].first, layout.streams[i].second);
  }
  // The content is Flate-compressed, so every test also passes through stream decoding.
  const int contents = w.add_stream("", layout.content, testsupport::PdfWriter::Filter::Flate);
  // extra lands inside /Resources, and page_extra goes into the page dictionary itself.
  testsupport::add_one_page(w, "/MediaBox [0 0 612 792] /Resources << /Font " + font_dict + " " + layout.extra +
                                   " >> /Contents " + std::to_string(contents) + " 0 R " + layout.page_extra);
  return testsupport::load_pdf(w.bytes());
}

std::expected<PageExtraction, PdfError> extract(pdf::Document& doc, ExtractionOptions options = {}) {
  // The ToUnicode tables, style cache and expansion budget are fresh on each call, so cases share
  // no state; the page is numbered 1.
  const auto tables = tounicode::FontCMaps::from_doc_pages_inner(doc);
  fonts::FontStyleCache cache;
  FormExpansionBudget budget;
  return extract_page_text_items_with_options(doc, doc.pages().at(0), 1, tables, options, cache, budget);
}

PageExtraction extract_ok(const Page& layout, ExtractionOptions options = {}) {
  auto doc = build(layout);
  auto result = extract(doc, options);
  // On error the failure is recorded and an empty extraction is returned, so later size asserts
  // fail instead of reading a missing value.
  if (!result) ADD_FAILURE() << result.error().display();
  return result ? std::move(*result) : PageExtraction{};
}

// The items as the operators emitted them, before the page-wide passes.
std::vector<TextItem> emitted(const Page& layout, ExtractionOptions options = {}) {
  auto doc = build(layout);
  const auto tables = tounicode::FontCMaps::from_doc_pages_inner(doc);
  fonts::FontStyleCache cache;
  FormExpansionBudget budget;
  auto prepared = prepare_page(doc, doc.pages().at(0), tables, cache);
  // An empty result also covers a failed preparation or a page with no operations, so a count
  // assert then fails.
  if (!prepared || !prepared->operations) return {};
  PageInterpreter interpreter(doc, 1, tables, options, cache, budget, *prepared);
  interpreter.interpret(*prepared->operations);
  // catch_up runs before the items are read; decide_rotation and rtl_pass are never called here.
  interpreter.catch_up();
  return interpreter.items;
}

std::vector<std::string> texts(const std::vector<TextItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.text);
  return out;
}

using Texts = std::vector<std::string>;

TEST(PageInterpreter, HelveticaItem) {
  const auto result = extract_ok({"BT /F1 12 Tf 72 700 Td (Hello) Tj ET"});
  ASSERT_EQ(result.items.size(), 1u);
  const auto& item = result.items[0];
  EXPECT_EQ(item.text, "Hello");
  EXPECT_FLOAT_EQ(item.x, 72.0f);
  EXPECT_FLOAT_EQ(item.y, 700.0f);
  EXPECT_NEAR(item.width, 27.336f, 1e-4f);
  // Height equals the Tf size; no fill operator ran, so the colour is black and the render mode is
  // 0.
  EXPECT_FLOAT_EQ(item.height, 12.0f);
  EXPECT_FLOAT_EQ(item.font_size, 12.0f);
  EXPECT_EQ(item.rotation, 0.0f);
  EXPECT_EQ(item.font, "Helvetica");
  EXPECT_EQ(item.font_key, "F1");
  EXPECT_TRUE(item.width_is_measured);
  EXPECT_EQ(item.fill_rgb, (types::Rgb{0, 0, 0}));
  EXPECT_EQ(item.render_mode, 0);
  EXPECT_EQ(item.bold_source, types::BOLD_SOURCE_NONE);
  EXPECT_FALSE(result.hidden_text_skipped);
  EXPECT_EQ(result.rotation, 0);
}

TEST(PageInterpreter, TextStateOperators) {
  struct Case {
    std::string content;
    std::size_t count;
    float y = 0.0f;
    float width = 0.0f;
  };
  // Expected: T* with no TL moves down 1.2 × 12 = 14.4; 50 Tz halves the width to 13.668; a Tz of
  // 400 nines is ignored and the width stays 27.336; Tj outside BT gives nothing, while ' still
  // shows text one line down; an unclosed q or a surplus Q does not stop extraction.
  const std::vector<Case> cases = {
      {"BT /F1 12 Tf T* (Hello) Tj ET", 1, -14.4f, 27.336f},
      {"BT /F1 12 Tf 50 Tz 0 0 Td (Hello) Tj ET", 1, 0.0f, 13.668f},
      {"BT /F1 12 Tf " + std::string(400, '9') + " Tz (Hello) Tj ET", 1, 0.0f, 27.336f},
      {"/F1 12 Tf (Hello) Tj", 0},
      {"/F1 12 Tf (Hello) '", 1, -14.4f, 27.336f},
      {"q q BT /F1 12 Tf (Hello) Tj ET", 1, 0.0f, 27.336f},
      {"Q Q BT /F1 12 Tf (Hello) Tj ET", 1, 0.0f, 27.336f},
  };
  for (const auto& c : cases) {
    const auto items = emitted({c.content});
    // substr keeps the messages short for the 400-digit case.
    ASSERT_EQ(items.size(), c.count) << c.content.substr(0, 40);
    if (c.count == 0) continue;
    EXPECT_NEAR(items[0].y, c.y, 1e-3f) << c.content.substr(0, 40);
    EXPECT_NEAR(items[0].width, c.width, 1e-3f) << c.content.substr(0, 40);
  }
}

TEST(PageInterpreter, ContentBounds) {
  std::string many;
  for (int i = 0; i < 1'000'001; ++i) many += "n\n";
  // 1,000,001 operators are more than the operation bound: extraction succeeds but yields no items
  // at all, not even the text after them.
  EXPECT_TRUE(extract_ok({many + "BT /F1 12 Tf (Hello) Tj ET"}).items.empty());

  // A stray ] is a parse error that extraction returns instead of skipping.
  auto doc = build({"BT /F1 12 Tf 1 ] Tj ET"});
  const auto error = extract(doc);
  ASSERT_FALSE(error.has_value());
  EXPECT_TRUE(error.error().display().starts_with("PDF parsing error: ")) << error.error().display();

  // 5,000 nested q, a cm, 5,000 Q: the text is placed as without the cm.
  std::string nested;
  for (int i = 0; i < 5000; ++i) nested += "q ";
  nested += "1 0 0 1 100 100 cm ";
  for (int i = 0; i < 5000; ++i) nested += "Q ";
  const auto items = emitted({nested + "BT /F1 12 Tf 72 700 Td (Hello) Tj ET"});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FLOAT_EQ(items[0].x, 72.0f);
  EXPECT_FLOAT_EQ(items[0].y, 700.0f);

  // 5,000 open marked-content entries: the ones beyond the bound are only counted, and every
  // EMC closes one, so text after the last EMC has no MCID.
  std::string marked = "/P <</MCID 7>> BDC ";
  for (int i = 1; i < 5000; ++i) marked += "/Span <</MCID " + std::to_string(i) + ">> BDC ";
  marked += "BT /F1 12 Tf (deep) Tj ET ";
  for (int i = 0; i < 5000; ++i) marked += "EMC ";
  const auto tagged = emitted({marked + "BT /F1 12 Tf (after) Tj ET"});
  ASSERT_EQ(tagged.size(), 2u);
  // Loop entry i carries MCID i, so 4095 shows that the deepest entry kept is number 4095, 4096
  // entries counting the /P.
  EXPECT_EQ(tagged[0].mcid, 4095);
  EXPECT_EQ(tagged[1].mcid, std::nullopt);
}

TEST(PageInterpreter, ContentPastTheDecodedBound) {
  testsupport::PdfWriter w;
  const int font = w.add(HELVETICA);
  const std::string text = "BT /F1 12 Tf 72 700 Td (Hello) Tj ET\n";
  // 257 MiB of spaces after the text, never held uncompressed here.
  const std::string padding = testsupport::flate_compress_repeated(std::string(1 << 20, ' '), 257);
  const int first = w.add_stream("", text, testsupport::PdfWriter::Filter::Flate);
  const int bomb = w.add_stream("/Filter /FlateDecode", padding);
  testsupport::add_one_page(w, "/Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >> /Contents [" +
                                   std::to_string(first) + " 0 R " + std::to_string(bomb) + " 0 R]");
  auto doc = testsupport::load_pdf(w.bytes());
  const auto result = extract(doc);
  ASSERT_TRUE(result.has_value());
  // Extraction still succeeds, but the page yields no items, so the text of the first, small
  // stream is lost too.
  EXPECT_TRUE(result->items.empty());
}

TEST(PageInterpreter, WordGapsInArrays) {
  struct Case {
    std::string content;
    Texts expected;
  };
  const std::string unknown = "<< /Type /Font /Subtype /Type1 /BaseFont /Nowidths /Encoding /WinAnsiEncoding >>";
  std::string spaced = "<< /Type /Font /Subtype /Type1 /BaseFont /Spaced /FirstChar 32 /LastChar 122 /Widths [250";
  // In Spaced, code 32 is 250 units wide and codes 33 to 122 are 500.
  for (int c = 33; c <= 122; ++c) spaced += " 500";
  spaced += "] >>";
  // Offsets of -150 and -400 thousandths keep one item with a space inserted, while -500 splits it
  // in two. F2 has no widths and still gets a space at -130. F3's capitals spaced about 0.15 em
  // apart stay joined, but its lowercase letters read as separate words.
  const std::vector<Case> cases = {
      {"BT /F1 12 Tf [(Hello) -150 (World)] TJ ET", {"Hello World"}},
      {"BT /F1 12 Tf [(Hello) -400 (World)] TJ ET", {"Hello World"}},
      {"BT /F1 12 Tf [(Hello) -500 (World)] TJ ET", {"Hello", "World"}},
      {"BT /F2 12 Tf [(AB) -130 (CD)] TJ ET", {"AB CD"}},
      {"BT /F3 12 Tf [(T) -150 (R) -150 (A) -160 (C) -150 (K)] TJ ET", {"TRACK"}},
      {"BT /F3 12 Tf [(t) -150 (r) -150 (a) -160 (c) -150 (k)] TJ ET", {"t r a c k"}},
      // A blank run 0.15 em wide between two words, then one 0.25 em wide.
      {"BT /F1 10 Tf (word) Tj /F1 5.4 Tf ( ) Tj /F1 10 Tf (next) Tj ET", {"word ", "next"}},
      {"BT /F1 10 Tf (word) Tj /F1 9 Tf ( ) Tj /F1 10 Tf (next) Tj ET", {"word", "next"}},
  };
  // Helvetica's space is 278 units: 278 × 5.4 / 1000 ≈ 1.50 pt, 0.15 em of the size-10 text, kept
  // as a trailing space; at size 9 it is 2.50 pt, 0.25 em, and no space is left in either item.
  for (const auto& c : cases) {
    EXPECT_EQ(texts(emitted({c.content, {HELVETICA, unknown, spaced}})), c.expected) << c.content;
  }
}

TEST(PageInterpreter, ArrayWithoutWidthsAdvancesHalfTheSize) {
  const std::string unknown = "<< /Type /Font /Subtype /Type1 /BaseFont /Nowidths /Encoding /WinAnsiEncoding >>";
  // With no widths each glyph advances half the font size: "AB" at 10 is 2 × 5 = 10, it is marked
  // not measured, and C starts at x 10.
  const auto items = emitted({"BT /F1 10 Tf [(AB)] TJ (C) Tj ET", {unknown}});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_FLOAT_EQ(items[0].width, 10.0f);
  EXPECT_FALSE(items[0].width_is_measured);
  EXPECT_FLOAT_EQ(items[1].x, 10.0f);
}

TEST(PageInterpreter, HiddenTextAndMarkedContent) {
  const std::string prefix = "BT /F1 12 Tf 72 700 Td ";
  {
    // Mode 3 text is dropped but still advances the pen, so World starts at 72 + 27.336, and the
    // result flags that hidden text was skipped.
    const auto result = extract_ok({prefix + "3 Tr (Hello) Tj 0 Tr (World) Tj ET"});
    ASSERT_EQ(result.items.size(), 1u);
    EXPECT_EQ(result.items[0].text, "World");
    EXPECT_NEAR(result.items[0].x, 72.0f + 27.336f, 1e-3f);
    EXPECT_TRUE(result.hidden_text_skipped);
  }
  {
    ExtractionOptions options;
    // With include_invisible_text the item is kept and carries mode 3.
    options.include_invisible_text = true;
    const auto items = emitted({prefix + "3 Tr (Hello) Tj ET"}, options);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].render_mode, 3);
  }
  {
    // BT resets the mode the hidden test reads, not the one items carry.
    const auto items = emitted({"3 Tr " + prefix + "(Hello) Tj ET"});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].render_mode, 3);
  }
  struct Case {
    std::string content;
    Texts expected;
  };
  // ActualText replaces the glyphs of the whole span with one item; the innermost span's
  // ActualText wins; an ActualText that decodes only to U+FFFD is ignored and the shown text is
  // kept.
  const std::vector<Case> cases = {
      {"/Span <</ActualText (Hello)>> BDC " + prefix + "(H) Tj (el) Tj (lo) Tj ET EMC", {"Hello"}},
      {"/Span <</ActualText (Outer)>> BDC " + prefix + "(a) Tj /Span <</ActualText (Inner)>> BDC (b) Tj EMC ET EMC",
       {"Inner"}},
      {"/Span <</ActualText <FEFFFFFD>>> BDC " + prefix + "(Shown) Tj ET EMC", {"Shown"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(emitted({c.content})), c.expected) << c.content;

  const auto span = emitted({"/Span <</ActualText (Hello)>> BDC " + prefix + "(H) Tj (el) Tj (lo) Tj ET EMC"});
  // The ActualText item covers the three pieces: it starts at the first one (x 72) and is as wide
  // as "Hello".
  ASSERT_EQ(span.size(), 1u);
  EXPECT_FLOAT_EQ(span[0].x, 72.0f);
  EXPECT_NEAR(span[0].width, 27.336f, 1e-3f);

  const auto nested = emitted({"/P <</MCID 1>> BDC /Span <</MCID 2>> BDC " + prefix + "(a) Tj ET EMC /Span <<>> BDC " +
                               prefix + "(b) Tj ET EMC EMC"});
  // The innermost MCID wins; a span without an MCID leaves the enclosing /P's MCID 1 in force.
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_EQ(nested[0].mcid, 2);
  EXPECT_EQ(nested[1].mcid, 1);
}

TEST(PageInterpreter, UndecodableStringStillAdvances) {
  // A simple font whose encoding names only A and B and whose ToUnicode entry cannot be read:
  // <80> decodes to nothing.
  std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Custom /Encoding << /Differences [65 /A /B] >> /ToUnicode 100 0 R /FirstChar 65 /LastChar 128 /Widths [";
  for (int c = 65; c <= 128; ++c) font += c == 128 ? " 900" : " 600";
  font += "] >>";
  // Object 100 is a plain dictionary, not a stream, so no ToUnicode map can be read from it.
  const auto items = emitted({"BT /F1 10 Tf (A) Tj <80> Tj (B) Tj ET", {font}, "", {"<< /Unreadable true >>"}});
  ASSERT_EQ(texts(items), (Texts{"A", "B"}));
  // A is 600 units (6 pt at size 10) and <80> is 900 (9 pt), so B starts at 6 + 9 even though <80>
  // gave no text.
  EXPECT_NEAR(items[1].x, 6.0f + 9.0f, 1e-3f);
}

TEST(PageInterpreter, PaintTable) {
  using Rgb = types::Rgb;
  struct Case {
    std::string before;  // operations before the text
    std::optional<Rgb> fill;
  };
  // Gray and CMYK map to 0-255 with clamping: 0.5 g gives 127.5, rounded to 128; 1.2 g gives 255;
  // 1 0 0 0.5 k gives (1-1)(1-0.5), (1-0)(1-0.5), (1-0)(1-0.5), so 0, 128, 128. rg with two
  // operands yields no colour; an indexed value above hival or below 0 is clamped into range; an
  // oversized hival or a missing lookup gives none.
  const std::vector<Case> cases = {
      {"0.5 g", Rgb{128, 128, 128}},
      {"1.2 g", Rgb{255, 255, 255}},
      {"0 0 0 1 k", Rgb{0, 0, 0}},
      {"0 0 0 0 k", Rgb{255, 255, 255}},
      {"1 0 0 0.5 k", Rgb{0, 128, 128}},
      {"1 0 rg", std::nullopt},
      {"/ICC cs", Rgb{255, 255, 255}},
      {"/ICC cs 0 0 0 1 sc", Rgb{0, 0, 0}},
      {"/CMYK cs", Rgb{0, 0, 0}},
      {"/Pal cs 1 sc", Rgb{0, 255, 0}},
      {"/Pal cs 7 sc", Rgb{0, 255, 0}},
      {"/Pal cs -3 sc", Rgb{255, 0, 0}},
      {"/Short cs 1 sc", Rgb{255, 0, 0}},
      {"/HighHival cs", std::nullopt},
      {"/ThreeElements cs", std::nullopt},
      {"/OneRef cs", Rgb{0, 0, 0}},
      // QPDF reads an object whose body is a bare reference as that reference's object number
      // (an integer), so a chain of references never reaches a colour space.
      {"/Chain cs", std::nullopt},
  };
  // Object 100 is a bare reference to 101, and 101 is /DeviceRGB, so /OneRef reaches a colour
  // space and starts black.
  const std::vector<std::string> objects = {"101 0 R", "/DeviceRGB"};
  const std::string spaces =
      "/ColorSpace << /ICC [/ICCBased 200 0 R] /CMYK /DeviceCMYK /Pal [/Indexed /DeviceRGB 1 <FF000000FF00>] "
      "/Short [/Indexed /DeviceRGB 1 <FF000000FF>] /HighHival [/Indexed /DeviceRGB 256 <FF0000>] "
      "/ThreeElements [/Indexed /DeviceRGB 1] /OneRef 101 0 R /Chain 100 0 R >>";
  for (const auto& c : cases) {
    Page page{c.before + " BT /F1 12 Tf (Hello) Tj ET"};
    page.extra = spaces;
    page.objects = objects;
    // Stream 200 carries /N 4 for the ICCBased space; with it, cs alone is expected to give white
    // and 0 0 0 1 sc black.
    page.streams = {{"/N 4", "icc"}};
    const auto items = emitted(page);
    ASSERT_EQ(items.size(), 1u) << c.before;
    EXPECT_EQ(items[0].fill_rgb, c.fill) << c.before;
  }
}

TEST(PageInterpreter, PageResourcesWinOverInherited) {
  testsupport::PdfWriter w;
  const int font = w.add(HELVETICA);
  const int contents = w.add_stream("", "/CS0 cs BT /F1 12 Tf (Hello) Tj ET");
  const int page = w.reserve();
  const int tree = w.add("<< /Type /Pages /Kids [" + std::to_string(page) +
                         " 0 R] /Count 1 /Resources << /ColorSpace << /CS0 [/Indexed /DeviceRGB 0 <00FF00>] >> >> >>");
  w.put(page, "<< /Type /Page /Parent " + std::to_string(tree) + " 0 R /Resources << /Font << /F1 " +
                  std::to_string(font) + " 0 R >> /ColorSpace << /CS0 [/Indexed /DeviceRGB 0 <0000FF>] >> >> /Contents " +
                  std::to_string(contents) + " 0 R >>");
  w.root = w.add("<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  auto doc = testsupport::load_pdf(w.bytes());
  const auto result = extract(doc);
  ASSERT_TRUE(result && result->items.size() == 1u);
  EXPECT_EQ(result->items[0].fill_rgb, (types::Rgb{0, 0, 255}));
}

TEST(PageInterpreter, FauxBold) {
  struct Case {
    std::string before;
    std::string font = HELVETICA;
    bool bold;
  };
  const std::string dingbats = "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+ZapfDingbats >>";
  // Stroke-and-fill (2 Tr) with equal black fill and stroke and a 1 pt line at size 10 counts as
  // bold from paint state. A 0.05 line, stroke-only mode, differing colours, a graphics state with
  // /CA 0.5, a ZapfDingbats font, a later 8 Tr or colours clamped to white each leave it plain.
  const std::vector<Case> cases = {
      {"2 Tr 0 0 0 rg 0 0 0 RG 1 w", HELVETICA, true},
      {"2 Tr 0 0 0 rg 0 0 0 RG 0.05 w", HELVETICA, false},
      {"1 Tr 0 0 0 rg 0 0 0 RG 1 w", HELVETICA, false},
      {"2 Tr 0 0 0 rg 1 0 0 RG 1 w", HELVETICA, false},
      {"/GS1 gs 2 Tr 0 0 0 rg 0 0 0 RG 1 w", HELVETICA, false},
      {"2 Tr 0 0 0 rg 0 0 0 RG 1 w", dingbats, false},
      {"2 Tr 0 0 0 rg 0 0 0 RG 1 w 8 Tr", HELVETICA, false},
      {"2 Tr 1.2 g 1.2 G 1 w", HELVETICA, false},
  };
  for (const auto& c : cases) {
    Page page{"BT /F1 10 Tf " + c.before + " (Bold) Tj ET", {c.font}, "/ExtGState << /GS1 << /CA 0.5 >> >>"};
    const auto items = emitted(page);
    ASSERT_EQ(items.size(), 1u) << c.before;
    EXPECT_EQ(items[0].bold, c.bold) << c.before;
    EXPECT_EQ(items[0].bold_source, c.bold ? types::BOLD_SOURCE_PAINT_STATE : types::BOLD_SOURCE_NONE) << c.before;
  }
  // 2.5 Tr keeps the items' render mode.
  const auto items = emitted({"BT /F1 10 Tf 1 Tr 2.5 Tr (x) Tj ET"});
  ASSERT_EQ(items.size(), 1u);
  // A non-integer mode is ignored, so the earlier 1 Tr stays.
  EXPECT_EQ(items[0].render_mode, 1);
}

TEST(PageInterpreter, PageRotation) {
  // The matrix 0 -1 1 0 turns text to run downward; two such runs against one horizontal run make
  // the page turn counterclockwise.
  const std::string down = "BT /F1 12 Tf 0 -1 1 0 100 500 Tm (Down) Tj ET BT /F1 12 Tf 0 -1 1 0 130 500 Tm (More) Tj ET ";
  const std::string flat = "BT /F1 12 Tf 72 700 Td (Flat) Tj ET ";
  auto run = [](const std::string& content) {
    auto doc = build({content});
    const auto tables = tounicode::FontCMaps::from_doc_pages_inner(doc);
    fonts::FontStyleCache cache;
    FormExpansionBudget budget;
    auto prepared = prepare_page(doc, doc.pages().at(0), tables, cache);
    // The interpreter is driven by hand so the items can be copied before decide_rotation rewrites
    // them.
    PageInterpreter interpreter(doc, 1, tables, {}, cache, budget, *prepared);
    interpreter.interpret(*prepared->operations);
    auto before = interpreter.items;
    interpreter.decide_rotation();
    return std::tuple{before, interpreter.items, interpreter.rotation, interpreter.rotation_counts};
  };
  {
    const auto [before, after, rotation, counts] = run(down + flat);
    EXPECT_EQ(counts.down, 2u);
    EXPECT_EQ(counts.horizontal, 1u);
    EXPECT_EQ(rotation, geometry::PageRotation::CounterClockwise);
    ASSERT_EQ(after.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& b = before[i];
      // Turning counterclockwise maps each box (x, y, w, h) to (-(y + h), x, h, w) and adds 90
      // degrees to the item's rotation, modulo 360.
      EXPECT_FLOAT_EQ(after[i].x, -(b.y + b.height));
      EXPECT_FLOAT_EQ(after[i].y, b.x);
      EXPECT_FLOAT_EQ(after[i].width, b.height);
      EXPECT_FLOAT_EQ(after[i].height, b.width);
      EXPECT_FLOAT_EQ(after[i].rotation, std::fmod(b.rotation + 90.0f, 360.0f));
    }
  }
  {
    const auto [before, after, rotation, counts] = run(flat + flat + flat);
    EXPECT_EQ(rotation, geometry::PageRotation::Upright);
    EXPECT_FLOAT_EQ(after[0].x, before[0].x);
  }
  {
    const auto [before, after, rotation, counts] = run("BT /F1 12 Tf 0 1 -1 0 100 100 Tm (Up) Tj ET");
    EXPECT_EQ(counts.up, 1u);
    EXPECT_EQ(rotation, geometry::PageRotation::Upright);  // one run is too few
  }
}

TEST(PageInterpreter, RightToLeft) {
  // Codes 1..4: two Arabic presentation forms, two base Arabic letters; 5..7 Hebrew.
  const std::u32string chars = {0xFE8D, 0xFEB3, 0x0627, 0x0628, 0x05E9, 0x05DC, 0x05DD};
  Page page;
  // F1 is the Identity-H Type0 font with its descendant at object 100 and its map at stream 200,
  // so code i reads as chars[i - 1].
  page.fonts = {type0_font(100, 200)};
  page.objects = {CID_FONT};
  page.streams = {{"", to_unicode(chars)}};
  auto run = [&](const std::string& content) {
    page.content = content;
    auto doc = build(page);
    const auto tables = tounicode::FontCMaps::from_doc_pages_inner(doc);
    fonts::FontStyleCache cache;
    FormExpansionBudget budget;
    auto prepared = prepare_page(doc, doc.pages().at(0), tables, cache);
    PageInterpreter interpreter(doc, 1, tables, {}, cache, budget, *prepared);
    interpreter.interpret(*prepared->operations);
    const bool visual = interpreter.rtl_pass();
    return std::pair{texts(interpreter.items), visual};
  };
  {
    const auto [out, visual] =
        run("BT /F1 12 Tf -100 Tz 300 700 Td <00010002> Tj 1 0 0 1 300 600 Tm <00030004> Tj ET");
    EXPECT_FALSE(visual);
    EXPECT_EQ(out, (Texts{"\uFEB3\uFE8D", "\u0627\u0628"}));
  }
  {
    // Hebrew glyphs painted left to right in visual order, and an ActualText in logical order.
    const auto [out, visual] = run(
        "BT /F1 12 Tf 72 700 Td <0007> Tj <0006> Tj <0005> Tj <00070006> Tj ET "
        "/Span <</ActualText <FEFF05E905DC05DD>>> BDC BT /F1 12 Tf 72 600 Td <000500060007> Tj ET EMC");
    // Glyphs painted in visual order make rtl_pass report the page as visual; the last item is
    // expected in the reverse of the ActualText's order.
    EXPECT_TRUE(visual);
    EXPECT_EQ(out.back(), "\u05DD\u05DC\u05E9");
  }
  {
    // Full extraction leaves Latin text untouched by the right-to-left pass.
    const auto latin = extract_ok({"BT /F1 12 Tf 72 700 Td (Latin) Tj ET"});
    ASSERT_EQ(latin.items.size(), 1u);
    EXPECT_EQ(latin.items[0].text, "Latin");
  }
}

TEST(PageInterpreter, CommentsInContent) {
  struct Case {
    std::string content;
    std::string expected;
  };
  // A comment runs from % to the end of the line and becomes one space, with the newline kept; a %
  // inside a literal string (nested parentheses included), inside a hex string or in inline image
  // data up to EI is left alone.
  const std::vector<Case> cases = {
      {"(50% off) Tj", "(50% off) Tj"},
      {"% a comment line\nq", " \nq"},
      {"<41%42> Tj", "<41%42> Tj"},
      {"/P <</ActualText (100% > 50%)>> BDC", "/P <</ActualText (100% > 50%)>> BDC"},
      {"[(a (b) %c) 1] TJ % x", "[(a (b) %c) 1] TJ  "},
      {"BI /W 1 ID \x01%\x02 EI Q % y", "BI /W 1 ID \x01%\x02 EI Q  "},
      {"no comments here", "no comments here"},
  };
  for (const auto& c : cases) EXPECT_EQ(remove_comments(c.content), c.expected) << c.content;

  const auto actual = emitted({"/P <</ActualText (100% > 50%)>> BDC BT /F1 12 Tf (x) Tj ET EMC"});
  ASSERT_EQ(texts(actual), (Texts{"100% > 50%"}));

  // The image data "%(" must neither start a comment nor open a string, or the text after EI would
  // be lost or misplaced.
  const auto image = emitted({"BI /W 2 /H 1 /BPC 8 /CS /G ID %( EI BT /F1 12 Tf 72 700 Td (after) Tj ET"});
  ASSERT_EQ(image.size(), 1u);
  EXPECT_FLOAT_EQ(image[0].x, 72.0f);
}

TEST(PageInterpreter, FontStyles) {
  auto widths_font = [](int count, int last_width) {
    // count glyphs from code 65, each 600 wide except the last, which is last_width.
    std::string font = "<< /Type /Font /Subtype /TrueType /BaseFont /Plain /FirstChar 65 /LastChar " +
                       std::to_string(64 + count) + " /Widths [";
    for (int i = 0; i < count; ++i) font += " " + std::to_string(i + 1 == count ? last_width : 600);
    return font + "] >>";
  };
  struct Case {
    std::string font;
    std::uint8_t monospace;
    bool bold;
    std::uint8_t bold_source;
  };
  // Twelve equal widths mark a font monospaced, eleven are too few to judge, and one differing
  // width rules it out; a -Bold base name without widths is bold by its name, with pitch
  // undetermined.
  const std::vector<Case> cases = {
      {widths_font(12, 600), types::MONOSPACE_TRUE, false, types::BOLD_SOURCE_NONE},
      {widths_font(11, 600), types::MONOSPACE_UNDETERMINED, false, types::BOLD_SOURCE_NONE},
      {widths_font(12, 700), types::MONOSPACE_FALSE, false, types::BOLD_SOURCE_NONE},
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Frutiger-Bold /Encoding /WinAnsiEncoding >>",
       types::MONOSPACE_UNDETERMINED, true, types::BOLD_SOURCE_FONT_NAME},
  };
  for (const auto& c : cases) {
    const auto items = emitted({"BT /F1 10 Tf (A) Tj ET", {c.font}});
    ASSERT_EQ(items.size(), 1u) << c.font;
    EXPECT_EQ(items[0].monospace, c.monospace) << c.font;
    EXPECT_EQ(items[0].bold, c.bold) << c.font;
    EXPECT_EQ(items[0].bold_source, c.bold_source) << c.font;
  }
}

// A font with every glyph 500 units wide whose codes C8-CB are a combining acute and the
// spacing acute, cedilla and double acute TeX sets over letters.
const std::string ACCENTS = [] {
  std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Plain /FirstChar 32 /LastChar 255 /Widths [";
  // The Differences names fill codes 200 to 204 (C8 to CC); 204 is the dotless i used for í.
  for (int c = 32; c <= 255; ++c) font += " 500";
  return font + "] /Encoding << /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [200 /acutecomb /acute "
                "/cedilla /hungarumlaut /dotlessi] >> >>";
}();

// A form (object 200) drawn once, with Helvetica or the `font` as its /F1.
Page in_form(const std::string& content, const std::string& font = HELVETICA) {
  // The font dictionary is written inline in the form's resources; the page's own F1 is Helvetica,
  // so text in the form is read with the form's font.
  return Page("q /Fm1 Do Q", {HELVETICA}, "/XObject << /Fm1 200 0 R >>", {}, {},
              {{"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 " + font + " >> >>",
                content}});
}

TEST(PageInterpreter, SpacingInShownText) {
  struct Case {
    const char* name;
    Page page;
    Texts expected;
  };
  const std::string blank_array = "BT /F1 10 Tf 72 700 Td (word) Tj /F1 5.4 Tf [( )] TJ /F1 10 Tf (next) Tj ET";
  // At size 10 a 500-unit accent is 5 pt wide and an offset of 500 moves the pen back 5 pt, so in
  // [(M) <C9> 500 (etro)] the acute sits over e and composes to é; with no offset it stays a
  // spacing acute beside the letter; with only 2 units (0.02 pt) it touches a letter's edge and
  // also stays spacing.
  const std::vector<Case> cases = {
      // A blank shown alone in an array is the space between the words, as with Tj.
      {"blank array", {blank_array}, {"word ", "next"}},
      {"blank array in a form", in_form(blank_array), {"word ", "next"}},
      // A combining mark after a pen movement belongs to the letter before it.
      {"mark after a gap", {"BT /F2 10 Tf [(ha) -300 <C8> (bibi)] TJ ET", {HELVETICA, ACCENTS}}, {"ha\u0301bibi"}},
      // TeX's accents drawn over the next letter, or set back over the letter before.
      {"acute over the next letter", {"BT /F2 10 Tf [(M) <C9> 500 (etro)] TJ ET", {HELVETICA, ACCENTS}}, {"M\u00E9tro"}},
      {"double acute", {"BT /F2 10 Tf [(Erd) <CB> 500 (os)] TJ ET", {HELVETICA, ACCENTS}}, {"Erd\u0151s"}},
      {"cedilla set back", {"BT /F2 10 Tf [(fac) 500 <CA> (ade)] TJ ET", {HELVETICA, ACCENTS}}, {"fa\u00E7ade"}},
      {"no composed form", {"BT /F2 10 Tf [<C9> 500 (q)] TJ ET", {HELVETICA, ACCENTS}}, {"q\u0301"}},
      {"accent beside a letter", {"BT /F2 10 Tf [(a) <C9> (b)] TJ ET", {HELVETICA, ACCENTS}}, {"a\u00B4b"}},
      // TeX's kerning can leave the accent a little over the letter before: it still belongs to
      // the letter under it, and over a dotless i it takes the place of the dot.
      {"acute kerned onto the letter before", {"BT /F2 10 Tf [(P) 20 <C9> 480 (eter)] TJ ET", {HELVETICA, ACCENTS}},
       {"P\u00E9ter"}},
      {"acute over a dotless i", {"BT /F2 10 Tf [(Mikul) <C9> 500 <CC> (k)] TJ ET", {HELVETICA, ACCENTS}},
       {"Mikul\u00EDk"}},
      // A kerning of a hundredth of a point pulls the accent onto the letter's edge, not over it.
      {"accent touching the letter before", {"BT /F2 10 Tf [(a) 2 <C9> (b)] TJ ET", {HELVETICA, ACCENTS}}, {"a\u00B4b"}},
      {"accent touching the letter after", {"BT /F2 10 Tf [(a) <C9> 2 (b)] TJ ET", {HELVETICA, ACCENTS}}, {"a\u00B4b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(emitted(c.page)), c.expected) << c.name;
}

TEST(PageInterpreter, BitmapFontGlyphsNamedAfterTheirCodes) {
  // A dvips bitmap font: Type 3 glyphs named /a84, /a104 ... after their codes, without ToUnicode.
  const std::string type3 =
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [0.01 0 0 0.01 0 0] /CharProcs << >> "
      "/Encoding << /Type /Encoding /Differences [84 /a84 85 /.notdef 101 /a101 102 /.notdef 104 /a104] >> "
      "/FirstChar 84 /LastChar 104 /Widths [72 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 44 0 0 55] >>";
  // Without ToUnicode the Type 3 glyph names /a84, /a101 and /a104 are read as codes 84, 101 and
  // 104, giving T, h and e; the .notdef codes between them are never shown.
  EXPECT_EQ(texts(emitted({"BT /F1 10 Tf 72 700 Td (The) Tj ET", {type3}})), Texts{"The"});
}

TEST(PageInterpreter, IdentityFontWhoseCode32IsNoSpace) {
  // A TeX-made subset under Identity-H: codes are glyph numbers, code 32 is the wide "=" and
  // words are set apart by offsets of a natural space (0.318 em), never by a space glyph.
  const std::string descendant =
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Serif /CIDSystemInfo << /Registry (Adobe) /Ordering "
      "(Identity) /Supplement 0 >> /DW 600 /W [1 [500 500 500] 32 [838]] >>";
  // Codes 1 to 32 all get map entries: a, b and c, then x as filler up to code 32, whose character
  // each case sets.
  std::u32string chars(32, U'x');
  chars[0] = U'a';
  chars[1] = U'b';
  chars[2] = U'c';
  std::u32string equals = chars;
  equals[31] = U'=';
  struct Case {
    const char* name;
    std::u32string reading;
    Texts expected;
  };
  // The -318 offset at size 10 moves the pen 3.18 pt, 0.318 em; it is expected to make a word
  // break only when code 32 reads as a visible character.
  const Case cases[] = {
      {"code 32 reads as a character", equals, {"ab c"}},
      // Code 32 may be the space itself: its width still sets the gap, and the offset is kerning.
      {"code 32 reads as a space", [&] { auto r = chars; r[31] = U' '; return r; }(), {"abc"}},
      {"code 32 unread", chars.substr(0, 3), {"abc"}},
  };
  for (const auto& c : cases) {
    Page page("BT /F1 10 Tf 72 700 Td [<00010002> -318 <0003>] TJ ET", {type0_font(100, 200)}, "", {descendant});
    page.streams = {{"", to_unicode(c.reading)}};
    EXPECT_EQ(texts(emitted(page)), c.expected) << c.name;
  }
}

TEST(PageInterpreter, ArrayStartingWithAnOffsetStartsAtItsText) {
  // -1000 at size 10 moves the pen right 10 pt before any glyph, so the item starts at 110 and is
  // only as wide as "Hello": 2278 × 10 / 1000 = 22.78.
  const auto items = emitted({"BT /F1 10 Tf 100 700 Td [-1000 (Hello)] TJ ET"});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_NEAR(items[0].x, 110.0f, 1e-3f);
  EXPECT_NEAR(items[0].width, 22.78f, 1e-3f);
}

TEST(PageInterpreter, FormFontsFixedPitchFromWidths) {
  std::string fixed = "<< /Type /Font /Subtype /TrueType /BaseFont /Plain /FirstChar 65 /LastChar 76 /Widths [";
  for (int i = 0; i < 12; ++i) fixed += " 600";
  fixed += "] >>";
  // The twelve-equal-widths rule also applies to a font that only a form's resources name.
  const auto items = emitted(in_form("BT /F1 10 Tf (ABC) Tj ET", fixed));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].monospace, types::MONOSPACE_TRUE);
}

// A page's font maps are put together from each font's own maps; they are the maps of the
// page's whole font list, read at once.
TEST(PreparedPage, JoinedFontMapsAreTheWholeListsMaps) {
  Page page;
  // Four fonts: Helvetica, a Type1 with a Differences encoding, the Identity-H Type0 (descendant
  // 100, map 200) and a Type 3 with a flipped FontMatrix.
  page.fonts = {HELVETICA,
                "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold /FirstChar 65 /LastChar 66 /Widths [700 650] "
                "/Encoding << /Differences [65 /B /A] >> >>",
                type0_font(100, 200),
                "<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 -0.01 0 0] /FontBBox [0 0 100 100] "
                "/CharProcs << >> /Encoding << /Differences [1 /a] >> /FirstChar 1 /LastChar 1 /Widths [50] >>"};
  page.objects = {CID_FONT};
  page.streams = {{"", to_unicode(U"ab")}};
  page.content = "BT /F1 12 Tf 72 700 Td (A) Tj ET";
  auto doc = build(page);
  const auto tables = tounicode::FontCMaps::from_doc_pages_inner(doc);
  fonts::FontStyleCache cache;
  const auto prepared = prepare_page(doc, doc.pages().at(0), tables, cache);
  ASSERT_TRUE(prepared);
  ASSERT_TRUE(prepared->fonts);
  // A separate cache, so the whole-list maps are built without the entries prepare_page stored.
  fonts::FontStyleCache fresh;
  const auto whole =
      fonts::build_font_maps(doc, tounicode::page_fonts_by_name(doc, doc.pages().at(0)), tables, fresh);
  const auto& joined = *prepared->fonts;
  // One width table per font.
  EXPECT_EQ(joined.widths.size(), 4u);
  EXPECT_EQ(joined.font_objects, whole.font_objects);
  EXPECT_EQ(joined.encodings, whole.encodings);
  EXPECT_EQ(joined.reader_encodings, whole.reader_encodings);
  EXPECT_EQ(joined.widths, whole.widths);
  EXPECT_EQ(joined.kinds, whole.kinds);
  EXPECT_EQ(joined.base_fonts, whole.base_fonts);
  EXPECT_EQ(joined.type3_scales, whole.type3_scales);
  EXPECT_EQ(joined.type3_y_flips, whole.type3_y_flips);
  EXPECT_EQ(joined.styles, whole.styles);
  EXPECT_EQ(joined.outline_fonts, whole.outline_fonts);
  EXPECT_EQ(joined.page_cmaps.size(), whole.page_cmaps.size());
  EXPECT_EQ(joined.undecodable_numbered_glyphs, whole.undecodable_numbered_glyphs);
  // Each font is kept on its own for the pages to come.
  EXPECT_EQ(cache.single_font_maps.size(), 4u);
}

}  // namespace
}  // namespace leafmill::extractor::content_stream
