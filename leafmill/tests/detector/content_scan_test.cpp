// The page content scan on writer-made pages: text shows, clips, paths, images, forms, patterns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detector/content_scan.hpp"
#include "pdf_fixture.hpp"
#include "support/pdf_writer.hpp"

namespace {

namespace scan = leafmill::detector::content_scan;
using leafmill::detector::ByteSet;
using leafmill::detector::content_geometry::Box;
using leafmill::detector::content_geometry::Matrix;
using testsupport::PdfWriter;

// Builds an indirect reference to generation 0. For example, ref(3) gives "3 0 R".
std::string ref(int num) { return std::to_string(num) + " 0 R"; }

// A one-pixel 8-bit gray image dictionary. Tests register it as /Im1 and size it on the page with
// cm.
constexpr const char* IMAGE_DICT = "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray";

// One page with `content`; `page_extra` goes into the page dictionary; objects may be added to `w` first.
struct Page {
  PdfWriter w;
  std::string page_extra;
  std::string content;

  // Adds the page to `w`, loads the bytes and scans page 0 into local sets. It copies them out
  // only when the caller passed non-null pointers. The loaded document is moved into doc_, so the
  // Page owns it after run returns.
  scan::PageScan run(ByteSet* chars_out = nullptr, scan::FontNames* names_out = nullptr) {
    std::vector<std::string> contents{content};
    auto pages = w.add_document(contents, "", page_extra);
    auto doc = testsupport::load_pdf(w.bytes());
    doc_ = std::make_unique<leafmill::pdf::Document>(std::move(doc));
    ByteSet chars;
    scan::FontNames names;
    auto result = scan::scan_page(*doc_, doc_->pages().at(0), chars, names);
    if (chars_out) *chars_out = chars;
    if (names_out) *names_out = names;
    return result;
  }

