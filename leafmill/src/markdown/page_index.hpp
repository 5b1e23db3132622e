#pragma once
// Where each page's items sit in the document's item list. A stage that works page by page copies
// one page's items at a time through it, instead of holding a copy of every page at once.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "leafmill/types.hpp"

namespace leafmill::markdown {

// Page number → positions of its items, in list order.
using PageIndex = std::map<std::uint32_t, std::vector<std::size_t>>;

// The positions of the items for which `keep(item)` holds, by page.
template <class Keep>
PageIndex page_index(std::span<const types::TextItem> items, Keep keep) {
  PageIndex out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (keep(items[i])) out[items[i].page].push_back(i);
  }
  return out;
}

inline PageIndex page_index(std::span<const types::TextItem> items) {
  return page_index(items, [](const types::TextItem&) { return true; });
}

// Copies of the items at `positions`, in that order.
inline std::vector<types::TextItem> page_copy(std::span<const types::TextItem> items,
                                              std::span<const std::size_t> positions) {
  std::vector<types::TextItem> out;
  out.reserve(positions.size());
  for (const auto i : positions) out.push_back(items[i]);
  return out;
}

// One page's items, read through `items()`: a view into the list when the positions follow one
// another (a document's list keeps each page's items together), else a copy of them.
class PageItems {
 public:
  PageItems(std::span<const types::TextItem> items, std::span<const std::size_t> positions) {
    // Positions rise strictly, so they are consecutive exactly when the first and last span their count.
    if (positions.empty()) return;
    if (positions.back() - positions.front() + 1 == positions.size()) {
      view_ = items.subspan(positions.front(), positions.size());
    } else {
      copy_ = page_copy(items, positions);
      view_ = copy_;
    }
  }
  PageItems(const PageItems&) = delete;
  PageItems& operator=(const PageItems&) = delete;

  std::span<const types::TextItem> items() const { return view_; }

 private:
  std::vector<types::TextItem> copy_;
  std::span<const types::TextItem> view_;
};

}  // namespace leafmill::markdown
