// leafmill-probe pdf --detect-only and --analyze: the document class, the OCR pages with their
// reasons and the Info strings, and one page's analysis, for writer-made files.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pdf_fixture.hpp"
#include "support/pdf_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;
using testsupport::PdfWriter;

// Builds an indirect reference with generation 0, for example "5 0 R".
std::string ref(int num) { return std::to_string(num) + " 0 R"; }

// `timeout` bounds the probe's run: a shared or slow machine must not turn a long but finite run
// into a failure.
json probe(const PdfWriter& w, const std::vector<std::string>& flags,
           std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
  // Each call writes the document into its own temporary directory, so concurrent probes never
  // share a file.
  testsupport::TempDir dir("leafmill-classify");
  const auto path = dir.path() / "x.pdf";
  testsupport::write_file(path, w.bytes());
  std::vector<std::string> args{LEAFMILL_PROBE, "pdf"};
  args.insert(args.end(), flags.begin(), flags.end());
  args.push_back(path.string());
  auto result = testsupport::run_program(args, {}, timeout);
  EXPECT_EQ(result.status, 0) << result.err;
  // Only the first stdout line is parsed as JSON. Without a newline the failure is recorded and an
  // empty json value is returned instead of parsing a partial line.
  const auto end = result.out.find('\n');
  EXPECT_NE(end, std::string::npos) << result.out << result.err;
  if (end == std::string::npos) return {};
  return json::parse(result.out.substr(0, end));
}

json detect(const PdfWriter& w, std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
  // Detect-only mode classifies the document; the JSON later shows that it leaves the markdown
  // null.
  return probe(w, {"--detect-only"}, timeout);
}
// The page number passed to --analyze is 1-based. This uses the default 120-second timeout.
json analyze(const PdfWriter& w, int page = 1) { return probe(w, {"--analyze", std::to_string(page)}); }

// TEXT shows three strings in Type1 font F1. SCAN paints image Im1 over the whole 612 x 792
// MediaBox.
const std::string TEXT = "BT /F1 12 Tf 72 700 Td (Tide tables for the week) Tj 0 -14 Td (High water at noon) Tj "
                         "0 -14 Td (Low water at six) Tj ET";
const std::string SCAN = "q 612 0 0 792 0 0 cm /Im1 Do Q";

