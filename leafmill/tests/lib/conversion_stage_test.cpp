// The conversion stage's rules over fake neighbours: extractions that fail, read as garbage or
// mark pages for OCR, and a markdown conversion that returns a given text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/classification.hpp"
#include "pdf_fixture.hpp"

namespace leafmill {
namespace {

using detector::PdfType;
using types::TextItem;

std::string repeat(std::string_view unit, std::size_t count) {
  // Concatenates `count` copies of `unit`; a count of zero gives an empty string.
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// Reads as garbage: 29 letters among 60 characters.
const std::string GARBAGE = repeat("a", 29) + repeat("!?", 15) + "!";
// A wrongly decoded CID soup that is not garbage by punctuation.
const std::string LATIN1_SOUP = repeat("\u00e9", 8) + "abcdef" + repeat("1", 6);
// Ordinary prose that passes the garbage checks.
const std::string PROSE = "The tide tables for the coming week were printed on the harbour office door. ";

TextItem item(std::uint32_t page, std::string text, float y = 700.0f) {
  // Geometry and font are fixed; only the page, the text and y differ between items.
  TextItem it;
  it.text = std::move(text);
  it.page = page;
  it.x = 72.0f;
  it.y = y;
  it.width = 400.0f;
  it.height = 12.0f;
  it.font_size = 12.0f;
  it.font = "Helvetica";
  return it;
}

// Items of prose on pages 1..n.
std::vector<TextItem> prose_pages(std::uint32_t n) {
  // One item per page, each holding the prose twice.
  std::vector<TextItem> items;
  for (std::uint32_t p = 1; p <= n; ++p) items.push_back(item(p, PROSE + PROSE));
  return items;
}

// Scripted neighbours for the conversion stage. Each field either feeds a fake service or records
// what the stage passed to it.
struct Fakes {
  std::vector<std::expected<extractor::ExtractionOutput, PdfError>> extractions;  // one per call, in order
  std::vector<bool> invisible_calls;
  std::string markdown = "# Tides\n\n" + PROSE + PROSE + PROSE + "\n";
  int markdown_calls = 0;
  std::vector<TextItem> markdown_items;
  // A non-default complexity, so a test can tell the fake's value apart from an empty one.
  markdown::LayoutComplexity complexity{{1}, {}, true};

  // The fakes capture `this`, so the Fakes object must outlive both the services and the
  // conversion call.
  ConversionServices services() {
    ConversionServices s = default_conversion_services();
    s.font_tables = [](pdf::Document&, unsigned) { return tounicode::FontCMaps{}; };
    s.extract = [this](pdf::Document&, const tounicode::FontCMaps&, const std::optional<extractor::PageSet>&,
                       bool invisible, unsigned,
                       const extractor::TableCellsByPage*) -> std::expected<extractor::ExtractionOutput, PdfError> {
      invisible_calls.push_back(invisible);
      // Call numbers start at 0. Calls past the end of the script fail with a parse error, so
      // leaving `extractions` empty makes every extraction fail.
      const std::size_t call = invisible_calls.size() - 1;
      if (call < extractions.size()) return extractions[call];
      return std::unexpected(PdfError::parse("no more extractions"));
    };
    s.structure = [](pdf::Document&) { return structure_tree::StructureResult{}; };
    s.layout_complexity = [this](auto, auto, auto, auto, const auto&, unsigned) { return complexity; };
    s.markdown = [this](std::vector<TextItem> items, const MarkdownOptions&, auto, auto,
                        const markdown::MarkdownInputs& inputs) {
      // The page-number flags must match the items one for one. Absent flags count as an empty
      // span, which only passes when there are no items.
      EXPECT_EQ(inputs.page_number_flags.value_or(std::span<const std::uint8_t>{}).size(), items.size());
      ++markdown_calls;
      markdown_items = std::move(items);
      return markdown;
    };
    return s;
  }
};

extractor::ExtractionOutput extraction(std::vector<TextItem> items) {
  extractor::ExtractionOutput out;
  out.items = std::move(items);
  return out;
}

// The loaded PDF is always a one-page blank, whatever page_count says. The page count, OCR list,
// type and confidence of 0.9 are set directly in the struct.
ClassifiedDocument classified(PdfType type, std::uint32_t page_count, std::vector<std::uint32_t> ocr = {},
                              ProcessMode mode = ProcessMode::Full) {
  testsupport::PdfWriter w;
  w.add_document({""});
  PdfOptions options;
  options.mode = mode;
  ClassifiedDocument run{testsupport::load_pdf(w.bytes()), page_count, std::move(options),
                         std::chrono::steady_clock::now(), {}, {}, std::move(ocr), {}, type, 0.9f, {}};
  // info[0] is the title slot, which FullRunKeepsMarkdownAndInfo reads back as the result's title.
  run.info[0] = "Tide Report";
  return run;
}

std::vector<std::uint32_t> pages_1_to(std::uint32_t n) {
  std::vector<std::uint32_t> all;
  for (std::uint32_t p = 1; p <= n; ++p) all.push_back(p);
  return all;
}

TEST(ConversionStage, FullRunKeepsMarkdownAndInfo) {
  // A text-based document needs one extraction, without invisible text, and its markdown is
  // returned unchanged.
  Fakes fakes;
  fakes.extractions.push_back(extraction(prose_pages(2)));
  auto result = convert_classified_document(classified(PdfType::TextBased, 2), fakes.services());
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->markdown, fakes.markdown);
  EXPECT_EQ(result->title, "Tide Report");
  EXPECT_EQ(result->page_count, 2u);
  EXPECT_TRUE(result->ocr_pages.empty());
  EXPECT_FALSE(result->text_quality_warning);
  EXPECT_EQ(result->layout_complexity, fakes.complexity);
  EXPECT_EQ(fakes.markdown_items.size(), 2u);
  EXPECT_EQ(fakes.invisible_calls, std::vector<bool>{false});
}

TEST(ConversionStage, NoMarkdownStillComputesTheRest) {
  // In NoMarkdown mode the markdown fake is never called. Layout, OCR pages taken from
  // undecodable_glyph_pages, and font gaps are still produced, and the stats {10, 0, 3} give one
  // gap and the quality warning.
  Fakes fakes;
  auto ex = extraction(prose_pages(3));
  ex.undecodable_glyph_pages = {2};
  ex.cid_decode_stats["F2"] = {10, 0, 3};
  fakes.extractions.push_back(std::move(ex));
  auto result = convert_classified_document(classified(PdfType::TextBased, 3, {}, ProcessMode::NoMarkdown),
                                            fakes.services());
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->markdown);
  EXPECT_EQ(fakes.markdown_calls, 0);
  EXPECT_EQ(result->layout_complexity, fakes.complexity);
  EXPECT_EQ(result->ocr_pages, std::vector<std::uint32_t>{2});
  ASSERT_EQ(result->font_cmap_gaps.size(), 1u);
  EXPECT_TRUE(result->text_quality_warning);
}

TEST(ConversionStage, ShortTextOverManyPagesSendsEveryPageToOcr) {
  // A single short item across ten pages sends every page to OCR without per-page reasons, and the
  // markdown is kept.
  Fakes fakes;
  fakes.extractions.push_back(extraction({item(1, "Tide table")}));
  fakes.markdown = "Tide table\n";
  auto result = convert_classified_document(classified(PdfType::TextBased, 10), fakes.services());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->ocr_pages, pages_1_to(10));
  EXPECT_TRUE(result->page_ocr_reasons.empty());
  EXPECT_EQ(result->markdown, "Tide table\n");
}

