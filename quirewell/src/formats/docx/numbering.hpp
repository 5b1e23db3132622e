#pragma once
// The numbering definitions of a WordprocessingML document: nine levels per numbering
// instance, resolved through abstract definitions, style links and overrides.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "formats/docx/styles.hpp"
#include "quirewell/error.hpp"
#include "quirewell/formats/doc/lists.hpp"
#include "quirewell/package/xml.hpp"

namespace quirewell::formats::docx::numbering {

using doc::lists::LevelDef;
using package::xml::Element;

inline constexpr std::size_t LEVELS = 9;

struct NumberingInstance {
  std::array<LevelDef, LEVELS> levels;
  std::array<std::optional<std::string>, LEVELS> para_styles;  // the paragraph style tied to each level
};

struct Numbering {
  std::unordered_map<std::uint64_t, NumberingInstance> instances;
};

// The running numbers of one instance over a whole document.
struct InstanceState {
  std::array<std::uint64_t, LEVELS> counts{};
  std::array<bool, LEVELS> started{};
  std::array<bool, LEVELS> restart_pending{};
};

// One w:lvl (its children are read); never fails.
LevelDef parse_level(const Element& level);
// A start value: optional sign and digits that fit 64 bits, clamped to 0..2147483647.
std::optional<std::uint64_t> parse_start(std::string_view text);
// The children of w:numbering; fails only on a cycle of numbering style links.
std::expected<Numbering, error::ConvertError> parse(const Element& numbering, const styles::Styles& styles);

}  // namespace quirewell::formats::docx::numbering
