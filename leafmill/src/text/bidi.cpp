#include "leafmill/bidi.hpp"

#include <unicode/normalizer2.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <list>
#include <numeric>
#include <unordered_map>

#include "leafmill/bidi_mirroring.hpp"
#include "text/text.hpp"

namespace leafmill::bidi {
namespace {

constexpr char32_t LEFT_TO_RIGHT_MARK = 0x200E;
constexpr char32_t RIGHT_TO_LEFT_MARK = 0x200F;
constexpr char32_t ARABIC_LETTER_MARK = 0x061C;
constexpr char32_t ZERO_WIDTH_SPACE = 0x200B;
constexpr char32_t BROKEN_BAR = 0x00A6;
// More ambiguous bracket pairs than this and only their default directions are tried.
constexpr std::size_t MAX_TRIED_AMBIGUOUS_PAIRS = 4;

bool is_valid_scalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

UCharDirection bidi_class(char32_t c) {
  if (c == GLUE) {
    return U_BOUNDARY_NEUTRAL;
  }
  if (!is_valid_scalar(c)) {
    return U_OTHER_NEUTRAL;
  }
  return u_charDirection(static_cast<UChar32>(c));
}

bool is_combining_mark(char32_t c) {
  if (c < 0x300 || !is_valid_scalar(c)) {
    return false;  // nothing below U+0300 is a mark or combines
  }
  const auto cp = static_cast<UChar32>(c);
  if ((U_GET_GC_MASK(cp) & U_GC_M_MASK) != 0) {
    return true;
  }
  UErrorCode error = U_ZERO_ERROR;
  static const icu::Normalizer2* const nfd = icu::Normalizer2::getNFDInstance(error);
  return nfd != nullptr && nfd->getCombiningClass(cp) != 0;
}

bool is_alphanumeric(char32_t c) {
  if (!is_valid_scalar(c)) {
    return false;
  }
  const auto cp = static_cast<UChar32>(c);
  return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(cp) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_number_type(UCharDirection t) { return t == U_EUROPEAN_NUMBER || t == U_ARABIC_NUMBER; }

bool is_right_to_left_type(UCharDirection t) { return t == U_RIGHT_TO_LEFT || t == U_RIGHT_TO_LEFT_ARABIC; }

// 0 none, else 1 + Strong.
std::uint8_t strong_code(UCharDirection t) {
  if (t == U_LEFT_TO_RIGHT) {
    return 1 + static_cast<std::uint8_t>(Strong::LeftToRight);
  }
  if (is_right_to_left_type(t)) {
    return 1 + static_cast<std::uint8_t>(Strong::RightToLeft);
  }
  return 0;
}

enum class Bracket : std::uint8_t { None, Open, Close };

Bracket bracket_kind(char32_t c) {
  if (!is_valid_scalar(c)) {
    return Bracket::None;
  }
  switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_BIDI_PAIRED_BRACKET_TYPE)) {
    case U_BPT_OPEN:
      return Bracket::Open;
    case U_BPT_CLOSE:
      return Bracket::Close;
    default:
      return Bracket::None;
  }
}

// U+2329/U+232A are canonically equivalent to U+3008/U+3009, so either closes the other's opening.
char32_t canonical_opening(char32_t open) { return open == 0x2329 ? 0x3008 : open; }

char32_t mirror_or_self(char32_t c) { return bidi_mirroring::mirrored(c).value_or(c); }

// One UBiDi and its buffers, reused by every resolution of one call.
class LevelResolver {
 public:
  LevelResolver() {
    UErrorCode error = U_ZERO_ERROR;
    bidi_ = ubidi_openSized(0, 0, &error);
    if (U_FAILURE(error)) {
      bidi_ = nullptr;
    }
  }
  ~LevelResolver() {
    if (bidi_ != nullptr) {
      ubidi_close(bidi_);
    }
  }
  LevelResolver(const LevelResolver&) = delete;
  LevelResolver& operator=(const LevelResolver&) = delete;

  // The level of every character of `chars`, by position.
  const std::vector<Level>& resolve(std::span<const char32_t> chars, bool rtl) {
    types_.resize(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
      types_[i] = bidi_class(chars[i]);
    }
    return resolve_typed(chars, rtl);
  }

  // The same when the caller knows the types already (`types()` filled for `chars`).
  std::vector<UCharDirection>& types() { return types_; }

