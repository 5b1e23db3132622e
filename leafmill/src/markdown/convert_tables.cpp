// The document's kept tables, parked per page until the writer places them.
#include "markdown/convert.hpp"
#include "tables/format.hpp"

#include <algorithm>

namespace leafmill::markdown::convert {

void TableDetectionOutput::record(std::uint32_t page, const tables::Table& table,
                                  const std::optional<BlockBand>& band) {
  // Every record adds the page to both sets, so the two sets stay equal.
  table_pages.insert(page);
  claimed_pages.insert(page);
  // The page's list is created on its first table, and tables keep the order they were recorded
  // in.
  auto& list = blocks[page];
  const float anchor_y = table.row_positions.empty() ? 0.0f : table.row_positions.front();
  const float anchor_x = table.column_positions.empty() ? 0.0f : table.column_positions.front();
  list.push_back(PositionedMarkdown{tables::format::table_to_markdown(table), band, anchor_y, anchor_x});
}

// For example, "|a|b|\n|---|---|" has a second line with three bars, so it gives 2 columns.
std::size_t count_table_columns(std::string_view markdown) {
  const auto first_end = markdown.find('\n');
  if (first_end == std::string_view::npos) return 0;
  auto rest = markdown.substr(first_end + 1);
  auto line = rest.substr(0, rest.find('\n'));
  // A "\r" before the second line's newline is dropped.
  if (line.size() < rest.size() && line.ends_with('\r')) line.remove_suffix(1);
  if (line.find("---") == std::string_view::npos) return 0;
  const auto bars = static_cast<std::size_t>(std::count(line.begin(), line.end(), '|'));
  // With no bars at all the result is 0, so the subtraction cannot wrap around.
  return bars == 0 ? 0 : bars - 1;
}

}  // namespace leafmill::markdown::convert
