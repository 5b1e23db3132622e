#pragma once
// The two tests that alignment tables pass before the driver keeps them: prose that happens to
// line up in columns, and running headers or footers that repeat on every page.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "leafmill/types.hpp"
#include "markdown/convert.hpp"
#include "tables/tables.hpp"

namespace leafmill::markdown {

// An item's place as running furniture: its trimmed text and its doubled, rounded position.
struct FurnitureKey {
  std::string text;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const FurnitureKey&) const = default;
};

struct FurnitureKeyHash {
  std::size_t operator()(const FurnitureKey& key) const noexcept;
};

using FurnitureKeys = std::unordered_set<FurnitureKey, FurnitureKeyHash>;

FurnitureKey furniture_key(const types::TextItem& item);

// Whether the table's cells read as prose, a wrapped paragraph or a numbered list rather than
// as a table.
bool is_parallel_prose_table(const tables::Table& table);

// Whether at least four in five of the table's non-blank items sit on running-furniture keys.
bool is_running_furniture_table(std::span<const types::TextItem> items, std::span<const std::size_t> indices,
                                const FurnitureKeys& keys);

// The document item index of a region item: region index to page index to document index;
// none when either step falls outside its map.
std::optional<std::size_t> document_item_index(std::size_t region_index, std::span<const std::size_t> region_to_page,
                                               std::span<const std::size_t> page_to_document);

// The alignment table detector: (items, small type only, body font size, page width).
using AlignmentDetector =
    std::function<std::vector<tables::Table>(std::span<const types::TextItem>, bool, float, float)>;

// What the driver lends the alignment step of one region.
struct AlignmentContext {
  const AlignmentDetector& detect;
  bool bypass_prose_filter = false;
  float body_size = 12.0f;
  float page_width = 1.0f;
  std::uint32_t page = 0;
  const FurnitureKeys& furniture;
  std::span<const std::size_t> region_to_page;
  std::span<const std::size_t> page_to_document;
  std::unordered_set<std::size_t>& consumed;
  convert::TableDetectionOutput& output;
  const std::optional<convert::BlockBand>& band;
};

// The alignment tables of `items` (region items; `region_indices` gives each one's region index):
// prose and furniture tables dropped, the rest recorded and their items consumed. Regions of
// fewer than six items are skipped.
void record_alignment_tables(std::span<const types::TextItem> items, std::span<const std::size_t> region_indices,
                             const AlignmentContext& context);

}  // namespace leafmill::markdown
