#include <gtest/gtest.h>

#include "leafmill/tounicode.hpp"
#include "text/text.hpp"

namespace leafmill::tounicode {
namespace {

std::optional<std::string> dest(const ToUnicodeCMap& map, std::uint16_t code) {
  auto d = map.destination(code);
  if (!d) return std::nullopt;
  return d->str();
}

TEST(ToUnicodeModel, DestinationHexStrings) {
  // Spaces and newlines inside the hex are skipped, and two digits read as one byte. A trailing
  // U+000A is dropped, and a soft hyphen paired with a hyphen reduces to "-". Lone or reversed
  // surrogates, odd lengths, lone control bytes and empty input give no text.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"00AD", "\u00AD"}, {"00AD002D", "-"},  {"0020000A", " "},       {"0009000A", "\t"},
      {"0041", "A"},      {"41", "A"},        {"07", std::nullopt},    {"D800", std::nullopt},
      {"004100", std::nullopt}, {"D83DDE00", "\U0001F600"}, {"00 4\n1", "A"}, {"", std::nullopt},
      {"09", "\t"},       {"7F", std::nullopt}, {"A0", "\u00A0"},     {"DE00D83D", std::nullopt},
      {"2010002D00AD", "-"}, {"00200009", "\t"},
  };
  for (const auto& [hex, expected] : cases) {
    SCOPED_TRACE(hex);
    EXPECT_EQ(hex_to_unicode_string(hex), expected);
  }
}

TEST(ToUnicodeModel, SourceCodes) {
  // Leading zeros and surrounding whitespace are allowed and digits may be lower case; values
  // above 0xFFFF, empty text and non-hex digits fail.
  EXPECT_EQ(parse_hex_u16("00041"), 0x41);
  EXPECT_EQ(parse_hex_u16(" ffff\n"), 0xFFFF);
  EXPECT_EQ(parse_hex_u16("0000000001"), 1);
  EXPECT_FALSE(parse_hex_u16("10000"));
  EXPECT_FALSE(parse_hex_u16(""));
  EXPECT_FALSE(parse_hex_u16("12G"));
}

ToUnicodeCMap letters(std::initializer_list<std::pair<std::uint16_t, const char*>> pairs, std::uint8_t code_bytes) {
  ToUnicodeCMap map;
  for (const auto& [code, text] : pairs) map.entries[code] = text;
  map.code_bytes = code_bytes;
  map.refresh_gap_fills();
  return map;
}

TEST(ToUnicodeModel, GapFillsBridgeSmallHolesThatRiseInStep) {
  // The letters rise in step with the codes (0x14 - 0x11 = 3 = 'e' - 'b'), so 0x12 and 0x13 get
  // 'c' and 'd'.
  const auto filled = letters({{0x10, "a"}, {0x11, "b"}, {0x14, "e"}, {0x15, "f"}}, 2);
  EXPECT_EQ(filled.gap_fills, (std::map<std::uint16_t, char32_t>{{0x12, U'c'}, {0x13, U'd'}}));
  // One-byte maps get no fills.
  EXPECT_TRUE(letters({{0x10, "a"}, {0x11, "b"}, {0x14, "e"}, {0x15, "f"}}, 1).gap_fills.empty());
  // Here four codes separate b from e but only three letters do, so the hole is not filled.
  EXPECT_TRUE(letters({{0x10, "a"}, {0x11, "b"}, {0x15, "e"}, {0x16, "f"}}, 2).gap_fills.empty());
  // 33 unmapped codes between the runs.
  EXPECT_TRUE(letters({{0x10, "a"}, {0x11, "b"}, {0x33, "e"}, {0x34, "f"}}, 2).gap_fills.empty());
  // Not when the codes are Unicode themselves.
  auto unicode = letters({{0x10, "a"}, {0x11, "b"}, {0x14, "e"}, {0x15, "f"}}, 2);
  unicode.codes_are_unicode = true;
  unicode.refresh_gap_fills();
  EXPECT_TRUE(unicode.gap_fills.empty());
  // A run before the hole that does not rise into the next one stops the fill.
  EXPECT_TRUE(letters({{0x08, "x"}, {0x10, "a"}, {0x11, "b"}, {0x14, "e"}, {0x15, "f"}}, 2).gap_fills.empty());
}

TEST(ToUnicodeModel, ControlDestinations) {
  // True only for a non-empty destination whose every character is a control other than tab.
  EXPECT_TRUE(destination_is_control(std::string(1, '\0')));
  EXPECT_TRUE(destination_is_control("\x01\x7F"));
  EXPECT_FALSE(destination_is_control("\t"));
  EXPECT_FALSE(destination_is_control(""));
  EXPECT_FALSE(destination_is_control("\x01" "A"));
  ToUnicodeCMap map;
  map.entries[5] = std::string(1, '\0');
  map.entries[6] = "\t";
  map.ranges = {{0x20, 0x22, 0x01}, {0x30, 0x30, 0x7F}, {0x40, 0x60, 0x10}};
  map.entries[0x21] = "A";
  map.refresh_gap_fills();
  // The entry "A" at 0x21 hides the range's control value there, and 5 and 0x22 keep theirs; codes
  // come out in ascending order.
  EXPECT_EQ(map.control_destination_codes(), (std::vector<std::uint16_t>{5, 0x20, 0x22, 0x30}));
}

TEST(ToUnicodeModel, LookupsOverRanges) {
  ToUnicodeCMap map;
  map.ranges = {{0x30, 0x20, 0x41}, {0x10, 0x14, 0x41}, {0x12, 0x11, 0x61}, {0x100, 0x1FF, 0x10FFFE}};
  map.entries[0x11] = "xy";
  map.code_bytes = 2;
  map.refresh_gap_fills();
  EXPECT_EQ(dest(map, 0x11), "xy");
  // The reversed range at 0x12 maps nothing; the code equal to its low falls back to the range
  // before it, the next code does not.
  EXPECT_EQ(dest(map, 0x12), "C");
  EXPECT_FALSE(dest(map, 0x13));
  EXPECT_EQ(dest(map, 0x10), "A");
  EXPECT_EQ(dest(map, 0x100), "\U0010FFFE");
  // 0x10FFFE + 1 = U+10FFFF is the last valid code point, so 0x102 falls past it.
  EXPECT_EQ(dest(map, 0x101), "\U0010FFFF");
  EXPECT_FALSE(dest(map, 0x102));  // past U+10FFFF
  EXPECT_FALSE(dest(map, 0x30));   // reversed range maps nothing
  // The highest mapped code is the top of the valid range 0x100 to 0x1FF.
  EXPECT_EQ(map.max_source_cid(), 0x1FF);
  EXPECT_EQ(map.single_char(0x12), U'C');
  // The two-character destination "xy" is not a single char.
  EXPECT_FALSE(map.single_char(0x11));
  // Only valid ranges form runs; the reversed ones are left out.
  EXPECT_EQ(map.mapped_runs(), (std::vector<CodeRun>{{0x10, 0x14}, {0x100, 0x1FF}}));
  EXPECT_FALSE(ToUnicodeCMap{}.max_source_cid());
}

TEST(ToUnicodeModel, PrivateUseText) {
  // A lone private-use character maps to its low byte; two such characters are kept unchanged.
  EXPECT_EQ(strip_pua_text("\uF041"), "A");
  EXPECT_EQ(strip_pua_text("\uF041\uF042"), "\uF041\uF042");
  EXPECT_EQ(strip_pua_text("B"), "B");
}

TEST(ToUnicodeModel, RecoverCodesTakesOnlyCleanDestinations) {
  ToUnicodeCMap other;
  other.entries = {{1, "A"}, {2, std::string(1, '\0')}, {3, "\uFFFD"}, {4, "D"}};
  ToUnicodeCMap map;
  map.entries[1] = "z";
  const std::uint16_t codes[] = {1, 2, 3, 5};
  // Only listed codes are taken, and only when the other map's text is not a control or U+FFFD: 1
  // becomes "A", 2 and 3 are skipped, 5 is absent, and 4 is not listed.
  map.recover_codes(codes, other);
  EXPECT_EQ(map.entries, (std::map<std::uint16_t, std::string>{{1, "A"}}));
}

TEST(ToUnicodeModel, RemapToSequentialNeverReachesCodeZero) {
  ToUnicodeCMap full;
  full.ranges = {{0x0000, 0xFFFF, 0x20000}};
  full.code_bytes = 2;
  const auto remapped = full.remap_to_sequential();
  EXPECT_TRUE(remapped.ranges.empty());
  // Codes are renumbered from 1 and code zero is never used, so of the 65536 codes only 65535 fit;
  // every range becomes entries.
  EXPECT_EQ(remapped.entries.size(), 65535u);
  EXPECT_EQ(remapped.entries.begin()->first, 1);
  EXPECT_EQ(remapped.entries.rbegin()->first, 65535);
  EXPECT_EQ(remapped.code_bytes, 2);

  ToUnicodeCMap small;
  small.entries = {{0x50, "x"}};
  small.ranges = {{0x40, 0x41, U'a'}};
  const auto renumbered = small.remap_to_sequential();
  // Ranges and entries merge in code order: 0x40 and 0x41 from the range, then 0x50, become 1, 2
  // and 3.
  EXPECT_EQ(renumbered.entries, (std::map<std::uint16_t, std::string>{{1, "a"}, {2, "b"}, {3, "x"}}));
}

// ---- ToUnicode streams ----

std::string stream(std::string_view body, std::string_view code_space = "") {
  // Wraps a body in a minimal CMap program, with a one-line codespacerange only when code_space is
  // given.
  std::string s = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n";
  if (!code_space.empty()) s += "1 begincodespacerange\n" + std::string(code_space) + "\nendcodespacerange\n";
  s += body;
  s += "\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return s;
}

TEST(ToUnicodeStream, SectionsAndItems) {
  struct Case {
    const char* name;
    std::string text;
    std::map<std::uint16_t, std::string> expected;
  };
  const Case cases[] = {
      {"range to one letter", stream("1 beginbfrange\n<0001> <0003> <0041>\nendbfrange"),
       {{1, "A"}, {2, "B"}, {3, "C"}}},
      {"array maps up to high", stream("1 beginbfrange\n<0001> <0003> [<0041> <0042> <0043> <0044>]\nendbfrange"),
       {{1, "A"}, {2, "B"}, {3, "C"}}},
      {"array value that does not decode", stream("1 beginbfrange\n<0001> <0003> [<0041> <XYZ> <0043>]\nendbfrange"),
       {{1, "A"}, {3, "C"}}},
      {"array value beats bfchar",
       stream("1 beginbfrange\n<0005> <0005> [<0041>]\nendbfrange\n1 beginbfchar\n<0005> <0042>\nendbfchar"),
       {{5, "A"}}},
      {"stray character ends the section", stream("2 beginbfchar\n<0001> x <0002> <0042>\nendbfchar"), {}},
      {"ligature bfchar", stream("1 beginbfchar\n<0001> <00660069>\nendbfchar"), {{1, "fi"}}},
      {"invalid UTF-8 elsewhere", stream("% \xff\xfe junk\n1 beginbfchar\n<0001> <0041>\nendbfchar"), {{1, "A"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto map = ToUnicodeCMap::parse(c.text);
    // An empty expected map means the whole parse must fail, not just map nothing.
    if (c.expected.empty()) {
      EXPECT_FALSE(map.has_value());
      continue;
    }
    ASSERT_TRUE(map.has_value());
    std::map<std::uint16_t, std::string> seen;
    // Only codes 0 to 15 are scanned, which covers every case above.
    for (std::uint32_t code = 0; code < 16; ++code) {
      if (auto d = dest(*map, static_cast<std::uint16_t>(code))) seen[static_cast<std::uint16_t>(code)] = *d;
    }
    EXPECT_EQ(seen, c.expected);
  }
  // The one-character range stays one range entry; a ligature range maps nothing.
  auto ranged = ToUnicodeCMap::parse(stream("1 beginbfrange\n<0001> <0003> <0041>\nendbfrange"));
  ASSERT_TRUE(ranged);
  // A range to one character stays a single RangeEntry rather than being spread into entries.
  EXPECT_EQ(ranged->ranges, (std::vector<RangeEntry>{{1, 3, U'A'}}));
  EXPECT_TRUE(ranged->entries.empty());
  EXPECT_FALSE(ToUnicodeCMap::parse(stream("1 beginbfrange\n<0001> <0003> <00660069>\nendbfrange")));
  // A stream holding only a usecmap line yields no map.
  EXPECT_FALSE(ToUnicodeCMap::parse(stream("/Adobe-Japan1-UCS2 usecmap")));
}

TEST(ToUnicodeStream, CodeWidth) {
  // Short sources in a two-byte space give width 1, and one four-digit source gives 2. With no
  // code space the source digits decide, and a one- or three-byte space wins over four-digit
  // sources.
  const std::tuple<const char*, std::string, int> cases[] = {
      {"two-digit sources in a two-byte space", stream("1 beginbfchar\n<41> <0041>\nendbfchar", "<0000> <FFFF>"), 1},
      {"one four-digit source", stream("2 beginbfchar\n<41> <0041>\n<0042> <0042>\nendbfchar", "<0000> <FFFF>"), 2},
      {"no code space, four digits", stream("1 beginbfchar\n<0041> <0041>\nendbfchar"), 2},
      {"no code space, two digits", stream("1 beginbfchar\n<41> <0041>\nendbfchar"), 1},
      {"one-byte code space", stream("1 beginbfchar\n<0041> <0041>\nendbfchar", "<00> <FF>"), 1},
      {"three-byte code space", stream("1 beginbfchar\n<0041> <0041>\nendbfchar", "<000000> <FFFFFF>"), 3},
  };
  for (const auto& [name, text, expected] : cases) {
    SCOPED_TRACE(name);
    auto map = ToUnicodeCMap::parse(text);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->code_bytes, expected);
  }
}

// ---- Embedded encoding CMap streams ----

TEST(EncodingStream, PairsAndWidth) {
  auto one_byte = parse_encoding_cmap_stream(stream("1 begincidchar\n<41> 5\nendcidchar", "<00> <FF>"));
  ASSERT_TRUE(one_byte);
  EXPECT_EQ(one_byte->code_bytes, 1);
  EXPECT_FALSE(one_byte->identity);
  auto kept = parse_encoding_cmap_stream(stream("1 begincidchar\n<41> 5\nendcidchar", "<0000> <FFFF>"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->code_bytes, 2);

  // Per this case, only "+5" yields a pair: 65536 is out of the 16-bit range and the signed -5 is
  // not taken.
  auto cid_texts = parse_encoding_cmap_stream(
      stream("3 begincidchar\n<0001> 65536\n<0002> -5\n<0003> +5\nendcidchar", "<0000> <FFFF>"));
  ASSERT_TRUE(cid_texts);
  EXPECT_EQ(cid_texts->cids, (std::map<std::uint16_t, std::uint16_t>{{3, 5}}));

  // Two overlapping ranges with no code space still give a map.
  auto full = parse_encoding_cmap_stream(stream(
      "2 begincidrange\n<0000> <FFFF> 0\n<0000> <0010> 7\nendcidrange"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->cids.size(), 65536u);
  // The later range over 0 to 0x10 does not replace the pairs already set, so 0x10 keeps CID 0x10.
  EXPECT_EQ(full->cids.at(0x10), 0x10);
  EXPECT_EQ(full->cids.at(0xFFFF), 0xFFFF);

  // A usecmap alone and an empty body both yield no map.
  EXPECT_FALSE(parse_encoding_cmap_stream(stream("/Adobe-Japan1-UCS2 usecmap", "<0000> <FFFF>")));
  EXPECT_FALSE(parse_encoding_cmap_stream(stream("")));
}

}  // namespace
}  // namespace leafmill::tounicode
