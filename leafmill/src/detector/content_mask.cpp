/*
 * Overwrites with spaces, in a copy of the same length, the parts of a PDF content stream whose
 * bytes could pass for operators: comments, the insides of literal and hex strings, and
 * inline-image data. Because every offset stays where it was, positions in the masked copy line up
 * with the original. One forward pass marks an inline-image header at a standalone BI. At the next
 * ID it tokenises that header to work out the data length, then masks through the closing EI,
 * using one EndFinder that is kept for the whole pass. Backward scanners then read the operands
 * that come before an operator position: numbers and names from the masked copy, and the byte
 * count or byte set of a text operand, where the masked copy locates delimiters and the unmasked
 * one supplies string contents.
 */
#include "detector/content_mask.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <variant>
#include <vector>

namespace leafmill::detector::content_mask {

using content_resources::device_colour_space_components;

namespace {

// Masked bytes become this space, which is_whitespace treats as a separator, so masked regions
// read as blank to every backward scanner.
constexpr char MASK = ' ';

unsigned char at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// Clamps to the uint64 maximum on overflow, so huge W, H or L values give a length that later
// clamps to the data size instead of wrapping to a small one.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return std::numeric_limits<std::uint64_t>::max();
  return r;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return std::numeric_limits<std::uint64_t>::max();
  return r;
}

// One token of an inline-image header.
struct Name {
  std::string bytes;
};
struct Number {
  double value = 0;
};
struct Word {
  std::string bytes;
};
enum class Punct { ArrayOpen, ArrayClose, DictOpen, DictClose, Other };
using HeaderToken = std::variant<Name, Number, Word, Punct>;

// Turns the header between BI and ID into names (with #xx escapes decoded), numbers, words and
// punctuation. Literal strings, hex strings, stray closers and braces all become Punct::Other,
// since no value read here is a string, and comments and white space produce nothing.
std::vector<HeaderToken> tokenise_header(std::string_view h) {
  std::vector<HeaderToken> out;
  std::size_t i = 0;
  const std::size_t n = h.size();
  while (i < n) {
    const unsigned char c = at(h, i);
    if (is_whitespace(c)) {
      ++i;
    } else if (c == '%') {
      while (i < n && h[i] != '\r' && h[i] != '\n') ++i;
    } else if (c == '(') {
      int depth = 1;
      ++i;
      while (i < n && depth > 0) {
        if (h[i] == '\\') {
          // An escape skips the backslash and the byte it protects, so an escaped parenthesis
          // leaves the depth alone; this can step one past the end, which the clamp below undoes.
          i += 2;
          continue;
        }
        if (h[i] == '(') ++depth;
        if (h[i] == ')') --depth;
        ++i;
      }
      if (i > n) i = n;
      out.emplace_back(Punct::Other);
    } else if (c == '/') {
      std::size_t j = i + 1;
      while (j < n && !is_name_delimiter(at(h, j))) ++j;
      out.emplace_back(Name{decode_name_escapes(h.substr(i + 1, j - i - 1))});
      i = j;
    } else if (c == '<' && i + 1 < n && h[i + 1] == '<') {
      out.emplace_back(Punct::DictOpen);
      i += 2;
    } else if (c == '<') {
      // An unterminated hex string swallows the rest of the header.
      auto close = h.find('>', i + 1);
      i = close == std::string_view::npos ? n : close + 1;
      out.emplace_back(Punct::Other);
    } else if (c == '>' && i + 1 < n && h[i + 1] == '>') {
      out.emplace_back(Punct::DictClose);
      i += 2;
    } else if (c == '>' || c == ')' || c == '{' || c == '}') {
      out.emplace_back(Punct::Other);
      ++i;
    } else if (c == '[') {
      out.emplace_back(Punct::ArrayOpen);
      ++i;
    } else if (c == ']') {
      out.emplace_back(Punct::ArrayClose);
      ++i;
    } else {
      // A run up to a delimiter is a Number when parse_number accepts it, otherwise a Word: 8
      // gives Number{8}, true gives Word{"true"}.
      std::size_t j = i;
      while (j < n && !is_name_delimiter(at(h, j))) ++j;
      const auto run = h.substr(i, j - i);
      // Only number characters can parse, so a run holding any other byte is a word.
      bool numeric = true;
      for (unsigned char b : run) numeric = numeric && is_number_char(b);
      std::optional<double> value = numeric ? parse_number(run) : std::nullopt;
      if (value) {
        out.emplace_back(Number{*value});
      } else {
        out.emplace_back(Word{std::string(run)});
      }
      i = j;
    }
  }
  return out;
}

// The token after the first depth-0 name equal to either key; none when there is no such name
// or nothing after it.
const HeaderToken* value_of(const std::vector<HeaderToken>& tokens, std::string_view short_key,
                            std::string_view long_key, bool& found) {
  found = false;
  int depth = 0;
  // Depth rises on [ and << and falls on ] and >> without going below 0, so a key name nested
  // inside an array or dictionary value is not taken for a top-level key.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (const auto* p = std::get_if<Punct>(&tokens[i])) {
      if (*p == Punct::ArrayOpen || *p == Punct::DictOpen) ++depth;
      if ((*p == Punct::ArrayClose || *p == Punct::DictClose) && depth > 0) --depth;
      continue;
    }
    const auto* name = std::get_if<Name>(&tokens[i]);
    if (depth != 0 || !name || (name->bytes != short_key && name->bytes != long_key)) continue;
    found = true;
    // found tells a key with nothing after it apart from an absent key; both cases return nullptr.
    return i + 1 < tokens.size() ? &tokens[i + 1] : nullptr;
  }
  return nullptr;
}

