#pragma once
// RTF syntax to tokens: braces, control words and symbols, hex escapes, binary runs. Tokens
// refer into the input, which the lexer never copies; malformed input only ends the stream early.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace quirewell::formats::rtf::lexer {

struct GroupStart {};
struct GroupEnd {};
struct ControlWord {
  std::string_view name;
  std::optional<std::int32_t> param;
};
struct ControlSymbol {
  char symbol;
};
struct Hex {
  std::uint8_t byte;
};
struct Text {
  char byte;
};
struct Bin {
  std::string_view data;
};

using Token = std::variant<GroupStart, GroupEnd, ControlWord, ControlSymbol, Hex, Text, Bin>;

class Lexer {
 public:
  explicit Lexer(std::string_view input) : input_(input) {}
  // The next token, or none at the end of the input.
  std::optional<Token> next_token();
  std::size_t position() const { return pos_; }

 private:
  std::string_view input_;
  std::size_t pos_ = 0;
};

// The contents of every group that begins with the destination `name` (optionally after "\*"),
// in file order.
std::vector<std::string_view> destination_groups(std::string_view data, std::string_view name);

}  // namespace quirewell::formats::rtf::lexer
