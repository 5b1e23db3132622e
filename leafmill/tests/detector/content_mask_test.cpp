// Content masking and the operand readers of the page content scan.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "detector/content_mask.hpp"
#include "detector/content_resources.hpp"
#include "pdf_fixture.hpp"
#include "support/pdf_writer.hpp"

namespace {

namespace mask = leafmill::detector::content_mask;
using leafmill::detector::ByteSet;

// Masks with an empty colour-space resolver unless a test supplies one.
std::string masked(std::string_view data, mask::ColourSpaceResolver resolver = {}) {
  return mask::mask_strings_comments_and_inline_images(data, resolver);
}

// Lists the set bits of the 256-bit ByteSet in ascending order, so they compare with a vector.
std::vector<int> bytes_of(const ByteSet& set) {
  std::vector<int> out;
  for (int b = 0; b < 256; ++b) {
    if (set.test(static_cast<std::size_t>(b))) out.push_back(b);
  }
  return out;
}

struct ShowCase {
  std::string name;
  std::string data;       // the operand and its operator, which ends the data
  std::uint64_t count;    // show_operand_text_bytes at the operator
  std::vector<int> chars; // collect_text_chars_before at the operator, ascending
};

// Counts are raw bytes between the delimiters, with escapes not decoded: "(a\)b)" counts 4 and
// collects the backslash. Hex digits pair across whitespace and in either case. A lone hex digit
// counts 1 but collects nothing. An array sums its strings, 2 + 2 = 4. A string left open inside
// an array counts 0.
TEST(ContentMask, StringOperandsAreMaskedCountedAndCollected) {
  const std::vector<ShowCase> cases = {
      {"escaped parenthesis", "(a\\)b) Tj", 4, {')', '\\', 'a', 'b'}},
      {"hex pairs", "<48 65 6c6C6f> Tj", 5, {0x48, 0x65, 0x6C, 0x6F}},
      {"one hex digit", "<4> Tj", 1, {}},
      {"array of both", "[(ab) -250 <0041>] TJ", 4, {'A', 'a', 'b'}},
      {"no string", "12 Tj", 0, {}},
      {"array with an open string", "[(ab] TJ", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = masked(c.data);
    ASSERT_EQ(m.size(), c.data.size());
    // The operator starts after the last space, so "12 Tj" puts op at 3.
    const std::size_t op = c.data.rfind(' ') + 1;
    EXPECT_EQ(mask::show_operand_text_bytes(m, c.data, op, 0), c.count);
    ByteSet chars;
    leafmill::detector::collect_text_chars_before(c.data, op, chars, 0);
    EXPECT_EQ(bytes_of(chars), c.chars);
  }
  // Masking blanks string contents but keeps the delimiters, and the length never changes.
  EXPECT_EQ(masked("(a\\)b) Tj"), "(    ) Tj");
  EXPECT_EQ(masked("<48 65> Tj"), "<     > Tj");
}

TEST(ContentMask, CommentsAndUnterminatedStringsMaskToTheirEnd) {
  // A comment is blanked up to, not including, its newline. An unterminated literal or hex string
  // is blanked to the end of the data, while the dictionary "<<>>" stays.
  EXPECT_EQ(masked("%BT (x) Tj\nq"), "          \nq");
  EXPECT_EQ(masked("(open Tj"), "(       ");
  EXPECT_EQ(masked("<<>> <4a"), "<<>> <  ");
  EXPECT_EQ(masked(""), "");
}

struct ImageCase {
  std::string name;
  std::string header;  // between "BI " and " ID "
  std::string data;    // after "ID "
  std::string tail;    // what follows the image; must stay unmasked
};

TEST(ContentMask, InlineImageDataEndsWhereTheHeaderSays) {
  // Here "/L 5" takes five bytes and then a spaced EI. 2×2 RGB at 8 bits takes 12 bytes, so the
  // EIs inside them are data. A 9×2 mask takes 2 bytes per row, 4 in all. Indexed is one
  // component, so 2 bytes. With a filter the length is unknown, so EI is searched for.
  const std::vector<ImageCase> cases = {
      {"length then spaced EI", "/L 5", "abcde EI", " Q"},
      {"length, glued EI, a later spaced EI wins", "/L 5", "abcdeXYEI 1 2 EI", " Q"},
      {"dimensions hold EI inside the data", "/W 2 /H 2 /BPC 8 /CS /RGB", "aEIbEIcEIdEI EI", " Q"},
      {"image mask", "/W 9 /H 2 /IM true", "EIEI EI", " Q"},
      {"indexed array", "/W 2 /H 1 /BPC 8 /CS [/I /RGB 0 null]", "EI EI", " Q"},
      {"filter searches, preferring a spaced EI", "/F /A /W 2 /H 2 /BPC 8 /CS /G", "xxEI/ EI", " Q"},
      {"filter array searches", "/Filter [/AHx] /W 1 /H 1 /BPC 8 /CS /G", "0EI EI", " Q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = "q BI " + c.header + " ID " + c.data + c.tail;
    // Everything from "ID " through the closing EI turns to spaces: three bytes for "ID " plus the
    // data.
    const std::string expect = "q BI " + c.header + " " + std::string(3 + c.data.size(), ' ') + c.tail;
    EXPECT_EQ(masked(data), expect);
  }
}

// The resolver gets the name without its slash, and it is asked once.
TEST(ContentMask, ResourceColourSpacesCountThroughTheResolver) {
  const std::string data = "BI /W 2 /H 1 /BPC 8 /CS /Cs1 ID a EI d EI Q";
  const std::string header = "BI /W 2 /H 1 /BPC 8 /CS /Cs1 ";
  std::vector<std::string> asked;
  const auto three = [&](std::string_view name) -> std::optional<std::uint32_t> {
    asked.emplace_back(name);
    return 3;
  };
  // Three components: six data bytes ("a EI d"), then the EI that ends the image.
  EXPECT_EQ(masked(data, three), header + std::string(12, ' ') + " Q");
  EXPECT_EQ(asked, std::vector<std::string>{"Cs1"});
  // No count: the first spaced EI ends it.
  const auto none = [](std::string_view) -> std::optional<std::uint32_t> { return std::nullopt; };
  // Without a count, "ID a EI" (7 bytes) ends at the first spaced EI.
  EXPECT_EQ(masked(data, none), header + std::string(7, ' ') + " d EI Q");
}

// With no EI at all, only the fallback span after ID is blanked, and the rest of the data stays.
TEST(ContentMask, ImageWithoutEndMasksAtMostTheFallback) {
  const std::string data = "BI /F /A ID " + std::string(5000, 'x');
  const auto m = masked(data);
  const std::size_t id = data.find("ID");
  EXPECT_EQ(m.substr(0, id), data.substr(0, id));
  EXPECT_EQ(m.substr(id, 3 + mask::INLINE_IMAGE_FALLBACK_BYTES), std::string(3 + mask::INLINE_IMAGE_FALLBACK_BYTES, ' '));
  EXPECT_EQ(m.substr(id + 3 + mask::INLINE_IMAGE_FALLBACK_BYTES), std::string(5000 - mask::INLINE_IMAGE_FALLBACK_BYTES, 'x'));

  // Many images without an EI each mask their 4096 bytes after ID (and stay linear).
  std::string many;
  const std::string unit = "BI /F /A ID x ";
  while (many.size() < (std::size_t{1} << 20)) many += unit;
  const auto mm = masked(many);
  ASSERT_EQ(mm.size(), many.size());
  std::size_t at = 0;
  std::size_t images = 0;
  // The search runs over the masked output, so a BI swallowed by an earlier image's fallback span
  // is not counted again.
  while ((at = mm.find("BI", at)) != std::string::npos) {
    const std::size_t image_id = many.find("ID", at);
    if (image_id == std::string::npos) break;
    const std::size_t end = std::min(many.size(), image_id + 3 + mask::INLINE_IMAGE_FALLBACK_BYTES);
    ASSERT_EQ(mm.substr(image_id, end - image_id), std::string(end - image_id, ' '));
    if (end < many.size()) {
      ASSERT_EQ(mm[end], many[end]);
    }
    at = end;
    ++images;
  }
  // One MiB at roughly one image per fallback span gives well over 200, which shows each image
  // stops at its own span.
  EXPECT_GT(images, 200u);
}

TEST(ContentMask, InlineImageEndPrefersSpacedEI) {
  // Each call returns the offset just past EI. A spaced EI wins over an earlier glued one. A glued
  // EI counts only when nothing better follows, and not when a regular character follows it.
  EXPECT_EQ(mask::inline_image_end("xEI yy EI", 0), 9u);
  EXPECT_EQ(mask::inline_image_end("xEI yy", 0), 3u);
  EXPECT_EQ(mask::inline_image_end("xEIz", 0), std::nullopt);
  EXPECT_EQ(mask::inline_image_end("E", 0), std::nullopt);
}

TEST(ContentMask, NumericOperands) {
  // "12 m" has only one operand for two slots, and "1-2", "x-" and "+" are not numbers. The
  // trailing digits of "/F3" are read as 3, as the scanner does.
  EXPECT_EQ(mask::numeric_operands_before<2>("12 m", 3, 0), std::nullopt);
  EXPECT_EQ(mask::numeric_operands_before<2>("1 2 m", 4, 0), (std::array<double, 2>{1, 2}));
  EXPECT_EQ(mask::numeric_operands_before<2>(".5 -3. l", 7, 0), (std::array<double, 2>{0.5, -3}));
  EXPECT_EQ(mask::numeric_operands_before<1>("1-2 Tr", 4, 0), std::nullopt);
  EXPECT_EQ(mask::numeric_operands_before<1>("x- Tr", 3, 0), std::nullopt);
  EXPECT_EQ(mask::numeric_operands_before<1>("+ Tr", 2, 0), std::nullopt);
  EXPECT_EQ(mask::numeric_operands_before<1>("/F3 Tr", 4, 0), (std::array<double, 1>{3}));
  // The floor hides what lies below it.
  EXPECT_EQ(mask::numeric_operands_before<2>("1 2 m", 4, 2), std::nullopt);
  EXPECT_EQ(mask::numeric_operands_before<4>("1 2 3 4 re", 8, 0), (std::array<double, 4>{1, 2, 3, 4}));
}

// The short-number path gives what the general reader gives, bit for bit: random runs of number
// characters, long and short, with and without a point or sign.
TEST(ContentMask, ParsedNumbersMatchTheGeneralReader) {
  // Mirrors the rules under test: one optional sign, at least one digit, no second sign, and the
  // whole run consumed in fixed format.
  const auto reference = [](std::string_view run) -> std::optional<double> {
    bool negative = false;
    if (!run.empty() && (run.front() == '+' || run.front() == '-')) {
      negative = run.front() == '-';
      run.remove_prefix(1);
    }
    if (run.find_first_of("0123456789") == std::string_view::npos || run.front() == '+' || run.front() == '-') {
      return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(run.data(), run.data() + run.size(), value, std::chars_format::fixed);
    if (error != std::errc() || end != run.data() + run.size()) return std::nullopt;
    return negative ? -value : value;
  };
  // A fixed seed keeps the random runs the same on every run.
  std::mt19937 random(11);
  // Digits appear four times, so they dominate. Index 41 and above holds only '-' and '+', so
  // signs can appear only as a run's first character.
  const std::string alphabet = "0123456789012345678901234567890123456789.-+";
  // 9007199254740993 is 2^53+1, which a double cannot hold exactly, so rounding must agree.
  std::vector<std::string> runs = {"0", "-0", "+.5", "3.", ".", "-", "1.2.3", "9007199254740993", "999999999999999.9",
                                   "0.1", "123456789012345", "1234567890123456", "0.000000000000001", "7-"};
  for (int i = 0; i < 20000; ++i) {
    std::string run;
    const std::size_t length = 1 + random() % 20;
    for (std::size_t k = 0; k < length; ++k) run += alphabet[random() % (k == 0 ? alphabet.size() : 41)];
    runs.push_back(run);
  }
  for (const auto& run : runs) {
    const auto got = mask::parse_number(run);
    const auto want = reference(run);
    ASSERT_EQ(got.has_value(), want.has_value()) << run;
    if (got) {
      // memcmp compares the bits, so 0 and -0 must also agree.
      EXPECT_EQ(std::memcmp(&*got, &*want, sizeof(double)), 0) << run << " " << *got << " " << *want;
    }
  }
}

TEST(ContentMask, NameOperands) {
  // The last operand before Tf is 12, so no name is read. The floor hides a name starting below
  // it. A bare "/" is no name.
  EXPECT_EQ(mask::name_operand_before("/F1 12 Tf", 7, 0), std::nullopt);
  EXPECT_EQ(mask::name_operand_before("/Im1 Do", 5, 0), "Im1");
  EXPECT_EQ(mask::name_operand_before("/Im1 Do", 5, 1), std::nullopt);
  EXPECT_EQ(mask::name_operand_before("/ Do", 2, 0), std::nullopt);
  // "#23" decodes to '#'. An escape cut short, as in "#2", is kept as written.
  EXPECT_EQ(mask::decode_name_escapes("F#231"), "F#1");
  EXPECT_EQ(mask::decode_name_escapes("A#20B#2"), "A B#2");
}

// ICCBased takes its count from /N, yet /N 2 is expected to give none. DeviceN counts its names,
// even through a reference, and Separation is one. Pattern gives none. A referenced /DeviceCMYK
// gives 4, bare or as the first element of an array.
TEST(ContentResources, ColourSpaceComponentCounts) {
  testsupport::PdfWriter w;
  const int icc2 = w.add_stream("/N 2", "x");
  const int icc3 = w.add_stream("/N 3", "x");
  const int names = w.add("[/C /M /Y]");
  const int alias = w.add("/DeviceCMYK");
  w.add_document({"q"});
  auto doc = testsupport::load_pdf(w.bytes());
  struct Case {
    std::string text;
    std::optional<std::uint32_t> count;
  };
  const std::vector<Case> cases = {
      {"/DeviceRGB", 3},
      {"/Foo", std::nullopt},
      {"[/ICCBased " + std::to_string(icc2) + " 0 R]", std::nullopt},
      {"[/ICCBased " + std::to_string(icc3) + " 0 R]", 3},
      {"[/ICCBased]", std::nullopt},
      {"[/DeviceN " + std::to_string(names) + " 0 R /DeviceCMYK null]", 3},
      {"[/DeviceN [/A]]", 1},
      {"[/Separation /Spot /DeviceRGB null]", 1},
      {"[/Pattern /DeviceRGB]", std::nullopt},
      {"[" + std::to_string(alias) + " 0 R]", 4},
      {"[/CalRGB << >>]", 3},
      {std::to_string(alias) + " 0 R", 4},
      {"5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Wrapped in a dictionary so that a reference stays one.
    auto dict = doc.parse_object("<< /V " + c.text + " >>");
    ASSERT_TRUE(dict);
    auto obj = doc.dict_get(*dict, "/V");
    ASSERT_TRUE(obj);
    EXPECT_EQ(leafmill::detector::content_resources::components_of_colour_space(doc, *obj, 0), c.count);
  }
}

}  // namespace
