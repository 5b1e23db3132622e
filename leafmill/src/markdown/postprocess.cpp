#include "markdown/postprocess.hpp"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "extractor/page_workers.hpp"
#include "leafmill/text_utils.hpp"
#include "markdown/lexicon.hpp"
#include "text/text.hpp"

namespace leafmill::markdown::postprocess {

namespace {

// Compiled once per process; a pattern that does not compile is a programming error.
const RE2& compiled(const RE2& re) {
  if (!re.ok()) std::abort();
  return re;
}

const RE2& dot_leader_re() {
  static const RE2 re(R"(\.{4,})");
  return compiled(re);
}
const RE2& spaced_hyphen_re() {
  static const RE2 re(
      "([a-zA-ZáàâãéèêíïóôõöúçñÁÀÂÃÉÈÊÍÏÓÔÕÖÚÇÑ]) - ([a-zA-ZáàâãéèêíïóôõöúçñÁÀÂÃÉÈÊÍÏÓÔÕÖÚÇÑ])");
  return compiled(re);
}
// RE2's \s is ASCII only: White_Space is spelt out (TAB..CR, NEL and the separators).
const RE2& url_re() {
  static const RE2 re(
      R"(https?://[^\t\n\x{0B}\f\r\x{85}\p{Z}<>)\]]+[^\t\n\x{0B}\f\r\x{85}\p{Z}<>)\].,;])");
  return compiled(re);
}

// Word breaks are found by hand rather than with regular expressions over letter classes: a
// pattern over every letter compiles into automata that cost more than a short document's whole
// conversion. Letters are the code points of general category L; a byte that does not start a
// valid UTF-8 sequence is not one.

// Whether the code point at byte i is a letter; `length` gets its length in bytes.
bool letter_at(std::string_view s, std::size_t i, std::size_t& length) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    length = 1;
    const auto lower = static_cast<unsigned char>(b | 0x20);
    return lower >= 'a' && lower <= 'z';
  }
  const char32_t c = text::decode_one(s.substr(i), length);
  return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0;
}

struct LetterRun {
  std::size_t end = 0;
  std::size_t count = 0;
};

// The letters from byte i on: where they stop and how many there are.
LetterRun letters_from(std::string_view s, std::size_t i) {
  LetterRun run{i, 0};
  std::size_t length = 0;
  while (run.end < s.size() && letter_at(s, run.end, length)) {
    run.end += length;
    ++run.count;
  }
  return run;
}

std::size_t stars_from(std::string_view s, std::size_t i) {
  std::size_t n = 0;
  while (i + n < s.size() && s[i + n] == '*') ++n;
  return n;
}

// The forms of a hyphen between two words of two letters or more:
// "left-right" (a hyphenated word), "left- right" (a word broken at a line end) and
// "left-* *right" (a broken word whose halves lie in one emphasis, one or two asterisks a side).
enum class Joint : std::uint8_t { Hyphen, Break, EmphBreak };

struct Pair {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string_view whole, left, right;
  std::string_view left_marks, right_marks;  // the asterisks of an emphasis break
};

// The pair that follows a left word of two letters or more ending at byte `at`, if any. Each
// side is a whole run of letters, as a greedy match takes it.
std::optional<Pair> pair_after(std::string_view s, std::size_t start, std::size_t at, Joint joint) {
  if (at >= s.size() || s[at] != '-') return std::nullopt;
  std::size_t right_start = at + 1;
  std::string_view left_marks, right_marks;
  if (joint == Joint::Break) {
    if (right_start >= s.size() || s[right_start] != ' ') return std::nullopt;
    ++right_start;
  } else if (joint == Joint::EmphBreak) {
    const auto first = stars_from(s, right_start);
    if (first == 0 || first > 2) return std::nullopt;
    const auto space = right_start + first;
    if (space >= s.size() || s[space] != ' ') return std::nullopt;
    const auto second = stars_from(s, space + 1);
    if (second == 0 || second > 2) return std::nullopt;
    left_marks = s.substr(right_start, first);
    right_marks = s.substr(space + 1, second);
    right_start = space + 1 + second;
  }
  const auto right = letters_from(s, right_start);
  if (right.count < 2) return std::nullopt;
  return Pair{start,
              right.end,
              s.substr(start, right.end - start),
              s.substr(start, at - start),
              s.substr(right_start, right.end - right_start),
              left_marks,
              right_marks};
}