// Garbage markdown changes the verdicts; the text stays for the caller.
TEST(ConversionStage, GarbageMarkdown) {
  {
    // For a text-based document, garbage markdown sends every page to OCR and sets the warning,
    // but the type stays TextBased.
    Fakes fakes;
    fakes.extractions.push_back(extraction(prose_pages(4)));
    fakes.markdown = GARBAGE;
    auto result = convert_classified_document(classified(PdfType::TextBased, 4), fakes.services());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->markdown, GARBAGE);
    EXPECT_EQ(result->ocr_pages, pages_1_to(4));
    EXPECT_TRUE(result->text_quality_warning);
    EXPECT_EQ(result->pdf_type, PdfType::TextBased);
  }
  {
    // For a Mixed document, garbage markdown changes the type to Scanned at 0.95, while the OCR
    // list stays as classified.
    Fakes fakes;
    fakes.extractions.push_back(extraction(prose_pages(4)));
    fakes.markdown = GARBAGE;
    auto result = convert_classified_document(classified(PdfType::Mixed, 4, {3}), fakes.services());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->markdown, GARBAGE);
    EXPECT_EQ(result->pdf_type, PdfType::Scanned);
    EXPECT_EQ(result->confidence, 0.95f);
    EXPECT_EQ(result->ocr_pages, std::vector<std::uint32_t>{3});
  }
}

