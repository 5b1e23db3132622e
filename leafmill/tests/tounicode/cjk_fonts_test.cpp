// Chinese, Japanese and Korean text in fonts that are not embedded and carry no ToUnicode map:
// read through the built-in predefined CMaps and the collections' CID-to-Unicode maps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pdf_fixture.hpp"
#include "support/pdf_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "tounicode/program.hpp"

namespace {

using nlohmann::json;
using testsupport::PdfWriter;

std::string ref(int num) { return std::to_string(num) + " 0 R"; }

// A one-page document showing `hex` in a non-embedded composite font of the collection.
PdfWriter cjk_page(const std::string& base_font, const std::string& ordering, const std::string& encoding,
                   const std::string& hex) {
  PdfWriter w;
  const int descriptor = w.add("<< /Type /FontDescriptor /FontName /" + base_font +
                               " /Flags 6 /FontBBox [-170 -331 1024 903] /ItalicAngle 0 /Ascent 752 /Descent -271 "
                               "/CapHeight 737 /StemV 58 >>");
  const int descendant = w.add("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /" + base_font +
                               " /CIDSystemInfo << /Registry (Adobe) /Ordering (" + ordering +
                               ") /Supplement 2 >> /FontDescriptor " + ref(descriptor) + " /DW 1000 >>");
  const int font = w.add("<< /Type /Font /Subtype /Type0 /BaseFont /" + base_font + "-" + encoding + " /Encoding /" +
                         encoding + " /DescendantFonts [" + ref(descendant) + "] >>");
  w.add_document({"BT /F1 12 Tf 72 700 Td <" + hex + "> Tj ET"}, "", "/Resources << /Font << /F1 " + ref(font) + " >> >>");
  return w;
}

std::string run_probe(const PdfWriter& w, std::vector<std::string> args) {
  testsupport::TempDir dir("leafmill-cjk");
  const auto path = dir.path() / "cjk.pdf";
  testsupport::write_file(path, w.bytes());
  args.insert(args.begin(), LEAFMILL_PROBE);
  args.push_back(path.string());
  auto result = testsupport::run_program(args);
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

json detect(const PdfWriter& w) {
  const auto out = run_probe(w, {"pdf", "--detect-only"});
  return json::parse(out.substr(0, out.find('\n')));
}

std::string markdown(const PdfWriter& w) {
  auto out = run_probe(w, {"markdown", "--no-headings", "--plain"});
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

const std::string JAPANESE = "日本語のテキスト、ABC 123。";
const std::string CHINESE_SIMPLIFIED = "中文文本，ABC 123。";
const std::string CHINESE_TRADITIONAL = "中文測試，ABC 123。";
const std::string KOREAN = "한국어 텍스트, ABC 123.";

struct Case {
  const char* font;
  const char* ordering;
  const char* encoding;  // without the -H or -V
  const char* hex;       // the string's codes in that encoding
  const std::string& text;
};

// Each string is written in the encoding as a document writer would, and must read back exactly,
// horizontally and vertically. The one-byte Latin codes of the Shift-JIS, GBK, Big5 and UHC
// encodings sit between two-byte codes.
const Case CASES[] = {
    {"Ryumin-Light", "Japan1", "UniJIS-UCS2", "65E5672C8A9E306E30C630AD30B930C8300100410042004300200031003200333002",
     JAPANESE},
    {"Ryumin-Light", "Japan1", "90ms-RKSJ", "93FA967B8CEA82CC8365834C835883678141414243203132338142", JAPANESE},
    {"STSong-Light", "GB1", "GBK-EUC", "D6D0CEC4CEC4B1BEA3AC41424320313233A1A3", CHINESE_SIMPLIFIED},
    {"STSong-Light", "GB1", "UniGB-UCS2", "4E2D65876587672CFF0C00410042004300200031003200333002", CHINESE_SIMPLIFIED},
    {"MSung-Light", "CNS1", "B5pc", "A4A4A4E5B4FAB8D5A14141424320313233A143", CHINESE_TRADITIONAL},
    {"HYSMyeongJo-Medium", "Korea1", "KSCms-UHC", "C7D1B1B9BEEE20C5D8BDBAC6AE2C20414243203132332E", KOREAN},
};

TEST(CjkFonts, PredefinedEncodingsWithoutToUnicode) {
  for (const auto& c : CASES) {
    for (const char* direction : {"-H", "-V"}) {
      const std::string encoding = std::string(c.encoding) + direction;
      EXPECT_EQ(markdown(cjk_page(c.font, c.ordering, encoding, c.hex)), c.text) << encoding;
    }
  }
}

// Identity encodings show CIDs; a known collection reads them through its map, never as if the
// CIDs were Unicode (which turned Japanese into combining marks).
TEST(CjkFonts, IdentityEncodingsReadThroughTheCollection) {
  struct IdentityCase {
    const char* font;
    const char* ordering;
    const char* direction;
    const char* hex;
    const std::string& text;
  };
  const IdentityCase cases[] = {
      {"Ryumin-Light", "Japan1", "H", "0CD40E8A07A0037703C203A903B503C4027A0022002300240001001200130014027B", JAPANESE},
      // The vertical forms of the comma and the full stop have CIDs of their own.
      {"Ryumin-Light", "Japan1", "V", "0CD40E8A07A0037703C203A903B503C41ECF00220023002400010012001300141ED0", JAPANESE},
      {"STSong-Light", "GB1", "H", "11CF0ED30ED30427011100220023002400010012001300140062", CHINESE_SIMPLIFIED},
      {"HYSMyeongJo-Medium", "Korea1", "V", "0CE004B409AF00010C2B091D0C5F000D00010022002300240001001200130014000F",
       KOREAN},
      {"SourceHanSerifK-Regular", "KR", "H", "0B130161075F00010A4606A90A82000D00010022002300240001001200130014000F",
       KOREAN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(markdown(cjk_page(c.font, c.ordering, std::string("Identity-") + c.direction, c.hex)), c.text)
        << c.ordering << " " << c.direction;
  }
}

// A Japanese line in a non-embedded Identity-H font was taken for garbled text and sent to OCR.
TEST(CjkFonts, JapaneseLineIsTextNotScanned) {
  const auto page = cjk_page("Ryumin-Light", "Japan1", "Identity-H",
                             "0CD40E8A07A0037703C203A903B503C4027A0022002300240001001200130014027B");
  EXPECT_EQ(detect(page)["page_ocr_reasons"], json::array());
  // Without a known collection the same font stays undecodable.
  const auto unknown = cjk_page("Ryumin-Light", "Identity", "Identity-H", "0CD40E8A");
  EXPECT_EQ(detect(unknown)["page_ocr_reasons"], json::parse(R"([{"page":1,"reasons":["suspected_garbled_text"]}])"));
}

// The Korea1 table: for each CID the smallest Unicode value that UniKS-UCS2-H sends to it.
TEST(CjkFonts, Korea1Table) {
  PdfWriter w;
  const int descendant = w.add("<< /Type /Font /Subtype /CIDFontType0 /CIDSystemInfo << /Registry (Adobe) /Ordering "
                               "(Korea1) /Supplement 2 >> >>");
  w.add_document({""});
  auto doc = testsupport::load_pdf(w.bytes());
  auto map = leafmill::tounicode::build_cmap_from_cid_system_info(*doc.object(leafmill::pdf::ObjectId(descendant, 0)), doc);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->entries.size() + map->ranges.size(), 17056u);
  EXPECT_EQ(map->code_bytes, 2);
  const std::pair<std::uint16_t, std::string> rows[] = {
      {1, " "}, {34, "A"}, {101, "\u3000"}, {104, "\u30FB"}, {113, "\uFF5E"}, {18154, "\uD7A3"}};
  for (const auto& [cid, text] : rows) {
    auto d = map->destination(cid);
    ASSERT_TRUE(d) << cid;
    EXPECT_EQ(d->str(), text) << cid;
  }
  for (std::uint16_t absent : {0, 96, 100}) EXPECT_FALSE(map->destination(absent)) << absent;
}

}  // namespace
