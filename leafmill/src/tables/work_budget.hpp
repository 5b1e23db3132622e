#pragma once
// A count of elementary steps a search may still take; searches that can grow cubic on hostile
// pages stop, with no result, once it is spent.
#include <cstddef>

namespace leafmill::tables {

struct WorkBudget {
  std::size_t left;
  // Takes n steps; false (and nothing left) when fewer than n remain.
  bool take(std::size_t n) {
    if (n > left) {
      left = 0;
      return false;
    }
    left -= n;
    return true;
  }
};

}  // namespace leafmill::tables
