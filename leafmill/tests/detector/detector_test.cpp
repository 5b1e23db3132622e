// Font decodability, the vector-text walk and the classification loop's early stop.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "detector/fonts.hpp"
#include "detector/page_analysis.hpp"
#include "leafmill/lib.hpp"
#include "pdf_fixture.hpp"
#include "support/pdf_writer.hpp"

namespace {

using namespace leafmill;
using detector::FontDecoder;
using testsupport::PdfWriter;

// Builds an indirect reference to generation 0. For example, ref(4) gives "4 0 R".
std::string ref(int num) { return std::to_string(num) + " 0 R"; }

// A ToUnicode CMap with one-byte or two-byte codes and the given bfchar lines.
std::string cmap(bool two_byte, const std::string& entries) {
  return std::string("/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n1 begincodespacerange\n") +
         (two_byte ? "<0000> <FFFF>" : "<00> <FF>") + "\nendcodespacerange\n" + entries + "\nendcmap end end\n";
}

// One object of a document of one empty page.
struct OneObject {
  pdf::Document doc;
  pdf::Object object;
};

// `add` creates the object and returns its number. A one-page document is then added, loaded, and
// the object copied out next to the document that owns it.
OneObject load_with(const std::function<int(PdfWriter&)>& add) {
  PdfWriter w;
  const int num = add(w);
  w.add_document({""});
  auto doc = testsupport::load_pdf(w.bytes());
  auto obj = *doc.object(pdf::ObjectId(num, 0));
  return {std::move(doc), obj};
}

enum class Kind { None, SingleByte, Mapped };
// A null decoder is None. Any decoder that is not SingleByte is treated as Mapped.
Kind kind_of(const detector::SharedFontDecoder& d) {
  if (!d) return Kind::None;
  return std::holds_alternative<FontDecoder::SingleByte>(d->value) ? Kind::SingleByte : Kind::Mapped;
}

TEST(FontDecodability, DecoderKinds) {
  struct Row {
    std::string subtype;
    std::string to_unicode;  // "NAME", "BIG", "JUNK", "MAP" or ""
    Kind kind;
  };
  const std::vector<Row> rows{
      {"Type1", "NAME", Kind::SingleByte},    {"TrueType", "NAME", Kind::SingleByte},
      {"Type0", "NAME", Kind::None},          {"TrueType", "BIG", Kind::None},
      {"TrueType", "JUNK", Kind::SingleByte}, {"Type3", "JUNK", Kind::None},
      {"Type3", "", Kind::None},              {"MMType1", "", Kind::SingleByte},
      {"Type3", "MAP", Kind::Mapped},
  };
  for (const auto& row : rows) {
    auto [doc, font] = load_with([&](PdfWriter& w) {
      std::string tu;
      if (row.to_unicode == "NAME") tu = "/ToUnicode /Identity-H";
      // The BIG map decodes to 4096 x 2305 = 9,441,280 bytes of spaces, which is 4096 above 9 MiB.
      // That row expects no decoder.
      if (row.to_unicode == "BIG")
        tu = "/ToUnicode " + ref(w.add_stream("/Filter /FlateDecode", testsupport::flate_compress_repeated(
                                                                           std::string(4096, ' '), 2305)));
      if (row.to_unicode == "JUNK") tu = "/ToUnicode " + ref(w.add_stream("", "not a cmap at all"));
      if (row.to_unicode == "MAP") tu = "/ToUnicode " + ref(w.add_stream("", cmap(false, "1 beginbfchar\n<61> <0061>\nendbfchar")));
      return w.add("<< /Type /Font /Subtype /" + row.subtype + " " + tu + " >>");
    });
    EXPECT_EQ(kind_of(detector::font_decoder(doc, font)), row.kind) << row.subtype << " " << row.to_unicode;
  }
  // The font table records that a /ToUnicode key is there, whatever its value.
  auto [doc, resources] = load_with([](PdfWriter& w) {
    const int font = w.add("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /ToUnicode /Identity-H >>");
    // F1 is referenced and F2 is a direct dictionary. The table ends up with exactly one entry.
    return w.add("<< /Font << /F1 " + ref(font) + " /F2 << /Subtype /Type1 >> >> >>");
  });
  detector::FontTable table;
  detector::collect_fonts_from_resource_dict(doc, resources, table);
  ASSERT_EQ(table.size(), 1u);
  const auto& info = table.begin()->second;
  EXPECT_TRUE(info.has_to_unicode);
  EXPECT_EQ(info.subtype, "Type0");
  EXPECT_EQ(info.encoding, "Identity-H");
}

TEST(FontDecodability, ShownStringAcceptance) {
  // Builds a font of `subtype` whose /ToUnicode is a CMap stream with `entries`, and returns its
  // decoder.
  auto one_letter = [](const std::string& subtype, bool two_byte, const std::string& entries) {
    auto loaded = load_with([&](PdfWriter& w) {
      return w.add("<< /Type /Font /Subtype /" + subtype + " /ToUnicode " +
                   ref(w.add_stream("", cmap(two_byte, entries))) + " >>");
    });
    return detector::font_decoder(loaded.doc, loaded.object);
  };
  // One mapped letter: one failed code of two is accepted, two of three are not.
  const auto simple = one_letter("TrueType", false, "1 beginbfchar\n<61> <0061>\nendbfchar");
  ASSERT_EQ(kind_of(simple), Kind::Mapped);
  EXPECT_EQ(detector::decode_shown_string(*simple, "ab"), "ab");
  EXPECT_EQ(detector::decode_shown_string(*simple, "abc"), std::nullopt);
  EXPECT_EQ(detector::decode_shown_string(*simple, ""), "");
  // Two-byte codes: a trailing odd byte is not a code.
  const auto composite = one_letter("Type0", true, "1 beginbfchar\n<0041> <0041>\nendbfchar");
  ASSERT_EQ(kind_of(composite), Kind::Mapped);
  EXPECT_TRUE(std::get<FontDecoder::Mapped>(composite->value).is_type0);
  // Five bytes hold the codes 0x0041 and 0x0041 plus a lone zero byte. The lone byte is dropped,
  // giving "AA".
  EXPECT_EQ(detector::decode_shown_string(*composite, std::string("\0A\0A\0", 5)), "AA");
  // Control destinations fail without counting against acceptance.
  const auto control = one_letter("TrueType", false, "2 beginbfchar\n<61> <0001>\n<62> <0002>\nendbfchar");
  // Both codes map to control characters and come out as U+FFFD, yet the string is still accepted.
  EXPECT_EQ(detector::decode_shown_string(*control, "ab"), "\uFFFD\uFFFD");
}

std::string dejavu() {
  // A missing file leaves the stream failed, so the returned string is empty and the test skips.
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Reads a big-endian 32-bit value at byte offset `at`.
std::uint32_t be32(const std::string& b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint8_t(b[at + 3]);
}

// The program with its cmap table cut to its first subtable, relabelled (platform, encoding).
std::string only_subtable(std::string font, std::uint8_t platform, std::uint8_t encoding) {
  // In the sfnt header, bytes 4-5 hold the table count and 16-byte table records start at offset
  // 12, with the table offset at record byte 8.
  const std::size_t tables = (std::uint8_t(font[4]) << 8) | std::uint8_t(font[5]);
  for (std::size_t i = 0; i < tables; ++i) {
    const std::size_t rec = 12 + 16 * i;
    if (font.compare(rec, 4, "cmap") != 0) continue;
    const std::size_t cmap_at = be32(font, rec + 8);
    // This sets the cmap's subtable count to 1 and overwrites the first encoding record's platform
    // and encoding. The record's subtable offset is left pointing at the original first subtable.
    font[cmap_at + 2] = 0;
    font[cmap_at + 3] = 1;
    font[cmap_at + 4] = 0;
    font[cmap_at + 5] = static_cast<char>(platform);
    font[cmap_at + 6] = 0;
    font[cmap_at + 7] = static_cast<char>(encoding);
  }
  return font;
}

TEST(FontDecodability, EmbeddedCmapAndFallbacks) {
  const std::string program = dejavu();
  if (program.empty()) GTEST_SKIP() << "DejaVuSans.ttf (fonts-dejavu-core) is not installed";
  struct Row {
    std::string name;
    std::string bytes;
    bool flate;
    bool expected;
  };
  const std::string unit(4096, '\0');
  const std::vector<Row> rows{
      {"whole", program, true, true},
      {"(1, 0) only", only_subtable(program, 1, 0), false, false},
      {"(3, 0) only", only_subtable(program, 3, 0), false, true},
      {"bomb", testsupport::flate_compress_repeated(unit, (std::size_t{256} << 20) / unit.size()), false, false},
  };
  for (const auto& row : rows) {
    PdfWriter w;
    // The bomb's pre-compressed bytes are stored under /FlateDecode directly. The other rows let
    // the writer store or compress the program.
    const int file = row.name == "bomb" ? w.add_stream("/Filter /FlateDecode", row.bytes)
                                        : w.add_stream("", row.bytes, row.flate ? PdfWriter::Filter::Flate
                                                                                : PdfWriter::Filter::Stored);
    const int descriptor = w.add("<< /Type /FontDescriptor /FontName /DejaVu /FontFile2 " + ref(file) + " >>");
    const int font = w.add("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /Subtype "
                           "/CIDFontType2 /FontDescriptor " +
                           ref(descriptor) + " /CIDToGIDMap /None >>] >>");
    w.add_document({""});
    auto doc = testsupport::load_pdf(w.bytes());
    // Each row expects the same answer from the embedded-program check and from the Identity-H
    // fallback check.
    EXPECT_EQ(detector::embedded_font_has_cmap(doc, pdf::ObjectId(file, 0)), row.expected) << row.name;
    EXPECT_EQ(detector::identity_h_font_has_fallback(*doc.object(pdf::ObjectId(font, 0)), doc), row.expected)
        << row.name;
  }
  // No descendant, or a descendant without a descriptor: no fallback.
  for (const std::string descendants : {"[]", "[<< /Subtype /CIDFontType2 >>]"}) {
    auto [doc, font] = load_with([&](PdfWriter& w) {
      return w.add("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts " + descendants + " >>");
    });
    EXPECT_FALSE(detector::identity_h_font_has_fallback(font, doc)) << descendants;
  }
}

constexpr const char* PROSE = "The quick brown fox jumps over the lazy dog 0123456789";
// The 35 letters and 10 digits of PROSE.
constexpr std::uint32_t PROSE_ALNUM = 45;  // its letters and digits

// Each byte becomes a two-byte code with a zero high byte. For example, 'T' becomes 0054.
std::string two_byte_hex(const std::string& text) {
  std::string out = "<";
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : text) {
    out += "00";
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out + ">";
}

// The vector-text verdict of a page whose font F1 is a composite font with a ToUnicode map (or a
// simple TrueType font); "<P>" in the page or form content shows the prose. Fm1, when given,
// lists itself as a form it can draw.
bool walk(const std::string& content, const std::string& form_content, std::uint32_t path_operators,
          bool composite = true) {
  PdfWriter w;
  // The bfrange maps codes 0x20 to 0x7E to the same code points, so two_byte_hex(PROSE) decodes
  // back to PROSE.
  const std::string map = cmap(true, "1 beginbfrange\n<0020> <007E> <0020>\nendbfrange");
  const int font = composite ? w.add("<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /ToUnicode " +
                                     ref(w.add_stream("", map)) + " >>")
                             : w.add("<< /Type /Font /Subtype /TrueType /BaseFont /Arial >>");
  const std::string shown = composite ? two_byte_hex(PROSE) : "(" + std::string(PROSE) + ")";
  auto expand = [&](std::string s) {
    // Replaces every "<P>" placeholder. The search restarts from the beginning after each
    // replacement.
    for (std::size_t at; (at = s.find("<P>")) != std::string::npos;) s.replace(at, 3, shown);
    return s;
  };
  std::string xobjects;
  if (!form_content.empty()) {
    const int form = w.reserve();
    w.put_stream(form,
                 "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Fm1 " + ref(form) + " >> >>",
                 expand(form_content));
    xobjects = "/XObject << /Fm1 " + ref(form) + " >>";
  }
  w.add_document({expand(content)}, "", "/Resources << /Font << /F1 " + ref(font) + " >> " + xobjects + " >>");
  auto doc = testsupport::load_pdf(w.bytes());
  // Returns true when decoded letters and digits fall short of one per 100 path operators, or when
  // the walk cannot decide.
  return detector::decoded_text_counts_within(doc, doc.pages().front(), path_operators);
}

TEST(VectorTextWalk, Verdicts) {
  // Prose through a composite font with a map is text; through a simple font it proves nothing.
  EXPECT_FALSE(walk("BT /F1 12 Tf <P> Tj ET", "", 1000));
  EXPECT_TRUE(walk("BT /F1 12 Tf <P> Tj ET", "", 1000, false));
  // At least one decoded letter or digit per 100 path operators.
  EXPECT_FALSE(walk("BT /F1 12 Tf <P> Tj ET", "", PROSE_ALNUM * 100));
  // With 45 letters and digits, a budget of 4500 path operators gives false and 4501 gives true.
  EXPECT_TRUE(walk("BT /F1 12 Tf <P> Tj ET", "", PROSE_ALNUM * 100 + 1));
  // A form drawn twice, and drawing itself, is walked once: its prose counts once.
  EXPECT_TRUE(walk("/Fm1 Do /Fm1 Do", "BT /F1 12 Tf <P> Tj ET /Fm1 Do", PROSE_ALNUM * 100 + 1));
  EXPECT_FALSE(walk("/Fm1 Do /Fm1 Do", "BT /F1 12 Tf <P> Tj ET /Fm1 Do", PROSE_ALNUM * 100));
  // A font that no dictionary holds leaves no decoder until the next Tf; Q restores the saved one.
  EXPECT_TRUE(walk("BT /F1 12 Tf /F9 12 Tf <P> Tj ET", "", 1000));
  EXPECT_FALSE(walk("BT /F9 12 Tf <P> Tj /F1 12 Tf <P> Tj ET", "", 1000));
  // Q restores F1 after the q/F9 change, so the prose is counted.
  EXPECT_FALSE(walk("BT /F1 12 Tf q /F9 12 Tf Q <P> Tj ET", "", 1000));
  // Over a million operations: the walk ends before counting anything.
  std::string many;
  for (int i = 0; i < 1'000'001; ++i) many += "n\n";
  // The million and first "n" ends the walk before the text object is reached.
  EXPECT_TRUE(walk(many + "BT /F1 12 Tf <P> Tj ET", "", 1000));
  // Unreadable content.
  {
    PdfWriter w;
    // A page tree is built by hand because the content stream claims Flate but holds bytes that
    // are not valid zlib.
    const int content = w.add_stream("/Filter /FlateDecode", "definitely not zlib");
    const int page = w.reserve();
    const int tree = w.add("<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
    w.put(page, "<< /Type /Page /Parent " + ref(tree) + " /MediaBox [0 0 612 792] /Contents " + ref(content) + " >>");
    w.root = w.add("<< /Type /Catalog /Pages " + ref(tree) + " >>");
    auto doc = testsupport::load_pdf(w.bytes());
    EXPECT_TRUE(detector::decoded_text_counts_within(doc, doc.pages().front(), 1000));
  }
}

TEST(Classification, StopAtImagePageThenMixedRule) {
  PdfWriter w;
  const int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const int image = w.add_stream("/Type /XObject /Subtype /Image /Width 1000 /Height 1000 /BitsPerComponent 8 "
                                 "/ColorSpace /DeviceGray",
                                 "x");
  const int text_resources = w.add("<< /Font << /F1 " + ref(font) + " >> >>");
  const int scan_resources = w.add("<< /XObject << /Im1 " + ref(image) + " >> >>");
  const int tree = w.reserve();
  std::string kids;
  for (int p = 1; p <= 200; ++p) {
    // Only page 3 is a full-page image. Every other page shows three strings in Helvetica.
    const bool scan = p == 3;
    const int content = w.add_stream(
        "", scan ? "q 612 0 0 792 0 0 cm /Im1 Do Q" : "BT /F1 12 Tf (Harbour) Tj (notes) Tj (today) Tj ET");
    kids += ref(w.add("<< /Type /Page /Parent " + ref(tree) + " /MediaBox [0 0 612 792] /Contents " + ref(content) +
                      " /Resources " + ref(scan ? scan_resources : text_resources) + " >>")) +
            " ";
  }
  w.put(tree, "<< /Type /Pages /Kids [" + kids + "] /Count 200 >>");
  w.root = w.add("<< /Type /Catalog /Pages " + ref(tree) + " >>");
  auto loaded = load_document_from_mem_with_repairs(w.bytes());
  ASSERT_TRUE(loaded.has_value());
  PdfOptions options;
  options.detection_pages = AllStopAtImagePage{};
  options.mode = ProcessMode::DetectOnly;
  // The analysis counter is cumulative, so only the difference across this call is checked.
  const auto before = detector::analyses_performed();
  auto result = process_document(std::move(loaded->document), loaded->page_count, std::move(options),
                                 std::chrono::steady_clock::now());
  ASSERT_TRUE(result.has_value());
  // Three pages in the loop, then the Mixed rule analyses the other 197, each once.
  EXPECT_EQ(detector::analyses_performed() - before, 200u);
  EXPECT_EQ(result->pdf_type, detector::PdfType::Mixed);
  // This evaluates to 0.5 + 0.3 x 2/3, about 0.7. It is written as the same float expression so
  // the comparison is exact.
  EXPECT_EQ(result->confidence, 0.5f + 0.3f * (1.0f - 1.0f / 3.0f));
  EXPECT_EQ(result->ocr_pages, std::vector<std::uint32_t>{3});
}

}  // namespace