// Calls `visit` with the start and the extent of each run of letters at or after byte `pos`,
// left to right, until it returns a value; that value is the answer.
template <class Visit>
auto first_of_letter_runs(std::string_view s, std::size_t pos, Visit visit) -> decltype(visit(pos, LetterRun{})) {
  std::size_t i = pos;
  std::size_t length = 0;
  while (i < s.size()) {
    if (!letter_at(s, i, length)) {
      i += length;
      continue;
    }
    const auto run = letters_from(s, i);
    if (auto found = visit(i, run)) return found;
    i = run.end;
  }
  return std::nullopt;
}

// The leftmost pair at or after byte `pos`; matches do not overlap when the search goes on from
// the end of the last one.
std::optional<Pair> next_pair(std::string_view s, std::size_t pos, Joint joint) {
  return first_of_letter_runs(s, pos, [&](std::size_t start, const LetterRun& left) -> std::optional<Pair> {
    if (left.count < 2) return std::nullopt;
    return pair_after(s, start, left.end, joint);
  });
}

// Replaces every pair (leftmost, non-overlapping, one sweep) by what `rewrite` appends.
template <class Rewrite>
std::string replace_pairs(std::string_view text, Joint joint, Rewrite rewrite) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (const auto pair = next_pair(text, pos, joint)) {
    out.append(text.substr(pos, pair->start - pos));
    rewrite(out, *pair);
    pos = pair->end;
  }
  out.append(text.substr(pos));
  return out;
}

// Calls `seen` on every run of three letters or more.
template <class Seen>
void each_plain_word(std::string_view s, Seen seen) {
  first_of_letter_runs(s, 0, [&](std::size_t start, const LetterRun& run) -> std::optional<bool> {
    if (run.count >= 3) seen(s.substr(start, run.end - start));
    return std::nullopt;
  });
}

