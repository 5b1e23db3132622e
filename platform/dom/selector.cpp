/*
 * Parses CSS selector text into trees of Complex, Compound and Simple values and matches them
 * against dom elements from right to left. Parser is a recursive-descent reader that returns
 * either the selectors or an error message giving the offset. Selector::parse stores the result in
 * a shared List and, for lists of four or more, builds Buckets keyed on each selector's rightmost
 * compound. SelectorSet files the complexes of many Selectors into a single Buckets, tagged with
 * each Selector's position. for_each_candidate_bucket picks the buckets worth trying for an
 * element, and match_from walks the combinators leftwards.
 */
#include "dom/selector.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>

#include "text/text.hpp"

namespace dom {

namespace {

// Whitespace between compounds becomes Descendant. The other three come from '>', '+' and '~'.
enum class Combinator : std::uint8_t { Descendant, Child, NextSibling, SubsequentSibling };

// Exists is a bare [name]. The rest are =, ~=, |=, ^=, $= and *=, in that order.
enum class AttrOp : std::uint8_t { Exists, Equals, Includes, DashMatch, Prefix, Suffix, Substring };

// Pseudo-classes without arguments reuse these kinds: :first-child is NthChild with a=0, b=1, and
// :only-child is an Is holding a single complex.
enum class SimpleKind : std::uint8_t {
  Type,
  Universal,
  Id,
  Class,
  Attribute,
  NthChild,
  NthLastChild,
  NthOfType,
  NthLastOfType,
  Root,
  Empty,
  Not,
  Is,  // also :where(), which differs only in specificity
};

// Declared early because Simple holds a vector of Complex for the arguments of :not() and :is().
struct Complex;

// One simple selector. Which fields count depends on kind: name for Type, Id, Class and Attribute;
// op, value and ignore_case only for Attribute; a and b for the nth kinds; list for Not and Is.
struct Simple {
  SimpleKind kind;
  std::string name;   // type name, id, class or attribute name
  AttrOp op = AttrOp::Exists;
  std::string value;  // attribute value
  bool ignore_case = false;
  std::int64_t a = 0, b = 0;  // an+b of the nth pseudo-classes
  std::vector<Complex> list;  // argument of :not() and :is()
};

// Every simple must match the same element. The parser never yields an empty compound.
struct Compound {
  std::vector<Simple> simples;
};

// Always holds one more compound than combinators, so "a > b c" has three compounds and the
// combinators Child and Descendant.
struct Complex {
  std::vector<Compound> compounds;
  std::vector<Combinator> combinators;  // combinators[i] joins compounds[i] and compounds[i + 1]
};

// After Complex: a Simple is only complete, and destructible, from here on.
Simple make_simple(SimpleKind kind, std::string name = {}) {
  Simple s;
  s.kind = kind;
  s.name = std::move(name);
  return s;
}

// Transparent hashing, together with equal_to<>, lets Map::find take a string_view without
// building a std::string.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Complex selectors filed under the id, a class, the type or an attribute name of their
// rightmost compound (the first of these it has), so that an element is tried only against
// those that can match it, plus the few with none of them.
// A quick "certainly not a key" test before hashing: most names and classes on a page are in
// no bucket. Keyed by length and first and last byte (ASCII lower case, so that it serves the
// case-insensitive maps too).
class KeyFilter {
 public:
  // Sets two bits, one from the length and first byte and one from the length and last byte. For
  // "nav": 3*31 + 'n'(110)*13 = 1523, and 1523 & 255 = 243; 3*97 + 'v'(118)*7 = 1117, and 1117 &
  // 255 = 93.
  void add(std::string_view key) {
    set(slot(key, false));
    set(slot(key, true));
  }
  // Can give false positives when bits collide. It never gives a false negative for a key that was
  // added, ignoring ASCII case.
  bool may_hold(std::string_view key) const { return has(slot(key, false)) && has(slot(key, true)); }

