// Per-font decoding entries and the document's font tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <iterator>

#include "bcmap_writer.hpp"
#include "fonts/font_program.hpp"
#include "pdf_fixture.hpp"
#include "support/pdf_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "tounicode/entry.hpp"
#include "tounicode/program.hpp"

namespace leafmill::tounicode {
namespace {

using testsupport::PdfWriter;

// Tests that need this file skip when it is missing, because read_file returns an empty string
// then.
const char* const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string ref(int num) { return std::to_string(num) + " 0 R"; }

// Reads a whole file as bytes, giving an empty string when the file can't be opened.
std::string read_file(const std::string& path) {
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a font from the test data under the TW_SOURCE_DIR source root.
std::string test_font(const char* name) { return read_file(std::string(TW_SOURCE_DIR) + "/leafmill/tests/data/fonts/" + name); }

// A ToUnicode CMap of single codes (hexadecimal code and destination digits).
std::string tounicode(const std::vector<std::pair<std::string, std::string>>& pairs, std::string space = "<0000> <FFFF>") {
  // The default code space is two bytes. Callers pass "<00> <FF>" for one-byte codes, as the
  // simple-font cases do.
  std::string out = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n1 begincodespacerange\n" + space +
                    "\nendcodespacerange\n";
  // With no pairs, the bfchar block is left out and the CMap maps nothing.
  if (!pairs.empty()) {
    out += std::to_string(pairs.size()) + " beginbfchar\n";
    for (const auto& [code, dest] : pairs) out += "<" + code + "> <" + dest + ">\n";
    out += "endbfchar\n";
  }
  return out + "endcmap\nend\nend\n";
}

// Writes at least four uppercase hex digits, so 0x41 becomes "0041".
std::string hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

// Pages with the given /Resources texts; returns the file.
std::string with_pages(PdfWriter& w, const std::vector<std::string>& resources) {
  // The Pages number is reserved first, so each Page can name its Parent before the Pages
  // dictionary is written with put.
  const int pages = w.reserve();
  std::string kids;
  for (const auto& r : resources) {
    const int content = w.add_stream("", "BT ET");
    kids += ref(w.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 612 792] /Contents " + ref(content) +
                      " /Resources " + r + " >>")) + " ";
  }
  w.put(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(resources.size()) + " >>");
  // The catalog is added last and becomes the document root.
  w.root = w.add("<< /Type /Catalog /Pages " + ref(pages) + " >>");
  return w.bytes();
}

// Each test gets a temporary bcmaps folder with the Japan1 UCS2 file.
class FontTables : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::write_file(dir_ / "bcmaps" / "Adobe-Japan1-UCS2.bcmap", testsupport::small_ucs2_file());
    // setenv makes the folder visible to the functions the tests call in this process. TearDown
    // removes the variable so later tests don't see it.
    setenv("LEAFMILL_BCMAPS_DIR", (dir_ / "bcmaps").c_str(), 1);
  }
  void TearDown() override { unsetenv("LEAFMILL_BCMAPS_DIR"); }
  // Writes the file, runs the probe's cmaps subcommand on it, requires exit status 0, and returns
  // stdout with one line per table key.
  std::string cmaps(const std::string& file) {
    testsupport::write_file(dir_ / "doc.pdf", file);
    auto result = testsupport::run_program({LEAFMILL_PROBE, "cmaps", (dir_ / "doc.pdf").string()});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  }
  testsupport::TempDir dir_{"leafmill-font-tables"};
};