std::vector<std::string_view> split_lf(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

bool is_fence(std::string_view line) { return text::trim_start(line).starts_with("```"); }

std::string_view view(const re2::StringPiece& piece) { return {piece.data(), piece.size()}; }

// Replaces every match (leftmost-first, non-overlapping, one sweep) by what `rewrite` appends;
// `groups` is the number of capture groups plus one.
template <class Rewrite>
std::string replace_each(std::string_view text, const RE2& re, int groups, Rewrite rewrite) {
  std::string out;
  out.reserve(text.size());
  std::vector<re2::StringPiece> m(static_cast<std::size_t>(groups));
  const re2::StringPiece whole(text.data(), text.size());
  std::size_t pos = 0;
  while (pos <= text.size() && re.Match(whole, pos, text.size(), RE2::UNANCHORED, m.data(), groups)) {
    const auto start = static_cast<std::size_t>(m[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    rewrite(out, m);
    const auto end = start + m[0].size();
    if (end == start) {
      if (start < text.size()) out.push_back(text[start]);
      pos = start + 1;
    } else {
      pos = end;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

void apply_decision(std::string& out, JoinDecision decision, std::string_view left, std::string_view right,
                    std::string_view matched) {
  switch (decision) {
    case JoinDecision::Join:
      out.append(left).append(right);
      break;
    case JoinDecision::KeepHyphen:
      out.append(left).append("-").append(right);
      break;
    case JoinDecision::Leave:
      out.append(matched);
      break;
  }
}

std::string rewrite_breaks(std::string_view line, const Vocabulary& vocab) {
  std::string current(line);
  // Both breaks have a hyphen: a line without one stays as it is.
  if (line.find('-') == std::string_view::npos) return current;
  const auto decide = [&](std::string& out, const Pair& pair) {
    apply_decision(out, join_decision(pair.left, pair.right, vocab.words, vocab.hyphenated), pair.left,
                   pair.right, pair.whole);
  };
  while (true) {
    auto a = replace_pairs(current, Joint::EmphBreak, [&](std::string& out, const Pair& pair) {
      if (pair.left_marks != pair.right_marks) {
        out.append(pair.whole);
        return;
      }
      decide(out, pair);
    });
    auto b = replace_pairs(a, Joint::Break, decide);
    if (b == current) return b;
    current = std::move(b);
  }
}

// The prose outside code fences, a line feed after each line; `in_code` is the fence state
// before the first line and after the last.
std::string prose_of(const std::vector<std::string_view>& lines, bool& in_code) {
  std::string prose;
  for (const auto line : lines) {
    if (is_fence(line)) {
      in_code = !in_code;
      continue;
    }
    if (in_code) continue;
    prose.append(line).push_back('\n');
  }
  return prose;
}

// The spellings of the prose, with broken words taken out so their halves never count.
void add_prose_words(std::string prose, Vocabulary& vocab) {
  const auto space = [](std::string& out, const Pair&) { out.push_back(' '); };
  prose = replace_pairs(replace_pairs(prose, Joint::EmphBreak, space), Joint::Break, space);
  each_plain_word(prose, [&](std::string_view word) { vocab.words.insert(lexicon::lower(word)); });
  for (auto pair = next_pair(prose, 0, Joint::Hyphen); pair; pair = next_pair(prose, pair->end, Joint::Hyphen)) {
    vocab.hyphenated.insert(lexicon::lower(pair->left) + "-" + lexicon::lower(pair->right));
  }
}

// The lines joined by line feeds, the words broken at their ends joined where the vocabulary
// says so; code and table rows stay as they are. `in_code` as for prose_of.
void rewrite_lines(const std::vector<std::string_view>& lines, bool& in_code, const Vocabulary& vocab,
                   std::string& out) {
  bool first = true;
  for (const auto line : lines) {
    if (!first) out.push_back('\n');
    first = false;
    if (is_fence(line)) in_code = !in_code;
    if (in_code || text::trim_start(line).starts_with('|')) {
      out.append(line);
      continue;
    }
    out.append(rewrite_breaks(line, vocab));
  }
}

bool is_page_word_number(std::string_view trimmed) {
  if (trimmed.size() < 4 || !text::equals_ascii_ci(trimmed.substr(0, 4), "page")) return false;
  const auto rest = text::trim_start(trimmed.substr(4));
  std::size_t digits = 0;
  while (digits < rest.size() && lexicon::is_ascii_digit(rest[digits])) ++digits;
  if (digits == 0) return false;
  if (digits == rest.size()) return true;
  std::size_t length = 0;
  if (!text::is_white_space(text::decode_one(rest.substr(digits), length))) return false;
  // "Page 3 of 10" is a page number; a paragraph that starts with a page reference ("page 101
  // This is not an error, ...", as errata list them) is text, and dropping it loses it whole.
  constexpr std::size_t MAX_WORDS_AFTER_NUMBER = 3;
  return lexicon::words(rest.substr(digits)).size() <= MAX_WORDS_AFTER_NUMBER;
}

bool is_page_number_candidate(std::string_view line) {
  const auto trimmed = text::trim(line);
  return text_utils::is_explicit_page_number_expression(trimmed) || is_page_word_number(trimmed);
}


// One space before a closing mark goes; `marks` are the bytes that may be one and `qualifies`
// says whether the mark at byte i is.
template <class Qualifies>
std::string drop_space_before(std::string_view text, std::string_view marks, Qualifies qualifies) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (auto i = text.find_first_of(marks); i != std::string_view::npos; i = text.find_first_of(marks, i + 1)) {
    if (!qualifies(text, i)) continue;
    out.append(text.substr(copied, i - copied));
    copied = i;
    if (!out.empty() && out.back() == ' ') out.pop_back();
  }
  out.append(text.substr(copied));
  return out;
}

// Every run of three line feeds or more becomes two (a blank line).
void fold_blank_runs(std::string& text) {
  std::size_t kept = 0;
  std::size_t feeds = 0;
  for (const char c : text) {
    feeds = c == '\n' ? feeds + 1 : 0;
    if (feeds <= 2) text[kept++] = c;
  }
  text.resize(kept);
}

// The lines of `text` cut at line feeds, added to `lines`: a carriage return before a line feed
// is no part of its line, and nothing follows a final line feed.
void add_text_lines(std::string_view text, std::vector<std::string_view>& lines) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    const bool last = nl == std::string_view::npos;
    if (last) nl = text.size();
    auto line = text.substr(start, nl - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
}

// What the page-number pass reads of a line.
struct LineMarks {
  bool candidate = false;
  bool rule = false;
  bool blank = false;
};

LineMarks line_marks(std::string_view line) {
  const auto trimmed = text::trim(line);
  return {is_page_number_candidate(line), trimmed == "---", trimmed.empty()};
}

// A page number alone between blank lines or rules, or over a rule, goes.
bool drops_page_number_line(const std::vector<LineMarks>& marks, std::size_t i) {
  if (!marks[i].candidate) return false;
  const std::size_t n = marks.size();
  const bool next_rule = i + 1 < n && marks[i + 1].rule;
  const bool next_blank = i + 1 < n && marks[i + 1].blank;
  const bool rule_after_blank = next_blank && i + 2 < n && marks[i + 2].rule;
  const bool open_before = i == 0 || marks[i - 1].rule || marks[i - 1].blank;
  const bool open_after = i + 1 == n || next_blank;
  return next_rule || rule_after_blank || (open_before && open_after);
}

// Bare URLs as links, for a text that follows `opened` opening and `closed` closing square
// brackets: a URL inside brackets, or right after "](", is already part of a link.
std::string format_urls_after(std::string_view text, std::size_t opened, std::size_t closed) {
  std::size_t counted_to = 0;
  return replace_each(text, url_re(), 1, [&](std::string& out, const auto& m) {
    const auto start = static_cast<std::size_t>(m[0].data() - text.data());
    for (; counted_to < start; ++counted_to) {
      if (text[counted_to] == '[') ++opened;
      if (text[counted_to] == ']') ++closed;
    }
    const auto url = view(m[0]);
    if (text.substr(0, start).ends_with("](") || opened > closed) {
      out.append(url);
      return;
    }
    out.append("[").append(url).append("](").append(url).append(")");
  });
}

}  // namespace

void collapse_consecutive_spaces(std::string& text) {
  // In place: the text only shrinks, so what is written never passes what is still to be read.
  std::size_t kept = 0;
  std::size_t start = 0;
  while (true) {
    const auto nl = std::min(text.find('\n', start), text.size());
    const std::string_view piece(text.data() + start, nl - start);
    const std::size_t lead = piece.size() - text::trim_start(piece).size();
    bool after_space = false;
    for (std::size_t i = start; i < nl; ++i) {
      const char c = text[i];
      if (i >= start + lead && c == ' ') {
        if (after_space) continue;
        after_space = true;
      } else {
        after_space = false;
      }
      text[kept++] = c;
    }
    if (nl == text.size()) break;
    text[kept++] = '\n';
    start = nl + 1;
  }
  text.resize(kept);
}

JoinDecision join_decision(std::string_view left, std::string_view right,
                           const std::unordered_set<std::string>& words,
                           const std::unordered_set<std::string>& hyphenated) {
  if (text::char_count(left) + text::char_count(right) > 40) return JoinDecision::Leave;
  const auto l = lexicon::lower(left);
  const auto r = lexicon::lower(right);
  if (words.contains(l + r)) return JoinDecision::Join;
  if (hyphenated.contains(l + "-" + r)) return JoinDecision::KeepHyphen;
  if (const auto first = lexicon::chars::first_char(right)) {
    const char32_t c = *first;
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && lexicon::chars::is_upper(c))) return JoinDecision::KeepHyphen;
  }
  if (text::char_count(right) < 4) return JoinDecision::Leave;
  if (words.contains(l) && words.contains(r)) return JoinDecision::KeepHyphen;
  return JoinDecision::Leave;
}

std::string collapse_dot_leaders(std::string_view text) {
  std::string out(text);
  RE2::GlobalReplace(&out, dot_leader_re(), " ... ");
  return out;
}

std::string fix_hyphenation(std::string_view text) {
  std::string out(text);
  RE2::GlobalReplace(&out, spaced_hyphen_re(), R"(\1-\2)");
  return dehyphenate_line_breaks(out);
}

std::string dehyphenate_line_breaks(std::string_view text) {
  const auto lines = split_lf(text);
  Vocabulary vocab;
  bool in_code = false;
  add_prose_words(prose_of(lines, in_code), vocab);
  std::string out;
  out.reserve(text.size());
  in_code = false;
  rewrite_lines(lines, in_code, vocab, out);
  return out;
}

std::string drop_page_number_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  add_text_lines(text, lines);
  std::vector<LineMarks> marks(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) marks[i] = line_marks(lines[i]);
  std::string out;
  out.reserve(text.size());
  bool first = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (drops_page_number_line(marks, i)) continue;
    if (!first) out.push_back('\n');
    first = false;
    out.append(lines[i]);
  }
  return out;
}

