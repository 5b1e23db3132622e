#pragma once
// Lines of one column of text: items joined into `TextLine` records top to bottom.
#include <vector>

#include "leafmill/types.hpp"

namespace leafmill::extractor::layout {

// The items (normally of one page) as lines in the order made, each line's items in reading
// order; `rtl` says whether the page reads right to left, `join_threshold` goes into every line.
std::vector<types::TextLine> group_single_column(std::vector<types::TextItem> items, bool rtl, float join_threshold);

}  // namespace leafmill::extractor::layout
