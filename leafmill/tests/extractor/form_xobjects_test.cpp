// Form XObjects, images and paths on real pages (the test-support writer's PDFs).
#include "extractor/form_xobjects.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extractor/content_stream.hpp"
#include "extractor/document.hpp"
#include "pdf_fixture.hpp"
#include "tounicode/entry.hpp"

namespace {

namespace cs = leafmill::extractor::content_stream;
using leafmill::types::TextItem;
using testsupport::PdfWriter;

// Indirect reference with generation 0, e.g. ref(5) gives "5 0 R".
std::string ref(int n) { return std::to_string(n) + " 0 R"; }

// A one-page document whose page (and forms) use font F1; forms are added by name.
struct Page {
  // Every form, image and font lives in this writer, so each must be added before bytes()
  // assembles the document.
  PdfWriter w;
  // Object number of the font dictionary, named F1 in every resources dictionary this struct
  // writes.
  int font;
  std::string xobjects;  // "/Fm1 5 0 R ..."
  // Names placed in the Pages node's resources instead of the page's; a test expects forms
  // reachable only through them to paint nothing.
  std::string inherited_xobjects;

  // The base font sets the glyph widths, e.g. Times-Roman for the TJ gap cases.
  explicit Page(const char* base_font = "Helvetica") {
    font = w.add(std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + base_font +
                 " /Encoding /WinAnsiEncoding >>");
  }
  // With an empty `xobjs` the XObject dictionary is present but empty.
  std::string resources(const std::string& xobjs) const {
    return "/Resources << /Font << /F1 " + ref(font) + " >> /XObject << " + xobjs + " >> >>";
  }
  // A form stream; `xobjs` names the forms and images it may paint itself.
  int form(const std::string& content, const std::string& extra = "", const std::string& xobjs = "",
           PdfWriter::Filter filter = PdfWriter::Filter::Stored) {
    // `extra` goes after the resources so a caller can add keys such as /Matrix; every form gets a
    // 1000×1000 BBox.
    return w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 1000 1000] " + resources(xobjs) + " " + extra,
                        content, filter);
  }
  // A 1×1 gray 8-bit image whose single sample is a zero byte.
  int image() {
    return w.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
                        std::string(1, '\0'));
  }
  // Page and tree refer to each other, so the tree is reserved first and filled in with put once
  // the page's number is known. The catalog is reserved the same way.
  std::string bytes(const std::string& content) {
    const int catalog = w.reserve();
    const int tree = w.reserve();
    const int stream = w.add_stream("", content);
    const int page = w.add("<< /Type /Page /Parent " + ref(tree) + " /MediaBox [0 0 612 792] /Contents " + ref(stream) +
                           " " + resources(xobjects) + " >>");
    w.put(tree, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 /Resources << /XObject << " + inherited_xobjects +
                    " >> >> >>");
    w.put(catalog, "<< /Type /Catalog /Pages " + ref(tree) + " >>");
    // The catalog becomes the document root used when the bytes are written.
    w.root = catalog;
    // Each call adds a fresh catalog, tree, content stream and page and moves the root to them;
    // objects from earlier calls stay in the file unreferenced.
    return w.bytes();
  }
};

// Keeps the whole page extraction beside its items so tests can also check rects and lines.
struct Result {
  std::vector<TextItem> items;
  cs::PageExtraction page;
};

// Extracts page 1 only, with default options, a fresh font style cache and, unless given, a
// default form budget.
Result run(const std::string& bytes, cs::FormExpansionBudget budget = {}) {
  auto doc = testsupport::load_pdf(bytes);
  const auto tables = leafmill::tounicode::FontCMaps::from_doc_pages_inner(doc);
  leafmill::extractor::fonts::FontStyleCache cache;
  auto page = cs::extract_page_text_items_with_options(doc, doc.pages()[0], 1, tables, cs::ExtractionOptions{}, cache,
                                                       budget);
  // A failed extraction is reported without stopping the test, and the caller gets an empty
  // Result.
  EXPECT_TRUE(page) << (page ? "" : page.error().display());
  Result r;
  if (page) {
    r.page = std::move(*page);
    // Items are copied, so both `items` and `page.items` stay usable.
    r.items = r.page.items;
  }
  return r;
}

std::vector<std::string> texts(const std::vector<TextItem>& items) {
  std::vector<std::string> v;
  for (const auto& i : items) v.push_back(i.text);
  return v;
}

// Items come out top first after the page's merges.
std::vector<std::string> sorted_texts(const std::vector<TextItem>& items) {
  // Sorting alphabetically lets a test check which texts appear regardless of their order.
  auto v = texts(items);
  std::sort(v.begin(), v.end());
  return v;
}

