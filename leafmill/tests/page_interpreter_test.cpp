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

// A standard font with no /Widths, so widths come from built-in metrics. For example, "Hello" at
// 12 is (722+556+222+222+556)/1000 × 12 = 27.336.
const std::string HELVETICA = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// A one-page document: `fonts` are font dictionaries named F1, F2, ...; `extra` is added to
// the page's resource dictionary; `objects` are extra objects numbered from 100 on.
struct Page {
  std::string content;
  std::vector<std::string> fonts{HELVETICA};
  std::string extra;
  std::vector<std::string> objects;
  // Appended to the page dictionary itself, after /Contents.
  std::string page_extra;
  std::vector<std::pair<std::string, std::string>> streams;  // numbered from 200 on
};

// A ToUnicode map of two-byte codes: code i + 1 reads as chars[i].
std::string to_unicode(const std::u32string& chars) {
  std::string map =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def 1 begincodespacerange <0000> "
      "<FFFF> endcodespacerange " + std::to_string(chars.size()) + " beginbfchar ";
  for (std::size_t i = 0; i < chars.size(); ++i) {
    char line[40];
    // For example, U"Hi" writes "<0001> <0048> <0002> <0069> ". Each entry takes 14 characters,
    // well within the 40-byte buffer.
    std::snprintf(line, sizeof line, "<%04zX> <%04X> ", i + 1, static_cast<unsigned>(chars[i]));
    map += line;
  }
  return map + "endbfchar endcmap end end";
}

// A Type0 font (Identity-H) whose descendant is object `descendant` and ToUnicode stream
// object `cmap`; every code is 500 units wide.
std::string type0_font(int descendant, int cmap) {
  return "<< /Type /Font /Subtype /Type0 /BaseFont /Hand /Encoding /Identity-H /DescendantFonts [" +
         std::to_string(descendant) + " 0 R] /ToUnicode " + std::to_string(cmap) + " 0 R >>";
}
const std::string CID_FONT =
    "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Hand /CIDSystemInfo << /Registry (Adobe) /Ordering "
    "(Identity) /Supplement 0 >> /DW 500 >>";

pdf::Document build(const Page& spec) {
  testsupport::PdfWriter w;
  std::string font_dict = "<< ";
  for (std::size_t i = 0; i < spec.fonts.size(); ++i) {
    // w.add returns the number the writer gave the font; the i-th font is named F(i+1) in the
    // resources.
    font_dict += "/F" + std::to_string(i + 1) + " " + std::to_string(w.add(spec.fonts[i])) + " 0 R ";
  }
  font_dict += ">>";
  // The fixed numbers 100 and 200 let a test's content or font name these objects before the file
  // exists.
  for (std::size_t i = 0; i < spec.objects.size(); ++i) w.put(100 + static_cast<int>(i), spec.objects[i]);
  for (std::size_t i = 0; i < spec.streams.size(); ++i) {
    w.put_stream(200 + static_cast<int>(i), spec.streams[i].first, spec.streams[i].second);
  }
  // The content goes through the writer's Flate filter, so every page needs a decoded stream.
  const int contents = w.add_stream("", spec.content, testsupport::PdfWriter::Filter::Flate);
  testsupport::add_one_page(w, "/MediaBox [0 0 612 792] /Resources << /Font " + font_dict + " " + spec.extra +
                                   " >> /Contents " + std::to_string(contents) + " 0 R " + spec.page_extra);
  return testsupport::load_pdf(w.bytes());
}

// Each call builds fresh ToUnicode tables, a fresh font style cache and a fresh form budget, and
// reads the first page as page 1.
std::expected<PageExtraction, PdfError> extract(pdf::Document& doc, ExtractionOptions options = {}) {
  const auto tables = tounicode::FontCMaps::from_doc_pages_inner(doc);
  fonts::FontStyleCache cache;
  FormExpansionBudget budget;
  return extract_page_text_items_with_options(doc, doc.pages().at(0), 1, tables, options, cache, budget);
}