// A document whose pages use a Type1 font F1; pages that draw Im1 (a 1000 x 1000 image) list it too.
// `more` adds objects and gives further /XObject entries for every page.
PdfWriter pages_document(const std::vector<std::string>& contents,
                         const std::function<std::string(PdfWriter&)>& more = nullptr) {
  PdfWriter w;
  // `more` runs before any other object is added, so its objects get the lowest numbers. Its
  // entries go into both resource dictionaries.
  const std::string extra_xobjects = more ? more(w) : "";
  const int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const int image = w.add_stream("/Type /XObject /Subtype /Image /Width 1000 /Height 1000 /BitsPerComponent 8 "
                                 "/ColorSpace /DeviceGray",
                                 "x");
  const int text_resources = w.add("<< /Font << /F1 " + ref(font) + " >> /XObject << " + extra_xobjects + " >> >>");
  const int image_resources = w.add("<< /Font << /F1 " + ref(font) + " >> /XObject << /Im1 " + ref(image) + " " +
                                    extra_xobjects + " >> >>");
  // The Pages object is reserved first so that each page can name its parent. It is filled once
  // the kids and the count are known.
  const int tree = w.reserve();
  std::string kids;
  for (const auto& content : contents) {
    const int stream = w.add_stream("", content);
    // A page gets the resources that include Im1 only when its content mentions /Im1.
    const bool images = content.find("/Im1") != std::string::npos;
    kids += ref(w.add("<< /Type /Page /Parent " + ref(tree) + " /MediaBox [0 0 612 792] /Contents " + ref(stream) +
                      " /Resources " + ref(images ? image_resources : text_resources) + " >>")) +
            " ";
  }
  w.put(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
  w.root = w.add("<< /Type /Catalog /Pages " + ref(tree) + " >>");
  return w;
}

// Some confidences are computed in float arithmetic, so they are compared as float. Plain literals
// are compared as double directly.
float as_float(const json& v) { return static_cast<float>(v.get<double>()); }

TEST(ClassifyProbe, DocumentClasses) {
  {
    // Three text pages: TextBased with confidence 1, no OCR pages and no table or multi-column
    // pages.
    const auto r = detect(pages_document({TEXT, TEXT, TEXT}));
    EXPECT_EQ(r["pdf_type"], "TextBased");
    EXPECT_EQ(as_float(r["confidence"]), 1.0f);
    EXPECT_EQ(r["ocr_pages"], json::array());
    EXPECT_EQ(r["page_count"], 3);
    EXPECT_EQ(r["markdown"], nullptr);
    EXPECT_EQ(r["layout_complexity"], json::parse(R"({"table_pages":[],"multi_column_pages":[],"is_complex":false})"));
  }
  {
    // One full-page image with no text is classed Scanned at 0.95, with the reason "scanned".
    const auto r = detect(pages_document({SCAN}));
    EXPECT_EQ(r["pdf_type"], "Scanned");
    EXPECT_EQ(r["confidence"], 0.95);
    EXPECT_EQ(r["page_ocr_reasons"], json::parse(R"([{"page":1,"reasons":["scanned"]}])"));
  }
  {
    PdfWriter w;
    // add_document with three empty content strings gives three blank pages. They are classed
    // Scanned at 0.9 with the reason "no_text" on every page.
    w.add_document({"", "", ""});
    const auto r = detect(w);
    EXPECT_EQ(r["pdf_type"], "Scanned");
    EXPECT_EQ(r["confidence"], 0.9);
    EXPECT_EQ(r["ocr_pages"], json::parse("[1,2,3]"));
    EXPECT_EQ(r["page_ocr_reasons"][2], json::parse(R"({"page":3,"reasons":["no_text"]})"));
  }
  {
    // A full-page image with only two tiny strings is classed ImageBased at 0.8, and both pages go
    // to OCR.
    const std::string page = SCAN + " BT /F1 12 Tf 72 700 Td (Fig) Tj (1) Tj ET";
    const auto r = detect(pages_document({page, page}));
    EXPECT_EQ(r["pdf_type"], "ImageBased");
    EXPECT_EQ(r["confidence"], 0.8);
    EXPECT_EQ(r["ocr_pages"], json::parse("[1,2]"));
  }
  {
    // A scanned page with its OCR text layer in render mode 3 after two text pages.
    const auto r = detect(pages_document({TEXT, TEXT, SCAN + " BT /F1 12 Tf 3 Tr " + TEXT.substr(3)}));
    EXPECT_EQ(r["pdf_type"], "Mixed");
    // With one OCR page out of three, this is 0.5 + 0.3 * (2/3) = 0.7, computed in float to match
    // the probe's value.
    EXPECT_EQ(as_float(r["confidence"]), 0.5f + 0.3f * (1.0f - 1.0f / 3.0f));
    EXPECT_EQ(r["page_ocr_reasons"], json::parse(R"([{"page":3,"reasons":["invisible_text_layer"]}])"));
  }
}

// Exactly `count` path operators.
std::string path_operators(int count) {
  std::string out;
  // Each pass adds one m and one l operator, and an odd count appends S. For 999 the loop runs for
  // i = 0..996, giving 998 operators plus S. For 1000 it runs for i = 0..998, giving 1000
  // operators and no S.
  for (int i = 0; i + 1 < count; i += 2) out += "0 0 m 10 10 l ";
  return count % 2 ? out + "S" : out;
}

TEST(ClassifyProbe, VectorTextPages) {
  {
    // 500 pairs and the stroke: at least 1000 path operators.
    const auto r = detect(pages_document({path_operators(1000)}));
    EXPECT_EQ(r["page_ocr_reasons"], json::parse(R"([{"page":1,"reasons":["vector_text"]}])"));
  }
  // 1000 path operators set vector_text and 999 do not. Five shown strings on a page with 1000
  // operators also clear it.
  EXPECT_EQ(analyze(pages_document({path_operators(1000)}))["vector_text"], true);
  const auto just_under = analyze(pages_document({path_operators(999)}));
  EXPECT_EQ(just_under["path_operators"], 999);
  EXPECT_EQ(just_under["vector_text"], false);
  const auto with_text =
      analyze(pages_document({path_operators(1000) + " BT /F1 9 Tf (a) Tj (b) Tj (c) Tj (d) Tj (e) Tj ET"}));
  EXPECT_EQ(with_text["shown_strings"], 5);
  EXPECT_EQ(with_text["vector_text"], false);
}

// A page showing text in the fonts named, each given as a font dictionary.
PdfWriter font_page(const std::vector<std::string>& fonts) {
  PdfWriter w;
  std::string entries, content = "BT ";
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    // Each font gets its own resource name F1..Fn. The content selects each font in turn and shows
    // three strings in it, so every font listed is used.
    const int font = w.add(fonts[i]);
    entries += "/F" + std::to_string(i + 1) + " " + ref(font) + " ";
    content += "/F" + std::to_string(i + 1) + " 12 Tf (Harbour) Tj (notes) Tj (today) Tj ";
  }
  // The resource dictionary is passed as add_document's third argument rather than written into
  // the page text.
  w.add_document({content + "ET"}, "", "/Resources << /Font << " + entries + ">> >>");
  return w;
}

