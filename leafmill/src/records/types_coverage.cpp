/*
 * Moves the pending coverage list into the next slot, clears it, and pads with empty lists to
 * item_count.
 */
#include "leafmill/types.hpp"

namespace leafmill::types {

void attach_run_coverage(std::vector<RunCoverageList>& lists, std::size_t item_count, RunCoverageList& current) {
  if (lists.size() >= item_count) return;
  lists.push_back(std::move(current));
  current.clear();
  lists.resize(item_count);
}

}  // namespace leafmill::types
