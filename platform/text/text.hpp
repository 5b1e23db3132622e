#pragma once
// UTF-8 helpers shared by every layer. Strings are UTF-8 std::string; each name
// says whether a length counts bytes or characters (code points).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace text {

inline constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs, <= U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each maximal subpart of an ill-formed
// sequence with one U+FFFD (the WHATWG Encoding Standard's rule).
std::string decode_utf8_lossy(std::string_view bytes);

// The code points of the bytes, decoded lossily as above.
std::vector<char32_t> code_points(std::string_view bytes);

// Decodes one character at the front of `bytes`. Returns the code point (U+FFFD
// for an ill-formed maximal subpart) and sets `length_bytes` to the bytes taken
// (0 only when `bytes` is empty).
char32_t decode_one(std::string_view bytes, std::size_t& length_bytes);

// Appends the UTF-8 form of `cp` (U+FFFD for surrogates and values past U+10FFFF).
void append_utf8(std::string& out, char32_t cp);
std::string encode_utf8(char32_t cp);

// The Unicode White_Space property (25 code points).
bool is_white_space(char32_t cp);

// White_Space trims; the result views into the argument.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Number of characters (code points, ill-formed subparts counting one each).
std::size_t char_count(std::string_view s);
// Characters that are not White_Space.
std::size_t visible_char_count(std::string_view s);

// The longest prefix of at most `max_bytes` bytes that does not split a character.
std::string_view prefix_bytes(std::string_view s, std::size_t max_bytes);
// The prefix made of the first `max_chars` characters.
std::string_view prefix_chars(std::string_view s, std::size_t max_chars);

// ASCII-only letter case: other bytes are kept as they are.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool equals_ascii_ci(std::string_view a, std::string_view b);

}  // namespace text