TEST_F(FontTables, DocumentTables) {
  const auto dejavu = read_file(DEJAVU);
  if (dejavu.empty()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  // The expected entry count comes from the same builder, so the output is compared without
  // hard-coding the face's size.
  const auto simple_dejavu = build_simple_cmap_from_truetype(dejavu);
  ASSERT_TRUE(simple_dejavu);
  const auto dejavu_entries = std::to_string(simple_dejavu->entries.size());
  struct Case {
    const char* name;
    std::function<std::string(PdfWriter&)> build;  // writes the document; returns the expected probe output
  };
  const Case cases[] = {
      {"two pages share a ToUnicode: page 1's font builds it",
       [&](PdfWriter& w) {
         const int tu = w.add_stream("", tounicode({{"41", "0041"}}, "<00> <FF>"));
         const int program = w.add_stream("", dejavu, PdfWriter::Filter::Flate);
         const int desc = w.add("<< /Type /FontDescriptor /FontFile2 " + ref(program) + " >>");
         const int tt = w.add("<< /Type /Font /Subtype /TrueType /FontDescriptor " + ref(desc) + " /ToUnicode " + ref(tu) + " >>");
         const int t1 = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Plain /ToUnicode " + ref(tu) + " >>");
         // Page order decides which font builds the shared entry. The TrueType font on page 1
         // supplies its program's simple map as the primary, and the written one-entry map becomes
         // the alternate. The Type1 font on page 2 adds no second line.
         with_pages(w, {"<< /Font << /F9 " + ref(tt) + " >> >>", "<< /Font << /A0 " + ref(t1) + " >> >>"});
         return "key " + std::to_string(tu) + " tounicode: primary code_bytes 1, 0 ranges, " + dejavu_entries +
                " entries; alternate code_bytes 1, 0 ranges, 1 entries; fallback -\n";
       }},
      {"a ToUnicode written in the font gives nothing",
       [&](PdfWriter& w) {
         // The ToUnicode is a direct dictionary inside the font rather than an indirect stream,
         // and the expected output is empty.
         const int t1 = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Plain /ToUnicode << /Length 0 >> >>");
         with_pages(w, {"<< /Font << /F1 " + ref(t1) + " >> >>"});
         return std::string();
       }},
      {"broken Flate data: parsed from the raw bytes",
       [&](PdfWriter& w) {
         // The filter is declared but the body is plain text. Decoding fails, and the raw bytes
         // still parse into one two-byte entry.
         const int tu = w.add_stream("/Filter /FlateDecode", tounicode({{"0041", "0041"}}));
         const int t0 = w.add("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /ToUnicode " + ref(tu) + " >>");
         with_pages(w, {"<< /Font << /F1 " + ref(t0) + " >> >>"});
         return "key " + std::to_string(tu) + " tounicode: primary code_bytes 2, 0 ranges, 1 entries; alternate -; fallback -\n";
       }},
      {"a ToUnicode that maps nothing: the simple fallback",
       [&](PdfWriter& w) {
         // The written map is empty, so the program's simple map becomes the primary and there is
         // no alternate.
         const int tu = w.add_stream("", "begincmap\nendcmap\n");
         const int program = w.add_stream("", dejavu);
         const int desc = w.add("<< /Type /FontDescriptor /FontFile2 " + ref(program) + " >>");
         const int tt = w.add("<< /Type /Font /Subtype /TrueType /FontDescriptor " + ref(desc) + " /ToUnicode " + ref(tu) + " >>");
         with_pages(w, {"<< /Font << /F1 " + ref(tt) + " >> >>"});
         return "key " + std::to_string(tu) + " tounicode: primary code_bytes 1, 0 ranges, " + dejavu_entries +
                " entries; alternate -; fallback -\n";
       }},
      {"Identity-H with a TrueType program: keyed by the program",
       [&](PdfWriter& w) {
         // There is no ToUnicode, so the key is the program's object number, marked "program". Its
         // entry count comes from build_cmap_from_truetype.
         const int program = w.add_stream("", dejavu);
         const int desc = w.add("<< /Type /FontDescriptor /FontFile2 " + ref(program) + " >>");
         const int cid = w.add("<< /Type /Font /Subtype /CIDFontType2 /FontDescriptor " + ref(desc) + " >>");
         const int t0 = w.add("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [" + ref(cid) + "] >>");
         with_pages(w, {"<< /Font << /F1 " + ref(t0) + " >> >>"});
         const auto map = build_cmap_from_truetype(dejavu);
         return "key " + std::to_string(program) + " program: primary code_bytes 2, 0 ranges, " +
                std::to_string(map->entries.size()) + " entries; alternate -; fallback -\n";
       }},
      {"Identity-H without program, CIDs like Unicode: keyed by the descendant",
       [&](PdfWriter& w) {
         // There is no program, and this W passes cid_values_look_like_unicode. The descendant
         // becomes the key, marked "unicode", with no entries.
         const int cid = w.add("<< /Type /Font /Subtype /CIDFontType2 /W [8000 8100 500] >>");
         const int t0 = w.add("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [" + ref(cid) + "] >>");
         with_pages(w, {"<< /Font << /F1 " + ref(t0) + " >> >>"});
         return "key " + std::to_string(cid) + " unicode: primary code_bytes 2, 0 ranges, 0 entries; alternate -; fallback -\n";
       }},
      {"WinAnsiEncoding simple font: none",
       [&](PdfWriter& w) {
         // A named encoding with a program but no ToUnicode produces no table line.
         const int program = w.add_stream("", dejavu);
         const int desc = w.add("<< /Type /FontDescriptor /FontFile2 " + ref(program) + " >>");
         const int tt = w.add("<< /Type /Font /Subtype /TrueType /Encoding /WinAnsiEncoding /FontDescriptor " + ref(desc) + " >>");
         with_pages(w, {"<< /Font << /F1 " + ref(tt) + " >> >>"});
         return std::string();
       }},
      {"a form listing itself",
       [&](PdfWriter& w) {
         const int tu = w.add_stream("", tounicode({{"0041", "0041"}}));
         const int t0 = w.add("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /ToUnicode " + ref(tu) + " >>");
         const int form = w.reserve();
         // The form lists itself among its own XObjects. The walk still ends, and the font's entry
         // appears once.
         w.put_stream(form, "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /X " + ref(form) +
                                " >> /Font << /F " + ref(t0) + " >> >>",
                      "");
         with_pages(w, {"<< /XObject << /X " + ref(form) + " >> >>"});
         return "key " + std::to_string(tu) + " tounicode: primary code_bytes 2, 0 ranges, 1 entries; alternate -; fallback -\n";
       }},
      {"a form whose resources are a reference adds nothing",
       [&](PdfWriter& w) {
         const int tu = w.add_stream("", tounicode({{"0041", "0041"}}));
         const int t0 = w.add("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /ToUnicode " + ref(tu) + " >>");
         const int res = w.add("<< /Font << /F " + ref(t0) + " >> >>");
         // The form's Resources is a reference to a dictionary, and its font is not collected.
         const int form = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources " + ref(res), "");
         with_pages(w, {"<< /XObject << /X " + ref(form) + " >> >>"});
         return std::string();
       }},
  };
  for (const auto& c : cases) {
    PdfWriter w;
    // Each case writes into a fresh writer, and its build returns the exact probe output expected.
    const auto want = c.build(w);
    EXPECT_EQ(cmaps(w.bytes()), want) << c.name;
  }
}

TEST_F(FontTables, DeepChainOfForms) {
  // 100,000 forms, each drawing the next; the innermost one has the only font.
  constexpr int DEPTH = 100000;
  PdfWriter w;
  const int tu = w.add_stream("", tounicode({{"0041", "0041"}}));
  const int t0 = w.add("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /ToUnicode " + ref(tu) + " >>");
  // This form is the innermost and the only one with a font. Each pass of the loop wraps the
  // previous form in a new one.
  int inner = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /Font << /F " + ref(t0) + " >> >>", "");
  for (int i = 0; i < DEPTH; ++i) {
    inner = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /X " + ref(inner) + " >> >>",
                         "");
  }
  with_pages(w, {"<< /XObject << /X " + ref(inner) + " >> >>"});
  auto doc = testsupport::load_pdf(w.bytes());
  // The tables are built in this process. Finding the ToUnicode's number shows the walk reached
  // the innermost form.
  const auto tables = FontCMaps::from_doc_pages_inner(doc);
  EXPECT_NE(tables.find(static_cast<std::uint32_t>(tu)), nullptr);
}

