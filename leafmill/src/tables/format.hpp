#pragma once
// Tables as markdown: a pipe table with footnote rows moved below it and wrapped rows folded
// into the row above, or, for a table of contents, lines of title, tab and page.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tables/tables.hpp"

namespace leafmill::tables::format {

// The table's markdown text; empty for a table without rows or cells.
std::string table_to_markdown(const Table& table);

// One "title<TAB>page" line per contents entry (the title alone when the row has no page).
std::string format_toc_as_list(const std::vector<std::vector<std::string>>& rows);

// Page references: every word a short number, a canonical roman numeral, or "A-3" style.
bool is_page_number_cell(std::string_view text);
// A short label of one to six words that starts with a capital or a numbered label and does not
// end in punctuation.
bool looks_like_compact_entry_label(std::string_view text);
// The number of words that hold a letter.
std::size_t alpha_word_count(std::string_view text);
// "1.", "12)", "3-" or "2:" at the start.
bool starts_with_numbered_label(std::string_view text);

}  // namespace leafmill::tables::format