 private:
  std::unique_ptr<leafmill::pdf::Document> doc_;
};

// Scans a page that has only `content` and no extra page entries, optionally returning the font
// names it selected.
scan::PageScan scan_text(const std::string& content, scan::FontNames* names = nullptr) {
  Page p;
  p.content = content;
  return p.run(nullptr, names);
}

TEST(ContentScan, TextShowsAndInvisibleText) {
  struct Case {
    std::string name;
    std::string content;
    // Expected text_shows, invisible_shows and pending_clip_shows. A clip-mode show stays pending
    // until a later paint at the same or an outer level overlaps its box; if its q level is popped
    // first, it counts as invisible.
    std::uint32_t shows, invisible, pending;
  };
  const std::vector<Case> cases = {
      {"render mode 3", "BT /F1 12 Tf 3 Tr 72 700 Td (Hello) Tj ET", 1, 1, 0},
      {"clip text revealed by a fill", "BT /F1 12 Tf 7 Tr 100 100 Td (Hidden) Tj ET 90 90 200 50 re f", 1, 0, 0},
      {"clip text beside a fill", "BT /F1 12 Tf 7 Tr 100 100 Td (Hidden) Tj ET 300 300 50 50 re f", 1, 1, 1},
      {"clip text dropped at Q", "q BT /F1 12 Tf 7 Tr 100 100 Td (Hidden) Tj ET Q 90 90 200 50 re f", 1, 1, 0},
      {"clip text revealed from a lower level", "BT /F1 12 Tf 7 Tr 100 100 Td (Hidden) Tj ET q 90 90 200 50 re f Q", 1, 0, 0},
      {"clip text revealed by visible text", "BT /F1 12 Tf 7 Tr 100 100 Td (Hidden) Tj ET BT 0 Tr 100 100 Td (x) Tj ET", 2, 0, 0},
      {"clip text revealed by a shading", "BT /F1 12 Tf 7 Tr 100 100 Td (Hidden) Tj ET /Sh1 sh", 1, 0, 0},
      {"no position: unbounded, any paint reveals", "BT /F1 12 Tf 7 Tr (Hidden) Tj ET 500 500 1 1 re f", 1, 0, 0},
      {"clip text under an empty clip", "0 0 m W n BT /F1 12 Tf 7 Tr 100 100 Td (Hidden) Tj ET 0 0 612 792 re f", 1, 1, 1},
      {"render mode 8 is ignored", "BT /F1 12 Tf 3 Tr 8 Tr 72 700 Td (Hello) Tj ET", 1, 1, 0},
      {"render mode 2.5 is ignored", "BT /F1 12 Tf 3 Tr 2.5 Tr 72 700 Td (Hello) Tj ET", 1, 1, 0},
      {"empty strings show nothing", "BT /F1 12 Tf () Tj <> Tj [] TJ ET", 0, 0, 0},
      {"text in a comment", "% BT (x) Tj ET\n", 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Tags any failing expectation with the case name.
    SCOPED_TRACE(c.name);
    const auto r = scan_text(c.content);
    EXPECT_EQ(r.state.text_shows, c.shows);
    EXPECT_EQ(r.state.invisible_shows, c.invisible);
    EXPECT_EQ(r.state.pending_clip_shows, c.pending);
  }
}

TEST(ContentScan, CountsFontsAndCharacters) {
  ByteSet chars;
  scan::FontNames names;
  Page p;
  // Tj and TJ count as one shown string each, whatever the number of string pieces. The hex string
  // <21> adds '!' to the byte set.
  p.content = "BT /F1 12 Tf /F#232 Tf 3 Tr 72 700 Td (Hel) Tj [(lo) 5 <21>] TJ ET 0 0 m 1 1 l 2 2 3 3 v 4 4 5 5 y h S "
              "0 0 1 1 re B 0 0 1 1 re B* b b* n";
  const auto r = p.run(&chars, &names);
  EXPECT_EQ(r.counts.shown_strings, 2u);
  EXPECT_EQ(r.counts.font_selections, 2u);
  EXPECT_EQ(names, (scan::FontNames{"F1", "F#2"}));
  // m l h S re B re: v, y, B*, b, b*, n are not counted.
  EXPECT_EQ(r.counts.path_operators, 7u);
  EXPECT_EQ(r.state.font_size, 12.0);  // "/F#232 Tf" names F#2; it carries no size
  EXPECT_EQ(chars.count(), 5u);       // H e l o !
  EXPECT_TRUE(chars.test('!'));
}

TEST(ContentScan, GlyphBoxesAndTextPosition) {
  PdfWriter w;
  w.add_document({"q"});
  auto doc = testsupport::load_pdf(w.bytes());
  // glyph_box gives nothing until both a font size and a text position are known.
  scan::ContentScanState s(doc);
  EXPECT_EQ(s.glyph_box(6), std::nullopt);
  s.font_size = 12;
  EXPECT_EQ(s.glyph_box(6), std::nullopt);
  s.text_matrix_set = true;
  s.text_matrix = Matrix{1, 0, 0, 1, 100, 100};
  // For 6 glyphs at size 12 from (100, 100): the width is 6 x 0.5 x 12 = 36, the bottom is 100 -
  // 0.25 x 12 = 97 and the top is 100 + 12 = 112.
  EXPECT_EQ(s.glyph_box(6), (Box{100, 97, 136, 112}));

  ByteSet chars;
  scan::FontNames names;
  scan::ContentScanState t(doc);
  // The ' operator first moves down by the leading, so y goes from 700 to 686. Showing three
  // glyphs at size 10 then advances x by 3 x 0.5 x 10 = 15, to 115.
  scan::scan_content_stream("BT /F1 10 Tf 14 TL 100 700 Td (abc) ' ET", chars, names, t, {});
  EXPECT_EQ(t.text_matrix, (Matrix{1, 0, 0, 1, 115, 686}));
  scan::ContentScanState u(doc);
  // The show counts even though no Td ever set the text matrix and ET is missing.
  scan::scan_content_stream("BT /F1 10 Tf (abc) Tj", chars, names, u, {});
  EXPECT_FALSE(u.text_matrix_set);
  EXPECT_EQ(u.text_shows, 1u);
}

TEST(ContentScan, SavesClipsAndTheirLimits) {
  PdfWriter w;
  w.add_document({"q"});
  auto doc = testsupport::load_pdf(w.bytes());
  ByteSet chars;
  scan::FontNames names;
  // Each call starts from a fresh state. The byte and name sets are shared but not checked here.
  auto run = [&](const std::string& content) {
    scan::ContentScanState s(doc);
    scan::scan_content_stream(content, chars, names, s, {});
    return s;
  };
  std::string saves;
  // 257 saves overflow the 256-entry stack by one. The first Q only cancels that overflow; the
  // second pops a real level.
  for (int i = 0; i < 257; ++i) saves += "q ";
  auto s = run(saves);
  EXPECT_EQ(s.saved.size(), 256u);
  EXPECT_EQ(s.overflow_saves, 1u);
  EXPECT_TRUE(s.scan_incomplete);
  s = run(saves + "Q");
  EXPECT_EQ(s.saved.size(), 256u);
  EXPECT_EQ(s.overflow_saves, 0u);
  s = run(saves + "Q Q");
  EXPECT_EQ(s.saved.size(), 255u);

  // The clip box is the bounding box of the path points (0,0) and (10,10).
  EXPECT_EQ(run("0 0 m 10 10 l W n").clip_box, (Box{0, 0, 10, 10}));
  // The 1 x 1 clip set under the scaled cm inside q is restored at Q. The trailing m without W
  // changes nothing.
  EXPECT_EQ(run("0 0 m 10 10 l W n 2 0 0 2 0 0 cm q 1 1 1 1 re W n Q 1 1 m").clip_box, (Box{0, 0, 10, 10}));
  // A one-point clip path gives the all-zero box, not a box around (5, 6).
  EXPECT_EQ(run("5 6 m W n").clip_box, (Box{0, 0, 0, 0}));
  // The clip path is mapped through the CTM: (0,0) goes to (10,10) and (10,10) goes to (30,30).
  EXPECT_EQ(run("2 0 0 2 10 10 cm 0 0 m 10 10 l W n").clip_box, (Box{10, 10, 30, 30}));
  // A W without a path end does not clip yet.
  EXPECT_EQ(run("0 0 m 10 10 l W").clip_box, (Box{0, 0, 612, 792}));
}

TEST(ContentScan, PageBoxAndUndecodableStreams) {
  {
    Page p;
    p.content = "q";
    EXPECT_EQ(p.run().state.page_box, (Box{0, 0, 612, 792}));
  }
  {
    // No MediaBox anywhere: the default page.
    PdfWriter w;
    const int content = w.add_stream("", "BT /F1 12 Tf 3 Tr (x) Tj ET");
    // The page has only a CropBox, and page_box reports that box.
    testsupport::add_one_page(w, "/Contents " + ref(content) + " /CropBox [0 0 300 400]");
    auto doc = testsupport::load_pdf(w.bytes());
    ByteSet chars;
    scan::FontNames names;
    auto r = scan::scan_page(doc, doc.pages().at(0), chars, names);
    EXPECT_EQ(r.state.page_box, (Box{0, 0, 300, 400}));
  }
  {
    PdfWriter w;
    const int content = w.add_stream("/Filter /FlateDecode", "BT /F1 12 Tf 3 Tr (x) Tj ET");
    // The Contents array also holds "99 0 R", which names no object. Neither it nor the
    // mislabelled filter marks the scan incomplete.
    testsupport::add_one_page(w, "/Contents [" + ref(content) + " 99 0 R]");
    auto doc = testsupport::load_pdf(w.bytes());
    ByteSet chars;
    scan::FontNames names;
    auto r = scan::scan_page(doc, doc.pages().at(0), chars, names);
    EXPECT_EQ(r.state.page_box, (Box{0, 0, 612, 792}));
    // The stream claims Flate but holds plain text: its raw bytes are scanned.
    EXPECT_EQ(r.state.text_shows, 1u);
    EXPECT_FALSE(r.state.scan_incomplete);
  }
}

// Cells of the 612 x 792 grid whose centres lie in the box.
std::size_t cells_with_centres_in(double x0, double y0, double x1, double y1) {
  std::size_t n = 0;
  for (int r = 0; r < 64; ++r) {
    for (int c = 0; c < 64; ++c) {
      const double cx = (c + 0.5) * 612.0 / 64, cy = (r + 0.5) * 792.0 / 64;
      n += cx >= x0 && cx <= x1 && cy >= y0 && cy <= y1 ? 1 : 0;
    }
  }
  return n;
}

TEST(ContentScan, ImagesCoverCells) {
  struct Case {
    std::string name;
    std::string content;
    bool visible;
    double area;
    std::size_t cells;
  };
  const std::vector<Case> cases = {
      {"scaled", "100 0 0 50 10 20 cm /Im1 Do", true, 5000, cells_with_centres_in(10, 20, 110, 70)},
      {"outside the clip", "0 0 10 10 re W n 100 0 0 50 200 200 cm /Im1 Do", false, 0, 0},
      {"rotated", "70.710678 70.710678 -70.710678 70.710678 300 300 cm /Im1 Do", true, 10000, 0},
      {"rotated and clipped", "0 0 310 310 re W n 70.710678 70.710678 -70.710678 70.710678 300 300 cm /Im1 Do", true,
       (310 - (300 - 70.710678)) * 10, 0},
      {"inline", "q 612 0 0 792 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /G ID x EI Q", true, 612 * 792, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Page p;
    const int image = p.w.add_stream(IMAGE_DICT, "x");
    p.page_extra = "/Resources << /XObject << /Im1 " + ref(image) + " >> >>";
    p.content = c.content;
    const auto r = p.run();
    EXPECT_TRUE(r.state.image_seen);
    EXPECT_EQ(r.state.image_visible, c.visible);
    EXPECT_NEAR(r.state.image_area, c.area, 0.01);
    // Cell counts are compared only when a count is expected or the image is invisible, so the
    // rotated cases skip this check.
    if (c.cells > 0 || !c.visible) {
      EXPECT_EQ(r.state.painted_cell_count(), c.cells);
    }
  }
}

TEST(ContentScan, InlineImagesUnfollowedAreStillMasked) {
  PdfWriter w;
  w.add_document({"q"});
  auto doc = testsupport::load_pdf(w.bytes());
  ByteSet chars;
  scan::FontNames names;
  scan::ContentScanState s(doc);
  s.follow_xobjects = false;
  // With follow_xobjects off, the data between ID and EI is still skipped as image data, so "(x)
  // Tj" inside it shows nothing. The image itself is neither counted nor marked seen.
  const auto counts = scan::scan_content_stream("BI /L 6 ID (x) Tj EI", chars, names, s, {});
  EXPECT_EQ(counts.inline_images, 0u);
  EXPECT_EQ(counts.shown_strings, 0u);
  EXPECT_FALSE(s.image_seen);
}

// A page drawing forms: `forms` are the form streams' (dictionary extra, content).
struct FormPage {
  Page page;
  std::vector<int> forms;

  // Adds a form XObject stream and records its object number. run names the forms Fm1, Fm2 and so
  // on, in the order they were added.
  int add_form(const std::string& dict, const std::string& content, PdfWriter::Filter filter = PdfWriter::Filter::Stored) {
    forms.push_back(page.w.add_stream("/Type /XObject /Subtype /Form " + dict, content, filter));
    return forms.back();
  }
  // Builds the page resources from all recorded forms plus `more_resources`, then scans `content`.
  scan::PageScan run(const std::string& content, const std::string& more_resources = "") {
    std::string xobjects;
    for (std::size_t i = 0; i < forms.size(); ++i) xobjects += "/Fm" + std::to_string(i + 1) + " " + ref(forms[i]) + " ";
    page.page_extra = "/Resources << /XObject << " + xobjects + " >> " + more_resources + " >>";
    page.content = content;
    return page.run();
  }
};

TEST(ContentScan, Forms) {
  {
    FormPage f;
    // The object number is reserved first so the form's own resources can reference it. The form
    // then draws itself.
    const int self = f.page.w.reserve();
    f.forms.push_back(self);
    f.page.w.put_stream(self, "/Type /XObject /Subtype /Form /Resources << /XObject << /Fm1 " + ref(self) + " >> >>",
                        "BT /F1 12 Tf 72 700 Td (x) Tj ET /Fm1 Do");
    const auto r = f.run("/Fm1 Do");
    EXPECT_EQ(r.state.text_shows, 1u);  // scanned once
    EXPECT_EQ(r.counts.shown_strings, 0u);  // the page's own streams show nothing
    EXPECT_EQ(r.state.nested_entries, 1u);
  }
  {
    FormPage f;
    // The form's BBox lies far off the page. Its text is not counted, though the entry into the
    // form is.
    f.add_form("/BBox [1000 1000 1100 1100]", "BT /F1 12 Tf (x) Tj ET");
    const auto r = f.run("/Fm1 Do");
    EXPECT_EQ(r.state.text_shows, 0u);
    EXPECT_EQ(r.state.nested_entries, 1u);
  }
  {
    FormPage f;
    // The form pops more levels than it saved and leaves a q open. After it returns, the CTM, the
    // one page-level save and the full-page clip are exactly the page's own.
    f.add_form("/BBox [0 0 10 10] /Matrix [2 0 0 2 5 5]", "q q 3 0 0 3 0 0 cm 0 0 1 1 re W n Q Q Q Q q");
    const auto r = f.run("q 1 0 0 1 7 7 cm /Fm1 Do");
    EXPECT_EQ(r.state.ctm, (Matrix{1, 0, 0, 1, 7, 7}));
    EXPECT_EQ(r.state.saved.size(), 1u);
    EXPECT_EQ(r.state.clip_box, (Box{0, 0, 612, 792}));
  }
  {
    FormPage f;
    f.add_form("", "0 0 m");
    std::string content;
    // 1001 draws of the same form stop at 1000 entries and mark the scan incomplete.
    for (int i = 0; i < 1001; ++i) content += "/Fm1 Do\n";
    const auto r = f.run(content);
    EXPECT_EQ(r.state.nested_entries, 1000u);
    EXPECT_TRUE(r.state.scan_incomplete);
  }
}

TEST(ContentScan, FormsShareTheByteBudget) {
  FormPage f;
  // 7 MiB each, too big to keep decoded: every draw costs its bytes again.
  const std::string big = std::string(7 << 20, ' ') + " BT /F1 12 Tf (x) Tj ET";
  f.add_form("", big, PdfWriter::Filter::Flate);
  f.add_form("", "BT /F1 12 Tf (y) Tj ET");
  // Four draws of Fm1 are charged 4 x big.size() bytes. The fifth is not charged and exhausts the
  // budget, so neither it nor the small Fm2 adds a show.
  const auto r = f.run("/Fm1 Do /Fm1 Do /Fm1 Do /Fm1 Do /Fm1 Do /Fm2 Do");
  EXPECT_EQ(r.state.text_shows, 4u);
  EXPECT_TRUE(r.state.budget_exhausted);
  EXPECT_TRUE(r.state.scan_incomplete);
  EXPECT_EQ(r.state.nested_bytes, 4 * big.size());
}

TEST(ContentScan, TilingPatternsThatDrawImages) {
  struct Case {
    std::string name;
    std::string pattern;  // the pattern object; IMAGE is replaced by the image reference
    bool stream;
    bool image;
  };
  const std::vector<Case> cases = {
      {"tiling pattern drawing an image", "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10", true, true},
      {"shading pattern", "<< /PatternType 2 /Shading << /ShadingType 2 >> >>", false, false},
      {"pattern type 2 as a stream", "/PatternType 2", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Page p;
    const int image = p.w.add_stream(IMAGE_DICT, "x");
    // Stream patterns get resources holding Im1 and draw it at 10 x 10. The shading case is a
    // plain dictionary object.
    const int pattern = c.stream ? p.w.add_stream(c.pattern + " /Resources << /XObject << /Im1 " + ref(image) + " >> >>",
                                                  "10 0 0 10 0 0 cm /Im1 Do")
                                 : p.w.add(c.pattern);
    p.page_extra = "/Resources << /Pattern << /P0 " + ref(pattern) + " >> >>";
    // Only the first fill uses the pattern. Its 100 x 100 rectangle becomes the image area of
    // 10000 and the cells it covers. The second fill, in gray, adds nothing.
    p.content = "/Pattern cs /P0 scn 10 10 100 100 re f 0 g 300 300 10 10 re f";
    const auto r = p.run();
    EXPECT_EQ(r.state.image_seen, c.image);
    EXPECT_EQ(r.state.image_area, c.image ? 10000 : 0);
    EXPECT_EQ(r.state.painted_cell_count(), c.image ? cells_with_centres_in(10, 10, 110, 110) : 0);
  }
}

}  // namespace
