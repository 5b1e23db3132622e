#pragma once
// Context-sensitive escaping of document text: a character gets a backslash only where it could
// start markup that something later in the same inline sequence could complete.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quirewell::render::markdown::escape {

enum class InlineMode : std::uint8_t {
  Block = 0,    // paragraphs and everything rendered as blocks, notes included
  Heading = 1,  // the text of a heading line
  Cell = 2,     // the content of a pipe-table cell
};

// Delimiter slots: "*", "_", "~", backtick, "]", "$". A set slot says a piece may write a
// character of that kind that could close a construct opened earlier.
inline constexpr std::size_t SLOT_STAR = 0;
inline constexpr std::size_t SLOT_UNDERSCORE = 1;
inline constexpr std::size_t SLOT_TILDE = 2;
inline constexpr std::size_t SLOT_BACKTICK = 3;
inline constexpr std::size_t SLOT_BRACKET = 4;
inline constexpr std::size_t SLOT_DOLLAR = 5;

struct Delims {
  std::array<bool, 6> slots{};

  // Sets the slot of every run of the text that could close a construct.
  void insert_closers(std::string_view text);
  Delims& operator|=(const Delims& other) {
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = slots[i] || other.slots[i];
    return *this;
  }
};

struct EscapeCtx {
  bool at_line_start = false;     // the text starts an output line
  bool escape_emphasis = false;   // inside emphasis: "*", "_", "~" and backticks always escaped
  bool before_markup = false;     // a piece that writes markup follows
  bool before_non_space = false;  // a non-white-space character follows directly
  Delims later;                   // what the pieces after the text may close
  bool in_link_text = false;
};

// The slot a run chars[start, end) of identical characters could close, if any.
std::optional<std::size_t> partner_slot(const std::vector<char32_t>& chars, std::size_t start, std::size_t end);

std::string escape_text(std::string_view text, InlineMode mode, const EscapeCtx& ctx);
void append_escaped(std::string& out, std::string_view text, InlineMode mode, const EscapeCtx& ctx);

// An explicit list label made safe (controls become spaces).
std::string escape_marker_label(std::string_view label, InlineMode mode);

// Backticks longer than any run in the text, at least `minimum`.
std::string backtick_fence(std::string_view text, std::size_t minimum);

// The destination text of a link or image.
std::string format_url(std::string_view url);

// Unicode helpers shared by the writer's modules.
bool is_white_space(char32_t c);
bool is_alphanumeric(char32_t c);  // Alphabetic or a Numeric category (ASCII included)
bool is_control(char32_t c);       // U+0000-U+001F, U+007F-U+009F

}  // namespace quirewell::render::markdown::escape