std::string format_urls(std::string_view text) { return format_urls_after(text, 0, 0); }

namespace {

std::string drop_space_before_closing_marks(std::string_view text) {
  const auto spaced = drop_space_before(text, "]", [](std::string_view, std::size_t) { return true; });
  return drop_space_before(spaced, ",.;", [](std::string_view t, std::size_t i) {
    if (i + 1 == t.size() || t[i + 1] == '|') return true;
    std::size_t length = 0;
    return text::is_white_space(text::decode_one(t.substr(i + 1), length));
  });
}

// The end of the clean-up, on the whole text again.
std::string finish_cleanup(std::string text) {
  fold_blank_runs(text);
  std::string out(text::trim(text));
  out.push_back('\n');
  return out;
}

// `work(i)` for every chunk, shared by up to `threads` workers.
template <class Work>
void each_chunk(std::size_t count, unsigned threads, Work work) {
  extractor::for_each_index(count, static_cast<unsigned>(std::min<std::size_t>(threads, count)), 1, work);
}

// The text cut after line feeds into chunks of at least `bytes`: every chunk but the last ends
// in a line feed.
std::vector<std::string> cut_after_line_feeds(std::string_view text, std::size_t bytes) {
  std::vector<std::string> chunks;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.size();
    if (text.size() - start > bytes) {
      const auto nl = text.find('\n', start + bytes - 1);
      if (nl != std::string_view::npos) end = nl + 1;
    }
    chunks.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return chunks;
}

}  // namespace

