#pragma once
// Content-stream masking and the operand readers of the page content scan. The scan looks for
// operators in the raw bytes of a stream, so the bytes that can never be operators (string
// bodies, comments, inline-image data) are first blanked to spaces in a copy of the same
// length; operands are then read backwards from an operator, never below a floor.
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace leafmill::detector::content_mask {

// Inline-image data whose end can be neither computed nor found masks at most this many bytes.
inline constexpr std::size_t INLINE_IMAGE_FALLBACK_BYTES = 4096;

// Component count of an inline image's colour space named in the header, looked up in the
// resources of the stream being masked.
using ColourSpaceResolver = std::function<std::optional<std::uint32_t>(std::string_view)>;

// Byte classes of the scan. Unlike the object loader's white space, NUL is white space here.
bool is_whitespace(unsigned char c);
bool is_token_end(unsigned char c);          // white space, ')', '>', ']'
bool is_operator_follower(unsigned char c);  // white space, '%', '(', '/', '<', '['
bool is_name_delimiter(unsigned char c);
bool is_number_char(unsigned char c);        // digits, '+', '-', '.'
bool is_hex_digit(unsigned char c);

// The k bytes at p stand alone: the start of data or a token end before them, the end of data or
// an operator follower after them.
bool stands_alone(std::string_view data, std::size_t p, std::size_t k);

// A copy of `data` with string bodies, hex string bodies, comments and inline-image data (from
// "ID" through "EI") replaced by spaces.
std::string mask_strings_comments_and_inline_images(std::string_view data, const ColourSpaceResolver& resolver);

// The position just after the first "EI" at or after `start` that is followed by the end of data
// or an operator follower, preferring the first one preceded by white space.
std::optional<std::size_t> inline_image_end(std::string_view data, std::size_t start);

// Parses a run of number characters ("1", "-.5", "3."); a lone ".", "+" or "-" fails.
std::optional<double> parse_number(std::string_view run);

// The N numbers before `pos` (left to right), read backwards on the masked copy, never below floor.
template <std::size_t N>
std::optional<std::array<double, N>> numeric_operands_before(std::string_view masked, std::size_t pos,
                                                             std::size_t floor);
extern template std::optional<std::array<double, 1>> numeric_operands_before<1>(std::string_view, std::size_t,
                                                                                std::size_t);
extern template std::optional<std::array<double, 2>> numeric_operands_before<2>(std::string_view, std::size_t,
                                                                                std::size_t);
extern template std::optional<std::array<double, 4>> numeric_operands_before<4>(std::string_view, std::size_t,
                                                                                std::size_t);
extern template std::optional<std::array<double, 6>> numeric_operands_before<6>(std::string_view, std::size_t,
                                                                                std::size_t);

// The name operand right before `pos` (escapes decoded); none when the operand is not a name.
std::optional<std::string> name_operand_before(std::string_view masked, std::size_t pos, std::size_t floor);

// "#xx" with two hex digits becomes that byte; any other '#' stays.
std::string decode_name_escapes(std::string_view bytes);

// Bytes shown by the string, hex string or array operand before `pos`; 0 without one.
std::uint64_t show_operand_text_bytes(std::string_view masked, std::string_view unmasked, std::size_t pos,
                                      std::size_t floor);

}  // namespace leafmill::detector::content_mask

namespace leafmill::detector::content_resources {

// Components of a device or abbreviated colour-space name ("RGB" 3, "DeviceGray" 1, ...).
std::optional<std::uint32_t> device_colour_space_components(std::string_view name);

}  // namespace leafmill::detector::content_resources

namespace leafmill::detector {

// A set of byte values.
using ByteSet = std::bitset<256>;

// Adds the bytes of the string operand before `pos` (unmasked bytes, escapes as written) to chars.
void collect_text_chars_before(std::string_view unmasked, std::size_t pos, ByteSet& chars, std::size_t floor);

}  // namespace leafmill::detector