  const std::vector<Level>& resolve_typed(std::span<const char32_t> chars, bool rtl) {
    const auto n = chars.size();
    const Level paragraph = rtl ? 1 : 0;
    units_.clear();
    first_unit_.resize(n);
    push(rtl ? RIGHT_TO_LEFT_MARK : LEFT_TO_RIGHT_MARK);
    for (std::size_t i = 0; i < n; ++i) {
      first_unit_[i] = units_.size();
      push(handed_over(chars, i));
    }
    levels_.assign(n, paragraph);
    if (bidi_ == nullptr || units_.size() > static_cast<std::size_t>(INT32_MAX)) {
      return levels_;
    }
    UErrorCode error = U_ZERO_ERROR;
    ubidi_setPara(bidi_, units_.data(), static_cast<int32_t>(units_.size()), paragraph, nullptr, &error);
    if (U_FAILURE(error)) {
      return levels_;
    }
    const UBiDiLevel* levels = ubidi_getLevels(bidi_, &error);
    if (U_FAILURE(error) || levels == nullptr) {
      return levels_;
    }
    for (std::size_t i = 0; i < n; ++i) {
      levels_[i] = levels[first_unit_[i]];
    }
    return levels_;
  }

  std::vector<Level> resolved_levels(std::span<const BidiChar> chars, bool rtl, std::size_t count) {
    chars_.resize(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
      chars_[i] = chars[i].ch;
    }
    const auto& levels = resolve(chars_, rtl);
    std::vector<Level> result(count, rtl ? 1 : 0);
    for (std::size_t i = 0; i < chars.size(); ++i) {
      // A source outside the list is the caller's mistake; it must not write past the list.
      if (chars[i].source && *chars[i].source < count) {
        result[*chars[i].source] = levels[i];
      }
    }
    return result;
  }

 private:
  // What the algorithm is given for the character at i: glue as a zero-width space, separators
  // as spaces (the text stays one paragraph and one line), and a hyphen, dash or minus between
  // two digits as a comma, so a range of numbers resolves as one number.
  char32_t handed_over(std::span<const char32_t> chars, std::size_t i) const {
    const char32_t c = chars[i];
    if (c == GLUE) {
      return ZERO_WIDTH_SPACE;
    }
    const auto t = types_[i];
    if (t == U_BLOCK_SEPARATOR || t == U_SEGMENT_SEPARATOR) {
      return U' ';
    }
    if (i > 0 && i + 1 < chars.size() &&
        (t == U_EUROPEAN_NUMBER_SEPARATOR || (c >= 0x2010 && c <= 0x2015) || c == 0x2212) &&
        is_number_type(types_[i - 1]) && is_number_type(types_[i + 1])) {
      return U',';
    }
    return c;
  }