// The page content is only "/Fm1 Do", so every item must come from the form.
std::vector<std::string> form_texts(const std::string& form_content, const char* base_font = "Helvetica") {
  Page p(base_font);
  p.xobjects = "/Fm1 " + ref(p.form(form_content));
  return texts(run(p.bytes("/Fm1 Do")).items);
}

TEST(FormXObjects, MatrixPlacesText) {
  Page p;
  // Scale 2 and offset 10: Td (5, 5) maps to 2×5 + 10 = 20 in x and y, and the 10-pt size becomes
  // 20.
  p.xobjects = "/Fm1 " + ref(p.form("BT /F1 10 Tf 5 5 Td (A) Tj ET", "/Matrix [2 0 0 2 10 10]"));
  const auto items = run(p.bytes("/Fm1 Do")).items;
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FLOAT_EQ(items[0].x, 20.0f);
  EXPECT_FLOAT_EQ(items[0].y, 20.0f);
  EXPECT_FLOAT_EQ(items[0].height, 20.0f);
  EXPECT_FLOAT_EQ(items[0].font_size, 20.0f);
}

TEST(FormXObjects, TextStateInForms) {
  struct Case {
    const char* content;
    std::vector<std::string> texts;
  };
  // Each case is extracted from its own freshly built document.
  const Case cases[] = {
      {"BT /F1 10 Tf 1 g 100 100 Td (A) Tj 0 g (B) Tj ET", {"B"}},  // white text is hidden
      {"BT /F1 10 Tf 2 Tr 1 g 100 100 Td (A) Tj ET", {"A"}},        // stroked: shown
      {"/F1 10 Tf 100 100 Td (A) Tj", {}},                          // Tj outside BT
      {"/F1 10 Tf 100 100 Td (A) '", {"A"}},                        // ' shows anywhere
  };
  for (const auto& c : cases) EXPECT_EQ(form_texts(c.content), c.texts) << c.content;

  Page p;
  // White AAAA, then black B, two T* moves, and a non-numeric size operand /X for D.
  p.xobjects = "/Fm1 " + ref(p.form("BT /F1 10 Tf 100 100 Td 1 g (AAAA) Tj 0 g (B) Tj T* (C) Tj T* /F1 /X Tf (D) Tj ET"));
  const auto items = run(p.bytes("/Fm1 Do")).items;
  ASSERT_EQ(texts(items), (std::vector<std::string>{"B", "C", "D"}));
  // Helvetica's A is 667 units wide, 6.67 pt at 10 pt, so four hidden A's push B to about 126.68.
  EXPECT_NEAR(items[0].x, 100.0f + 4 * 6.67f, 0.01f);  // the hidden run still moved the pen
  EXPECT_FLOAT_EQ(items[1].y, 88.0f);                  // T* with leading 0 moves 1.2 x 10
  EXPECT_FLOAT_EQ(items[2].font_size, 12.0f);          // a non-numeric size is 12

  const auto plain = form_texts("BT /F1 10 Tf 100 100 Td (Wide) Tj ET");
  Page q;
  // A Tz operand of 1 followed by 400 zeros overflows a float; the width is expected to match the
  // same text drawn without Tz.
  q.xobjects = "/Fm1 " + ref(q.form("BT /F1 10 Tf 100 100 Td 1" + std::string(400, '0') + " Tz (Wide) Tj ET"));
  Page r;
  r.xobjects = "/Fm1 " + ref(r.form("BT /F1 10 Tf 100 100 Td (Wide) Tj ET"));
  EXPECT_FLOAT_EQ(run(q.bytes("/Fm1 Do")).items.at(0).width, run(r.bytes("/Fm1 Do")).items.at(0).width);
}

TEST(FormXObjects, TjArrayGaps) {
  // Times-Roman's space is 250 units wide: a tracking unit of 100.
  EXPECT_EQ(form_texts("BT /F1 10 Tf 100 100 Td [(A) -5000 (B)] TJ ET", "Times-Roman"),
            (std::vector<std::string>{"A", "B"}));
  // At 10 pt an adjustment of −5000 moves 50 pt and splits the items, −150 moves 1.5 pt and
  // inserts a space, and −50 moves 0.5 pt and joins them.
  EXPECT_EQ(form_texts("BT /F1 10 Tf 100 100 Td [(A) -150 (B)] TJ ET", "Times-Roman"),
            std::vector<std::string>{"A B"});
  EXPECT_EQ(form_texts("BT /F1 10 Tf 100 100 Td [(A) -50 (B)] TJ ET", "Times-Roman"), std::vector<std::string>{"AB"});
}