 private:
  static unsigned slot(std::string_view key, bool last) {
    // The empty key gets the fixed slots 0 and 1.
    if (key.empty()) return last ? 1 : 0;
    char c = last ? key.back() : key.front();
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    const auto byte = static_cast<unsigned char>(c);
    // The mask keeps each slot inside the 256 bits of bits_.
    return static_cast<unsigned>(last ? key.size() * 97 + byte * 7 : key.size() * 31 + byte * 13) & 255u;
  }
  void set(unsigned slot) { bits_[slot / 64] |= std::uint64_t{1} << (slot % 64); }
  bool has(unsigned slot) const { return (bits_[slot / 64] >> (slot % 64)) & 1u; }
  std::uint64_t bits_[4] = {};
};

struct Buckets {
  struct Entry {
    const Complex* complex;
    // Selector::parse always passes 0 here. SelectorSet passes the index of the owning Selector.
    std::size_t tag;  // what the owner wants back for a match
  };
  using Map = std::unordered_map<std::string, std::vector<Entry>, StringHash, std::equal_to<>>;
  // Ids and classes are keyed exactly as written, because matching them is case-sensitive.
  Map by_id, by_class, by_type, by_attribute;  // type and attribute names in ASCII lower case
  KeyFilter id_keys, class_keys, type_keys, attribute_keys;
  // Complexes whose rightmost compound has no id, class, type or attribute, such as "*" or
  // ":root". These are tried for every element.
  std::vector<Entry> rest;

  void add(const Complex& c, std::size_t tag);
};

}  // namespace

// Shared between copies of a Selector and any SelectorSet built from it. Buckets entries point
// into complexes, so that vector must not change once the buckets exist.
struct Selector::List {
  std::vector<Complex> complexes;
  // Long lists (consent banners, furniture) are matched through buckets.
  std::optional<Buckets> buckets;
};

// lists holds each Selector's List, so the Entry pointers stay valid after the Selectors
// themselves are gone.
struct SelectorSet::Index {
  Buckets buckets;
  std::vector<std::shared_ptr<const Selector::List>> lists;  // keeps the complexes alive
};

namespace {

// Nesting of :not()/:is() is capped so that parsing and matching stay shallow.
constexpr int MAX_NESTING = 32;

// The five CSS whitespace characters. Other control characters are not skipped.
bool is_css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_ascii_space(char c) { return is_css_space(c); }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_name_start(char c) {
  // Every byte from 0x80 upwards counts as a name start, so UTF-8 names pass through byte by byte
  // without being decoded.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-'; }

// Folds ASCII only. Bytes outside A-Z pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Reads s_ from pos_ forwards. Each parse_ method either advances past what it read or returns
// fail(), which records the offset where it stopped.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // The whole text must be consumed. For example "a)" parses "a", then stops with "unexpected
  // character at offset 1".
  std::expected<std::vector<Complex>, std::string> parse_all() {
    auto list = parse_list(0);
    if (!list) return std::unexpected(list.error());
    if (pos_ != s_.size()) return fail("unexpected character");
    return list;
  }

 private:
  std::unexpected<std::string> fail(std::string_view what) const {
    return std::unexpected(std::string(what) + " at offset " + std::to_string(pos_));
  }
  bool at_end() const { return pos_ >= s_.size(); }
  // Returns '\0' past the end, so lookahead never reads out of range. A literal NUL in the text
  // therefore looks like the end.
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
  bool skip_space() {
    std::size_t start = pos_;
    while (!at_end() && is_css_space(s_[pos_])) ++pos_;
    return pos_ != start;
  }

  bool starts_escape(std::size_t ahead = 0) const {
    // A backslash only starts an escape if some character follows it and that character is not a
    // newline.
    return peek(ahead) == '\\' && pos_ + ahead + 1 < s_.size() && s_[pos_ + ahead + 1] != '\n';
  }
  // "-a", "--x" and "-\41" start an identifier. "-1" and "-" followed by a space do not.
  bool starts_ident() const {
    char c = peek();
    if (c == '-') {
      char d = peek(1);
      return is_name_start(d) || d == '-' || starts_escape(1);
    }
    return is_name_start(c) || starts_escape();
  }

  // Reads up to six hex digits and eats one whitespace character after them. Zero becomes U+FFFD.
  // Any other character is taken literally. For "\31 0", cp is 0x31, which appends '1', the space
  // is eaten, and "0" is left to read. A backslash at the end of the text is reachable only from
  // parse_string.
  void consume_escape(std::string& out) {
    ++pos_;  // the backslash
    if (at_end()) {
      text::append_utf8(out, text::REPLACEMENT_CHARACTER);
      return;
    }
    if (is_hex(s_[pos_])) {
      std::uint32_t cp = 0;
      for (int i = 0; i < 6 && !at_end() && is_hex(s_[pos_]); ++i, ++pos_) {
        char c = s_[pos_];
        cp = cp * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : lower(c) - 'a' + 10);
      }
      if (!at_end() && is_css_space(s_[pos_])) ++pos_;
      text::append_utf8(out, cp == 0 ? text::REPLACEMENT_CHARACTER : cp);
      return;
    }
    out += s_[pos_++];
  }