  void push(char32_t c) {
    if (!is_valid_scalar(c)) {
      c = text::REPLACEMENT_CHARACTER;
    }
    if (c >= 0x10000) {
      units_.push_back(static_cast<UChar>(0xD800 + ((c - 0x10000) >> 10)));
      units_.push_back(static_cast<UChar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units_.push_back(static_cast<UChar>(c));
    }
  }

  UBiDi* bidi_ = nullptr;
  std::vector<char32_t> chars_;
  std::vector<UCharDirection> types_;
  std::vector<UChar> units_;
  std::vector<std::size_t> first_unit_;
  std::vector<Level> levels_;
};

// How a character binds to the one before it in a cluster: not at all, as a combining mark, or
// as glue (which binds the character after it too).
enum Bind : std::uint8_t { BIND_NONE = 0, BIND_MARK = 1, BIND_GLUE = 2 };

std::uint8_t bind_of(char32_t c) {
  if (c == GLUE) {
    return BIND_GLUE;
  }
  return is_combining_mark(c) ? BIND_MARK : BIND_NONE;
}

std::vector<std::uint8_t> binds_of(std::span<const char32_t> chars) {
  std::vector<std::uint8_t> binds(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    binds[i] = bind_of(chars[i]);
  }
  return binds;
}

// Reverses, for each level from the highest down to 1, every maximal run of the sequence at that
// level or above, moving clusters (a base with its combining marks and whatever glue joins to
// it) and never the characters inside one. `level` and `binds` are indexed by position.
void reverse_with_clusters(std::vector<std::size_t>& seq, std::span<const Level> level, std::span<const std::uint8_t> binds) {
  const auto n = seq.size();
  Level highest = 0;
  for (const auto pos : seq) {
    highest = std::max(highest, level[pos]);
  }
  thread_local std::vector<std::size_t> scratch;
  for (unsigned l = highest; l >= 1; --l) {
    std::size_t j = 0;
    while (j < n) {
      if (level[seq[j]] < l) {
        ++j;
        continue;
      }
      std::size_t end = j;
      while (end < n && level[seq[end]] >= l) {
        ++end;
      }
      // Walk the run from its end, copying each cluster whole as soon as its start is found.
      scratch.clear();
      std::size_t cluster_end = end;
      for (std::size_t m = end; m-- > j;) {
        const bool joins = m > j && (binds[seq[m]] != BIND_NONE || binds[seq[m - 1]] == BIND_GLUE);
        if (!joins) {
          scratch.insert(scratch.end(), seq.begin() + static_cast<std::ptrdiff_t>(m),
                         seq.begin() + static_cast<std::ptrdiff_t>(cluster_end));
          cluster_end = m;
        }
      }
      std::copy(scratch.begin(), scratch.end(), seq.begin() + static_cast<std::ptrdiff_t>(j));
      j = end;
    }
  }
}

std::vector<std::size_t> identity_sequence(std::size_t n) {
  std::vector<std::size_t> seq(n);
  std::iota(seq.begin(), seq.end(), std::size_t{0});
  return seq;
}

// `mirror(i)` gives the mirror image (or the character itself) of chars[i].
// With `typed`, the resolver's types() already hold the types of chars.
template <class Mirror>
void display_order_into(std::span<const char32_t> chars, bool rtl, LevelResolver& resolver, std::span<const std::uint8_t> binds,
                        Mirror mirror, std::vector<char32_t>& out, bool typed = false) {
  const auto& levels = typed ? resolver.resolve_typed(chars, rtl) : resolver.resolve(chars, rtl);
  auto seq = identity_sequence(chars.size());
  reverse_with_clusters(seq, levels, binds);
  out.resize(chars.size());
  for (std::size_t j = 0; j < seq.size(); ++j) {
    out[j] = (levels[seq[j]] & 1) != 0 ? mirror(seq[j]) : chars[seq[j]];
  }
}

struct BracketPair {
  std::size_t open;
  std::size_t close;
};

// Pairs of brackets on the display sequence, in the order of their closing positions. A closing
// bracket pairs with the nearest open bracket of its kind and closes everything opened after it.
// Each kind keeps a stack of its own entries so a closing bracket looks at one entry only.
std::vector<BracketPair> find_bracket_pairs(std::span<const char32_t> d, std::span<const Bracket> kinds) {
  struct Open {
    std::size_t position;
    char32_t canonical;
  };
  std::vector<Open> stack;
  std::unordered_map<char32_t, std::vector<std::size_t>> by_kind;  // canonical -> indices into stack
  std::vector<BracketPair> pairs;
  for (std::size_t i = 0; i < d.size(); ++i) {
    const auto kind = kinds[i];
    if (kind == Bracket::Open) {
      const char32_t canonical = canonical_opening(d[i]);
      by_kind[canonical].push_back(stack.size());
      stack.push_back(Open{i, canonical});
    } else if (kind == Bracket::Close) {
      const char32_t partner = canonical_opening(static_cast<char32_t>(u_getBidiPairedBracket(static_cast<UChar32>(d[i]))));
      const auto found = by_kind.find(partner);
      if (found == by_kind.end() || found->second.empty()) {
        continue;
      }
      const std::size_t entry = found->second.back();
      pairs.push_back(BracketPair{stack[entry].position, i});
      while (stack.size() > entry) {
        by_kind[stack.back().canonical].pop_back();
        stack.pop_back();
      }
    }
  }
  return pairs;
}

// The bracket pairs whose direction must be guessed: only characters of the direction opposite
// to the paragraph inside.
struct AmbiguousPair {
  std::size_t open;
  std::size_t close;
  Strong fallback;  // the default direction; the alternative is the other one
};

struct DisplayFacts {
  std::vector<UCharDirection> types;
  std::vector<std::uint32_t> left_to_right;  // prefix counts
  std::vector<std::uint32_t> right_to_left;
  std::vector<std::uint32_t> numbers;
  std::vector<std::uint8_t> strong_before;      // nearest strong at a smaller position (strong_code)
  std::vector<std::uint8_t> strong_after;       // nearest strong at a larger position
  std::vector<UCharDirection> rtl_type_after;   // first R or AL at a larger position (L: none)
};

DisplayFacts display_facts(std::span<const char32_t> d) {
  const auto n = d.size();
  DisplayFacts f;
  f.types.resize(n);
  f.left_to_right.assign(n + 1, 0);
  f.right_to_left.assign(n + 1, 0);
  f.numbers.assign(n + 1, 0);
  f.strong_before.assign(n, 0);
  f.strong_after.assign(n, 0);
  f.rtl_type_after.assign(n, U_LEFT_TO_RIGHT);
  std::uint8_t last = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto t = bidi_class(d[i]);
    f.types[i] = t;
    f.left_to_right[i + 1] = f.left_to_right[i] + (t == U_LEFT_TO_RIGHT ? 1 : 0);
    f.right_to_left[i + 1] = f.right_to_left[i] + (is_right_to_left_type(t) ? 1 : 0);
    f.numbers[i + 1] = f.numbers[i] + (is_number_type(t) ? 1 : 0);
    f.strong_before[i] = last;
    if (const auto code = strong_code(t); code != 0) {
      last = code;
    }
  }
  last = 0;
  UCharDirection rtl_after = U_LEFT_TO_RIGHT;
  for (std::size_t i = n; i-- > 0;) {
    f.strong_after[i] = last;
    f.rtl_type_after[i] = rtl_after;
    const auto t = f.types[i];
    if (const auto code = strong_code(t); code != 0) {
      last = code;
    }
    if (is_right_to_left_type(t)) {
      rtl_after = t;
    }
  }
  return f;
}

std::vector<AmbiguousPair> ambiguous_pairs(std::span<const BracketPair> pairs, const DisplayFacts& f, bool rtl) {
  const Strong paragraph = rtl ? Strong::RightToLeft : Strong::LeftToRight;
  const Strong opposite = rtl ? Strong::LeftToRight : Strong::RightToLeft;
  std::vector<AmbiguousPair> result;
  for (const auto& p : pairs) {
    const auto inner_ltr = f.left_to_right[p.close] - f.left_to_right[p.open + 1];
    const auto inner_rtl = f.right_to_left[p.close] - f.right_to_left[p.open + 1];
    const auto inner_numbers = f.numbers[p.close] - f.numbers[p.open + 1];
    const auto same = rtl ? inner_rtl : inner_ltr;
    auto other = rtl ? inner_ltr : inner_rtl;
    if (same == 0 && other == 0 && inner_numbers > 0) {
      other = 1;  // a number alone inside counts as the opposite direction
    }
    if (same > 0 || other == 0) {
      continue;
    }
    const std::uint8_t context = rtl ? f.strong_before[p.open] : f.strong_after[p.close];
    const bool context_opposite = context == 1 + static_cast<std::uint8_t>(opposite);
    result.push_back(AmbiguousPair{p.open, p.close, context_opposite ? opposite : paragraph});
  }
  return result;
}

// The direction mark to insert before each reading position that starts a number run (0: none).
// r: the guessed reading sequence, t: its types, bracket: whether each is in the bracket table.
std::vector<char32_t> number_run_marks(std::span<const char32_t> r, std::span<const UCharDirection> t,
                                       std::span<const std::uint8_t> bracket, bool rtl) {
  const auto m = r.size();
  // What the nearest deciding character before k (before[k]) and from k on (from[k]) says;
  // U_CHAR_DIRECTION_COUNT stands for nothing.
  constexpr auto NOTHING = U_CHAR_DIRECTION_COUNT;
  auto decides = [&](std::size_t k, bool& stops) -> UCharDirection {
    const auto type = t[k];
    const bool strong = type == U_LEFT_TO_RIGHT || is_right_to_left_type(type);
    if (!rtl) {
      stops = strong && r[k] != GLUE;
      return strong ? type : NOTHING;
    }
    if (bracket[k] != 0) {
      stops = true;
      return NOTHING;
    }
    const bool skipped = r[k] == GLUE || type == U_BOUNDARY_NEUTRAL || type == U_COMMON_NUMBER_SEPARATOR ||
                         type == U_EUROPEAN_NUMBER_SEPARATOR || type == U_EUROPEAN_NUMBER_TERMINATOR ||
                         type == U_DIR_NON_SPACING_MARK || type == U_OTHER_NEUTRAL || type == U_WHITE_SPACE_NEUTRAL;
    stops = !skipped;
    return strong ? type : NOTHING;
  };
  std::vector<UCharDirection> before(m, NOTHING);
  std::vector<UCharDirection> from(m + 1, NOTHING);
  UCharDirection seen = NOTHING;
  for (std::size_t k = 0; k < m; ++k) {
    before[k] = seen;
    bool stops = false;
    const auto result = decides(k, stops);
    if (stops) {
      seen = result;
    }
  }
  for (std::size_t k = m; k-- > 0;) {
    bool stops = false;
    const auto result = decides(k, stops);
    from[k] = stops ? result : from[k + 1];
  }

  std::vector<char32_t> marks(m, 0);
  std::size_t s = 0;
  while (s < m) {
    std::size_t p = s;
    while (p < m && t[p] == U_EUROPEAN_NUMBER_TERMINATOR) {
      ++p;
    }
    if (p >= m || t[p] != U_EUROPEAN_NUMBER) {
      // No start between s and p can reach a digit either: go on after p.
      s = p + 1;
      continue;
    }
    ++p;
    for (;;) {
      while (p < m && t[p] == U_EUROPEAN_NUMBER) {
        ++p;
      }
      if (p + 1 < m && (t[p] == U_COMMON_NUMBER_SEPARATOR || t[p] == U_EUROPEAN_NUMBER_SEPARATOR) &&
          t[p + 1] == U_EUROPEAN_NUMBER) {
        p += 2;
        continue;
      }
      break;
    }
    while (p < m && t[p] == U_EUROPEAN_NUMBER_TERMINATOR && r[p] != GLUE) {
      ++p;
    }
    const auto left = before[s];
    const auto right = from[p];
    if (!rtl) {
      if (is_right_to_left_type(left) && is_right_to_left_type(right)) {
        marks[s] = right == U_RIGHT_TO_LEFT_ARABIC ? ARABIC_LETTER_MARK : RIGHT_TO_LEFT_MARK;
      }
    } else if ((left == U_LEFT_TO_RIGHT) != (right == U_LEFT_TO_RIGHT)) {
      marks[s] = LEFT_TO_RIGHT_MARK;
    }
    s = p;
  }
  return marks;
}

}  // namespace

