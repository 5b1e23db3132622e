// The test writer's drawn pages read back through the extraction driver: text with the
// characters a string literal must escape, grey fills, stroked rules and outlines, page order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extractor/document.hpp"
#include "pdf_fixture.hpp"
#include "tounicode/entry.hpp"

namespace {

namespace ex = leafmill::extractor;

TEST(PdfWriterPages, DrawnPagesReadBack) {
  std::vector<testsupport::PdfPage> pages(2);
  // Page one carries text, a 0.5 grey fill and a horizontal rule at y 100; page two carries text
  // at fractional coordinates and a stroked outline, so each result below can be matched to its
  // own page.
  pages[0].text(72, 700, 12, "a (b) c\\d").fill_rect(100, 200, 50, 20, 0.5).stroke_line(72, 100, 300, 100);
  pages[1].text(72.5, 650.25, 9, "Second").stroke_rect(10, 20, 30, 40);
  testsupport::PdfWriter w;
  // add_drawn_document returns one entry per page it was given: two pages in, two entries out.
  EXPECT_EQ(w.add_drawn_document(pages).size(), 2u);
  auto doc = testsupport::load_pdf(w.bytes());
  const auto tables = leafmill::tounicode::FontCMaps::from_doc_pages_inner(doc);
  const auto out = ex::extract_positioned_text_impl(doc, tables, std::nullopt, {}, std::nullopt);
  ASSERT_TRUE(out) << out.error().display();

  ASSERT_EQ(out->items.size(), 2u);
  const auto& first = out->items[0];
  EXPECT_EQ(first.text, "a (b) c\\d");
  EXPECT_EQ(first.font, "Helvetica");
  // Exact float equality holds because 72, 700, 72.5 and 650.25 are all exactly representable as
  // floats.
  EXPECT_EQ(first.x, 72.0f);
  EXPECT_EQ(first.y, 700.0f);
  EXPECT_EQ(first.font_size, 12.0f);
  // Page numbers in the output start at 1.
  EXPECT_EQ(first.page, 1u);
  const auto& second = out->items[1];
  EXPECT_EQ(second.text, "Second");
  EXPECT_EQ(second.x, 72.5f);
  EXPECT_EQ(second.y, 650.25f);
  EXPECT_EQ(second.page, 2u);

  bool filled = false, outline = false;
  // Other shapes may also be reported; the loops only require that some rect with these exact page
  // and coordinates exists.
  for (const auto& r : out->rects) {
    filled = filled || (r.page == 1 && r.x == 100 && r.y == 200 && r.width == 50 && r.height == 20);
    outline = outline || (r.page == 2 && r.x == 10 && r.y == 20 && r.width == 30 && r.height == 40);
  }
  EXPECT_TRUE(filled);
  EXPECT_TRUE(outline);
  bool rule = false;
  for (const auto& l : out->lines) {
    // The rule runs from (72, 100) to (300, 100), on page one.
    rule = rule || (l.page == 1 && l.x1 == 72 && l.y1 == 100 && l.x2 == 300 && l.y2 == 100);
  }
  EXPECT_TRUE(rule);
}

}  // namespace
