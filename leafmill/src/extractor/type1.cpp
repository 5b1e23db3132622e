/*
 * Finds the encoding that the clear-text part of a Type 1 font program defines. Tokens::next
 * splits bytes into names, words, strings and open or close delimiters, and the tokens borrow the
 * program bytes. builtin_encoding first scans for the eexec word to bound the clear text, then
 * tokenizes only that prefix and tracks dictionary depth. At the first /Encoding inside the
 * top-level dictionary it returns StandardEncoding or passes the tokens to read_encoding_array.
 * Any other shape gives none rather than a partial table.
 */
#include "extractor/type1.hpp"

#include <array>
#include <charconv>
#include <string>

#include "text/text.hpp"

namespace leafmill::extractor::type1 {
namespace {

bool is_space(unsigned char c) { return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }

bool is_delimiter(unsigned char c) {
  switch (c) {
    case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}':
      return true;
    default:
      return false;
  }
}

bool is_word(const std::optional<Token>& t, std::string_view w) { return t && *t == Token::word(w); }

std::optional<std::int64_t> word_integer(const std::optional<Token>& t) {
  if (!t || t->kind != Token::Kind::Word) return std::nullopt;
  return integer(t->bytes);
}

// The fill of a 256-slot table after "/Encoding n array", up to its "def".
std::optional<fonts::BuiltinEncoding> read_encoding_array(Tokens& tokens) {
  // Slots start empty, so codes that are never set stay out of the result. A later dup for the
  // same code overwrites an earlier one, and /.notdef clears it. Any code from 0 to 255 is
  // accepted whatever the array size was.
  std::array<std::optional<std::string>, 256> slots;
  while (true) {
    auto t = tokens.next();
    if (!t || t->kind != Token::Kind::Word) return std::nullopt;
    // Each entry must be exactly "dup code /name put"; any other order of tokens abandons the
    // whole encoding.
    if (t->bytes == "dup") {
      auto code = word_integer(tokens.next());
      if (!code || *code < 0 || *code > 255) return std::nullopt;
      auto name = tokens.next();
      if (!name || name->kind != Token::Kind::Name) return std::nullopt;
      if (!is_word(tokens.next(), "put")) return std::nullopt;
      auto& slot = slots[static_cast<std::size_t>(*code)];
      if (name->bytes == ".notdef") {
        slot.reset();
      } else {
        slot = text::decode_utf8_lossy(name->bytes);
      }
    } else if (integer(t->bytes)) {
      // 0 1 255 {1 index exch /.notdef put} for: the slots already start empty.
      if (!word_integer(tokens.next()) || !word_integer(tokens.next())) return std::nullopt;
      if (tokens.next() != std::optional<Token>(Token::open("{"))) return std::nullopt;
      int depth = 1;
      bool notdef = false;
      bool put = false;
      // The loop body is checked loosely: braces must balance, the only name allowed is /.notdef,
      // and a put word must appear; other words such as index or exch pass unchecked.
      while (depth > 0) {
        auto body = tokens.next();
        if (!body) return std::nullopt;
        if (body->kind == Token::Kind::Open && body->bytes == "{") {
          ++depth;
        } else if (body->kind == Token::Kind::Close && body->bytes == "}") {
          --depth;
        } else if (body->kind == Token::Kind::Name) {
          if (body->bytes != ".notdef") return std::nullopt;
          notdef = true;
        } else if (*body == Token::word("put")) {
          put = true;
        }
      }
      if (!notdef || !put || !is_word(tokens.next(), "for")) return std::nullopt;
    } else if (t->bytes == "readonly") {
      continue;
    } else if (t->bytes == "def") {
      // Slots are walked from 0 to 255, so codes come out in ascending order; a table with no
      // slots set still yields an empty custom encoding.
      fonts::CustomBuiltinEncoding custom;
      for (std::size_t code = 0; code < slots.size(); ++code) {
        if (slots[code]) custom.codes.emplace_back(static_cast<std::uint8_t>(code), std::move(*slots[code]));
      }
      return custom;
    } else {
      return std::nullopt;
    }
  }
}

}  // namespace

std::size_t word_end(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (is_space(c) || is_delimiter(c)) return i;
  }
  return bytes.size();
}

std::optional<std::int64_t> integer(std::string_view bytes) {
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  std::string_view digits = bytes;
  bool negative = false;
  // "+12" gives 12 and "-0" gives 0; a lone sign, an empty string or any non-digit gives none.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse with the sign attached so that the most negative value fits.
  std::string signed_digits = negative ? "-" : "";
  signed_digits.append(digits);
  std::int64_t value = 0;
  // A value past the signed 64-bit range makes from_chars report an error, which gives none.
  auto [ptr, ec] = std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
  if (ec != std::errc{} || ptr != signed_digits.data() + signed_digits.size()) return std::nullopt;
  return value;
}

