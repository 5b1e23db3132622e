// Broken words are found by scanning letters; these tests hold the scan to the regular expressions
// that describe it, over random text mixing letters of several categories, marks, asterisks,
// hyphens, fences, table rows and malformed UTF-8.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/lexicon.hpp"
#include "markdown/postprocess.hpp"
#include "text/text.hpp"

namespace {

namespace postprocess = leafmill::markdown::postprocess;
namespace lexicon = leafmill::markdown::lexicon;

std::string_view view(const re2::StringPiece& piece) { return {piece.data(), piece.size()}; }

template <class Rewrite>
std::string replace_each(std::string_view text, const RE2& re, int groups, Rewrite rewrite) {
  std::string out;
  std::vector<re2::StringPiece> m(static_cast<std::size_t>(groups));
  const re2::StringPiece whole(text.data(), text.size());
  std::size_t pos = 0;
  while (pos < text.size() && re.Match(whole, pos, text.size(), RE2::UNANCHORED, m.data(), groups)) {
    const auto start = static_cast<std::size_t>(m[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    rewrite(out, m);
    pos = start + m[0].size();
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

void apply(std::string& out, postprocess::JoinDecision decision, std::string_view left, std::string_view right,
           std::string_view matched) {
  using postprocess::JoinDecision;
  if (decision == JoinDecision::Join) out.append(left).append(right);
  if (decision == JoinDecision::KeepHyphen) out.append(left).append("-").append(right);
  if (decision == JoinDecision::Leave) out.append(matched);
}

// The dehyphenation written with regular expressions over letter classes.
std::string by_patterns(std::string_view text) {
  static const RE2 emph(R"((\p{L}{2,})-(\*{1,2}) (\*{1,2})(\p{L}{2,}))");
  static const RE2 brk(R"((\p{L}{2,})- (\p{L}{2,}))");
  static const RE2 word(R"(\p{L}{3,})");
  static const RE2 hyphenated(R"((\p{L}{2,})-(\p{L}{2,}))");
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const auto nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  const auto fence = [](std::string_view line) { return text::trim_start(line).starts_with("```"); };
  std::string prose;
  bool in_code = false;
  for (const auto line : lines) {
    if (fence(line)) {
      in_code = !in_code;
      continue;
    }
    if (!in_code) prose.append(line).push_back('\n');
  }
  RE2::GlobalReplace(&prose, emph, " ");
  RE2::GlobalReplace(&prose, brk, " ");
  postprocess::Vocabulary vocab;
  replace_each(prose, word, 1, [&](std::string&, const auto& m) { vocab.words.insert(lexicon::lower(view(m[0]))); });
  replace_each(prose, hyphenated, 3, [&](std::string&, const auto& m) {
    vocab.hyphenated.insert(lexicon::lower(view(m[1])) + "-" + lexicon::lower(view(m[2])));
  });
  const auto decide = [&](std::string& out, std::string_view left, std::string_view right, std::string_view whole) {
    apply(out, postprocess::join_decision(left, right, vocab.words, vocab.hyphenated), left, right, whole);
  };
  std::string out;
  in_code = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    if (fence(lines[i])) in_code = !in_code;
    if (in_code || text::trim_start(lines[i]).starts_with('|')) {
      out.append(lines[i]);
      continue;
    }
    std::string current(lines[i]);
    while (true) {
      auto a = replace_each(current, emph, 5, [&](std::string& o, const auto& m) {
        if (view(m[2]) != view(m[3])) {
          o.append(view(m[0]));
          return;
        }
        decide(o, view(m[1]), view(m[4]), view(m[0]));
      });
      auto b = replace_each(a, brk, 3,
                            [&](std::string& o, const auto& m) { decide(o, view(m[1]), view(m[2]), view(m[0])); });
      if (b == current) break;
      current = std::move(b);
    }
    out.append(current);
  }
  return out;
}

TEST(Dehyphenation, ScanFindsWhatThePatternsFind) {
  // Letters of categories Lu, Ll, Lt, Lm, Lo (2- to 4-byte forms), a combining mark, a digit,
  // the joints, and bytes that are not UTF-8 (a truncated sequence, a lone continuation, 0xFF).
  const std::array<std::string_view, 24> pieces = {
      "co",  "op", "era", "te", "Ab", "é", "Ж", "ǅ", "ʰ", "中", "𝐀", "\u0301", "7",
      "-",   "-",  " ",   " ", "*", "**", "\n", "```", "|", "\xE4\xB8", "\x80\xFF"};
  std::mt19937 random(69);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 40);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text.append(pieces[pick(random)]);
    ASSERT_EQ(postprocess::dehyphenate_line_breaks(text), by_patterns(text)) << text;
  }
}

TEST(Dehyphenation, Cases) {
  struct Case {
    std::string in, out;
  } const cases[] = {
      // The vocabulary is the prose's: "example" is known, so both breaks join.
      {"example\nexam- ple", "example\nexample"},
      {"example\n**exam-** **ple**", "example\n**example**"},
      // Three asterisks are no emphasis break; one letter is no half.
      {"example\n**exam-*** ***ple**", "example\n**exam-*** ***ple**"},
      {"example\nx- ample", "example\nx- ample"},
      // A word broken twice in one line joins in two sweeps.
      {"abcd abcdef\nab- cd- ef", "abcd abcdef\nabcdef"},
      {"Straße\nStra- ße", "Straße\nStraße"},
      {"\xE4\xB8 ex- ample example", "\xE4\xB8 example example"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(postprocess::dehyphenate_line_breaks(c.in), c.out) << c.in;
    EXPECT_EQ(by_patterns(c.in), c.out) << c.in;
  }
}

}  // namespace