std::vector<Level> resolved_levels(std::span<const BidiChar> chars, bool rtl, std::size_t count) {
  LevelResolver resolver;
  return resolver.resolved_levels(chars, rtl, count);
}

std::vector<char32_t> display_order(std::span<const char32_t> chars, bool rtl) {
  if (chars.empty()) {
    return {};
  }
  LevelResolver resolver;
  std::vector<char32_t> out;
  display_order_into(chars, rtl, resolver, binds_of(chars), [&](std::size_t i) { return mirror_or_self(chars[i]); }, out);
  return out;
}

std::string logical_to_visual(std::string_view text, bool rtl) {
  if (text.empty()) {
    return {};
  }
  const auto chars = text::code_points(text);
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : display_order(chars, rtl)) {
    text::append_utf8(out, c);
  }
  return out;
}

std::vector<BidiChar> visual_to_logical(std::span<const BidiChar> glyphs, bool rtl) {
  const auto n = glyphs.size();
  if (n == 0) {
    return {};
  }
  std::vector<char32_t> d(n);
  for (std::size_t i = 0; i < n; ++i) {
    d[i] = glyphs[i].ch;
  }

  // The initial guess: the display order itself, or for a right-to-left paragraph the whole
  // sequence reversed cluster by cluster. guess[k] is the display index read at position k.
  const auto binds = binds_of(d);
  std::vector<char32_t> mirror_d(n);
  for (std::size_t i = 0; i < n; ++i) {
    mirror_d[i] = mirror_or_self(d[i]);
  }
  auto guess = identity_sequence(n);
  if (rtl) {
    const std::vector<Level> odd(n, 1);
    reverse_with_clusters(guess, odd, binds);
  }
  std::vector<std::size_t> reading_position(n);
  for (std::size_t k = 0; k < n; ++k) {
    reading_position[guess[k]] = k;
  }

  const auto facts = display_facts(d);
  std::vector<Bracket> brackets(n);
  for (std::size_t i = 0; i < n; ++i) {
    brackets[i] = bracket_kind(d[i]);
  }
  const auto pairs = find_bracket_pairs(d, brackets);
  const auto ambiguous = ambiguous_pairs(pairs, facts, rtl);

  // Brackets that pair with nothing must not pair in the resolution either; paired ones in a
  // right-to-left paragraph are drawn as the mirrors of the stored characters.
  std::vector<char32_t> handed(d);
  {
    std::vector<bool> paired(n, false);
    for (const auto& p : pairs) {
      paired[p.open] = true;
      paired[p.close] = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!paired[i] && brackets[i] != Bracket::None) {
        handed[i] = BROKEN_BAR;
      } else if (paired[i] && rtl) {
        handed[i] = mirror_d[i];
      }
    }
  }

  std::vector<char32_t> guessed_reading(n);
  std::vector<UCharDirection> guessed_types(n);
  std::vector<std::uint8_t> guessed_brackets(n);
  for (std::size_t k = 0; k < n; ++k) {
    guessed_reading[k] = d[guess[k]];
    guessed_types[k] = facts.types[guess[k]];
    guessed_brackets[k] = brackets[guess[k]] != Bracket::None ? 1 : 0;
  }
  const auto number_marks = number_run_marks(guessed_reading, guessed_types, guessed_brackets, rtl);

  // Where each ambiguous pair's mark goes, in pair order within one reading position.
  std::vector<std::size_t> pair_anchor(ambiguous.size());
  std::vector<char32_t> rtl_mark(ambiguous.size());
  for (std::size_t j = 0; j < ambiguous.size(); ++j) {
    const auto& p = ambiguous[j];
    pair_anchor[j] = reading_position[rtl ? p.close : p.open];
    rtl_mark[j] = facts.rtl_type_after[p.close] == U_RIGHT_TO_LEFT_ARABIC ? ARABIC_LETTER_MARK : RIGHT_TO_LEFT_MARK;
  }
  std::vector<std::size_t> pairs_by_anchor(ambiguous.size());
  std::iota(pairs_by_anchor.begin(), pairs_by_anchor.end(), std::size_t{0});
  std::stable_sort(pairs_by_anchor.begin(), pairs_by_anchor.end(),
                   [&](std::size_t a, std::size_t b) { return pair_anchor[a] < pair_anchor[b]; });

  std::vector<unsigned> masks{0};
  if (!ambiguous.empty() && ambiguous.size() <= MAX_TRIED_AMBIGUOUS_PAIRS) {
    masks.resize(std::size_t{1} << ambiguous.size());
    std::iota(masks.begin(), masks.end(), 0u);
    std::stable_sort(masks.begin(), masks.end(),
                     [](unsigned a, unsigned b) { return std::popcount(a) < std::popcount(b); });
  }

  LevelResolver resolver;
  std::vector<BidiChar> candidate;
  candidate.reserve(n + ambiguous.size() + n / 2 + 1);
  std::vector<char32_t> reading(n);
  std::vector<std::uint8_t> reading_binds(n);
  std::vector<char32_t> redisplayed;
  std::vector<std::size_t> first_order;
  std::vector<char32_t> first_reading;
  for (std::size_t attempt = 0; attempt < masks.size(); ++attempt) {
    const unsigned mask = masks[attempt];
    candidate.clear();
    std::size_t next_pair = 0;
    for (std::size_t k = 0; k < n; ++k) {
      for (; next_pair < pairs_by_anchor.size() && pair_anchor[pairs_by_anchor[next_pair]] == k; ++next_pair) {
        const auto j = pairs_by_anchor[next_pair];
        const bool alternative = j < 32 && ((mask >> j) & 1u) != 0;
        const Strong fallback = ambiguous[j].fallback;
        const Strong direction =
            alternative ? (fallback == Strong::LeftToRight ? Strong::RightToLeft : Strong::LeftToRight) : fallback;
        candidate.push_back(BidiChar{std::nullopt, direction == Strong::LeftToRight ? LEFT_TO_RIGHT_MARK : rtl_mark[j]});
      }
      if (number_marks[k] != 0) {
        candidate.push_back(BidiChar{std::nullopt, number_marks[k]});
      }
      candidate.push_back(BidiChar{guess[k], handed[guess[k]]});
    }
    const auto levels = resolver.resolved_levels(candidate, rtl, n);
    auto order = identity_sequence(n);
    reverse_with_clusters(order, levels, binds);
    // A mirror image has the type of its character (both are neutral), so the types are known.
    auto& reading_types = resolver.types();
    reading_types.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      reading_binds[i] = binds[order[i]];
      reading_types[i] = facts.types[order[i]];
      reading[i] = (levels[order[i]] & 1) != 0 ? mirror_d[order[i]] : d[order[i]];
    }
    display_order_into(
        reading, rtl, resolver, reading_binds,
        [&](std::size_t i) { return reading[i] == d[order[i]] ? mirror_d[order[i]] : mirror_or_self(reading[i]); },
        redisplayed, true);
    const bool accepted = redisplayed == d;
    if (attempt == 0 || accepted) {
      first_order = std::move(order);
      first_reading = reading;
    }
    if (accepted) {
      break;
    }
  }

  std::vector<BidiChar> result(n);
  for (std::size_t i = 0; i < n; ++i) {
    result[i] = BidiChar{glyphs[first_order[i]].source, first_reading[i]};
  }
  return result;
}