  std::expected<std::string, std::string> parse_ident() {
    if (!starts_ident()) return fail("expected a name");
    std::string out;
    while (!at_end()) {
      if (starts_escape()) {
        consume_escape(out);
      } else if (is_name_char(s_[pos_])) {
        out += s_[pos_++];
      } else {
        break;
      }
    }
    return out;
  }

  // The caller must be positioned on the opening quote, which also serves as the closing one. A
  // backslash-newline pair is dropped as a line continuation.
  std::expected<std::string, std::string> parse_string() {
    char quote = s_[pos_++];
    std::string out;
    while (true) {
      if (at_end()) return fail("unterminated string");
      char c = s_[pos_];
      if (c == quote) {
        ++pos_;
        return out;
      }
      if (c == '\n') return fail("line break in string");
      if (c == '\\') {
        if (peek(1) == '\n') {
          pos_ += 2;
        } else {
          consume_escape(out);
        }
        continue;
      }
      out += c;
      ++pos_;
    }
  }

  // Items are separated by commas. An empty item, as in "a,,b", fails inside parse_compound. depth
  // counts the :not()/:is() levels around this list.
  std::expected<std::vector<Complex>, std::string> parse_list(int depth) {
    std::vector<Complex> list;
    while (true) {
      skip_space();
      auto complex = parse_complex(depth);
      if (!complex) return std::unexpected(complex.error());
      list.push_back(std::move(*complex));
      skip_space();
      if (peek() != ',') return list;
      ++pos_;
    }
  }

  // A run of whitespace means Descendant only when something other than ',', ')' or the end
  // follows. In "a > b" the space is followed by '>', so the result is Child.
  std::expected<Complex, std::string> parse_complex(int depth) {
    Complex complex;
    auto first = parse_compound(depth);
    if (!first) return std::unexpected(first.error());
    complex.compounds.push_back(std::move(*first));
    while (true) {
      bool space = skip_space();
      char c = peek();
      Combinator comb;
      if (c == '>') {
        comb = Combinator::Child;
      } else if (c == '+') {
        comb = Combinator::NextSibling;
      } else if (c == '~') {
        comb = Combinator::SubsequentSibling;
      } else if (space && c != ',' && c != ')' && c != '\0') {
        comb = Combinator::Descendant;
      } else {
        return complex;
      }
      // An explicit combinator character is consumed, along with any whitespace after it. For
      // Descendant the whitespace was already skipped.
      if (comb != Combinator::Descendant) {
        ++pos_;
        skip_space();
      }
      auto next = parse_compound(depth);
      if (!next) return std::unexpected(next.error());
      complex.combinators.push_back(comb);
      complex.compounds.push_back(std::move(*next));
    }
  }

  // An optional type name or '*' comes first, then any mix of #id, .class, [attr] and :pseudo.
  // Type names are lowered here, while ids and classes keep their case.
  std::expected<Compound, std::string> parse_compound(int depth) {
    Compound compound;
    if (peek() == '*') {
      ++pos_;
      compound.simples.push_back(make_simple(SimpleKind::Universal));
    } else if (starts_ident()) {
      auto name = parse_ident();
      if (!name) return std::unexpected(name.error());
      compound.simples.push_back(make_simple(SimpleKind::Type, text::ascii_lower(*name)));
    }
    // Rejects namespace syntax such as "svg|rect" or "*|a".
    if (peek() == '|') return fail("namespaces are not supported");
    while (!at_end()) {
      char c = peek();
      if (c == '#') {
        ++pos_;
        auto name = parse_ident();
        if (!name) return std::unexpected(name.error());
        compound.simples.push_back(make_simple(SimpleKind::Id, std::move(*name)));
      } else if (c == '.') {
        ++pos_;
        auto name = parse_ident();
        if (!name) return std::unexpected(name.error());
        compound.simples.push_back(make_simple(SimpleKind::Class, std::move(*name)));
      } else if (c == '[') {
        auto attr = parse_attribute();
        if (!attr) return std::unexpected(attr.error());
        compound.simples.push_back(std::move(*attr));
      } else if (c == ':') {
        auto pseudo = parse_pseudo(depth);
        if (!pseudo) return std::unexpected(pseudo.error());
        compound.simples.push_back(std::move(*pseudo));
      } else {
        break;
      }
    }
    // For example "> a" at the start, or a trailing "a >", yields no simples and fails here.
    if (compound.simples.empty()) return fail(at_end() ? "selector expected at the end" : "selector expected");
    return compound;
  }