// A Type3 font with no CharProcs and no ToUnicode, so its codes cannot be turned into text.
const std::string TYPE3 = "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] "
                          "/CharProcs << >> /Encoding << /Differences [] >> /FirstChar 0 /LastChar 0 /Widths [] >>";
const std::string TYPE1 = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
// A Type0 font with Identity-H encoding, an Identity ordering and no ToUnicode.
const std::string IDENTITY_TYPE0 =
    "<< /Type /Font /Subtype /Type0 /BaseFont /Bare /Encoding /Identity-H /DescendantFonts [<< /Type /Font "
    "/Subtype /CIDFontType2 /BaseFont /Bare /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 "
    ">> >>] >>";

TEST(ClassifyProbe, UndecodableFontsGetTheGarbledReason) {
  // The garbled reason appears when every font used on the page is undecodable, whether Type3,
  // Identity Type0 or both. Adding one Type1 font clears it.
  const json garbled = json::parse(R"([{"page":1,"reasons":["suspected_garbled_text"]}])");
  EXPECT_EQ(detect(font_page({TYPE3}))["page_ocr_reasons"], garbled);
  EXPECT_EQ(detect(font_page({IDENTITY_TYPE0}))["page_ocr_reasons"], garbled);
  EXPECT_EQ(detect(font_page({IDENTITY_TYPE0, TYPE3}))["page_ocr_reasons"], garbled);
  EXPECT_EQ(detect(font_page({IDENTITY_TYPE0, TYPE1}))["page_ocr_reasons"], json::array());

  const auto bare = analyze(font_page({IDENTITY_TYPE0}));
  EXPECT_EQ(bare["only_undecodable_identity_fonts"], true);
  EXPECT_EQ(bare["has_decodable_font"], false);
  const auto with_type1 = analyze(font_page({IDENTITY_TYPE0, TYPE1}));
  EXPECT_EQ(with_type1["only_undecodable_identity_fonts"], false);
  EXPECT_EQ(with_type1["has_decodable_font"], true);
}

