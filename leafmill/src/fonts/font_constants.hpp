#pragma once
// Fixed texts and bounds of the font readers.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace leafmill::constants {

// Binary CMap failures.
inline constexpr std::string_view EOF_IN_BCMAP_HEADER = "unexpected EOF in bcmap header";
inline constexpr std::string_view EOF_IN_BCMAP = "unexpected EOF in bcmap";
inline constexpr std::string_view BAD_UTF8_IN_BCMAP = "invalid UTF-8 in bcmap string";

// Override CMap files larger than this are not read (the built-in copy is used instead).
inline constexpr std::size_t MAX_OVERRIDE_CMAP_BYTES = 4u << 20;
// usecmap chains are followed this many levels deep; a deeper base counts as not loadable.
inline constexpr int MAX_BASE_CMAP_DEPTH = 8;
// A binary encoding CMap expands at most this many cidrange codes.
inline constexpr std::size_t MAX_CIDRANGE_CODES_PER_FILE = 1u << 20;
// Code-space ranges kept per encoding CMap (with its bases); the built-in ones have a dozen at most.
inline constexpr std::size_t MAX_CODE_SPACE_RANGES = 256;
// An encoding CMap stream yields at most this many code/CID pairs.
inline constexpr std::size_t MAX_STREAM_CID_PAIRS = 65536;

// Decoded bytes of one embedded font program; past it the raw bytes are used.
inline constexpr std::size_t MAX_FONT_PROGRAM_BYTES = 64u << 20;
// Decoded bytes of one CMap stream (ToUnicode or encoding).
inline constexpr std::size_t MAX_CMAP_STREAM_BYTES = 16u << 20;

// Faces of a font collection tried by the numbered-glyph reader, whatever its header claims.
inline constexpr std::uint32_t MAX_COLLECTION_FACES = 1024;

}  // namespace leafmill::constants
