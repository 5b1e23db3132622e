#pragma once
// Form boxes written with absurdly long integers: the reader cannot hold such a number and
// drops the whole object. The repair rewrites each numeral in place as 1000000 or -1000000
// padded with spaces to the same length (so every byte offset stays valid) and reloads;
// boxes inside object streams are patched in the decoded stream and parsed again.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "leafmill/pdf.hpp"

namespace leafmill::overlong_numerals {

inline constexpr std::size_t WINDOW_BYTES = 65'536;
inline constexpr std::size_t SCAN_BUDGET = 16'777'216;         // object windows, phases 1a and 1b
inline constexpr std::size_t STREAM_DECODE_LIMIT = 8'388'608;  // one object stream
inline constexpr std::size_t DECODE_BUDGET = 16'777'216;       // object streams in total

struct Numeral {
  std::size_t start = 0;   // of the sign or first digit
  std::size_t length = 0;  // sign included
  bool negative = false;
  bool operator==(const Numeral&) const = default;
};

// Integers outside the signed 64-bit range, in text order (references skipped).
std::vector<Numeral> overlong_numerals(std::string_view text);
// Rewrites the numeral as "1000000" / "-1000000" padded with spaces.
void saturate(std::string& buffer, std::size_t index, std::size_t length, bool negative);
// A copy with comments, literal strings and hex strings blanked.
std::string mask_noise(std::string_view bytes);
// The masked window and the index behind "obj" when the window starts object `number`.
std::optional<std::pair<std::string, std::size_t>> object_at(std::string_view window, std::uint32_t number);
// Index of the slash of top-level key `key` in masked text.
std::optional<std::size_t> find_key(std::string_view masked, std::string_view key);
// The reference "N G R" that [begin, end) starts with.
std::optional<pdf::ObjectId> reference_at(std::string_view bytes, std::size_t begin, std::size_t end);

bool subtype_is_form(std::uint32_t number, std::uint16_t generation, pdf::Document& document);
// Ids, ascending, of the in-use objects whose bytes may hold a stream (a superset of the
// document's stream objects): the passes over streams then read only those objects.
std::vector<pdf::ObjectId> possible_stream_ids(pdf::Document& document);
// Object numbers that loaded forms name as their /BBox but that are missing.
std::vector<std::uint32_t> boxes_referenced_by_loaded_forms(pdf::Document& document);

struct Repaired {
  pdf::Document document;
  std::size_t count = 0;  // numerals rewritten and kept
};

// Runs the repair on a loaded document (and the bytes it holds); never fails.
Repaired reload_after_saturating_bbox_numerals(pdf::Document document, const std::optional<std::string>& password,
                                               const pdf::LoadSettings& settings = {});

}  // namespace leafmill::overlong_numerals
