#pragma once
// The fixed texts and bounds of the office markdown writer.
#include <cstdint>
#include <string_view>

namespace quirewell::render::markdown::texts {

inline constexpr char NOTE_REF[] = "[^{}]";
inline constexpr char NOTE_DEFINITION[] = "[^{}]: {}";
inline constexpr char ANCHOR_ELEMENT[] = "<a id=\"{}\"></a>";
inline constexpr char LINK[] = "[{}]({})";
inline constexpr char IMAGE[] = "![{}]({})";
inline constexpr char ANGLE_URL[] = "<{}>";
inline constexpr char UNIQUE_ID[] = "{}-{}";
inline constexpr std::string_view EMPTY_SLUG = "section";
inline constexpr std::string_view EMPTY_ANCHOR = "anchor";
inline constexpr std::string_view CELL_BREAK = "<br>";
inline constexpr std::string_view CELL_BULLET = "• ";
inline constexpr std::string_view NESTED_TABLE_SEPARATOR = " / ";
inline constexpr std::string_view BLOCK_SEPARATOR = "\n\n";
inline constexpr std::string_view RULE = "---";
inline constexpr std::string_view CHECKED = "[x]";
inline constexpr std::string_view UNCHECKED = "[ ]";

// Rows times columns up to which short table rows are padded to the widest row; past it rows are
// written as they are (a pipe table shows missing trailing cells as empty), so one wide row over
// many short ones cannot blow the output up.
inline constexpr std::uint64_t TABLE_PADDING_POSITIONS = 4'000'000;

}  // namespace quirewell::render::markdown::texts
