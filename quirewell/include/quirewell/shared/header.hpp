#pragma once
// How many leading rows of a finished table grid are header rows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quirewell/model/table.hpp"

namespace quirewell::shared::header {

enum class ValueKind : std::uint8_t { Number = 0, Boolean = 1, Temporal = 2, Text = 3 };

// The kind of one cell text; none when it is blank.
std::optional<ValueKind> classify(std::string_view text);

// The number of digit groups of `text` split at the first of `separators` that occurs in it
// (each group 1 to 4 ASCII digits), 0 when it is no such list.
std::size_t digit_groups(std::string_view text, std::span<const char> separators);

// The plain text of a slot: paragraphs joined by line feeds; empty for covered slots and for
// cells holding anything but paragraphs.
std::string slot_text(const model::table::CellSlot& slot);

// The explicit count when the source marks header rows (capped at the rows), otherwise 0 or 1
// decided from the first row and at most 50 rows below it.
std::uint64_t resolve_header_rows(std::span<const std::vector<model::table::CellSlot>> rows, std::uint64_t explicit_count);

}  // namespace quirewell::shared::header
