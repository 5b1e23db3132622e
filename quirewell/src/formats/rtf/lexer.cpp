/*
 * Splits RTF input into tokens one call at a time, keeping only the read position, so a caller can
 * read position() between calls. next_token skips ignored bytes and then sorts on the first byte:
 * braces, plain text bytes, or a backslash sequence. A backslash sequence becomes a hex byte, a
 * control symbol, a control word with an optional parameter, or a \bin run sliced from the input.
 * destination_groups walks a whole input with its own lexer and cuts out the raw text of named
 * destination groups by counting brace depth.
 */
#include "formats/rtf/lexer.hpp"

#include "text/hex.hpp"

#include <limits>

namespace quirewell::formats::rtf::lexer {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

using text::hex_value;

// NUL, line feed and carriage return carry nothing in RTF.
bool skipped(unsigned char c) { return c <= 13 && ((0x2401u >> c) & 1u) != 0; }

}  // namespace

// A truncated escape at the very end (a lone backslash, or \' with fewer than two bytes after it)
// moves pos_ to the end and yields none.
std::optional<Token> Lexer::next_token() {
  while (pos_ < input_.size() && skipped(static_cast<unsigned char>(input_[pos_]))) ++pos_;
  if (pos_ >= input_.size()) return std::nullopt;
  const char c = input_[pos_];
  if (c == '{') {
    ++pos_;
    return GroupStart{};
  }
  if (c == '}') {
    ++pos_;
    return GroupEnd{};
  }
  if (c != '\\') {
    ++pos_;
    return Text{c};
  }
  if (pos_ + 1 >= input_.size()) {
    pos_ = input_.size();
    return std::nullopt;
  }
  const char next = input_[pos_ + 1];
  if (next == '\n' || next == '\r') {
    pos_ += 2;
    return ControlWord{"par", std::nullopt};
  }
  if (next == '\'') {
    if (input_.size() - pos_ < 4) {
      pos_ = input_.size();
      return std::nullopt;
    }
    const int high = hex_value(input_[pos_ + 2]);
    const int low = hex_value(input_[pos_ + 3]);
    // A bad hex digit consumes only the backslash and quote, so \'zz yields the text byte '
    // followed by z and z.
    if (high < 0 || low < 0) {
      pos_ += 2;
      return Text{'\''};
    }
    pos_ += 4;
    return Hex{static_cast<std::uint8_t>(high * 16 + low)};
  }
  if (!is_letter(next)) {
    pos_ += 2;
    return ControlSymbol{next};
  }

  const std::size_t name_start = pos_ + 1;
  std::size_t p = name_start;
  while (p < input_.size() && is_letter(input_[p])) ++p;
  const std::string_view name = input_.substr(name_start, p - name_start);
  const std::size_t before_sign = p;
  bool negative = false;
  if (p < input_.size() && input_[p] == '-') {
    negative = true;
    ++p;
  }
  const std::size_t digits_start = p;
  while (p < input_.size() && is_digit(input_[p])) ++p;
  std::optional<std::int32_t> param;
  if (p == digits_start) {
    p = before_sign;  // a lone "-" is text
  } else {
    // Digits too many for 64 bits are consumed but leave the parameter absent; a fitting value is
    // clamped to int32, so \fs99999999999 gives 2147483647.
    std::int64_t value = 0;
    bool overflow = false;
    for (std::size_t i = digits_start; i < p && !overflow; ++i) {
      const int digit = input_[i] - '0';
      if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
        overflow = true;
      } else {
        value = value * 10 + digit;
      }
    }
    if (!overflow) {
      if (negative) value = -value;
      if (value > std::numeric_limits<std::int32_t>::max()) value = std::numeric_limits<std::int32_t>::max();
      if (value < std::numeric_limits<std::int32_t>::min()) value = std::numeric_limits<std::int32_t>::min();
      param = static_cast<std::int32_t>(value);
    }
  }
  if (p < input_.size() && input_[p] == ' ') ++p;
  pos_ = p;
  if (name == "bin") {
    // An absent or negative length reads nothing, and a length past the end is cut, so \bin10 with
    // four bytes left takes those four.
    const std::size_t length = param && *param > 0 ? static_cast<std::size_t>(*param) : 0;
    const std::size_t end = length > input_.size() - pos_ ? input_.size() : pos_ + length;
    const std::string_view data = input_.substr(pos_, end - pos_);
    pos_ = end;
    return Bin{data};
  }
  return ControlWord{name, param};
}

std::vector<std::string_view> destination_groups(std::string_view data, std::string_view name) {
  std::vector<std::string_view> groups;
  Lexer lexer(data);
  std::size_t depth = 0;
  bool fresh = false;  // nothing but "\*" since the last "{"
  std::optional<std::pair<std::size_t, std::size_t>> capture;  // (start, depth)
  std::size_t last_end = 0;                                     // end of the token before this one
  while (true) {
    auto token = lexer.next_token();
    if (!token) break;
    if (std::holds_alternative<GroupStart>(*token)) {
      ++depth;
      fresh = true;
    } else if (std::holds_alternative<GroupEnd>(*token)) {
      // The captured text ends at the end of the token before this brace, which leaves out skipped
      // line breaks just before it.
      if (capture && capture->second == depth) {
        const std::size_t end = last_end < capture->first ? capture->first : last_end;
        groups.push_back(data.substr(capture->first, end - capture->first));
        capture.reset();
      }
      if (depth > 0) --depth;
      fresh = false;
    } else if (const auto* word = std::get_if<ControlWord>(&*token)) {
      // Only the first word after { or {\* counts, and no new capture starts inside an open one.
      // Content begins after the word and its delimiter space, so {\*\foo abc} yields abc.
      if (!capture && fresh && word->name == name) capture.emplace(lexer.position(), depth);
      fresh = false;
    } else if (const auto* symbol = std::get_if<ControlSymbol>(&*token); symbol != nullptr && symbol->symbol == '*') {
      // keeps `fresh`
    } else {
      fresh = false;
    }
    last_end = lexer.position();
  }
  return groups;
}

}  // namespace quirewell::formats::rtf::lexer