TEST(ConversionStage, MixedExtractsAgainWithInvisibleText) {
  {
    Fakes fakes;
    std::vector<TextItem> garbage;
    // Only the first 200 items are sampled, so the prose in the last item cannot save the first
    // extraction. A second extraction with invisible text follows, and its items reach the
    // markdown.
    for (int i = 0; i < 200; ++i) garbage.push_back(item(1, "!?"));
    garbage.push_back(item(1, repeat(PROSE, 40)));  // the 201st item is not sampled
    fakes.extractions.push_back(extraction(std::move(garbage)));
    fakes.extractions.push_back(extraction(prose_pages(2)));
    auto result = convert_classified_document(classified(PdfType::Mixed, 2), fakes.services());
    ASSERT_TRUE(result);
    EXPECT_EQ(fakes.invisible_calls, (std::vector<bool>{false, true}));
    EXPECT_EQ(fakes.markdown_items.size(), 2u);  // the second extraction's items
  }
  {
    // With no scripted extractions both calls fail, yet the stage still succeeds: no markdown, an
    // empty layout, no gaps, and the classified OCR pages.
    Fakes fakes;  // both extractions fail
    auto result = convert_classified_document(classified(PdfType::Mixed, 2, {2}), fakes.services());
    ASSERT_TRUE(result);
    EXPECT_EQ(fakes.invisible_calls, (std::vector<bool>{false, true}));
    EXPECT_FALSE(result->markdown);
    EXPECT_EQ(result->layout_complexity, markdown::LayoutComplexity{});
    EXPECT_TRUE(result->font_cmap_gaps.empty());
    EXPECT_FALSE(result->text_quality_warning);
    EXPECT_EQ(result->ocr_pages, std::vector<std::uint32_t>{2});
  }
}

TEST(ConversionStage, TextBasedExtractionErrorIsTheResult) {
  // For a text-based document the extraction error becomes the result, and no second extraction
  // with invisible text is tried.
  Fakes fakes;
  fakes.extractions.push_back(std::unexpected(PdfError::parse("bad content")));
  auto result = convert_classified_document(classified(PdfType::TextBased, 1), fakes.services());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), PdfError::parse("bad content"));
  EXPECT_EQ(fakes.invisible_calls.size(), 1u);
}

TEST(ConversionStage, ExtractionOcrOnEveryPageKeepsMarkdown) {
  // When every page has undecodable glyphs the markdown is still kept. Those pages are listed both
  // for OCR and as garbled text, and none as image pages without text.
  Fakes fakes;
  auto ex = extraction(prose_pages(2));
  ex.undecodable_glyph_pages = {1, 2};
  fakes.extractions.push_back(std::move(ex));
  auto result = convert_classified_document(classified(PdfType::TextBased, 2), fakes.services());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->markdown, fakes.markdown);
  EXPECT_EQ(result->ocr_pages, pages_1_to(2));
  EXPECT_EQ(result->garbled_text_pages, pages_1_to(2));
  EXPECT_TRUE(result->image_pages_without_text.empty());
}

