#pragma once
// Text helpers of PDF extraction.
#include <string>
#include <string_view>

namespace leafmill::text_utils {

// The text of a PDF text string: UTF-16BE behind an FE FF mark (an odd last byte dropped,
// unpaired surrogates as U+FFFD), otherwise one character per byte (U+0000..U+00FF).
std::string decode_text_string(std::string_view bytes);

}  // namespace leafmill::text_utils