PageExtraction extract_ok(const Page& spec, ExtractionOptions options = {}) {
  auto doc = build(spec);
  auto result = extract(doc, options);
  // A failure is recorded, but an empty PageExtraction is returned so the calling test keeps
  // running.
  if (!result) ADD_FAILURE() << result.error().display();
  return result ? std::move(*result) : PageExtraction{};
}

// The items as the operators emitted them, before the page-wide passes.
std::vector<TextItem> emitted(const Page& spec, ExtractionOptions options = {}) {
  auto doc = build(spec);
  const auto tables = tounicode::FontCMaps::from_doc_pages_inner(doc);
  fonts::FontStyleCache cache;
  FormExpansionBudget budget;
  auto prepared = prepare_page(doc, doc.pages().at(0), tables, cache);
  // An empty vector stands both for a page that could not be prepared and for one with no
  // operations.
  if (!prepared || !prepared->operations) return {};
  PageInterpreter interpreter(doc, 1, tables, options, cache, budget, *prepared);
  interpreter.interpret(*prepared->operations);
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
    // substr keeps the failure message short for the 400-digit case.
    ASSERT_EQ(items.size(), c.count) << c.content.substr(0, 40);
    if (c.count == 0) continue;
    EXPECT_NEAR(items[0].y, c.y, 1e-3f) << c.content.substr(0, 40);
    EXPECT_NEAR(items[0].width, c.width, 1e-3f) << c.content.substr(0, 40);
  }
}

TEST(PageInterpreter, ContentBounds) {
  std::string many;
  // More than a million operators exceed the operation bound. The text after them is not
  // extracted, yet extract_ok records no error.
  for (int i = 0; i < 1'000'001; ++i) many += "n\n";
  EXPECT_TRUE(extract_ok({many + "BT /F1 12 Tf (Hello) Tj ET"}).items.empty());

  // The stray "]" before Tj fails the parse, and the error's display carries the parse error
  // prefix.
  auto doc = build({"BT /F1 12 Tf 1 ] Tj ET"});
  const auto error = extract(doc);
  ASSERT_FALSE(error.has_value());
  EXPECT_TRUE(error.error().display().starts_with("PDF parsing error: ")) << error.error().display();

  // 5,000 nested q, a cm, 5,000 Q: the text is placed as without the cm.
  std::string nested;
  for (int i = 0; i < 5000; ++i) nested += "q ";
  nested += "1 0 0 1 100 100 cm ";
  for (int i = 0; i < 5000; ++i) nested += "Q ";
  // Each Q undoes a q, so the cm inside the nesting no longer applies when the text is drawn.
  const auto items = emitted({nested + "BT /F1 12 Tf 72 700 Td (Hello) Tj ET"});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FLOAT_EQ(items[0].x, 72.0f);
  EXPECT_FLOAT_EQ(items[0].y, 700.0f);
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
  // The second stream decodes past the bound. The result is still a success, but it holds no
  // items, not even the text from the first stream.
  const auto result = extract(doc);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->items.empty());
}

TEST(PageInterpreter, WordGapsInArrays) {
  struct Case {
    std::string content;
    Texts expected;
  };
  const std::string unknown = "<< /Type /Font /Subtype /Type1 /BaseFont /Nowidths /Encoding /WinAnsiEncoding >>";
  // In this font the space (code 32) is 250 units wide and codes 33 to 122 are 500 units each.
  std::string spaced = "<< /Type /Font /Subtype /Type1 /BaseFont /Spaced /FirstChar 32 /LastChar 122 /Widths [250";
  for (int c = 33; c <= 122; ++c) spaced += " 500";
  spaced += "] >>";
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
  for (const auto& c : cases) {
    EXPECT_EQ(texts(emitted({c.content, {HELVETICA, unknown, spaced}})), c.expected) << c.content;
  }
}