  // The attribute name is lowered, so matching it ignores case. The value is either a quoted
  // string or an identifier, and it may be followed by an i or s flag.
  std::expected<Simple, std::string> parse_attribute() {
    ++pos_;  // '['
    skip_space();
    if (peek() == '|' || peek() == '*') return fail("namespaces are not supported");
    auto name = parse_ident();
    if (!name) return std::unexpected(name.error());
    Simple simple = make_simple(SimpleKind::Attribute, text::ascii_lower(*name));
    skip_space();
    char c = peek();
    if (c == ']') {
      ++pos_;
      return simple;
    }
    if (c == '=') {
      simple.op = AttrOp::Equals;
      ++pos_;
    } else if (peek(1) == '=' && (c == '~' || c == '|' || c == '^' || c == '$' || c == '*')) {
      simple.op = c == '~'   ? AttrOp::Includes
                  : c == '|' ? AttrOp::DashMatch
                  : c == '^' ? AttrOp::Prefix
                  : c == '$' ? AttrOp::Suffix
                             : AttrOp::Substring;
      pos_ += 2;
    } else {
      return fail(c == '|' ? "namespaces are not supported" : "expected an attribute operator");
    }
    skip_space();
    if (peek() == '"' || peek() == '\'') {
      auto value = parse_string();
      if (!value) return std::unexpected(value.error());
      simple.value = std::move(*value);
    } else {
      // An unquoted value must be an identifier, so "[x=1]" fails with "expected a name".
      auto value = parse_ident();
      if (!value) return std::unexpected(value.error());
      simple.value = std::move(*value);
    }
    skip_space();
    // Only "i" changes matching. "s" is accepted and leaves values case-sensitive.
    if (starts_ident()) {
      auto flag = parse_ident();
      if (!flag) return std::unexpected(flag.error());
      std::string f = text::ascii_lower(*flag);
      if (f == "i") {
        simple.ignore_case = true;
      } else if (f != "s") {
        return fail("unknown attribute flag");
      }
      skip_space();
    }
    if (peek() != ']') return fail("expected ]");
    ++pos_;
    return simple;
  }

  std::expected<Simple, std::string> parse_pseudo(int depth) {
    ++pos_;  // ':'
    if (peek() == ':') return fail("pseudo-elements are not supported");
    auto ident = parse_ident();
    if (!ident) return std::unexpected(ident.error());
    std::string name = text::ascii_lower(*ident);
    // Without parentheses. The default NthChild with a=0 and b=1 matches exactly index 1.
    if (peek() != '(') {
      Simple s = make_simple(SimpleKind::NthChild);
      if (name == "first-child") {
        s.b = 1;
      } else if (name == "last-child") {
        s.kind = SimpleKind::NthLastChild;
        s.b = 1;
      } else if (name == "first-of-type") {
        s.kind = SimpleKind::NthOfType;
        s.b = 1;
      } else if (name == "last-of-type") {
        s.kind = SimpleKind::NthLastOfType;
        s.b = 1;
      } else if (name == "only-child") {
        // first and last child at once: :not(:only-child) needs both in one simple selector
        s.kind = SimpleKind::Is;
        s.list.push_back(only_of(SimpleKind::NthChild, SimpleKind::NthLastChild));
      } else if (name == "only-of-type") {
        s.kind = SimpleKind::Is;
        s.list.push_back(only_of(SimpleKind::NthOfType, SimpleKind::NthLastOfType));
      } else if (name == "root") {
        s.kind = SimpleKind::Root;
      } else if (name == "empty") {
        s.kind = SimpleKind::Empty;
      } else {
        return fail("unsupported pseudo-class :" + name);
      }
      return s;
    }
    ++pos_;  // '('
    skip_space();
    // The kind is replaced below for :not(), :is() and :where().
    Simple s = make_simple(SimpleKind::NthChild);
    if (name == "nth-child" || name == "nth-last-child" || name == "nth-of-type" || name == "nth-last-of-type") {
      s.kind = name == "nth-child"        ? SimpleKind::NthChild
               : name == "nth-last-child" ? SimpleKind::NthLastChild
               : name == "nth-of-type"    ? SimpleKind::NthOfType
                                          : SimpleKind::NthLastOfType;
      if (auto ok = parse_nth(s); !ok) return std::unexpected(ok.error());
    } else if (name == "not" || name == "is" || name == "where") {
      // The top-level list is depth 0, so at most 31 levels of nested :not()/:is() parse before
      // this fails.
      if (depth + 1 >= MAX_NESTING) return fail("selector nested too deeply");
      s.kind = name == "not" ? SimpleKind::Not : SimpleKind::Is;
      auto list = parse_list(depth + 1);
      if (!list) return std::unexpected(list.error());
      s.list = std::move(*list);
    } else {
      return fail("unsupported pseudo-class :" + name + "()");
    }
    skip_space();
    if (peek() != ')') return fail("expected )");
    ++pos_;
    return s;
  }