// Documents classed as images are extracted too, tolerating a failed first extraction.
TEST(ConversionStage, ImageClassesKeepTheirText) {
  // Each image class tolerates a failed first extraction and takes its text from the second one,
  // which includes invisible text.
  for (const PdfType type : {PdfType::Scanned, PdfType::ImageBased}) {
    Fakes fakes;
    fakes.extractions.push_back(std::unexpected(PdfError::parse("bad content")));
    fakes.extractions.push_back(extraction(prose_pages(2)));
    auto result = convert_classified_document(classified(type, 2, pages_1_to(2)), fakes.services());
    ASSERT_TRUE(result);
    EXPECT_EQ(fakes.invisible_calls, (std::vector<bool>{false, true}));
    EXPECT_EQ(result->markdown, fakes.markdown);
    EXPECT_EQ(result->pdf_type, type);
    EXPECT_EQ(result->ocr_pages, pages_1_to(2));
  }
  // Two empty extractions and empty markdown text leave the result with no markdown at all.
  Fakes blank;
  blank.extractions.push_back(extraction({}));
  blank.extractions.push_back(extraction({}));
  blank.markdown = "";
  auto result = convert_classified_document(classified(PdfType::Scanned, 2, pages_1_to(2)), blank.services());
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->markdown);
}

TEST(ConversionStage, GarbledOcrPageLosesItsItems) {
  // Page 2 is already an OCR page and its text is soup, so its items are dropped before markdown.
  // It gets the single reason suspected_garbled_text, and the warning is set.
  Fakes fakes;
  fakes.extractions.push_back(extraction({item(1, PROSE + PROSE), item(2, LATIN1_SOUP)}));
  auto result = convert_classified_document(classified(PdfType::TextBased, 2, {2}), fakes.services());
  ASSERT_TRUE(result);
  ASSERT_EQ(fakes.markdown_items.size(), 1u);
  EXPECT_EQ(fakes.markdown_items[0].page, 1u);
  ASSERT_EQ(result->page_ocr_reasons.size(), 1u);
  EXPECT_EQ(result->page_ocr_reasons[0].page, 2u);
  EXPECT_EQ(result->page_ocr_reasons[0].reasons, std::vector<std::string>{"suspected_garbled_text"});
  EXPECT_TRUE(result->text_quality_warning);
}

TEST(ConversionStage, FontGapsByNameWithGapsOnly) {
  struct Row {
    std::map<std::string, tounicode::CidDecodeStats> stats;
    std::vector<std::string> fonts;
    bool warning;
  };
  // A font is reported only when the second or third number in its stats is nonzero, so Alpha is
  // left out and Beta and Zeta are listed in name order. Only the row with a nonzero third number
  // sets the warning.
  const std::vector<Row> rows{
      {{{"Zeta", {5, 2, 0}}, {"Alpha", {5, 0, 0}}, {"Beta", {9, 1, 0}}}, {"Beta", "Zeta"}, false},
      {{{"Gamma", {4, 0, 1}}}, {"Gamma"}, true},
  };
  for (const auto& row : rows) {
    Fakes fakes;
    auto ex = extraction(prose_pages(1));
    ex.cid_decode_stats = row.stats;
    fakes.extractions.push_back(std::move(ex));
    auto result = convert_classified_document(classified(PdfType::TextBased, 1), fakes.services());
    ASSERT_TRUE(result);
    std::vector<std::string> fonts;
    for (const auto& gap : result->font_cmap_gaps) fonts.push_back(gap.font);
    EXPECT_EQ(fonts, row.fonts);
    EXPECT_EQ(result->text_quality_warning, row.warning);
  }
}

}  // namespace
}  // namespace leafmill