// The width is taken as a string so that callers can write a non-integer such as "1000.0". Each
// image's data is the single byte "x".
std::string image(PdfWriter& w, const std::string& width, int height) {
  return ref(w.add_stream("/Type /XObject /Subtype /Image /Width " + width + " /Height " + std::to_string(height) +
                              " /BitsPerComponent 8 /ColorSpace /DeviceGray",
                          "x"));
}

TEST(ClassifyProbe, PageAnalysisEdges) {
  {
    // Two images drawn over the same quarter cover a quarter.
    PdfWriter w;
    const auto im = image(w, "100", 100);
    // Both draws cover the same lower-left quarter of the page. Overlap is counted once, so the
    // coverage stays below half.
    w.add_document({"q 306 0 0 396 0 0 cm /Im1 Do Q q 306 0 0 396 0 0 cm /Im2 Do Q"}, "",
                   "/Resources << /XObject << /Im1 " + im + " /Im2 " + im + " >> >>");
    EXPECT_EQ(analyze(w)["images_cover_half_page"], false);
  }
  struct Row {
    std::vector<std::pair<std::string, int>> images;
    bool large;
    std::uint64_t area;
  };
  // The images are listed in the resources but never drawn, and they still count. One 1000 x 600
  // image is large. Four 700 x 700 images (1,960,000 pixels) are not, and five (2,450,000) are. A
  // width written as "1000.0" adds no area and is not large, yet the page still has images.
  const std::vector<Row> rows{
      {{{"1000", 600}}, true, 600000},
      {std::vector<std::pair<std::string, int>>(4, {"700", 700}), false, 1960000},
      {std::vector<std::pair<std::string, int>>(5, {"700", 700}), true, 2450000},
      {{{"1000.0", 1000}}, false, 0},
  };
  for (const auto& row : rows) {
    PdfWriter w;
    std::string entries;
    for (std::size_t i = 0; i < row.images.size(); ++i)
      entries += "/Im" + std::to_string(i) + " " + image(w, row.images[i].first, row.images[i].second) + " ";
    w.add_document({""}, "", "/Resources << /XObject << " + entries + ">> >>");
    const auto a = analyze(w);
    EXPECT_EQ(a["has_large_images"], row.large) << row.images.size();
    EXPECT_EQ(a["image_pixel_area"], row.area) << row.images.size();
    EXPECT_EQ(a["has_images"], true);
  }
  {
    // One image listed by two forms counts once.
    PdfWriter w;
    const auto im = image(w, "10", 10);
    const std::string form_resources = "/Resources << /XObject << /Im1 " + im + " >> >>";
    const int f1 = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] " + form_resources, "");
    const int f2 = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] " + form_resources, "");
    w.add_document({""}, "", "/Resources << /XObject << /Fm1 " + ref(f1) + " /Fm2 " + ref(f2) + " >> >>");
    const auto a = analyze(w);
    // The image reached through both forms is counted once, so the area is 10 x 10 = 100.
    EXPECT_EQ(a["image_count"], 1);
    EXPECT_EQ(a["image_pixel_area"], 100);
  }
  {
    // A direct font dictionary is no used font.
    PdfWriter w;
    // The font is written inline instead of by reference. Although a string is shown in it, it
    // sets no font field.
    w.add_document({"BT /F1 12 Tf (Harbour) Tj ET"}, "", "/Resources << /Font << /F1 " + TYPE3 + " >> >>");
    const auto a = analyze(w);
    EXPECT_EQ(a["shown_strings"], 1);
    EXPECT_EQ(a["only_type3_fonts_without_tounicode"], false);
    EXPECT_EQ(a["has_decodable_font"], false);
  }
  {
    // Resources inherited from the page tree by reference: fonts are found, the image walk
    // (the page's own resources only) finds nothing.
    PdfWriter w;
    const int font = w.add(TYPE1);
    const auto im = image(w, "1000", 1000);
    const int resources = w.add("<< /Font << /F1 " + ref(font) + " >> /XObject << /Im1 " + im + " >> >>");
    const int content = w.add_stream("", "BT /F1 12 Tf (Harbour) Tj ET");
    const int page = w.reserve();
    // The resources sit only on the Pages node, by reference. The page dictionary has none of its
    // own.
    const int tree = w.add("<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 /Resources " + ref(resources) + " >>");
    w.put(page, "<< /Type /Page /Parent " + ref(tree) + " /MediaBox [0 0 612 792] /Contents " + ref(content) + " >>");
    w.root = w.add("<< /Type /Catalog /Pages " + ref(tree) + " >>");
    const auto a = analyze(w);
    EXPECT_EQ(a["has_decodable_font"], true);
    EXPECT_EQ(a["image_pixel_area"], 0);
    EXPECT_EQ(a["has_large_images"], false);
  }
  {
    // Without a shown string the font fields stay false.
    PdfWriter w;
    const int font = w.add(TYPE3);
    // The font is selected but no string is shown in it, so it does not count as used.
    w.add_document({"BT /F1 12 Tf ET"}, "", "/Resources << /Font << /F1 " + ref(font) + " >> >>");
    const auto a = analyze(w);
    EXPECT_EQ(a["shown_strings"], 0);
    EXPECT_EQ(a["only_type3_fonts_without_tounicode"], false);
    EXPECT_EQ(a["has_decodable_font"], false);
  }
}

