#pragma once
// PDF markdown conversion: records shared with the pipeline.
#include <cstdint>
#include <vector>

namespace leafmill::markdown {

// How complex the document's layout is, as the layout measure sees it.
struct LayoutComplexity {
  std::vector<std::uint32_t> table_pages;
  std::vector<std::uint32_t> multi_column_pages;
  bool is_complex = false;

  bool operator==(const LayoutComplexity&) const = default;
};

}  // namespace leafmill::markdown
