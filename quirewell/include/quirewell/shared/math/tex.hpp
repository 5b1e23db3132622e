#pragma once
// The TeX text written for formulas. Both formula converters append to a `Tex` while they walk
// an element tree; this module decides how single characters become TeX: symbols, escapes in
// math and text mode, styled letters, function names, delimiters and accents, and the one
// spacing rule that keeps a control word from running into a following letter.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quirewell/limits.hpp"

namespace quirewell::shared::math {

// Element nesting below which the converters stop descending. Trees from the XML reader never
// reach it; trees built by other means (the RTF reader's) may, and their deeper content is left
// out of the TeX rather than overflowing the stack.
inline constexpr std::size_t MAX_MATH_DEPTH = limits::MAX_XML_DEPTH.value;

}  // namespace quirewell::shared::math

namespace quirewell::shared::math::tex {

enum class MathVariant { Bold, BoldItalic, Script, Fraktur, DoubleStruck, SansSerif, Monospace };

// The command that writes letters of the variant ("\mathbf" and so on).
std::string_view variant_command(MathVariant variant);

struct Tex {
  std::string buf;
  // `buf` ends with a control word: a following ASCII letter needs a separating space.
  bool after_control_word = false;

  // Appends text under the spacing rule; the flag follows the appended text.
  void push_str(std::string_view text);
  // Appends a sub-expression under the spacing rule and takes over its flag.
  void append(Tex&& sub);
  void push_char(char32_t c);
  // Appends a control sequence without the spacing test.
  void push_macro(std::string_view text);
  // name{arg}
  void push_command(std::string_view name, const Tex& arg);
  // {arg}
  void push_group(const Tex& arg);
  // The base of a script: bare when one character or one control word, else braced.
  void push_base(Tex&& arg);
  void push_math_char(char32_t c);
  // Math text, consecutive styled letters of one variant gathered into one command.
  void push_math_text(std::string_view text);
  // \text{...} with text-mode escapes.
  void push_text_mode(std::string_view text);
  // The text, trimmed of white space at both ends, runs of spaces inside reduced to one.
  std::string finish() &&;
};

bool ends_with_control_word(std::string_view text);
// Math-mode TeX of a character; an empty result writes nothing.
std::optional<std::string_view> symbol(char32_t c);
// The accent command for an accent or over/under character.
std::optional<std::string_view> accent(char32_t c);
// The text after \left, \middle or \right; "." for characters without one.
std::string_view delimiter(char32_t c);
// "\sin" for a known function name, "\operatorname{word}" for other ASCII-letter words.
std::optional<std::string> function_name(std::string_view text);

struct SymbolEntry {
  char32_t code_point;
  std::string_view tex;
};
// The symbol table, sorted by code point.
std::span<const SymbolEntry> symbol_table();
std::span<const SymbolEntry> accent_table();
std::span<const SymbolEntry> delimiter_table();

}  // namespace quirewell::shared::math::tex