  // Both simples sit in one compound, so a single element must be first and last at once.
  static Complex only_of(SimpleKind first, SimpleKind last) {
    Simple a = make_simple(first);
    a.b = 1;
    Simple b = make_simple(last);
    b.b = 1;
    Complex c;
    c.compounds.push_back(Compound{{std::move(a), std::move(b)}});
    return c;
  }

  // Reads a run of digits, saturating far beyond any sibling count.
  bool parse_digits(std::int64_t& out) {
    if (at_end() || peek() < '0' || peek() > '9') return false;
    out = 0;
    while (!at_end() && peek() >= '0' && peek() <= '9') {
      // Stops growing once the value reaches 1e9. Extra digits are still consumed, and the value
      // stays far below int64 overflow.
      if (out < 1'000'000'000) out = out * 10 + (peek() - '0');
      ++pos_;
    }
    return true;
  }

  // an+b, odd, even.
  std::expected<void, std::string> parse_nth(Simple& s) {
    // Only odd and even are read as words. Text starting with 'n' or '-' (such as "n+1" or "-n+3")
    // goes on to the an+b path.
    if (starts_ident() && peek() != '-' && lower(peek()) != 'n') {
      auto word = parse_ident();
      if (!word) return std::unexpected(word.error());
      std::string w = text::ascii_lower(*word);
      if (w == "odd") {
        s.a = 2, s.b = 1;
      } else if (w == "even") {
        s.a = 2, s.b = 0;
      } else {
        return fail("bad :nth argument");
      }
      return {};
    }
    std::int64_t sign = 1;
    if (peek() == '+' || peek() == '-') {
      sign = peek() == '-' ? -1 : 1;
      ++pos_;
    }
    std::int64_t number = 0;
    bool has_number = parse_digits(number);
    // No 'n' follows, so this is a plain b. "5" gives a=0, b=5, while a lone "+" fails. For
    // "-n+3": sign is -1 with no digits, so a=-1, then b=3, which matches indices 1 to 3.
    if (lower(peek()) != 'n') {
      if (!has_number) return fail("bad :nth argument");
      s.a = 0;
      s.b = sign * number;
      return {};
    }
    ++pos_;  // 'n'
    s.a = sign * (has_number ? number : 1);
    skip_space();
    if (peek() == '+' || peek() == '-') {
      std::int64_t bsign = peek() == '-' ? -1 : 1;
      ++pos_;
      skip_space();
      std::int64_t b = 0;
      if (!parse_digits(b)) return fail("bad :nth argument");
      s.b = bsign * b;
    }
    return {};
  }

  // A view only: the text must outlive the Parser.
  std::string_view s_;
  std::size_t pos_ = 0;
};

// ---- matching ----

const Node* parent_element(const Node* e) {
  // A parent that is not an element, such as the document, yields null. This ends ancestor walks.
  const Node* p = e->parent();
  return p && p->is_element() ? p : nullptr;
}
const Node* previous_element(const Node* e) {
  for (const Node* s = e->previous_sibling(); s; s = s->previous_sibling()) {
    if (s->is_element()) return s;
  }
  return nullptr;
}
const Node* next_element(const Node* e) {
  for (const Node* s = e->next_sibling(); s; s = s->next_sibling()) {
    if (s->is_element()) return s;
  }
  return nullptr;
}

// Returns the value of the first attribute whose name matches ignoring ASCII case.
std::optional<std::string_view> attribute_ci(const Node* e, std::string_view name) {
  for (const Attribute& a : e->attributes()) {
    if (text::equals_ascii_ci(a.name, name)) return std::string_view(a.value);
  }
  return std::nullopt;
}

bool equals(std::string_view a, std::string_view b, bool ci) { return ci ? text::equals_ascii_ci(a, b) : a == b; }

// Splits on ASCII whitespace and skips empty tokens, so an empty word never matches.
bool contains_word(std::string_view list, std::string_view word, bool ci) {
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && is_ascii_space(list[i])) ++i;
    std::size_t start = i;
    while (i < list.size() && !is_ascii_space(list[i])) ++i;
    if (i > start && equals(list.substr(start, i - start), word, ci)) return true;
  }
  return false;
}