// Entries built by font_cmap_entry for one font of a writer document.
struct Built {
  pdf::Document doc;
  pdf::Object font;
};

// This adds a one-page document itself, so callers must not call add_document before it.
Built font_of(PdfWriter& w, int font) {
  w.add_document({"BT ET"});
  auto doc = testsupport::load_pdf(w.bytes());
  auto obj = doc.object(pdf::ObjectId(font, 0));
  return {std::move(doc), *obj};
}

// Parses the CMap text and passes it with the font to font_cmap_entry, using the options given as
// the default here.
CMapEntry entry_for(PdfWriter& w, int font, const std::string& cmap, EntryOptions options = {false, true, true}) {
  auto built = font_of(w, font);
  auto map = ToUnicodeCMap::parse(cmap);
  EXPECT_TRUE(map);
  return font_cmap_entry(std::move(*map), built.font, built.doc, options);
}

// Maps codes first..first+count-1 to U+0041 upward. identity_pairs(0x1000, 2) gives 1000→0041 and
// 1001→0042.
std::vector<std::pair<std::string, std::string>> identity_pairs(unsigned first, unsigned count) {
  std::vector<std::pair<std::string, std::string>> out;
  for (unsigned i = 0; i < count; ++i) out.emplace_back(hex4(first + i), hex4(0x41 + i));
  return out;
}