// Accepts only a whole, non-negative Number; NaN fails the >= 0 test. For example 12 gives 12,
// while 12.5 or -1 give none, and an integer at or above 2^64 saturates rather than overflowing
// the cast.
std::optional<std::uint64_t> unsigned_value(const std::vector<HeaderToken>& tokens, std::string_view short_key,
                                            std::string_view long_key) {
  bool found = false;
  const auto* value = value_of(tokens, short_key, long_key, found);
  const auto* number = value ? std::get_if<Number>(value) : nullptr;
  if (!number || !(number->value >= 0)) return std::nullopt;
  const double v = number->value;
  if (v != std::floor(v)) return std::nullopt;
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// A Name value, or an array that holds anything or is cut off by the end of the header, counts as
// filtered. An empty array [] or a value of another type counts as unfiltered, so the length can
// still be computed from the image's dimensions.
bool is_filtered(const std::vector<HeaderToken>& tokens) {
  bool found = false;
  const auto* value = value_of(tokens, "F", "Filter", found);
  if (!found || !value) return false;
  if (std::holds_alternative<Name>(*value)) return true;
  const auto* p = std::get_if<Punct>(value);
  if (!p || *p != Punct::ArrayOpen) return false;
  const auto* next = value + 1;
  if (next == tokens.data() + tokens.size()) return true;
  const auto* close = std::get_if<Punct>(next);
  return !(close && *close == Punct::ArrayClose);
}

// A device colour-space name is looked up first, then the caller's resolver if there is one. An
// array that starts with /Indexed or /I gives one component per sample, and any other value gives
// none.
std::optional<std::uint64_t> components(const std::vector<HeaderToken>& tokens, const ColourSpaceResolver& resolver) {
  bool found = false;
  const auto* value = value_of(tokens, "CS", "ColorSpace", found);
  if (!value) return std::nullopt;
  if (const auto* name = std::get_if<Name>(value)) {
    if (auto count = device_colour_space_components(name->bytes)) return *count;
    if (resolver) {
      if (auto count = resolver(name->bytes)) return *count;
    }
    return std::nullopt;
  }
  const auto* p = std::get_if<Punct>(value);
  if (p && *p == Punct::ArrayOpen && value + 1 != tokens.data() + tokens.size()) {
    const auto* first = std::get_if<Name>(value + 1);
    if (first && (first->bytes == "Indexed" || first->bytes == "I")) return 1;
  }
  return std::nullopt;
}

// The computed data length of the image, or none when its end must be searched for.
std::optional<std::uint64_t> image_length(const std::vector<HeaderToken>& tokens, const ColourSpaceResolver& resolver) {
  // An explicit L or Length wins even for a filtered image. Without one, a filtered image's data
  // size cannot come from its dimensions, so its end is searched for instead.
  if (auto length = unsigned_value(tokens, "L", "Length")) return length;
  if (is_filtered(tokens)) return std::nullopt;
  auto width = unsigned_value(tokens, "W", "Width");
  auto height = unsigned_value(tokens, "H", "Height");
  if (!width || !height) return std::nullopt;
  std::uint64_t comps = 0;
  std::uint64_t bits = 0;
  bool found = false;
  // An ImageMask whose value is the word true means one 1-bit component, and then BPC and the
  // colour space are not read.
  const auto* mask = value_of(tokens, "IM", "ImageMask", found);
  const auto* word = mask ? std::get_if<Word>(mask) : nullptr;
  if (word && word->bytes == "true") {
    comps = 1;
    bits = 1;
  } else {
    auto bpc = unsigned_value(tokens, "BPC", "BitsPerComponent");
    if (!bpc) return std::nullopt;
    auto count = components(tokens, resolver);
    if (!count) return std::nullopt;
    bits = *bpc;
    comps = *count;
  }
  // Each row is padded to whole bytes. For example, W=10 with 3 components of 8 bits gives 240
  // bits, so 30 bytes, and H=5 makes 150; a 1-bit mask with W=10 gives 10 bits, rounded up to 2
  // bytes per row.
  const std::uint64_t row_bits = saturating_mul(saturating_mul(*width, comps), bits);
  const std::uint64_t row_bytes = row_bits / 8 + (row_bits % 8 != 0 ? 1 : 0);
  return saturating_mul(row_bytes, *height);
}

// `inline_image_end` with its answers remembered across one masking pass: the first "EI" at or
// after a position only moves forward as the position does, so many images without an "EI"
// cost one search in all.
class EndFinder {
 public:
  explicit EndFinder(std::string_view data) : data_(data) {}

  // Gives the position just after the first EI at or after start. It prefers an EI with white
  // space before it, and otherwise takes any EI. A start below the previous one clears both memos,
  // because a memo only holds while starts move forward.
  std::optional<std::size_t> find(std::size_t start) {
    if (start + 2 > data_.size()) return std::nullopt;
    if (start < last_start_) reset();
    last_start_ = start;
    auto spaced = first_at_or_after(start, spaced_, true);
    if (spaced) return *spaced + 2;
    auto any = first_at_or_after(start, any_, false);
    if (any) return *any + 2;
    return std::nullopt;
  }

 private:
  struct Memo {
    bool valid = false;
    std::size_t searched_from = 0;
    std::optional<std::size_t> found;  // none: no match from searched_from to the end
  };

  void reset() {
    spaced_ = {};
    any_ = {};
  }

  // EI must be followed by the end of the data or by a byte that can begin the next token; the
  // spaced form also needs white space right before the E.
  bool matches(std::size_t p, bool spaced) const {
    if (data_[p] != 'E' || data_[p + 1] != 'I') return false;
    if (p + 2 < data_.size() && !is_operator_follower(at(data_, p + 2))) return false;
    return !spaced || (p > 0 && is_whitespace(at(data_, p - 1)));
  }

  std::optional<std::size_t> first_at_or_after(std::size_t start, Memo& memo, bool spaced) {
    // A memo still answers a later start. If it found nothing from searched_from, there is nothing
    // from start either, and a match at or past start is still the first one. Only a start that
    // has moved past the remembered match scans again.
    if (memo.valid && memo.searched_from <= start && (!memo.found || *memo.found >= start)) return memo.found;
    std::optional<std::size_t> found;
    for (std::size_t p = start; p + 1 < data_.size(); ++p) {
      if (matches(p, spaced)) {
        found = p;
        break;
      }
    }
    memo = {true, start, found};
    return found;
  }

  std::string_view data_;
  std::size_t last_start_ = 0;
  Memo spaced_;
  Memo any_;
};

// Masks the image whose "ID" is at `id`; returns the position just after its data.
std::size_t mask_inline_image(std::string_view data, std::string& out, std::size_t header_start, std::size_t id,
                              const ColourSpaceResolver& resolver, EndFinder& finder) {
  const std::size_t n = data.size();
  // The data begins after ID and the one white-space byte that follows it, hence id + 3, clamped
  // for an ID at the very end.
  const std::size_t data_start = std::min(id + 3, n);
  const auto tokens = tokenise_header(data.substr(header_start, id - header_start));
  std::size_t end = 0;
  // With a known length, an EI just after the expected end (white space allowed between) is
  // accepted. Otherwise the search starts there, and if no EI exists the expected end closes the
  // image. For example, with ID at 100 and length 150, the data runs from 103 to 253.
  if (auto length = image_length(tokens, resolver)) {
    const std::size_t expected = static_cast<std::size_t>(std::min<std::uint64_t>(saturating_add(data_start, *length), n));
    std::size_t q = expected;
    while (q < n && is_whitespace(at(data, q))) ++q;
    if (q + 1 < n && data[q] == 'E' && data[q + 1] == 'I' && (q + 2 == n || is_operator_follower(at(data, q + 2)))) {
      end = q + 2;
    } else {
      end = finder.find(expected).value_or(expected);
    }
  } else {
    // Without a length, the first EI after the data start ends the image; if there is none,
    // INLINE_IMAGE_FALLBACK_BYTES are masked, capped at the end of the data.
    end = finder.find(data_start).value_or(data_start + std::min(n - data_start, INLINE_IMAGE_FALLBACK_BYTES));
  }
  for (std::size_t i = id; i < end; ++i) out[i] = MASK;
  return end;
}

}  // namespace