std::string clean_markdown(std::string text, const MarkdownOptions& options) {
  if (options.collapse_leaders) text = collapse_dot_leaders(text);
  collapse_consecutive_spaces(text);
  if (options.repair_hyphenation) text = fix_hyphenation(text);
  if (options.drop_page_number_lines) text = drop_page_number_lines(text);
  if (options.link_urls) text = format_urls(text);
  collapse_consecutive_spaces(text);
  return finish_cleanup(drop_space_before_closing_marks(text));
}

std::string clean_markdown(std::string text, const MarkdownOptions& options, unsigned threads,
                           std::size_t chunk_bytes) {
  chunk_bytes = std::max<std::size_t>(chunk_bytes, 1);
  if (threads < 2 || text.size() < 2 * chunk_bytes) return clean_markdown(std::move(text), options);
  auto chunks = cut_after_line_feeds(text, std::max(chunk_bytes, text.size() / (4 * std::size_t{threads})));
  text = std::string();
  const std::size_t n = chunks.size();

  // Leader dots, doubled spaces and spaced hyphens stay within a line; the fences each chunk
  // opens or closes are counted for the next.
  std::vector<std::vector<std::string_view>> lines(n);
  std::vector<std::uint8_t> fences(n, 0);
  each_chunk(n, threads, [&](std::size_t i) {
    auto& chunk = chunks[i];
    if (options.collapse_leaders) chunk = collapse_dot_leaders(chunk);
    collapse_consecutive_spaces(chunk);
    if (!options.repair_hyphenation) return;
    RE2::GlobalReplace(&chunk, spaced_hyphen_re(), R"(\1-\2)");
    lines[i] = split_lf(chunk);
    for (const auto line : lines[i]) fences[i] ^= is_fence(line) ? 1 : 0;
  });

  std::vector<std::uint8_t> in_code(n, 0);
  Vocabulary vocab;
  if (options.repair_hyphenation) {
    for (std::size_t i = 1; i < n; ++i) in_code[i] = in_code[i - 1] ^ fences[i - 1];
    std::vector<Vocabulary> found(n);
    each_chunk(n, threads, [&](std::size_t i) {
      bool code = in_code[i] != 0;
      add_prose_words(prose_of(lines[i], code), found[i]);
    });
    vocab = std::move(found.front());
    for (std::size_t i = 1; i < n; ++i) {
      vocab.words.merge(found[i].words);
      vocab.hyphenated.merge(found[i].hyphenated);
      found[i] = Vocabulary{};
    }
  }

  // Square brackets are counted from the start of the text.
  std::vector<std::size_t> opened(n, 0);
  std::vector<std::size_t> closed(n, 0);
  const auto count_brackets = [&](std::size_t i) {
    opened[i] = static_cast<std::size_t>(std::count(chunks[i].begin(), chunks[i].end(), '['));
    closed[i] = static_cast<std::size_t>(std::count(chunks[i].begin(), chunks[i].end(), ']'));
  };
  // The page-number pass reads a line's neighbours, which may lie in the chunks around it: the
  // lines are marked chunk by chunk and judged as one list.
  std::vector<std::vector<std::string_view>> own(n);
  std::vector<std::vector<LineMarks>> marks(n);
  if (options.repair_hyphenation || options.drop_page_number_lines || options.link_urls) {
    each_chunk(n, threads, [&](std::size_t i) {
      if (options.repair_hyphenation) {
        std::string out;
        out.reserve(chunks[i].size());
        bool code = in_code[i] != 0;
        rewrite_lines(lines[i], code, vocab, out);
        lines[i].clear();
        chunks[i] = std::move(out);
      }
      if (options.drop_page_number_lines) {
        add_text_lines(chunks[i], own[i]);
        marks[i].reserve(own[i].size());
        for (const auto line : own[i]) marks[i].push_back(line_marks(line));
      } else if (options.link_urls) {
        count_brackets(i);
      }
    });
  }

  if (options.drop_page_number_lines) {
    std::vector<LineMarks> all;
    for (auto& list : marks) all.insert(all.end(), list.begin(), list.end());
    marks.clear();
    std::vector<std::uint8_t> kept(all.size(), 0);
    std::size_t last_kept = all.size();
    for (std::size_t i = 0; i < all.size(); ++i) {
      kept[i] = drops_page_number_line(all, i) ? 0 : 1;
      if (kept[i] != 0) last_kept = i;
    }
    std::vector<std::size_t> first_line(n, 0);
    for (std::size_t i = 1; i < n; ++i) first_line[i] = first_line[i - 1] + own[i - 1].size();
    // The kept lines joined by line feeds, as one text: each ends in one but the last.
    each_chunk(n, threads, [&](std::size_t i) {
      std::string out;
      out.reserve(chunks[i].size());
      for (std::size_t k = 0; k < own[i].size(); ++k) {
        const std::size_t at = first_line[i] + k;
        if (kept[at] == 0) continue;
        out.append(own[i][k]);
        if (at != last_kept) out.push_back('\n');
      }
      own[i].clear();
      chunks[i] = std::move(out);
      if (options.link_urls) count_brackets(i);
    });
  }

  if (options.link_urls) {
    std::size_t before_open = 0;
    std::size_t before_close = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t o = opened[i];
      const std::size_t c = closed[i];
      opened[i] = before_open;
      closed[i] = before_close;
      before_open += o;
      before_close += c;
    }
  }
  each_chunk(n, threads, [&](std::size_t i) {
    auto& chunk = chunks[i];
    if (options.link_urls) chunk = format_urls_after(chunk, opened[i], closed[i]);
    collapse_consecutive_spaces(chunk);
    chunk = drop_space_before_closing_marks(chunk);
  });

  std::size_t total = 0;
  for (const auto& chunk : chunks) total += chunk.size();
  text.reserve(total);
  for (auto& chunk : chunks) {
    text += chunk;
    chunk = std::string();
  }
  return finish_cleanup(std::move(text));
}

}  // namespace leafmill::markdown::postprocess