TEST_F(FontTables, EntryArrangement) {
  // Identity-H over the Japan1 collection: the derived reading is the collection's UCS2 map.
  for (unsigned n : {9u, 10u}) {
    PdfWriter w;
    const int cid = w.add("<< /Type /Font /Subtype /CIDFontType0 /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) "
                          "/Supplement 0 >> >>");
    const int font = w.add("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [" + ref(cid) + "] >>");
    auto entry = entry_for(w, font, tounicode(identity_pairs(0x1000, n)));
    if (n == 9) {
      // With 9 entries, the Japan1 reading is primary as one range, and the written map is kept as
      // the alternate.
      EXPECT_EQ(entry.primary.ranges.size(), 1u) << "derived first";
      ASSERT_TRUE(entry.alternate);
      EXPECT_EQ(entry.alternate->entries.size(), 9u);
      EXPECT_FALSE(entry.fallback);
    } else {
      // With 10 entries, the written map is primary, and the Japan1 reading moves to the fallback.
      EXPECT_EQ(entry.primary.entries.size(), 10u);
      EXPECT_FALSE(entry.alternate);
      ASSERT_TRUE(entry.fallback);
      EXPECT_EQ(entry.fallback->ranges.size(), 1u);
    }
  }
}

TEST_F(FontTables, RemappedReading) {
  struct Case {
    const char* name;
    unsigned first_code;
    std::string descendant_extra;  // W or CIDToGIDMap
    bool remapped;
  };
  // A case counts as remapped when the entry has an alternate. The three codes start at
  // first_code, and the W or CIDToGIDMap decides the outcome. In the 65538 case, 65538 − 65536 =
  // 2.
  const Case cases[] = {
      {"starting at code 2", 2, "/W [0 [500]]", false},
      {"starting at code 3", 3, "/W [0 [500]]", true},
      {"W starting at 65538 reads as 2", 3, "/W [65538 [500]]", true},
      {"W starting at 3", 3, "/W [3 [500]]", false},
      {"W covering the highest code", 3, "/W [0 10 500]", false},
      {"CIDToGIDMap of itself or 0", 3, "CIDMAP", true},
  };
  for (const auto& c : cases) {
    PdfWriter w;
    std::string extra = c.descendant_extra;
    if (extra == "CIDMAP") {
      std::string map;
      // Eight two-byte big-endian entries: odd CIDs map to themselves and even CIDs to glyph 0, so
      // CID 3 gives 00 03 and CID 4 gives 00 00.
      for (unsigned cid = 0; cid < 8; ++cid) {
        const unsigned glyph = cid % 2 ? cid : 0;
        map.push_back(static_cast<char>(glyph >> 8));
        map.push_back(static_cast<char>(glyph & 0xFF));
      }
      extra = "/CIDToGIDMap " + ref(w.add_stream("", map));
    }
    const int cid = w.add("<< /Type /Font /Subtype /CIDFontType2 " + extra + " >>");
    const int font = w.add("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [" + ref(cid) + "] >>");
    auto entry = entry_for(w, font, tounicode(identity_pairs(c.first_code, 3)));
    EXPECT_EQ(entry.alternate.has_value(), c.remapped) << c.name;
  }
}

