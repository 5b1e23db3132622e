// OCR reasons and the checks that recognise garbled text.
#include "leafmill/text_quality.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "leafmill/lib.hpp"

namespace {

using namespace leafmill;
using namespace leafmill::text_quality;

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(OcrReasons, AddMergeAndList) {
  OcrReasonMap map;
  add_ocr_reason(map, 4, REASON_SCANNED);
  add_ocr_reason(map, 4, REASON_SCANNED);
  add_ocr_reason(map, 2, REASON_NO_TEXT);
  EXPECT_EQ(map.at(4), std::vector<std::string>{"scanned"});
  OcrReasonMap source;
  source[7];  // an empty list adds nothing
  merge_ocr_reasons(map, std::move(source));
  EXPECT_EQ(map.size(), 2u);
  OcrReasonMap more;
  add_ocr_reason(more, 4, REASON_VECTOR_TEXT);
  add_ocr_reason(more, 4, REASON_SCANNED);
  merge_ocr_reasons(map, std::move(more));
  const auto list = page_ocr_reasons_vec(std::move(map));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].page, 2u);
  EXPECT_EQ(list[1].reasons, (std::vector<std::string>{"scanned", "vector_text"}));
}

TEST(TextQuality, Predicates) {
  struct Row {
    const char* name;
    std::string text;
    bool garbage, cid, dollars;
  };
  const std::vector<Row> rows{
      {"49 punctuation", repeat("!", 1) + repeat("?!", 24), false, false, false},
      {"60 with 29 alnum", repeat("a", 29) + repeat("!?", 15) + "!", true, true, false},
      {"60 with 30 alnum", repeat("a", 30) + repeat("!?", 15), false, false, false},
      {"dot leader", "Contents" + repeat(".", 200) + "12", false, false, false},
      {"spaced dot leader", "2.1. NAME " + repeat(". ", 60) + "2", false, false, false},
      {"spaced punctuation", "2.1. NAME " + repeat(", ", 60) + "2", true, true, false},
      {"markup", repeat("#*-|", 40) + " ab", false, false, false},
      {"4 characters", "\u00e9\u00e9\u00e9\u00e9", false, false, false},
      {"Latin-1 soup", repeat("\u00e9", 8) + "abcdef" + repeat("1", 6), false, true, false},
      {"Latin-1 with 7 letters", repeat("\u00e9", 8) + "abcdefg" + repeat("1", 5), false, false, false},
      {"C1 controls", "\u0080\u0081" + repeat("x", 38), false, true, false},
      {"10 dollars", "a$b$c$d$e$f$g$h$i$j$k", false, false, false},
      {"11 dollars, 6 between letters", "a$b$c$d$e$f$g " + repeat("$ ", 5), false, false, true},
      {"11 dollars, 5 between letters", "a$b$c$d$e$f " + repeat("$ ", 6), false, false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(is_garbage_text(row.text), row.garbage) << row.name;
    EXPECT_EQ(is_cid_garbage(row.text), row.cid) << row.name;
    EXPECT_EQ(has_dollar_as_space_pattern(row.text), row.dollars) << row.name;
  }
}

const std::string PROSE =
    "It was the best of times, it was the worst of times, it was the age of wisdom, it was the age of "
    "foolishness, it was the epoch of belief, it was the epoch of incredulity, it was the season of Light, "
    "it was the season of Darkness, it was the spring of hope, it was the winter of despair, we had "
    "everything before us, we had nothing before us, we were all going direct to Heaven, we were all "
    "going direct the other way.";

// A letter substitution that maps the frequent letters onto consonants.
std::string scramble(const std::string& text) {
  const std::string from = "abcdefghijklmnopqrstuvwxyz";
  const std::string to = "qwrtzpsdfghjklxcvbnmyaeiou";
  std::string out = text;
  for (char& c : out) {
    const bool upper = c >= 'A' && c <= 'Z';
    const char lower = upper ? static_cast<char>(c + 32) : c;
    if (lower < 'a' || lower > 'z') continue;
    const char mapped = to[from.find(lower)];
    c = upper ? static_cast<char>(mapped - 32) : mapped;
  }
  return out;
}

TEST(TextQuality, LetterStatistics) {
  CipherGarbleStats none;
  EXPECT_EQ(none.english_shape_cosine(), 1.0);
  CipherGarbleStats short_text;
  short_text.add_text("Qwrtz pslk");
  EXPECT_FALSE(short_text.looks_garbled());
  CipherGarbleStats english;
  english.add_text(PROSE);
  ASSERT_GE(english.letters, 200u);
  EXPECT_FALSE(english.looks_garbled());
  CipherGarbleStats scrambled;
  scrambled.add_text(scramble(PROSE));
  ASSERT_LE(static_cast<double>(scrambled.vowels) / static_cast<double>(scrambled.letters), 0.3);
  EXPECT_TRUE(scrambled.looks_garbled());
  // Repeated calls accumulate.
  CipherGarbleStats twice;
  twice.add_text("ab");
  twice.add_text("Cd");
  EXPECT_EQ(twice.letters, 4u);
  EXPECT_EQ(twice.letter_pairs, 2u);
  EXPECT_EQ(twice.case_flips, 0u);
  twice.add_text("eF\u00e9\u0416");
  EXPECT_EQ(twice.case_flips, 1u);
  EXPECT_EQ(twice.latin_ext_letters, 1u);
  EXPECT_EQ(twice.other_letters, 1u);
}

types::TextItem item(std::string text, std::uint32_t page, types::TextItemKind kind = types::TextItemKind::text()) {
  types::TextItem it;
  it.text = std::move(text);
  it.page = page;
  it.kind = std::move(kind);
  return it;
}

TEST(TextQuality, PageAnalysis) {
  const std::string soup = repeat("!?", 40);
  std::vector<types::TextItem> items{
      item(soup, 1, types::TextItemKind::link("https://example.com")),
      item(soup, 1, types::TextItemKind::image()),
      item(soup, 1, types::TextItemKind::form_field()),
      // 60 visible characters, two adjacent U+FFFD.
      item(repeat("a", 58) + "\uFFFD\uFFFD", 2),
      // 10,000 visible characters with 3 scattered U+FFFD in one item.
      item("x\uFFFDx\uFFFDx\uFFFD", 3),
      item(repeat("word ", 2498) + "wo", 3),
      item(soup, 4),
      item("\uE001\uE002\uE003", 5),
  };
  const auto report = analyze_text_quality(items);
  EXPECT_EQ(report.pages, (std::vector<std::uint32_t>{2, 4, 5}));
  EXPECT_TRUE(report.has_issues);
  EXPECT_EQ(report.reasons.at(2), std::vector<std::string>{"suspected_garbled_text"});
  EXPECT_FALSE(analyze_text_quality({}).has_issues);

  // The same evidence over 40 pages whose items interleave, gathered on page workers.
  std::vector<types::TextItem> many;
  for (std::uint32_t round = 0; round < 2; ++round) {
    for (std::uint32_t page = 1; page <= 40; ++page) {
      const auto& model = items[3 + (page + round) % 5];
      many.push_back(item(round == 0 ? model.text : "plain words " + std::to_string(page), page));
    }
  }
  const auto one = analyze_text_quality(many, 1);
  EXPECT_FALSE(one.pages.empty());
  for (const unsigned threads : {3u, 8u}) {
    const auto on_threads = analyze_text_quality(many, threads);
    EXPECT_EQ(on_threads.pages, one.pages) << threads << " threads";
    EXPECT_EQ(on_threads.reasons, one.reasons) << threads << " threads";
  }
}

}  // namespace
