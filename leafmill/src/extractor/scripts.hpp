#pragma once
// The script pass of a finished page: small raised or lowered runs next to a larger base
// (exponents, chemical indices, footnote markers, isotope prefixes) are folded into the base as
// superscript or subscript digits, or kept as items of their own with their vertical shift.
#include <cstddef>
#include <vector>

#include "leafmill/types.hpp"

namespace leafmill::extractor::scripts {

// Script groups hold at most this many characters; a script's root base is followed this far.
inline constexpr std::size_t MAX_SCRIPT_CHARS = 12;
inline constexpr std::size_t MAX_BASE_LINKS = 8;

// One raised or lowered run and the item it belongs to; indices into the line-ordered items.
struct ScriptRun {
  std::vector<std::size_t> members;  // left to right
  std::size_t base = 0;
  bool base_before = true;  // the base stands left of the run (x²), not right of it (²³⁵U)
};

// The script runs of line-ordered items, by page and then in the order their groups formed.
std::vector<ScriptRun> detect_script_runs(const std::vector<types::TextItem>& items);
// The items with the runs folded into their bases or kept as script items; consumed members gone.
std::vector<types::TextItem> apply_script_runs(std::vector<types::TextItem> items, const std::vector<ScriptRun>& runs);

// The page's items in line order (lines as grouped, left to right within a line) with their
// scripts placed. Fewer than two items come back unchanged.
std::vector<types::TextItem> merge_subscript_items(std::vector<types::TextItem> items);

}  // namespace leafmill::extractor::scripts
