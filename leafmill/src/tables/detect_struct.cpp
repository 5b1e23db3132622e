#include "tables/detect_struct.hpp"

#include <cmath>
#include <limits>
#include <numeric>

namespace leafmill::tables::detect_struct {

std::vector<std::size_t> align_positions_to_columns(std::span<const float> positions, std::span<const float> columns) {
  const std::size_t n = positions.size();
  const std::size_t m = columns.size();
  std::vector<std::size_t> result;
  if (n == 0 || m == 0) {
    return result;
  }
  if (n >= m) {
    result.resize(m);
    std::iota(result.begin(), result.end(), std::size_t{0});
    return result;
  }
  auto in_order = [&] {
    result.resize(n);
    std::iota(result.begin(), result.end(), std::size_t{0});
    return result;
  };
  // Position i (0-based) can only take columns i to i + slack: the band of the full cost table
  // that an order-preserving placement can reach. Entry (i, d) of the band stands for the best
  // cost of placing positions 0..i with position i in column i + d or left of it.
  const std::size_t slack = m - n;
  const std::size_t width = slack + 1;
  if (n > MAX_ALIGNMENT_CELLS / width) {
    return in_order();
  }
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::vector<float> cost(n * width, kInf);
  std::vector<bool> take(n * width, false);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t d = 0; d < width; ++d) {
      const std::size_t j = i + d;
      // Leave column j empty: the best with position i in a column left of j.
      const float keep = d > 0 ? cost[i * width + d - 1] : kInf;
      // Place position i in column j: the previous positions lie in columns left of j.
      const float before = i == 0 ? 0.0f : cost[(i - 1) * width + d];
      const float place = before + std::fabs(positions[i] - columns[j]);
      if (place <= keep) {
        cost[i * width + d] = place;
        take[i * width + d] = true;
      } else {
        cost[i * width + d] = keep;
      }
    }
  }
  if (!std::isfinite(cost[n * width - 1])) {
    return in_order();
  }
  result.assign(n, 0);
  std::size_t i = n;
  std::size_t d = slack;
  while (i > 0) {
    if (take[(i - 1) * width + d]) {
      result[i - 1] = i - 1 + d;
      --i;
    } else {
      if (d == 0) {
        return in_order();
      }
      --d;
    }
  }
  return result;
}

}  // namespace leafmill::tables::detect_struct