bool attribute_matches(const Simple& s, std::string_view v) {
  std::string_view want = s.value;
  bool ci = s.ignore_case;
  switch (s.op) {
    case AttrOp::Exists:
      return true;
    case AttrOp::Equals:
      return equals(v, want, ci);
    case AttrOp::Includes:
      // [a~=""] and values containing whitespace never match, since no single word can equal them.
      if (want.empty()) return false;
      for (char c : want) {
        if (is_ascii_space(c)) return false;
      }
      return contains_word(v, want, ci);
    case AttrOp::DashMatch:
      // "en" matches "en" and "en-US", but not "english".
      return equals(v, want, ci) ||
             (v.size() > want.size() && v[want.size()] == '-' && equals(v.substr(0, want.size()), want, ci));
    case AttrOp::Prefix:
      // An empty prefix or suffix never matches.
      return !want.empty() && v.size() >= want.size() && equals(v.substr(0, want.size()), want, ci);
    case AttrOp::Suffix:
      return !want.empty() && v.size() >= want.size() && equals(v.substr(v.size() - want.size()), want, ci);
    case AttrOp::Substring:
      if (want.empty() || v.size() < want.size()) return false;
      if (!ci) return v.find(want) != std::string_view::npos;
      // Compares the first byte cheaply before the full case-insensitive compare at each position.
      for (std::size_t i = 0; i + want.size() <= v.size(); ++i) {
        if (lower(v[i]) == lower(want[0]) && text::equals_ascii_ci(v.substr(i, want.size()), want)) return true;
      }
      return false;
  }
  return false;
}

// True when index = a*k + b for some k >= 0. With a=2, b=1 and index 5: diff 4 divides evenly and
// 4/2 = 2, so it matches. With a=-1, b=3 and index 4: diff 1 and 1/-1 = -1, so it does not.
bool nth_matches(std::int64_t a, std::int64_t b, std::int64_t index) {
  if (a == 0) return index == b;
  std::int64_t diff = index - b;
  return diff % a == 0 && diff / a >= 0;
}

// 1-based position among the element siblings (of the same type when `same_type`), counted
// from the front or from the back.
std::int64_t sibling_index(const Node* e, bool from_end, bool same_type) {
  // Walks every earlier or later element sibling, so the cost grows with the number of siblings.
  // "Same type" compares names ignoring ASCII case.
  std::int64_t index = 1;
  const Node* s = from_end ? next_element(e) : previous_element(e);
  while (s) {
    if (!same_type || text::equals_ascii_ci(s->name(), e->name())) ++index;
    s = from_end ? next_element(s) : previous_element(s);
  }
  return index;
}

bool matches_list(const std::vector<Complex>& list, const Node* e);

bool simple_matches(const Simple& s, const Node* e) {
  switch (s.kind) {
    case SimpleKind::Type:
      // Comparing sizes first rejects most names before the case-insensitive compare.
      return e->name().size() == s.name.size() && text::equals_ascii_ci(e->name(), s.name);
    case SimpleKind::Universal:
      return true;
    case SimpleKind::Id: {
      // Id and class comparisons are exact, with no case folding.
      auto id = e->get_attribute("id");
      return id && *id == s.name;
    }
    case SimpleKind::Class: {
      auto cls = e->get_attribute("class");
      return cls && contains_word(*cls, s.name, false);
    }
    case SimpleKind::Attribute: {
      // The attribute name ignores case. The value follows the operator and the i flag.
      auto v = attribute_ci(e, s.name);
      return v && attribute_matches(s, *v);
    }
    case SimpleKind::NthChild:
      return nth_matches(s.a, s.b, sibling_index(e, false, false));
    case SimpleKind::NthLastChild:
      return nth_matches(s.a, s.b, sibling_index(e, true, false));
    case SimpleKind::NthOfType:
      return nth_matches(s.a, s.b, sibling_index(e, false, true));
    case SimpleKind::NthLastOfType:
      return nth_matches(s.a, s.b, sibling_index(e, true, true));
    case SimpleKind::Root:
      // True only for an element whose parent is the Document node.
      return e->parent() && e->parent()->kind() == NodeKind::Document;
    case SimpleKind::Empty:
      for (const Node* c = e->first_child(); c; c = c->next_sibling()) {
        // Comments and empty text nodes do not make an element non-empty.
        if (c->is_element() || (c->is_text() && !c->data().empty())) return false;
      }
      return true;
    case SimpleKind::Not:
      // True when no complex in the argument list matches.
      return !matches_list(s.list, e);
    case SimpleKind::Is:
      return matches_list(s.list, e);
  }
  return false;
}

bool compound_matches(const Compound& c, const Node* e) {
  for (const Simple& s : c.simples) {
    if (!simple_matches(s, e)) return false;
  }
  return true;
}

