#pragma once
// The markdown writer: ordered text lines plus each page's table and image blocks become the
// document's markdown.
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "leafmill/lib.hpp"
#include "leafmill/markdown.hpp"
#include "leafmill/types.hpp"
#include "markdown/classify.hpp"
#include "tables/tables.hpp"

namespace leafmill::markdown::convert {

using classify::resolve_line_struct_role;
using classify::starts_with_section_number;
using classify::StructRoles;

// A chart box of a page whose prose runs in two columns beside the chart, and the x that
// splits the columns.
struct BlockBand {
  float x0 = 0.0f;
  float y0 = 0.0f;
  float x1 = 0.0f;
  float y1 = 0.0f;
  float split_x = 0.0f;
  bool operator==(const BlockBand&) const = default;
};

// A rendered table or image with the position that places it among the page's lines.
struct PositionedMarkdown {
  std::string markdown;
  std::optional<BlockBand> band;
  float anchor_y = 0.0f;
  float anchor_x = 0.0f;
};

enum class PositionedBlockKind : std::uint8_t { Table = 0, Image = 1 };

struct PositionedBlock {
  PositionedBlockKind kind = PositionedBlockKind::Table;
  std::size_t index = 0;
  const PositionedMarkdown* block = nullptr;
};

using BlocksByPage = std::map<std::uint32_t, std::vector<PositionedMarkdown>>;
using PageBlockLists = std::map<std::uint32_t, std::vector<PositionedBlock>>;
using WrittenBlocks = std::set<std::pair<std::uint32_t, std::size_t>>;

// The tables kept for a document: the pages that have one (two sets the driver consults at two
// stages of its search; they always hold the same pages) and each page's rendered blocks in the
// order they were kept.
struct TableDetectionOutput {
  std::set<std::uint32_t> table_pages;
  std::set<std::uint32_t> claimed_pages;
  BlocksByPage blocks;

  // Renders the table and parks it on `page`, anchored at its first row and column (0 when it
  // has none), with `band` as given.
  void record(std::uint32_t page, const tables::Table& table, const std::optional<BlockBand>& band);
};

// The column count of a rendered pipe table: the "|" count of its separator row less one; 0
// when the second line is missing or is no separator row.
std::size_t count_table_columns(std::string_view markdown);

std::weak_ordering compare_positioned_blocks(const PositionedBlock& a, const PositionedBlock& b);

// A code buffer of three or more characters becomes a fenced block, a shorter one a plain
// paragraph; the buffer ends empty.
void flush_code_block(std::string& output, std::string& code);

// Writes the page's blocks not written yet, each as "\n" + markdown + "\n".
void flush_page_tables_and_images(std::uint32_t page, const PageBlockLists& blocks, WrittenBlocks& written_tables,
                                  WrittenBlocks& written_images, std::string& output, bool& paragraph_open);

// `threads` page workers share the final clean-up.
std::string to_markdown_from_lines_with_tables_and_images(std::vector<types::TextLine> lines,
                                                          const MarkdownOptions& options, BlocksByPage table_blocks,
                                                          BlocksByPage image_blocks, const ChartRegionsByPage& chart_boxes,
                                                          const std::set<std::uint32_t>& split_pages,
                                                          const StructRoles* struct_roles, unsigned threads = 1);

}  // namespace leafmill::markdown::convert
