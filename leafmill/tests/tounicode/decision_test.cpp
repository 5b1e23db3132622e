// Text scores, the reading of one string with one map, and the per-page choice between the
// readings of a composite font.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "leafmill/bidi.hpp"
#include "leafmill/bidi_mirroring.hpp"
#include "tounicode/decision.hpp"

namespace leafmill::tounicode {
namespace {

ToUnicodeCMap two_byte_map(std::map<std::uint16_t, std::string> entries, bool unicode = false) {
  ToUnicodeCMap map;
  map.entries = std::move(entries);
  map.code_bytes = 2;
  map.codes_are_unicode = unicode;
  return map;
}

// Each value is cut to one char, so callers pass only byte values.
std::string bytes_of(std::initializer_list<unsigned> values) {
  std::string out;
  for (auto v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(TextScore, WordsLettersAndBalance) {
  EXPECT_EQ(text_score("The cat"), (TextScore{0, 1, 6, 8}));
  EXPECT_EQ(score_text("The cat"), 18);
  struct Case {
    std::string text;
    std::int32_t score;
  };
  // The 15- and 16-letter rows mark where a letter run with no listed word starts to cost: one
  // more letter drops the score from 15 to 1.
  const Case cases[] = {
      {"qwrtypsdfghjklzx", 1},  // 16 letters, no listed word: 16 - 15
      {"qwrtypsdfghjklz", 15},
      {"", 0},
      {"\x01\x02", -12},
      {"a", 11},   // a short word
      {"A.", 9},   // the word closes at the full stop: 10 + 1 - 2
      {"an", 2},   // not listed
  };
  for (const auto& c : cases) EXPECT_EQ(score_text(c.text), c.score) << c.text;
  EXPECT_EQ(text_score("a").short_words, 1);
  EXPECT_EQ(text_score("A.").short_words, 1);
  EXPECT_EQ(text_score("an").short_words, 0);
}

TEST(CidDecode, TwoByteCodes) {
  const auto map = two_byte_map({{0x0041, "A"}});
  auto two = CidDecode::make(map, bytes_of({0x00, 0x41, 0x00, 0x42}));
  // The unmapped code 0x0042 becomes U+FFFD and is counted as missing.
  EXPECT_EQ(two.text, "A\xEF\xBF\xBD");
  EXPECT_EQ(two.codes, 2u);
  EXPECT_EQ(two.missing, 1u);
  auto three = CidDecode::make(map, bytes_of({0x00, 0x41, 0x00, 0x42, 0x00, 0x43}));
  // With two of three codes missing, no text is emitted at all.
  EXPECT_EQ(three.text, "");
  EXPECT_EQ(three.codes, 3u);
  EXPECT_EQ(three.missing, 2u);
  EXPECT_EQ(three.emitted, 0u);
  auto odd = CidDecode::make(map, bytes_of({0x00, 0x41, 0x00}));
  EXPECT_EQ(odd.text, "A");
  // A trailing odd byte is not read as a code.
  EXPECT_EQ(odd.codes, 1u);
}

TEST(CidDecode, CodesAreUnicodeAndOneByte) {
  const auto unicode = two_byte_map({}, true);
  struct Case {
    std::string bytes;
    std::string text;
    std::uint32_t missing;
  };
  // The C1 control 0x0085 and the lone surrogate 0xD800 emit nothing and count as missing.
  const Case cases[] = {
      {bytes_of({0x00, 0x41}), "A", 0},
      {bytes_of({0x00, 0x09}), "\t", 0},
      {bytes_of({0x00, 0x41, 0x00, 0x85}), "A", 1},
      {bytes_of({0x00, 0x41, 0xD8, 0x00}), "A", 1},
  };
  for (const auto& c : cases) {
    auto d = CidDecode::make(unicode, c.bytes);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.missing, c.missing);
  }
  ToUnicodeCMap one;
  one.code_bytes = 1;
  one.entries[0x41] = "A";
  auto latin = CidDecode::make(one, bytes_of({0x41, 0xE9}));
  // The unmapped byte 0xE9 is still emitted as é but counted as missing, so emitted is 2.
  EXPECT_EQ(latin.text, "A\xC3\xA9");
  EXPECT_EQ(latin.emitted, 2u);
  EXPECT_EQ(latin.missing, 1u);
}

TEST(CidDecode, JoinedGluesRightToLeftGlyphs) {
  const auto map = two_byte_map({{0x0001, "\xD9\x84\xD8\xA7"}, {0x0002, "fi"}});
  auto d = CidDecode::make(map, bytes_of({0x00, 0x01, 0x00, 0x02}));
  // joined puts U+FFFE (bytes EF BF BE) between the characters of a right-to-left glyph's
  // destination and leaves "fi" alone.
  EXPECT_EQ(CidDecode::joined(d, bytes_of({0x00, 0x01, 0x00, 0x02})), "\xD9\x84\xEF\xBF\xBE\xD8\xA7" "fi");
  std::string out;
  bidi::push_glyph_characters(out, "\xD9\x84\xD8\xA7");
  EXPECT_EQ(out, "\xD9\x84\xEF\xBF\xBE\xD8\xA7");
  out.clear();
  bidi::push_glyph_characters(out, "fi");
  EXPECT_EQ(out, "fi");
  // The edges of the glued set: U+058F stays, U+0590 glues; Latin-1 letters stay.
  for (const auto& [glyph, written] : std::vector<std::pair<std::string, std::string>>{
           {"\xD6\x8F" "a", "\xD6\x8F" "a"},
           {"\xD6\x90" "a", "\xD6\x90\xEF\xBF\xBE" "a"},
           {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
           {"\xEF\xBB\xBF" "b", "\xEF\xBB\xBF\xEF\xBF\xBE" "b"}}) {
    out.clear();
    bidi::push_glyph_characters(out, glyph);
    EXPECT_EQ(out, written);
  }
}

TEST(SlotIdentity, CodeMirrorAndStandardEncoding) {
  // True when the destination is the code's own character, its mirror (0x28 to ")"), or, for 0x27,
  // a right single quote; empty or multi-character destinations are false.
  EXPECT_TRUE(slot_identity_entry(0x28, ")"));
  EXPECT_TRUE(slot_identity_entry(0x27, "\xE2\x80\x99"));
  EXPECT_TRUE(slot_identity_entry(0x41, "A"));
  EXPECT_FALSE(slot_identity_entry(0x41, "AB"));
  EXPECT_FALSE(slot_identity_entry(0x41, ""));
  EXPECT_EQ(bidi_mirroring::mirrored(U'('), U')');
  EXPECT_EQ(bidi_mirroring::mirrored(U'A'), std::nullopt);
}

TEST(DecisionCache, CoverageMergesPerFont) {
  CMapDecisionCache cache;
  // Fields are codes, gap_filled and missing: 2 + 3 = 5 codes, 1 + 0 = 1 gap fill and 0 + 1 = 1
  // missing.
  cache.record_coverage("F1", {2, 1, 0});
  cache.record_coverage("F1", {3, 0, 1});
  cache.record_coverage("F1", {0, 5, 5});  // no codes: ignored
  ASSERT_EQ(cache.coverage.size(), 1u);
  EXPECT_EQ(cache.coverage[0].second.codes, 5u);
  EXPECT_EQ(cache.coverage[0].second.gap_filled, 1u);
  EXPECT_EQ(cache.coverage[0].second.missing, 1u);
  cache.record_coverage("F2", {1, 0, 0});
  // Only consecutive records of one font merge, so F1 after F2 opens a third entry.
  cache.record_coverage("F1", {1, 0, 0});
  ASSERT_EQ(cache.coverage.size(), 3u);
  EXPECT_NE(cache.coverage[0].first, cache.coverage[2].first);
  auto clone = cache;
  // Copying the cache shares the name objects rather than making new ones.
  EXPECT_EQ(clone.coverage[1].first.get(), cache.coverage[1].first.get());  // names are shared
}

// An entry whose primary reads "x" and whose alternate reads "a" for code 1.
CMapEntry x_or_a() {
  CMapEntry entry;
  entry.primary = two_byte_map({{1, "x"}, {2, "x"}});
  entry.alternate = two_byte_map({{1, "a"}, {2, "a"}});
  return entry;
}

TEST(DecodeComposite, ShortStringsIgnoreShortWords) {
  CMapDecisionCache cache;
  auto entry = x_or_a();
  // 7 is the decision key. The 2-byte string is short, so short words earn nothing, and choice 2
  // marks the key as still undecided.
  auto text = decode_composite(entry, {bytes_of({0x00, 0x01}), 7, true, "F", cache});
  EXPECT_EQ(text, "x");  // 1 against 11 - 10
  ASSERT_TRUE(cache.decisions.contains(7));
  EXPECT_EQ(cache.decisions[7].choice, 2);
  entry.alternate = two_byte_map({{1, "a "}, {2, "to "}});
  entry.primary = two_byte_map({{1, "x"}, {2, "y"}});
  // More than 5 bytes: "a to a " scores well above "xyx".
  EXPECT_EQ(decode_composite(entry, {bytes_of({0, 1, 0, 2, 0, 1}), 8, true, "F", cache}), "a to a ");
}

TEST(DecodeComposite, DecidesOnceAfterSampling) {
  CMapDecisionCache cache;
  CMapEntry entry;
  entry.primary = two_byte_map({{1, "q"}, {2, "z"}});
  entry.alternate = two_byte_map({{1, "the "}, {2, "and "}});
  std::string string;
  for (int i = 0; i < 60; ++i) string += bytes_of({0, static_cast<unsigned>(1 + i % 2)});
  // 120 bytes: still undecided; 240 bytes: decided for the alternate.
  decode_composite(entry, {string, 0, true, "F", cache});
  EXPECT_EQ(cache.decisions[0].choice, 2);
  decode_composite(entry, {string, 0, true, "F", cache});
  EXPECT_EQ(cache.decisions[0].choice, 1);
  // A later string whose per-call score would favour the primary still reads the alternate.
  EXPECT_EQ(decode_composite(entry, {bytes_of({0, 1}), 0, true, "F", cache}), "the ");
  // A font without object number shares key 0.
  CMapEntry other;
  other.primary = two_byte_map({{1, "q"}});
  other.alternate = two_byte_map({{1, "k"}});
  // Key 0 already holds a decision for the alternate, so this other entry reads "k" even though it
  // is a different font.
  EXPECT_EQ(decode_composite(other, {bytes_of({0, 1}), 0, true, "G", cache}), "k");
}

TEST(DecodeComposite, AlternateNeedsMoreThanFiveAbove) {
  CMapDecisionCache cache;
  CMapEntry entry;
  entry.primary = two_byte_map({{1, "ab"}});
  entry.alternate = two_byte_map({{1, "ab"}});
  std::string string;
  for (int i = 0; i < 120; ++i) string += bytes_of({0, 1});
  decode_composite(entry, {string, 3, true, "F", cache});
  // Equal scores never favour the alternate, which must score more than 5 above the primary.
  EXPECT_EQ(cache.decisions[3].choice, 0);  // equal samples keep the primary
}

TEST(DecodeComposite, OddLengthReadsBytesOneByOne) {
  CMapDecisionCache cache;
  CMapEntry entry;
  entry.primary = two_byte_map({{0x41, "A"}, {0x01, "\x01"}});
  // The 3 bytes are read as three one-byte codes. All three count as codes and two as missing, yet
  // the text carries only one replacement character.
  auto text = decode_composite(entry, {bytes_of({0x41, 0x01, 0x42}), 0, true, "F", cache});
  EXPECT_EQ(text, "A\xEF\xBF\xBD");
  ASSERT_EQ(cache.coverage.size(), 1u);
  EXPECT_EQ(cache.coverage[0].second.codes, 3u);
  EXPECT_EQ(cache.coverage[0].second.missing, 2u);
}

}  // namespace
}  // namespace leafmill::tounicode