namespace {

bool has_numeric_type(char32_t c) {
  if (c == GLUE) {
    return false;
  }
  const auto t = bidi_class(c);
  return t == U_ARABIC_NUMBER || t == U_COMMON_NUMBER_SEPARATOR || t == U_EUROPEAN_NUMBER ||
         t == U_EUROPEAN_NUMBER_SEPARATOR || t == U_EUROPEAN_NUMBER_TERMINATOR;
}

}  // namespace

std::vector<LineOrderEntry> logical_line_order(std::span<const LineItem> items, bool rtl,
                                               std::optional<float> word_gap_floor) {
  const auto count = items.size();
  if (count == 0) {
    return {};
  }
  std::vector<std::vector<char32_t>> texts(count);
  for (std::size_t k = 0; k < count; ++k) {
    texts[k] = text::code_points(items[k].display_text);
  }

  // 1. One display sequence, with a space wherever the gap to the items before is a word gap.
  std::vector<BidiChar> display;
  float right_edge = 0.0f;
  std::optional<char32_t> last_char;
  for (std::size_t k = 0; k < count; ++k) {
    const auto& item = items[k];
    if (k > 0) {
      float threshold;
      if (last_char && !texts[k].empty() && has_numeric_type(*last_char) && has_numeric_type(texts[k].front())) {
        threshold = 0.3f * std::fmax(item.font_size, 1.0f);
      } else if (word_gap_floor) {
        threshold = *word_gap_floor * std::fmax(std::fmin(item.font_size, items[k - 1].font_size), 1.0f);
      } else {
        threshold = 0.1f * std::fmax(item.font_size, 1.0f);
      }
      if (item.x - right_edge > threshold) {
        display.push_back(BidiChar{std::nullopt, U' '});
      }
    }
    // An unknown width or size counts as none and as 1, so one odd item cannot hide every later gap.
    const float edge = item.x + std::fmax(item.width, 0.0f);
    right_edge = k == 0 ? edge : std::max(right_edge, edge);
    for (const char32_t c : texts[k]) {
      display.push_back(BidiChar{k, c});
    }
    if (!texts[k].empty()) {
      last_char = texts[k].back();
    }
  }

  // 2. Reading order of the characters.
  const auto reading = visual_to_logical(display, rtl);

  // 3. Items holding letters or digits are anchored at the median reading position of those.
  std::vector<std::vector<std::size_t>> positions(count);
  for (std::size_t i = 0; i < reading.size(); ++i) {
    const auto& entry = reading[i];
    if (entry.source && *entry.source < count && is_alphanumeric(entry.ch) && !is_combining_mark(entry.ch)) {
      positions[*entry.source].push_back(i);
    }
  }
  std::vector<std::size_t> anchored;
  for (std::size_t k = 0; k < count; ++k) {
    if (!positions[k].empty()) {
      anchored.push_back(k);
    }
  }
  auto key = [&](std::size_t k) { return positions[k][positions[k].size() / 2]; };
  // 4. Anchored items by key; equal keys keep display order.
  std::stable_sort(anchored.begin(), anchored.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });

  std::list<std::size_t> order;
  std::vector<std::list<std::size_t>::iterator> where(count);
  std::vector<std::size_t> rank(count, 0);
  for (std::size_t r = 0; r < anchored.size(); ++r) {
    where[anchored[r]] = order.insert(order.end(), anchored[r]);
    rank[anchored[r]] = r;
  }

  // 5. The other items, run by run between anchored neighbours.
  auto marks_only = [&](std::size_t k) {
    return std::all_of(texts[k].begin(), texts[k].end(), [](char32_t c) { return is_combining_mark(c); });
  };
  auto place_run = [&](std::optional<std::size_t> before, std::optional<std::size_t> after, std::vector<std::size_t>& run) {
    if (run.empty()) {
      return;
    }
    std::size_t lead = 0;
    auto after_p = order.end();
    if (before) {
      const auto& p = items[*before];
      const float lo = std::min(p.x, p.x + p.width);
      const float hi = std::max(p.x, p.x + p.width);
      after_p = std::next(where[*before]);
      // Marks drawn under the anchored item on their left belong to it.
      while (lead < run.size() && marks_only(run[lead]) && items[run[lead]].x >= lo && items[run[lead]].x < hi) {
        order.insert(after_p, run[lead]);
        ++lead;
      }
    }
    const auto block = std::span<const std::size_t>(run).subspan(lead);
    if (block.empty()) {
      return;
    }
    auto insert_forward = [&](std::list<std::size_t>::iterator at) { order.insert(at, block.begin(), block.end()); };
    auto insert_reversed = [&](std::list<std::size_t>::iterator at) { order.insert(at, block.rbegin(), block.rend()); };
    if (before && after) {
      if (rank[*before] > rank[*after]) {
        insert_reversed(std::next(where[*after]));
      } else {
        insert_forward(after_p);
      }
    } else if (before) {
      if (after_p == order.end()) {
        insert_forward(order.end());
      } else {
        insert_reversed(order.begin());
      }
    } else if (after) {
      if (where[*after] == order.begin()) {
        insert_forward(order.begin());
      } else {
        insert_reversed(order.end());
      }
    } else if (rtl) {
      insert_reversed(order.end());
    } else {
      insert_forward(order.end());
    }
  };
  {
    std::optional<std::size_t> previous_anchor;
    std::vector<std::size_t> run;
    for (std::size_t k = 0; k < count; ++k) {
      if (texts[k].empty()) {
        continue;
      }
      if (!positions[k].empty()) {
        place_run(previous_anchor, k, run);
        run.clear();
        previous_anchor = k;
      } else {
        run.push_back(k);
      }
    }
    place_run(previous_anchor, std::nullopt, run);
  }

  // 6. Deal the reading-order text: each item takes the next characters of its own count,
  // passing over inserted spaces.
  std::vector<LineOrderEntry> result;
  result.reserve(count);
  std::size_t next = 0;
  for (const auto k : order) {
    std::string dealt;
    for (std::size_t taken = 0; taken < texts[k].size();) {
      while (next < reading.size() && !reading[next].source) {
        ++next;
      }
      if (next >= reading.size()) {
        break;
      }
      text::append_utf8(dealt, reading[next].ch);
      ++next;
      ++taken;
    }
    result.emplace_back(k, std::move(dealt));
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (texts[k].empty()) {
      result.emplace_back(k, std::string());
    }
  }
  return result;
}

bool in_rtl_glyph_set(char32_t c) {
  return (c >= 0x0590 && c <= 0x085F) || (c >= 0x08A0 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF);
}

void push_glyph_characters(std::string& out, std::string_view glyph_text) {
  if (glyph_text.empty()) return;
  // Every character of the right-to-left set is written with a lead byte of 0xD6 or above.
  const auto lead_of_set = [](char c) { return static_cast<unsigned char>(c) >= 0xD6; };
  if (std::none_of(glyph_text.begin(), glyph_text.end(), lead_of_set)) {
    out.append(glyph_text);
    return;
  }
  const auto chars = text::code_points(glyph_text);
  if (chars.size() == 1 || std::none_of(chars.begin(), chars.end(), in_rtl_glyph_set)) {
    out.append(glyph_text);
    return;
  }
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (i > 0) text::append_utf8(out, GLUE);
    text::append_utf8(out, chars[i]);
  }
}

}  // namespace leafmill::bidi
