#pragma once
// Whether a grid of cells is a table of contents or an index rather than a data table.
#include <string>
#include <vector>

namespace leafmill::tables::detect_heuristic {

using Grid = std::vector<std::vector<std::string>>;

// Leader rows, an inline-leader index, section-numbered rows with page numbers, or a column of
// page numbers that runs forward.
bool is_table_of_contents(const Grid& grid);

// A quarter or more of the filled cells read "label ... 42".
bool is_inline_leader_index(const Grid& grid);

}  // namespace leafmill::tables::detect_heuristic
