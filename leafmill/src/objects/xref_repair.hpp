#pragma once
// Lenient reading of classic cross-reference tables straight from the bytes, and the
// rewritten copy for files whose entry lines are one byte short. Works on raw bytes only.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::xref_repair {

inline constexpr std::size_t MAX_TABLES = 64;
inline constexpr std::size_t MAX_SUBSECTIONS = 4096;
inline constexpr std::size_t MAX_ENTRIES = 5'000'000;
// White space and digit runs looked at around an offset.
inline constexpr std::size_t LOOK_WINDOW = 64;
inline constexpr int MAX_OBJECT_DEPTH = 32;

// The byte classes of PDF file syntax: white space is space, TAB, LF, FF and CR (NUL and
// VT are not); delimiters are white space and % ( ) / < > [ ] { }.
constexpr bool is_white(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
constexpr bool is_delimiter(unsigned char c) {
  switch (c) {
    case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}':
      return true;
    default:
      return is_white(c);
  }
}
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

struct UintToken {
  std::uint64_t value = 0;
  std::size_t end = 0;  // index behind the digits
};

// A digit run starting exactly at `i`, converted with overflow checking.
std::optional<UintToken> parse_uint(std::string_view data, std::size_t i);
// Index of the next byte that is neither white space nor inside a comment.
std::size_t skip_ws_and_comments(std::string_view data, std::size_t i);
// `i` must start "<<": gives (i, index behind the matching ">>").
std::optional<std::pair<std::size_t, std::size_t>> pdf_dictionary_span(std::string_view data, std::size_t i);
// Skips one object; gives the index behind it.
std::optional<std::size_t> skip_pdf_object(std::string_view data, std::size_t i);
// Index of the value of top-level key `key` (with its slash) in dictionary bytes.
std::optional<std::size_t> find_dict_key(std::string_view dict, std::string_view key);

struct ClassicXrefEntry {
  std::uint64_t offset = 0;
  std::uint32_t generation = 0;
  bool in_use = false;
};

struct ClassicXrefSubsection {
  std::uint64_t first = 0;
  std::vector<ClassicXrefEntry> entries;
};

struct ClassicXrefTable {
  std::string_view trailer;  // "<<" .. ">>"
  std::vector<ClassicXrefSubsection> subsections;
  std::optional<std::size_t> prev;
  bool short_lines = false;  // some entry line ended with a single line-end byte
  std::size_t entry_count() const;
};

// The chain of classic tables, newest first, or none when it cannot be read whole.
std::optional<std::vector<ClassicXrefTable>> parse_classic_chain(std::string_view data);

// The data with all classic tables rewritten in 20-byte form behind it, when a table had
// short lines and the whole chain parsed.
std::optional<std::string> rebuild_classic_xref(std::string_view data);

}  // namespace leafmill::xref_repair