TEST(FormXObjects, BrokenOrInheritedFormsPaintNothing) {
  // A stray ] as an operand and an unterminated string: the page's own text must still come out.
  for (const char* content : {"BT /F1 10 Tf 1 ] Tj ET", "BT /F1 10 Tf (unclosed"}) {
    Page p;
    p.xobjects = "/Fm1 " + ref(p.form(content));
    EXPECT_EQ(texts(run(p.bytes("BT /F1 10 Tf 100 700 Td (Page) Tj ET /Fm1 Do")).items),
              std::vector<std::string>{"Page"})
        << content;
  }
  Page p;
  // The form is named only in the inherited resources of the Pages node.
  p.inherited_xobjects = "/Fm1 " + ref(p.form("BT /F1 10 Tf 100 100 Td (A) Tj ET"));
  EXPECT_TRUE(run(p.bytes("/Fm1 Do")).items.empty());
}

TEST(FormXObjects, NestingStopsAtDepthFive) {
  Page p;
  // Forms 0..6, each showing its number and painting the next.
  std::vector<int> ids(7);
  // Starting at −1 leaves form 6, built first, without a Do. Building from 6 down lets each form
  // name the next one, which already exists.
  int next = -1;
  for (int i = 6; i >= 0; --i) {
    const std::string content = "BT /F1 10 Tf 100 " + std::to_string(100 + 20 * i) + " Td (D" + std::to_string(i) +
                                ") Tj ET" + (next > 0 ? " /Next Do" : "");
    ids[i] = p.form(content, "", next > 0 ? "/Next " + ref(next) : "");
    next = ids[i];
  }
  p.xobjects = "/Fm0 " + ref(ids[0]);
  // D6, the seventh level, is expected to be missing.
  EXPECT_EQ(sorted_texts(run(p.bytes("/Fm0 Do")).items),
            (std::vector<std::string>{"D0", "D1", "D2", "D3", "D4", "D5"}));

  // A form painting itself, moving up each time: six copies.
  Page q;
  // Reserved first so the stream's resources can name the form itself before it is written.
  const int self = q.w.reserve();
  // Each pass shifts 20 pt up before painting itself again, so its copies are distinguishable by
  // position.
  q.w.put_stream(self, "/Type /XObject /Subtype /Form " + q.resources("/Me " + ref(self)),
                 "BT /F1 10 Tf 100 100 Td (S) Tj ET 1 0 0 1 0 20 cm /Me Do");
  q.xobjects = "/Me " + ref(self);
  EXPECT_EQ(run(q.bytes("/Me Do")).items.size(), 6u);
}

