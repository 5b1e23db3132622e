// The folio-context decision of the positioned-text entry.
#include "extractor/positioned_text.hpp"

#include <optional>

#include "extractor/layout/folio.hpp"

namespace leafmill::extractor {

bool needs_folio_context(std::span<const types::TextItem> items, std::uint32_t page_count) {
  std::vector<std::optional<std::uint32_t>> values;
  values.reserve(items.size());
  bool any = false;
  for (const auto& item : items) {
    values.push_back(layout::page_number_value(item));
    any = any || values.back().has_value();
  }
  if (!any) {
    return false;
  }
  const auto masks = layout::page_number_context_masks(items, values, page_count);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (values[i] && masks.rejected[i] && !masks.confirmed[i]) {
      return true;
    }
  }
  return false;
}

}  // namespace leafmill::extractor
