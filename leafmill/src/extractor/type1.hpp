#pragma once
// The clear-text part of a Type 1 font program: its tokens, and the /Encoding it defines.
// Nothing here decrypts the eexec part.
#include <cstdint>
#include <optional>
#include <string_view>

#include "fonts.hpp"  // relative, for tools outside the library

namespace leafmill::extractor::type1 {

// One lexical item; it borrows the program bytes.
struct Token {
  enum class Kind : std::uint8_t { Name, Word, Open, Close, String };
  Kind kind = Kind::Word;
  std::string_view bytes;  // Name: after "/"; Word: the word; Open/Close: "[", "{", "<" or "]", "}", ">"; String: raw

  static Token word(std::string_view w) { return {Kind::Word, w}; }
  static Token open(std::string_view d) { return {Kind::Open, d}; }
  // Strings are all equal to each other; other kinds compare their bytes.
  bool operator==(const Token& other) const {
    return kind == other.kind && (kind == Kind::String || bytes == other.bytes);
  }
};

// The tokens of the remaining bytes; they end with the bytes or at an unterminated string.
class Tokens {
 public:
  explicit Tokens(std::string_view bytes) : rest_(bytes) {}
  std::optional<Token> next();
  // The bytes consumed so far end here.
  std::size_t remaining() const { return rest_.size(); }

 private:
  std::string_view rest_;
  bool ended_ = false;
};

// Index of the first whitespace or delimiter byte; the length when there is none.
std::size_t word_end(std::string_view bytes);
// An optional sign and decimal digits within the signed 64-bit range.
std::optional<std::int64_t> integer(std::string_view bytes);
// Consumes "def" or "readonly def".
bool ends_definition(Tokens& tokens);

// The /Encoding the program's clear text defines.
std::optional<fonts::BuiltinEncoding> builtin_encoding(std::string_view program);

}  // namespace leafmill::extractor::type1