// Once an unterminated string is met, ended_ stays set and every later call returns none, even if
// bytes remain.
std::optional<Token> Tokens::next() {
  while (!ended_ && !rest_.empty()) {
    const auto c = static_cast<unsigned char>(rest_[0]);
    if (is_space(c)) {
      rest_.remove_prefix(1);
      continue;
    }
    // A comment runs to the next line break, which is left in place and skipped as whitespace on
    // the next pass.
    if (c == '%') {
      const auto end = rest_.find_first_of("\r\n");
      rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end);
      continue;
    }
    if (c == '/') {
      const auto len = word_end(rest_.substr(1));
      Token t{Token::Kind::Name, rest_.substr(1, len)};
      rest_.remove_prefix(1 + len);
      return t;
    }
    if (c == '(') {
      // The opening parenthesis raises the depth to one, and a backslash skips the byte after it,
      // so escaped parentheses leave the depth alone; "(a(b)c)" becomes one token of seven bytes.
      int depth = 0;
      for (std::size_t i = 0; i < rest_.size(); ++i) {
        const char b = rest_[i];
        if (b == '\\') {
          ++i;
        } else if (b == '(') {
          ++depth;
        } else if (b == ')' && --depth == 0) {
          Token t{Token::Kind::String, rest_.substr(0, i + 1)};
          rest_.remove_prefix(i + 1);
          return t;
        }
      }
      ended_ = true;
      return std::nullopt;
    }
    if (c == '<') {
      // The tokens for "<<" and ">>" carry literal bytes, not program bytes, so no offset may be
      // taken from them.
      if (rest_.size() > 1 && rest_[1] == '<') {
        rest_.remove_prefix(2);
        return Token{Token::Kind::Open, "<"};
      }
      const auto close = rest_.find('>', 1);
      if (rest_.size() < 2 || close == std::string_view::npos) {
        ended_ = true;
        return std::nullopt;
      }
      Token t{Token::Kind::String, rest_.substr(0, close + 1)};
      rest_.remove_prefix(close + 1);
      return t;
    }
    if (c == '>') {
      if (rest_.size() > 1 && rest_[1] == '>') {
        rest_.remove_prefix(2);
        return Token{Token::Kind::Close, ">"};
      }
      Token t = Token::word(rest_.substr(0, 1));
      rest_.remove_prefix(1);
      return t;
    }
    if (c == '[' || c == '{') {
      Token t{Token::Kind::Open, rest_.substr(0, 1)};
      rest_.remove_prefix(1);
      return t;
    }
    if (c == ']' || c == '}') {
      Token t{Token::Kind::Close, rest_.substr(0, 1)};
      rest_.remove_prefix(1);
      return t;
    }
    // A stray ")" measures as zero by word_end; the minimum of one makes it a one-byte word so
    // that the loop still advances.
    const auto len = std::max<std::size_t>(1, word_end(rest_));
    Token t = Token::word(rest_.substr(0, len));
    rest_.remove_prefix(len);
    return t;
  }
  return std::nullopt;
}

// One or two tokens are consumed either way, so on false the stream has still moved past them.
bool ends_definition(Tokens& tokens) {
  auto t = tokens.next();
  if (is_word(t, "def")) return true;
  if (is_word(t, "readonly")) return is_word(tokens.next(), "def");
  return false;
}

std::optional<fonts::BuiltinEncoding> builtin_encoding(std::string_view program) {
  // A PFB segment header (0x80, type 1, four length bytes) is stripped so that the text starts at
  // the font program itself.
  if (program.size() > 5 && static_cast<unsigned char>(program[0]) == 0x80 && program[1] == 0x01) {
    program.remove_prefix(6);
  }
  // The clear text ends at "eexec"; without it the program is not one this reader follows.
  std::size_t clear_end = 0;
  {
    Tokens scan(program);
    bool found = false;
    while (auto t = scan.next()) {
      if (*t == Token::word("eexec")) {
        // The eexec word borrows the program bytes, so its offset is the length of the clear text.
        clear_end = static_cast<std::size_t>(t->bytes.data() - program.data());
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  Tokens tokens(program.substr(0, clear_end));
  // Depth counts both "<<" dictionaries and begin/end blocks, so depth 1 is the font's own
  // dictionary, and an /Encoding key in a nested dictionary is ignored.
  int depth = 0;
  while (auto t = tokens.next()) {
    if (t->kind == Token::Kind::Open && t->bytes == "<") {
      ++depth;
    } else if (t->kind == Token::Kind::Close && t->bytes == ">") {
      --depth;
    } else if (*t == Token::word("begin")) {
      ++depth;
    } else if (*t == Token::word("end")) {
      --depth;
    } else if (t->kind == Token::Kind::Name && t->bytes == "Encoding" && depth == 1) {
      auto value = tokens.next();
      if (is_word(value, "StandardEncoding")) {
        if (ends_definition(tokens)) return fonts::StandardBuiltinEncoding{};
        return std::nullopt;
      }
      auto n = word_integer(value);
      if (n && *n >= 1 && *n <= 256 && is_word(tokens.next(), "array")) return read_encoding_array(tokens);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace leafmill::extractor::type1
