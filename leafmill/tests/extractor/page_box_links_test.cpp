// Page boxes, link annotations and form fields, read from writer-made PDFs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extractor/page_box.hpp"
#include "json/json.hpp"
#include "leafmill/pdf.hpp"
#include "support/pdf_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using leafmill::extractor::page_box::PageBox;
using testsupport::PdfWriter;

// Builds an indirect reference with generation 0, so ref(7) gives "7 0 R"; the box table later
// looks objects up with ObjectId(..., 0) to match.
std::string ref(int num) { return std::to_string(num) + " 0 R"; }

// A catalog, a page tree and the given page dictionaries (each gets its /Parent).
std::vector<int> add_pages(PdfWriter& w, const std::vector<std::string>& page_entries, std::string catalog_extra = "") {
  // The catalog and the tree are reserved before any page is added, so each page body can already
  // name the tree as /Parent; the tree's number is taken right after the catalog's, and
  // FormFieldsInWalkOrder counts on the tree being root + 1.
  const int catalog = w.reserve();
  const int tree = w.reserve();
  std::vector<int> pages;
  std::string kids;
  for (const auto& entries : page_entries) {
    // Page entries are pasted in verbatim, so an empty string gives a page with no boxes or
    // resources of its own.
    pages.push_back(w.add("<< /Type /Page /Parent " + ref(tree) + " " + entries + " >>"));
    kids += ref(pages.back()) + " ";
  }
  // /Count is the number of pages given; with none, /Kids is empty and /Count is 0.
  w.put(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  // catalog_extra goes straight into the catalog, e.g. an /AcroForm reference.
  w.put(catalog, "<< /Type /Catalog /Pages " + ref(tree) + " " + catalog_extra + " >>");
  w.root = catalog;
  return pages;
}

// Writes the document to a fresh temporary file, runs the probe's pages command on it and parses
// each stdout line as one JSON value, keeping output order.
std::vector<json::ordered_json> probe_pages(const PdfWriter& w) {
  testsupport::TempDir dir("leafmill-pages");
  const auto path = dir.path() / "x.pdf";
  testsupport::write_file(path, w.bytes());
  const auto result = testsupport::run_program({LEAFMILL_PROBE, "pages", path.string()});
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<json::ordered_json> lines;
  std::size_t start = 0;
  while (start < result.out.size()) {
    // A last line without a trailing newline is still parsed: find gives npos, the substring runs
    // to the end and the loop stops. A trailing newline instead ends the loop because start
    // reaches the size, so no empty line is parsed.
    const auto end = result.out.find('\n', start);
    auto line = json::parse(std::string_view(result.out).substr(start, end - start));
    // A line that fails to parse is recorded as a failure and dropped, so later indices shift; the
    // size checks in the tests then fail as well.
    EXPECT_TRUE(line.has_value()) << result.out;
    if (line) lines.push_back(*line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

TEST(FindInheritedBox, Table) {
  PdfWriter w;
  // The document gets a single empty content stream so it loads; the case dictionaries added below
  // are loose objects that are read only through their ids.
  w.add_document({""});
  const int letter_parent = w.add("<< /MediaBox [0 0 100 200] /CropBox [10 10 50 50] >>");
  const int fifty = w.add("50");
  // loop_a is reserved first so loop_b can point at it before loop_a's body exists; the two then
  // name each other as /Parent, a cycle the lookup has to end.
  const int loop_a = w.reserve();
  const int loop_b = w.add("<< /Parent " + ref(loop_a) + " >>");
  w.put(loop_a, "<< /Parent " + ref(loop_b) + " >>");
  struct Case {
    const char* what;
    std::string dict;
    const char* entry;
    std::optional<PageBox> box;
  };
  const std::string parent = " /Parent " + ref(letter_parent);
  // Expected results: swapped corners are normalised to lower-left then upper-right; an all-zero
  // own box counts as absent and the parent's box is used; numbers after the fourth are ignored
  // and names skipped, so [0 /X 0 10 20] reads as 0 0 10 20; a referenced number is resolved;
  // three numbers are no box, so the parent's is used; 1e300 gives no box; a /Parent cycle and an
  // inline /Parent both give none.
  const Case cases[] = {
      {"corners swapped", "<< /MediaBox [612 792 0 0] >>", "MediaBox", PageBox{0, 0, 612, 792}},
      {"inherited", "<<" + parent + " >>", "MediaBox", PageBox{0, 0, 100, 200}},
      {"empty own box hides nothing", "<< /CropBox [0 0 0 0]" + parent + " >>", "CropBox", PageBox{10, 10, 50, 50}},
      {"five numbers", "<< /MediaBox [1 2 3 4 5] >>", "MediaBox", PageBox{1, 2, 3, 4}},
      {"name skipped", "<< /MediaBox [0 /X 0 10 20] >>", "MediaBox", PageBox{0, 0, 10, 20}},
      {"referenced number", "<< /MediaBox [0 0 " + ref(fifty) + " 100] >>", "MediaBox", PageBox{0, 0, 50, 100}},
      {"three numbers", "<< /MediaBox [0 0 5]" + parent + " >>", "MediaBox", PageBox{0, 0, 100, 200}},
      {"infinite", "<< /MediaBox [0 0 1e300 5] >>", "MediaBox", std::nullopt},
      {"parent loop", "<< /Parent " + ref(loop_a) + " >>", "MediaBox", std::nullopt},
      {"direct parent", "<< /Parent << /MediaBox [0 0 1 1] >> >>", "MediaBox", std::nullopt},
  };
  std::vector<int> ids;
  // ids[i] pairs with cases[i].
  for (const auto& c : cases) ids.push_back(w.add(c.dict));
  auto doc = leafmill::pdf::Document::load(w.bytes());
  ASSERT_TRUE(doc.has_value());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(leafmill::extractor::page_box::find_inherited_box(*doc, leafmill::pdf::ObjectId(ids[i], 0),
                                                                cases[i].entry),
              cases[i].box)
        << cases[i].what;
  }
}

// The expected output is one box line per page, each followed by that page's link lines.
TEST(PagesProbe, VisibleBoxesThenLinks) {
  PdfWriter w;
  // This annotation has no /Subtype yet is expected to come out as a Link; of the five annotations
  // on page one only this one and bad_utf8 produce lines, while the widget, the referenced /Rect
  // and the three-number /Rect give none.
  const int a_link = w.add("<< /Rect [10 20 110 40] /A << /URI (http://a.example/) >> >>");
  const int widget = w.add("<< /Subtype /Widget /Rect [0 0 5 5] /A << /URI (http://w.example/) >> >>");
  const int rect_array = w.add("[0 0 5 5]");
  const int rect_ref = w.add("<< /Subtype /Link /Rect " + ref(rect_array) + " /A << /URI (http://r.example/) >> >>");
  const int rect_short = w.add("<< /Subtype /Link /Rect [0 0 5] /A << /URI (http://s.example/) >> >>");
  const int bad_utf8 = w.add("<< /Subtype /Link /Rect [1 2 3 4] /A << /S /URI /URI <68E9> >> >>");
  // Expected boxes: page 1 reports its crop box, which lies inside its media box; page 2's crop
  // box lies outside its media box, so the media box is reported; page 3 has only a crop box and
  // its negative corners come out as 0; page 4 has no box and reports null.
  add_pages(w, {"/MediaBox [0 0 600 800] /CropBox [50 50 550 750] /Annots [" + ref(a_link) + " " + ref(widget) + " " +
                    ref(rect_ref) + " " + ref(rect_short) + " " + ref(bad_utf8) + "]",
                "/MediaBox [0 0 600 800] /CropBox [700 700 800 800]", "/CropBox [-100 -100 300 300]", ""});
  const auto lines = probe_pages(w);
  // Six lines: four page boxes and two links.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(json::dump(lines[0]), R"({"page":1,"box":[50,50,550,750]})");
  EXPECT_EQ(lines[1]["kind"], "Link");
  EXPECT_EQ(lines[1]["text"], "http://a.example/");
  EXPECT_EQ(lines[1]["uri"], "http://a.example/");
  // The geometry comes from /Rect [10 20 110 40]: width 110 - 10 = 100, height 40 - 20 = 20.
  EXPECT_EQ(lines[1]["x"], 10);
  EXPECT_EQ(lines[1]["y"], 20);
  EXPECT_EQ(lines[1]["width"], 100);
  EXPECT_EQ(lines[1]["height"], 20);
  EXPECT_EQ(lines[1]["page"], 1);
  // Link lines carry the same font fields as text items, with fixed values: no weight or render
  // mode, font size 0 and a measured width.
  EXPECT_EQ(lines[1]["monospace"], 2);
  EXPECT_EQ(lines[1]["bold_source"], 255);
  EXPECT_TRUE(lines[1]["weight"].is_null());
  EXPECT_TRUE(lines[1]["render_mode"].is_null());
  EXPECT_EQ(lines[1]["font_size"], 0);
  EXPECT_EQ(lines[1]["width_is_measured"], true);
  // The E9 byte of the URI string is not valid UTF-8 on its own and is expected as U+FFFD, bytes
  // EF BF BD.
  EXPECT_EQ(lines[2]["text"], "h\xEF\xBF\xBD");
  EXPECT_EQ(json::dump(lines[3]), R"({"page":2,"box":[0,0,600,800]})");
  EXPECT_EQ(json::dump(lines[4]), R"({"page":3,"box":[0,0,300,300]})");
  EXPECT_EQ(json::dump(lines[5]), R"({"page":4,"box":null})");
}

// A chain of `levels` fields, the last one holding a value.
int add_chain(PdfWriter& w, int levels, const std::string& value) {
  // The innermost field holds the value; each loop pass wraps the current field in a /Kids-only
  // parent, and the outermost gets /FT /Tx. For levels = 101 that is 1 leaf + 99 middles + 1 top =
  // 101 objects.
  int next = w.add("<< /V (" + value + ") >>");
  for (int level = 1; level < levels - 1; ++level) next = w.add("<< /Kids [" + ref(next) + "] >>");
  return w.add("<< /FT /Tx /Kids [" + ref(next) + "] >>");
}

TEST(PagesProbe, FormFieldsInWalkOrder) {
  PdfWriter w;
  // Reserved first so a field's /P can name the second page before the page body is written.
  const int page2 = w.reserve();
  std::vector<int> fields;
  // A button whose value is /Off is expected to produce no line, while /V /1 reads as "Check: Yes"
  // and an unnamed /On as plain "On".
  fields.push_back(w.add("<< /FT /Btn /T (Off) /V /Off >>"));
  fields.push_back(w.add("<< /FT /Btn /T (Check) /V /1 >>"));
  fields.push_back(w.add("<< /FT /Btn /V /On >>"));
  fields.push_back(w.add("<< /FT /Tx /T (Name) /V (Ada) >>"));
  const int city = w.add("<< /T (City) /V (Paris) >>");
  // A kid's name is joined to its parent's with a dot, giving "Name.City: Paris".
  fields.push_back(w.add("<< /FT /Tx /T (Name) /Kids [" + ref(city) + "] >>"));
  // The name inside the choice array is skipped and the strings are joined with ", "; the
  // signature field after it gives no line.
  fields.push_back(w.add("<< /FT /Ch /V [(Red) /X (Blue)] >>"));
  fields.push_back(w.add("<< /FT /Sig /V (signed) >>"));
  // The reversed /Rect is normalised: x 50, y 100, width 200 - 50 = 150, height 120 - 100 = 20, as
  // checked below.
  fields.push_back(w.add("<< /FT /Tx /V (Boxed) /Rect [200 100 50 120] >>"));
  // This field is listed in page 2's /Annots and so is expected on page 2, like the /P field after
  // it.
  const int on_page2 = w.add("<< /FT /Tx /V (Listed) >>");
  fields.push_back(on_page2);
  fields.push_back(w.add("<< /FT /Tx /V (Named) /P " + ref(page2) + " >>"));
  // A UTF-16 string with a byte order mark is expected as UTF-8; the next one holds a byte that is
  // not valid UTF-8 and becomes U+FFFD.
  fields.push_back(w.add("<< /FT /Tx /V <FEFF00C900760065> >>"));
  fields.push_back(w.add("<< /FT /Tx /V <41E9> >>"));
  const int loop = w.reserve();
  const int loop_leaf = w.add("<< /V (once) >>");
  const int loop_back = w.add("<< /Kids [" + ref(loop) + "] >>");
  // loop_back points back at the top field, so the walk meets it twice; the expected list still
  // holds one "Loop: once" line.
  w.put(loop, "<< /FT /Tx /T (Loop) /Kids [" + ref(loop_leaf) + " " + ref(loop_back) + "] >>");
  fields.push_back(loop);
  // A 101-level chain is expected to yield "deep" and a 102-level one nothing, so the walk's depth
  // bound lies between the two.
  fields.push_back(add_chain(w, 101, "deep"));
  fields.push_back(add_chain(w, 102, "too deep"));
  const int widget = w.add("<< /Subtype /Widget /Rect [0 0 1 1] >>");
  // A field whose only kid is a widget: the expected list holds no line for it.
  fields.push_back(w.add("<< /FT /Tx /T (Parent) /V (kept above) /Kids [" + ref(widget) + "] >>"));
  std::string field_refs;
  for (const int f : fields) field_refs += ref(f) + " ";
  const int acroform = w.add("<< /Fields [" + field_refs + "] >>");
  const auto pages = add_pages(w, {"/MediaBox [0 0 612 792]"}, "/AcroForm " + ref(acroform));
  // The second page, added to the tree by hand.
  const int tree = w.root + 1;  // add_pages reserves the catalog, then the tree
  w.put(page2, "<< /Type /Page /Parent " + ref(tree) + " /MediaBox [0 0 612 792] /Annots [" + ref(on_page2) + "] >>");
  // The tree is rewritten with both kids and /Count 2, replacing the one-page body that add_pages
  // wrote.
  w.put(tree, "<< /Type /Pages /Kids [" + ref(pages[0]) + " " + ref(page2) + "] /Count 2 >>");

  const auto lines = probe_pages(w);
  std::vector<std::string> texts;
  for (const auto& line : lines) {
    // Only FormField lines are kept; box lines have no kind and link lines have another kind.
    if (line.contains("kind") && line["kind"] == "FormField") texts.push_back(line["text"].get<std::string>());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Check: Yes", "On", "Name: Ada", "Name.City: Paris", "Red, Blue", "Boxed",
                                             "Listed", "Named", "\xC3\x89ve", "A\xEF\xBF\xBD", "Loop: once", "deep"}));
  for (const auto& line : lines) {
    if (!line.contains("text")) continue;
    if (line["text"] == "Boxed") {
      EXPECT_EQ(json::dump(json::ordered_json{line["x"], line["y"], line["width"], line["height"], line["page"]}),
                "[50,100,150,20,1]");
    } else if (line["text"] == "Listed" || line["text"] == "Named") {
      EXPECT_EQ(line["page"], 2) << line["text"];
    }
  }
}

TEST(OpsProbe, ThreeOutcomes) {
  std::string many;
  // 1,000,001 operators on page two are more than the probe's operation bound.
  for (int i = 0; i < 1'000'001; ++i) many += "q\n";
  PdfWriter w;
  w.add_document({"q 1 0 0 1 0 0 cm Q", many, "1 ] Tj"});
  testsupport::TempDir dir("leafmill-ops");
  const auto path = dir.path() / "x.pdf";
  testsupport::write_file(path, w.bytes());
  // Each page gives one JSON line on stdout with exit status 0, even the one that fails to parse;
  // page 1 counts q, cm and Q as 3 operations.
  const std::pair<const char*, const char*> cases[] = {
      {"1", "{\"operations\":3}\n"},
      {"2", "{\"over_bound\":true}\n"},
      {"3", "{\"error\":\"PDF parsing error: unexpected ']' at offset 2\"}\n"},
  };
  for (const auto& [page, expected] : cases) {
    const auto result = testsupport::run_program({LEAFMILL_PROBE, "ops", path.string(), "--page", page});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, expected);
  }
}

}  // namespace