TEST(ClassifyProbe, InfoStrings) {
  struct Row {
    std::string value;
    json title;
  };
  // Each row pairs a raw /Title value with its expected decoded title. A name object gives null,
  // and the Author literal is expected unchanged every time.
  const std::vector<Row> rows{
      {"()", ""},
      {"<FEFF004100420000>", "AB"},
      {"<FEFF001B0065006E001B005400690074006C0065>", "Title"},
      {"/Report", nullptr},
      {"<8D418E>", "\u201CA\u201D"},
      {"<C3A9>", "\u00E9"},
      {"<A0>", "\u20AC"},
      {"REF", "Tide Report"},
  };
  for (const auto& row : rows) {
    PdfWriter w;
    std::string value = row.value;
    // "REF" is a marker replaced by an indirect reference to a string object, so the title must be
    // resolved through the reference.
    if (value == "REF") value = ref(w.add("(Tide Report)"));
    const int info = w.add("<< /Title " + value + " /Author (Harbour Office) >>");
    w.trailer_extra = "/Info " + ref(info);
    w.add_document({TEXT});
    const auto r = detect(w);
    EXPECT_EQ(r["title"], row.title) << row.value;
    EXPECT_EQ(r["author"], "Harbour Office");
    // A key missing from the Info dictionary comes back as null.
    EXPECT_EQ(r["subject"], nullptr);
  }
}

TEST(ClassifyProbe, RunOfBombFormsEndsWithAResult) {
  // Every page draws the same 256 MiB form: the run's work allowance runs out, and the
  // classification still comes from the pages it could read.
  const std::string unit(4096, ' ');
  // All 2000 pages draw Fm1. The first page also has text and the last also has a scan, so the
  // pages that are read still give a Mixed result.
  std::vector<std::string> contents(2000, "q /Fm1 Do Q");
  contents.front() = "q /Fm1 Do Q " + TEXT;
  contents.back() = "q /Fm1 Do Q " + SCAN;
  const auto doc = pages_document(contents, [&](PdfWriter& w) {
    // The 4096-byte unit repeated (256 << 20) / 4096 = 65536 times decompresses to 256 MiB per
    // draw of the form.
    return "/Fm1 " + ref(w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Filter /FlateDecode",
                                      testsupport::flate_compress_repeated(unit, (std::size_t{256} << 20) / unit.size())));
  });
  // The run decodes its whole 2 GiB allowance: it may take most of the test's time on a loaded
  // machine.
  const auto r = detect(doc, std::chrono::seconds(280));
  EXPECT_EQ(r["pdf_type"], "Mixed");
  EXPECT_EQ(r["page_count"], 2000);
}

}  // namespace