bool is_whitespace(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool is_token_end(unsigned char c) { return is_whitespace(c) || c == ')' || c == '>' || c == ']'; }

bool is_operator_follower(unsigned char c) {
  return is_whitespace(c) || c == '%' || c == '(' || c == '/' || c == '<' || c == '[';
}

bool is_name_delimiter(unsigned char c) {
  switch (c) {
    case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}':
      return true;
    default:
      return is_whitespace(c);
  }
}

bool is_number_char(unsigned char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

bool is_hex_digit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when the k bytes at p form a token of their own: at the start of the data or after a token
// end, and at the end of the data or before an operator follower. In "Q BI /W" the BI qualifies;
// in "ABI " it does not.
bool stands_alone(std::string_view data, std::size_t p, std::size_t k) {
  if (p + k > data.size()) return false;
  if (p > 0 && !is_token_end(at(data, p - 1))) return false;
  return p + k == data.size() || is_operator_follower(at(data, p + k));
}

// String and dictionary delimiters are kept unmasked, so the backward scanners can still find ( )
// < > and [ ].
std::string mask_strings_comments_and_inline_images(std::string_view data, const ColourSpaceResolver& resolver) {
  std::string out(data);
  const std::size_t n = data.size();
  EndFinder finder(data);
  bool in_header = false;
  std::size_t header_start = 0;
  std::size_t i = 0;
  while (i < n) {
    const char c = data[i];
    // The comment runs to the line break, and the break itself is kept.
    if (c == '%') {
      while (i < n && data[i] != '\r' && data[i] != '\n') out[i++] = MASK;
    } else if (c == '(') {
      // Only the outermost parentheses survive. Nested ones, backslashes and the bytes they escape
      // are masked, so the kept pair always matches; an unterminated string is masked to the end
      // of the data.
      int depth = 1;
      ++i;
      while (i < n) {
        if (data[i] == '\\') {
          out[i++] = MASK;
          if (i < n) out[i++] = MASK;
          continue;
        }
        if (data[i] == '(') ++depth;
        if (data[i] == ')' && --depth == 0) {
          ++i;
          break;
        }
        out[i++] = MASK;
      }
    } else if (c == '<' && i + 1 < n && data[i + 1] == '<') {
      // << opens a dictionary, not a hex string, so both bytes pass unmasked.
      i += 2;
    } else if (c == '<') {
      ++i;
      while (i < n && data[i] != '>') out[i++] = MASK;
      if (i < n) ++i;
    } else if (c == 'B' && i + 1 < n && data[i + 1] == 'I' && stands_alone(data, i, 2)) {
      in_header = true;
      i += 2;
      header_start = i;
    } else if (in_header && c == 'I' && i + 1 < n && data[i + 1] == 'D' && (i == 0 || is_token_end(at(data, i - 1))) &&
               (i + 2 == n || is_whitespace(at(data, i + 2)))) {
      // ID counts only inside a header, as a token of its own followed by white space, so the
      // letters ID inside a header name or word do not end the header.
      i = mask_inline_image(data, out, header_start, i, resolver, finder);
      in_header = false;
    } else {
      ++i;
    }
  }
  return out;
}

// A one-off search with a fresh EndFinder, so nothing is remembered between calls.
std::optional<std::size_t> inline_image_end(std::string_view data, std::size_t start) {
  EndFinder finder(data);
  return finder.find(start);
}

// Reads a PDF number: an optional sign, then digits with at most one point. A run without digits
// gives none, and so does anything that from_chars in fixed format cannot consume entirely.
std::optional<double> parse_number(std::string_view run) {
  bool negative = false;
  if (!run.empty() && (run.front() == '+' || run.front() == '-')) {
    negative = run.front() == '-';
    run.remove_prefix(1);
  }
  bool digit = false;
  for (char ch : run) digit = digit || (ch >= '0' && ch <= '9');
  // "+-1" still starts with a sign after the first one is stripped and is refused; "-" alone has
  // no digit.
  if (!digit || run.front() == '+' || run.front() == '-') return std::nullopt;
  // Digits with at most one point and at most 15 digits in all: the digits make an integer
  // below 2^53 and the power of ten is exact, so one division rounds once, as from_chars does.
  {
    static constexpr double POWERS[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::uint64_t mantissa = 0;
    std::size_t digits = 0;
    std::size_t fraction = 0;
    bool point = false;
    bool plain = true;
    for (const char ch : run) {
      if (ch >= '0' && ch <= '9') {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(ch - '0');
        ++digits;
        fraction += point ? 1 : 0;
      } else if (ch == '.' && !point) {
        point = true;
      } else {
        plain = false;
        break;
      }
    }
    // For example, "-12.50" gives mantissa 1250 and fraction 2, so 1250 / 100 = 12.5, which is
    // negated to -12.5. Sixteen or more digits, or a second point, fall through to from_chars,
    // which cannot consume a second point.
    if (plain && digits <= 15) {
      const double value = static_cast<double>(mantissa) / POWERS[fraction];
      return negative ? -value : value;
    }
  }
  double value = 0;
  auto [ptr, ec] = std::from_chars(run.data(), run.data() + run.size(), value, std::chars_format::fixed);
  if (ec != std::errc() || ptr != run.data() + run.size()) return std::nullopt;
  return negative ? -value : value;
}

// Reads the N numbers that end just before pos in the masked text, last one first, and returns
// them in stream order. A missing or non-numeric run, or reaching floor, gives none. For "1 0 0 1
// 50 700 cm" with pos at cm and N=6, the result is 1, 0, 0, 1, 50, 700.
template <std::size_t N>
std::optional<std::array<double, N>> numeric_operands_before(std::string_view masked, std::size_t pos,
                                                             std::size_t floor) {
  std::array<double, N> values{};
  std::size_t i = std::min(pos, masked.size());
  for (std::size_t k = 0; k < N; ++k) {
    while (i > floor && is_whitespace(at(masked, i - 1))) --i;
    if (i <= floor) return std::nullopt;
    const std::size_t end = i;
    while (i > floor && is_number_char(at(masked, i - 1))) --i;
    if (i == end) return std::nullopt;
    auto value = parse_number(masked.substr(i, end - i));
    if (!value) return std::nullopt;
    values[N - 1 - k] = *value;
  }
  return values;
}

template std::optional<std::array<double, 1>> numeric_operands_before<1>(std::string_view, std::size_t, std::size_t);
template std::optional<std::array<double, 2>> numeric_operands_before<2>(std::string_view, std::size_t, std::size_t);
template std::optional<std::array<double, 4>> numeric_operands_before<4>(std::string_view, std::size_t, std::size_t);
template std::optional<std::array<double, 6>> numeric_operands_before<6>(std::string_view, std::size_t, std::size_t);

// The name just before pos, without its slash and with escapes decoded. It gives none for a bare
// /, for a token that is not a name, or for a slash at or below floor. For example, "/GS0 gs" with
// pos at gs gives GS0.
std::optional<std::string> name_operand_before(std::string_view masked, std::size_t pos, std::size_t floor) {
  std::size_t i = std::min(pos, masked.size());
  while (i > floor && is_whitespace(at(masked, i - 1))) --i;
  if (i <= floor) return std::nullopt;
  const std::size_t end = i;
  while (i > floor && !is_name_delimiter(at(masked, i - 1))) --i;
  if (i <= floor || masked[i - 1] != '/' || i == end) return std::nullopt;
  return decode_name_escapes(masked.substr(i, end - i));
}

// A # followed by two hex digits becomes one byte, so A#20B gives "A B"; a # without two hex
// digits after it is copied as it stands.
std::string decode_name_escapes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  auto hex = [](unsigned char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '#' && i + 2 < bytes.size() && is_hex_digit(at(bytes, i + 1)) && is_hex_digit(at(bytes, i + 2))) {
      out.push_back(static_cast<char>(hex(at(bytes, i + 1)) * 16 + hex(at(bytes, i + 2))));
      i += 2;
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

namespace {

// Position of the nearest `c` before `end`, not below floor.
std::optional<std::size_t> find_back(std::string_view s, std::size_t end, std::size_t floor, char c) {
  for (std::size_t j = end; j > floor; --j) {
    if (s[j - 1] == c) return j - 1;
  }
  return std::nullopt;
}

// Counts hex digits only and rounds an odd count up, as if a final 0 were added: <48656C> gives 3
// bytes and <ABC> gives 2.
std::uint64_t hex_bytes(std::string_view unmasked, std::size_t from, std::size_t to) {
  std::uint64_t digits = 0;
  for (std::size_t j = from; j < to; ++j) digits += is_hex_digit(at(unmasked, j)) ? 1 : 0;
  return (digits + 1) / 2;
}

}  // namespace

// The byte count of the string operand before pos. Delimiters are found in the masked text, where
// string contents are blank and hold no stray brackets, while hex digits are counted in the
// unmasked text. An array sums its strings and skips its numbers; any other operand, or an
// unmatched delimiter, gives 0.
std::uint64_t show_operand_text_bytes(std::string_view masked, std::string_view unmasked, std::size_t pos,
                                      std::size_t floor) {
  std::size_t i = std::min({pos, masked.size(), unmasked.size()});
  while (i > floor && is_whitespace(at(masked, i - 1))) --i;
  if (i <= floor) return 0;
  const std::size_t close = i - 1;
  switch (masked[close]) {
    case ')': {
      auto open = find_back(masked, close, floor, '(');
      // Counts the source bytes between the parentheses, escape sequences included, so (a\)b)
      // gives 4.
      return open ? close - *open - 1 : 0;
    }
    case '>': {
      auto open = find_back(masked, close, floor, '<');
      return open ? hex_bytes(unmasked, *open + 1, close) : 0;
    }
    case ']': {
      auto open = find_back(masked, close, floor, '[');
      if (!open) return 0;
      std::uint64_t total = 0;
      for (std::size_t j = *open + 1; j < close; ++j) {
        if (masked[j] == '(') {
          // The search stops at close, so a string's end is only looked for inside this array.
          auto end = masked.substr(0, close).find(')', j + 1);
          if (end == std::string_view::npos) return 0;
          total += end - j - 1;
          j = end;
        } else if (masked[j] == '<') {
          auto end = masked.substr(0, close).find('>', j + 1);
          if (end == std::string_view::npos) return 0;
          total += hex_bytes(unmasked, j + 1, end);
          j = end;
        }
      }
      return total;
    }
    default:
      return 0;
  }
}

}  // namespace leafmill::detector::content_mask

namespace leafmill::detector {

namespace {

using content_mask::is_hex_digit;

// Unlike is_whitespace, NUL is not included, so a NUL byte inside a string is still recorded.
bool is_text_space(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

bool escaped(std::string_view s, std::size_t j) { return j > 0 && s[j - 1] == '\\'; }

// Records each raw byte except text white space; escapes are not decoded, so a backslash is
// recorded as itself.
void add_literal(std::string_view s, std::size_t from, std::size_t to, ByteSet& chars) {
  for (std::size_t j = from; j < to; ++j) {
    if (!is_text_space(byte_at(s, j))) chars.set(byte_at(s, j));
  }
}

// Decodes pairs of hex digits and skips white space between digits. A pair with a non-hex byte, or
// a lone final digit, records nothing, and the values 0, tab, line feed and space are left out.
// For example, <4 1 20> records only 0x41.
void add_hex(std::string_view s, std::size_t from, std::size_t to, ByteSet& chars) {
  auto hex = [](unsigned char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  int pending = -1;
  bool pair_ok = true;
  for (std::size_t j = from; j < to; ++j) {
    const unsigned char c = byte_at(s, j);
    if (is_text_space(c)) continue;
    if (pending < 0) {
      pending = is_hex_digit(c) ? hex(c) : 0;
      pair_ok = is_hex_digit(c);
      continue;
    }
    if (pair_ok && is_hex_digit(c)) {
      const int value = pending * 16 + hex(c);
      if (value != 0 && value != '\t' && value != '\n' && value != ' ') chars.set(static_cast<std::size_t>(value));
    }
    pending = -1;
  }
}

// The '(' matching the ')' at `close`, searched backwards; none below floor.
std::optional<std::size_t> literal_open(std::string_view s, std::size_t close, std::size_t floor) {
  // Depth starts at 1 for the ) at close itself; each unescaped ) before it adds one and each
  // unescaped ( removes one, so in (a(b)c) the outer ( is found.
  int depth = 1;
  for (std::size_t j = close; j > floor; --j) {
    const std::size_t k = j - 1;
    if (escaped(s, k)) continue;
    if (s[k] == ')') ++depth;
    if (s[k] == '(' && --depth == 0) return k;
  }
  return std::nullopt;
}

// The ')' matching the '(' at `open`, searched forwards before `end`.
std::optional<std::size_t> literal_close(std::string_view s, std::size_t open, std::size_t end) {
  int depth = 1;
  for (std::size_t k = open + 1; k < end; ++k) {
    if (escaped(s, k)) continue;
    if (s[k] == '(') ++depth;
    if (s[k] == ')' && --depth == 0) return k;
  }
  return std::nullopt;
}

}  // namespace

// Adds to chars the byte values of the text operand before pos: one literal string, one hex
// string, or the strings of an array. It reads unmasked data, so parentheses are matched with
// escapes taken into account. A string that is unmatched or cut off stops the scan, and bytes
// already added stay.
void collect_text_chars_before(std::string_view unmasked, std::size_t pos, ByteSet& chars, std::size_t floor) {
  std::size_t i = std::min(pos, unmasked.size());
  while (i > floor && content_mask::is_whitespace(byte_at(unmasked, i - 1))) --i;
  if (i <= floor) return;
  const std::size_t close = i - 1;
  switch (unmasked[close]) {
    case ')': {
      if (auto open = literal_open(unmasked, close, floor)) add_literal(unmasked, *open + 1, close, chars);
      return;
    }
    case '>': {
      // The nearest < before the > is taken as the start of the hex string.
      for (std::size_t j = close; j > floor; --j) {
        if (unmasked[j - 1] == '<') {
          add_hex(unmasked, j, close, chars);
          return;
        }
      }
      return;
    }
    case ']': {
      std::optional<std::size_t> open;
      // The nearest [ is taken as the start of the array.
      for (std::size_t j = close; j > floor && !open; --j) {
        if (unmasked[j - 1] == '[') open = j - 1;
      }
      if (!open) return;
      for (std::size_t j = *open + 1; j < close; ++j) {
        if (unmasked[j] == '<') {
          // Ends are searched only before close, so no string runs past the array's ].
          auto end = unmasked.substr(0, close).find('>', j + 1);
          if (end == std::string_view::npos) return;
          add_hex(unmasked, j + 1, end, chars);
          j = end;
        } else if (unmasked[j] == '(') {
          auto end = literal_close(unmasked, j, close);
          if (!end) return;
          add_literal(unmasked, j + 1, *end, chars);
          j = *end;
        }
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace leafmill::detector