TEST(FormXObjects, PageBudgetCountsForms) {
  Page p;
  p.xobjects = "/Fm " + ref(p.form("BT /F1 10 Tf 100 100 Td (A) Tj ET"));
  std::string content;
  // 10,001 paints of one form, each 0.05 pt higher; only 10,000 items are expected.
  for (int i = 0; i < 10'001; ++i) content += "1 0 0 1 0 0.05 cm /Fm Do\n";
  EXPECT_EQ(run(p.bytes(content)).items.size(), 10'000u);

  // Five distinct forms of 300 KiB under a 1 MiB page budget: the first three are read.
  Page q;
  // Each form decodes to over 300 KiB while Flate keeps the file small. Three fit in 1,048,576
  // bytes; a fourth would exceed it.
  const std::string padding(300 * 1024, ' ');
  std::string names;
  for (int i = 0; i < 5; ++i) {
    const int id = q.form("BT /F1 10 Tf 100 " + std::to_string(100 + 20 * i) + " Td (F" + std::to_string(i) + ") Tj ET" +
                              padding,
                          "", "", PdfWriter::Filter::Flate);
    names += "/F" + std::to_string(i) + " " + ref(id) + " ";
  }
  q.xobjects = names;
  cs::FormExpansionBudget small;
  small.max_form_bytes = 1 << 20;
  EXPECT_EQ(sorted_texts(run(q.bytes("/F0 Do /F1 Do /F2 Do /F3 Do /F4 Do"), small).items),
            (std::vector<std::string>{"F0", "F1", "F2"}));
  // One such form painted 100 times is read once.
  Page r;
  r.xobjects = "/F0 " + ref(r.form("BT /F1 10 Tf 100 100 Td (A) Tj ET" + padding, "", "", PdfWriter::Filter::Flate));
  std::string hundred;
  // A hundred paints of one 300 KiB form all appear, so repeated paints do not use up the byte
  // budget again.
  for (int i = 0; i < 100; ++i) hundred += "1 0 0 1 0 5 cm /F0 Do\n";
  EXPECT_EQ(run(r.bytes(hundred), small).items.size(), 100u);
}

TEST(FormXObjects, DocumentContentAllowance) {
  PdfWriter w;
  const int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  // Each page's content is over 600 KiB: page 1 fits a 1 MiB document allowance, but adding page 2
  // would exceed it.
  const std::string padding(600 * 1024, ' ');
  std::vector<std::string> pages;
  for (int i = 1; i <= 3; ++i) pages.push_back("BT /F1 10 Tf 100 700 Td (P" + std::to_string(i) + ") Tj ET" + padding);
  w.add_document(pages, "", "/Resources << /Font << /F1 " + ref(font) + " >> >>");
  auto doc = testsupport::load_pdf(w.bytes());
  const auto tables = leafmill::tounicode::FontCMaps::from_doc_pages_inner(doc);
  // The last argument is the 1 MiB (1 << 20) allowance shared across the document's content.
  const auto services = leafmill::extractor::library_page_services(doc, tables, cs::ExtractionOptions{}, 1 << 20);
  const auto out = leafmill::extractor::extract_document(doc, nullptr, nullptr, services);
  ASSERT_TRUE(out);
  EXPECT_EQ(texts(out->items), std::vector<std::string>{"P1"});
  // Without that allowance all three pages are extracted.
  const auto all = leafmill::extractor::extract_positioned_text_impl(doc, tables, std::nullopt, cs::ExtractionOptions{},
                                                                     std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(texts(all->items), (std::vector<std::string>{"P1", "P2", "P3"}));
}

TEST(FormXObjects, DecompressionBombPaintsNothing) {
  Page p;
  // 1024 spaces repeated 65,537 times decode to 67,109,888 bytes; the form is expected to paint
  // nothing while the page text remains.
  const std::string bomb = testsupport::flate_compress_repeated(std::string(1024, ' '), 64 * 1024 + 1);
  const int id = p.w.add_stream("/Type /XObject /Subtype /Form /Filter /FlateDecode " + p.resources(""), bomb);
  p.xobjects = "/Fm1 " + ref(id);
  EXPECT_EQ(texts(run(p.bytes("BT /F1 10 Tf 100 700 Td (Page) Tj ET /Fm1 Do")).items),
            std::vector<std::string>{"Page"});
}

TEST(PageGraphics, ImagesAndInlineImages) {
  Page p;
  const int image = p.image();
  // The form fills a rectangle, strokes a line and paints the image it names in its own resources.
  p.xobjects = "/Im1 " + ref(image) + " /Fm1 " + ref(p.form("10 10 100 50 re f 0 0 m 100 0 l S /Im1 Do", "", "/Im1 " + ref(image)));
  // cm maps the image's unit square to 100×100 at (50, 60), and marked content gives it MCID 3.
  auto r = run(p.bytes("/P << /MCID 3 >> BDC q 100 0 0 100 50 60 cm /Im1 Do Q EMC"));
  ASSERT_EQ(r.items.size(), 1u);
  const auto& item = r.items[0];
  EXPECT_EQ(item.text, "[Image: Im1]");
  EXPECT_TRUE(item.kind.is_image());
  EXPECT_EQ((std::vector<float>{item.x, item.y, item.width, item.height}), (std::vector<float>{50, 60, 100, 100}));
  EXPECT_EQ(item.mcid, 3);
  // Image items carry no monospace verdict and no render mode.
  EXPECT_EQ(item.monospace, leafmill::types::MONOSPACE_UNDETERMINED);
  EXPECT_FALSE(item.render_mode);

  // Paths inside a form add nothing; its image does, without an MCID.
  r = run(p.bytes("/P << /MCID 4 >> BDC /Fm1 Do EMC"));
  ASSERT_EQ(texts(r.items), std::vector<std::string>{"[Image: Im1]"});
  EXPECT_FALSE(r.items[0].mcid);
  EXPECT_TRUE(r.page.rects.empty() && r.page.lines.empty());

  // Inline image data (one sample byte) is expected to produce neither an item nor a rect.
  r = run(p.bytes("q 10 0 0 10 0 0 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x01 EI Q"));
  EXPECT_TRUE(r.items.empty() && r.page.rects.empty());
}

TEST(PageGraphics, RulesMarkTextThroughThePage) {
  Page p;
  // Helvetica "word" at 10 pt is 24.45 wide.
  auto r = run(p.bytes("BT /F1 10 Tf 100 700 Td (word) Tj ET 0.5 w 100 699 m 124.4 699 l S 10 10 50 50 re f"));
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_TRUE(r.items[0].underline);
  EXPECT_FALSE(r.items[0].strikethrough);
  EXPECT_EQ(r.page.rects.size(), 1u);
  EXPECT_EQ(r.page.lines.size(), 1u);
  // The same rule at y 703, inside the 10-pt text's height, marks strikethrough instead.
  r = run(p.bytes("BT /F1 10 Tf 100 700 Td (word) Tj ET 0.5 w 100 703 m 124.4 703 l S"));
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_TRUE(r.items[0].strikethrough);
}

}  // namespace