// Outcomes of matching from one compound leftwards. The two "restart" outcomes let a
// failed attempt stop the candidate loops that cannot succeed any more, which keeps
// matching linear in the depth instead of trying every ancestor combination.
enum class Outcome { Matched, RestartFromLaterSibling, RestartFromDescendant, NotMatchedGlobally };

// Matches compounds[index] against e, then looks leftwards through the combinator for a candidate
// matching compounds[index - 1]. For Child and Descendant, running out of ancestors means no
// element above can satisfy the rest either, so the result is NotMatchedGlobally. For sibling
// combinators, running out gives RestartFromDescendant, so an enclosing descendant loop can try a
// higher ancestor.
Outcome match_from(const Complex& c, std::size_t index, const Node* e) {
  if (!compound_matches(c.compounds[index], e)) return Outcome::RestartFromLaterSibling;
  if (index == 0) return Outcome::Matched;
  Combinator comb = c.combinators[index - 1];
  bool upward = comb == Combinator::Child || comb == Combinator::Descendant;
  Outcome none_found = upward ? Outcome::NotMatchedGlobally : Outcome::RestartFromDescendant;
  const Node* candidate = upward ? parent_element(e) : previous_element(e);
  while (true) {
    if (!candidate) return none_found;
    Outcome r = match_from(c, index - 1, candidate);
    // NextSibling tries only the immediately preceding element, so any result from it is final.
    if (r == Outcome::Matched || r == Outcome::NotMatchedGlobally || comb == Combinator::NextSibling) return r;
    if (comb == Combinator::Child) return Outcome::RestartFromDescendant;
    // Earlier siblings share the parent whose ancestor test just failed, so trying them cannot
    // help.
    if (r == Outcome::RestartFromDescendant && comb == Combinator::SubsequentSibling) return r;
    candidate = upward ? parent_element(candidate) : previous_element(candidate);
  }
}

// True when any complex in the list matches. The trial of each complex starts at its rightmost
// compound.
bool matches_list(const std::vector<Complex>& list, const Node* e) {
  for (const Complex& c : list) {
    if (match_from(c, c.compounds.size() - 1, e) == Outcome::Matched) return true;
  }
  return false;
}

bool matches_complex(const Complex& c, const Node* e) {
  return match_from(c, c.compounds.size() - 1, e) == Outcome::Matched;
}

// Files the complex under the first key found, trying id, then class, then type, then attribute.
// "div.nav#main" goes only into by_id["main"]. An element is tried against a filed complex only if
// it carries that key, which the rightmost compound requires anyway.
void Buckets::add(const Complex& c, std::size_t tag) {
  const Compound& rightmost = c.compounds.back();
  const Entry entry{&c, tag};
  for (SimpleKind kind : {SimpleKind::Id, SimpleKind::Class, SimpleKind::Type, SimpleKind::Attribute}) {
    for (const Simple& simple : rightmost.simples) {
      if (simple.kind != kind) continue;
      switch (kind) {
        case SimpleKind::Id:
          by_id[simple.name].push_back(entry);
          id_keys.add(simple.name);
          return;
        case SimpleKind::Class:
          by_class[simple.name].push_back(entry);
          class_keys.add(simple.name);
          return;
        case SimpleKind::Type:
          by_type[text::ascii_lower(simple.name)].push_back(entry);
          type_keys.add(simple.name);
          return;
        default:
          by_attribute[text::ascii_lower(simple.name)].push_back(entry);
          attribute_keys.add(simple.name);
          return;
      }
    }
  }
  rest.push_back(entry);
}