TEST_F(FontTables, ControlDestinations) {
  {
    // /Differences names code 1: its control destination is kept.
    PdfWriter w;
    const int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Plain /Encoding << /Differences [1 /A] >> >>");
    // Code 1's destination U+0001 is a control character, and it survives because /Differences
    // names code 1.
    auto entry = entry_for(w, font, tounicode({{"01", "0001"}, {"02", "0042"}}, "<00> <FF>"));
    EXPECT_EQ(entry.primary.destination(1)->str(), "\x01");
  }
  struct Case {
    const char* name;
    const char* program;
    std::string descendant_extra;
    std::vector<unsigned> cids;
    std::vector<bool> spaces;
  };
  // Blank glyphs whose control destination may turn into a space. A width of 0, from W or DW,
  // keeps the control character, and so does a glyph with ink.
  const Case cases[] = {
      {"two blank glyphs checked: spaces without any ink", "cid-keyed-blank.otf", "", {17, 34}, {true, true}},
      {"three checked and no ink: none", "cid-keyed-blank.otf", "", {17, 34, 51}, {false, false, false}},
      {"a blank glyph of width 0 stays", "cid-keyed.otf", "/W [34 [0]]", {34}, {false}},
      {"a blank glyph without W or DW", "cid-keyed.otf", "", {34}, {true}},
      {"DW 0", "cid-keyed.otf", "/DW 0", {34}, {false}},
      {"an inked glyph stays", "cid-keyed.otf", "", {17}, {false}},
  };
  for (const auto& c : cases) {
    PdfWriter w;
    // The OpenType test font goes in as FontFile3 with /Subtype /OpenType.
    const int program = w.add_stream("/Subtype /OpenType", test_font(c.program));
    const int desc = w.add("<< /Type /FontDescriptor /FontFile3 " + ref(program) + " >>");
    const int cid = w.add("<< /Type /Font /Subtype /CIDFontType0 /FontDescriptor " + ref(desc) + " " + c.descendant_extra + " >>");
    const int font = w.add("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [" + ref(cid) + "] >>");
    std::vector<std::pair<std::string, std::string>> pairs;
    // Each checked CID is written with the control destination U+0001.
    for (auto code : c.cids) pairs.emplace_back(hex4(code), "0001");
    // Ten more entries keep the ToUnicode map primary.
    for (unsigned i = 0; i < 10; ++i) pairs.emplace_back(hex4(0x100 + i), hex4(0x61 + i));
    auto entry = entry_for(w, font, tounicode(pairs));
    for (std::size_t i = 0; i < c.cids.size(); ++i) {
      auto d = entry.primary.destination(static_cast<std::uint16_t>(c.cids[i]));
      ASSERT_TRUE(d) << c.name;
      // The check only asks whether the destination became a single space.
      EXPECT_EQ(d->str() == " ", c.spaces[i]) << c.name << " CID " << c.cids[i];
    }
  }
}

TEST_F(FontTables, StreamEntryFallbacks) {
  const std::string nothing = "begincmap\nendcmap\n";
  {
    PdfWriter w;
    const int cid = w.add("<< /Type /Font /Subtype /CIDFontType0 /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) "
                          "/Supplement 0 >> >>");
    const int font = w.add("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [" + ref(cid) + "] >>");
    auto built = font_of(w, font);
    // The stream maps nothing. The Japan1 collection supplies CID 1, which the small UCS2 file
    // maps to U+0020, as the probe's cmap test also shows.
    auto entry = build_cmap_entry_from_stream(nothing, built.font, built.doc);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->primary.destination(1)->str(), " ");
  }
  {
    PdfWriter w;
    const int font = w.add("<< /Type /Font /Subtype /TrueType /BaseFont /Arial >>");
    auto built = font_of(w, font);
    // A TrueType font with no program and no collection gets no entry from an empty stream.
    EXPECT_FALSE(build_cmap_entry_from_stream(nothing, built.font, built.doc));
  }
}

}  // namespace
}  // namespace leafmill::tounicode