TEST(PageInterpreter, ArrayWithoutWidthsAdvancesHalfTheSize) {
  const std::string unknown = "<< /Type /Font /Subtype /Type1 /BaseFont /Nowidths /Encoding /WinAnsiEncoding >>";
  // Without widths each glyph advances half the size: "AB" at 10 is 2 × 5 = 10, and the next
  // string starts at x 10.
  const auto items = emitted({"BT /F1 10 Tf [(AB)] TJ (C) Tj ET", {unknown}});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_FLOAT_EQ(items[0].width, 10.0f);
  EXPECT_FALSE(items[0].width_is_measured);
  EXPECT_FLOAT_EQ(items[1].x, 10.0f);
}

TEST(PageInterpreter, HiddenTextAndMarkedContent) {
  const std::string prefix = "BT /F1 12 Tf 72 700 Td ";
  {
    // The invisible Hello is dropped but still advances, so World starts at 72 + 27.336.
    const auto result = extract_ok({prefix + "3 Tr (Hello) Tj 0 Tr (World) Tj ET"});
    ASSERT_EQ(result.items.size(), 1u);
    EXPECT_EQ(result.items[0].text, "World");
    EXPECT_NEAR(result.items[0].x, 72.0f + 27.336f, 1e-3f);
    EXPECT_TRUE(result.hidden_text_skipped);
  }
  {
    ExtractionOptions options;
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
  const std::vector<Case> cases = {
      {"/Span <</ActualText (Hello)>> BDC " + prefix + "(H) Tj (el) Tj (lo) Tj ET EMC", {"Hello"}},
      {"/Span <</ActualText (Outer)>> BDC " + prefix + "(a) Tj /Span <</ActualText (Inner)>> BDC (b) Tj EMC ET EMC",
       {"Inner"}},
      {"/Span <</ActualText <FEFFFFFD>>> BDC " + prefix + "(Shown) Tj ET EMC", {"Shown"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(emitted({c.content})), c.expected) << c.content;

  const auto span = emitted({"/Span <</ActualText (Hello)>> BDC " + prefix + "(H) Tj (el) Tj (lo) Tj ET EMC"});
  ASSERT_EQ(span.size(), 1u);
  EXPECT_FLOAT_EQ(span[0].x, 72.0f);
  // The merged item starts at the first run's x and spans the three widths: H+e+l+l+o at 12 is
  // 27.336.
  EXPECT_NEAR(span[0].width, 27.336f, 1e-3f);

  // "a" sits in the Span with MCID 2. "b" sits in a Span with no MCID, so it takes MCID 1 from the
  // enclosing P.
  const auto nested = emitted({"/P <</MCID 1>> BDC /Span <</MCID 2>> BDC " + prefix + "(a) Tj ET EMC /Span <<>> BDC " +
                               prefix + "(b) Tj ET EMC EMC"});
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_EQ(nested[0].mcid, 2);
  EXPECT_EQ(nested[1].mcid, 1);
}

TEST(PageInterpreter, UndecodableStringStillAdvances) {
  // A simple font whose encoding names only A and B and whose ToUnicode entry cannot be read:
  // <80> decodes to nothing.
  std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Custom /Encoding << /Differences [65 /A /B] >> /ToUnicode 100 0 R /FirstChar 65 /LastChar 128 /Widths [";
  // Codes 65 to 127 are 600 units wide and code 128 is 900.
  for (int c = 65; c <= 128; ++c) font += c == 128 ? " 900" : " 600";
  font += "] >>";
  // Object 100 is a dictionary, not a stream, so the font's ToUnicode entry cannot be read.
  const auto items = emitted({"BT /F1 10 Tf (A) Tj <80> Tj (B) Tj ET", {font}, "", {"<< /Unreadable true >>"}});
  ASSERT_EQ(texts(items), (Texts{"A", "B"}));
  // <80> emits no item but still advances 0.9 × 10 = 9, after A's 0.6 × 10 = 6, so B starts at x
  // 15.
  EXPECT_NEAR(items[1].x, 6.0f + 9.0f, 1e-3f);
}

}  // namespace
}  // namespace leafmill::extractor::content_stream