bool has_ascii_upper(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Calls `visit` with each bucket that may hold a selector matching `e` (a bucket may come twice,
// as with a repeated class); stops as soon as `visit` returns true, and then returns true.
template <class Visit>
bool for_each_candidate_bucket(const Buckets& buckets, const Node* e, Visit&& visit) {
  // The type and attribute maps hold lower-case keys, so keys with upper case are lowered before
  // the lookup. Ids and classes are looked up exactly as written.
  auto look_up = [&](const Buckets::Map& map, const KeyFilter& keys, std::string_view key) {
    if (map.empty() || !keys.may_hold(key)) return false;
    if (has_ascii_upper(key)) {
      auto it = map.find(text::ascii_lower(key));
      return it != map.end() && visit(it->second);
    }
    auto it = map.find(key);
    return it != map.end() && visit(it->second);
  };
  // rest is visited first, for every element.
  if (!buckets.rest.empty() && visit(buckets.rest)) return true;
  if (look_up(buckets.by_type, buckets.type_keys, e->name())) return true;
  for (const Attribute& a : e->attributes()) {
    if (look_up(buckets.by_attribute, buckets.attribute_keys, a.name)) return true;
    if (!buckets.by_id.empty() && a.name == "id" && buckets.id_keys.may_hold(a.value)) {
      if (auto it = buckets.by_id.find(a.value); it != buckets.by_id.end() && visit(it->second)) return true;
    }
    if (!buckets.by_class.empty() && a.name == "class") {
      std::string_view list = a.value;
      std::size_t i = 0;
      while (i < list.size()) {
        while (i < list.size() && is_ascii_space(list[i])) ++i;
        const std::size_t start = i;
        while (i < list.size() && !is_ascii_space(list[i])) ++i;
        // Empty tokens are skipped. A class repeated in the attribute visits its bucket again.
        if (i == start || !buckets.class_keys.may_hold(list.substr(start, i - start))) continue;
        if (auto it = buckets.by_class.find(list.substr(start, i - start));
            it != buckets.by_class.end() && visit(it->second)) {
          return true;
        }
      }
    }
  }
  return false;
}

// Stops at the first complex that matches. Tags are ignored here.
bool matches_any_in(const Buckets& buckets, const Node* e) {
  return for_each_candidate_bucket(buckets, e, [&](const std::vector<Buckets::Entry>& bucket) {
    for (const Buckets::Entry& entry : bucket) {
      if (matches_complex(*entry.complex, e)) return true;
    }
    return false;
  });
}

// Lists at least this long get buckets.
constexpr std::size_t BUCKETED_LIST_SIZE = 4;

}  // namespace

std::expected<Selector, std::string> Selector::parse(std::string_view text) {
  Parser parser(text);
  auto list = parser.parse_all();
  // The error message quotes the whole selector text in front of the parser's message.
  if (!list) return std::unexpected("invalid selector \"" + std::string(text) + "\": " + list.error());
  auto shared = std::make_shared<List>();
  shared->complexes = std::move(*list);
  // Shorter lists are matched by scanning every complex, which is cheaper than looking up buckets.
  if (shared->complexes.size() >= BUCKETED_LIST_SIZE) {
    shared->buckets.emplace();
    for (const Complex& c : shared->complexes) shared->buckets->add(c, 0);
  }
  return Selector(std::move(shared));
}

bool Selector::matches(const Node* element) const {
  // Null and non-element nodes never match.
  if (!element || !element->is_element()) return false;
  if (list_->buckets) return matches_any_in(*list_->buckets, element);
  return matches_list(list_->complexes, element);
}

SelectorSet::SelectorSet(std::span<const Selector> selectors) {
  auto index = std::make_shared<Index>();
  for (std::size_t i = 0; i < selectors.size(); ++i) {
    // The List is recorded before pointers into its complexes are filed, keeping them alive for as
    // long as the Index exists.
    index->lists.push_back(selectors[i].list_);
    // A Selector with several complexes files them all under the same tag i.
    for (const Complex& c : selectors[i].list_->complexes) index->buckets.add(c, i);
  }
  index_ = std::move(index);
}

// Returns the sorted, distinct indices of the matching Selectors. Duplicates arise when several
// complexes of one Selector match, or when a bucket is visited twice.
void SelectorSet::matching(const Node* element, std::vector<std::size_t>& out) const {
  out.clear();
  if (!element || !element->is_element()) return;
  for_each_candidate_bucket(index_->buckets, element, [&](const std::vector<Buckets::Entry>& bucket) {
    for (const Buckets::Entry& entry : bucket) {
      if (matches_complex(*entry.complex, element)) out.push_back(entry.tag);
    }
    // Returning false makes for_each_candidate_bucket go on through every candidate bucket.
    return false;
  });
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

bool SelectorSet::matches_any(const Node* element) const {
  return element && element->is_element() && matches_any_in(index_->buckets, element);
}

// Collects matches in the order pre_order yields them. Non-element nodes are rejected by matches.
std::vector<Node*> select(Node* node, const Selector& selector) {
  std::vector<Node*> out;
  if (!node) return out;
  for (Node* n : pre_order(node)) {
    if (selector.matches(n)) out.push_back(n);
  }
  return out;
}

// Returns the first match in pre_order's order, or null if nothing matches.
Node* select_first(Node* node, const Selector& selector) {
  if (!node) return nullptr;
  for (Node* n : pre_order(node)) {
    if (selector.matches(n)) return n;
  }
  return nullptr;
}

}  // namespace dom
