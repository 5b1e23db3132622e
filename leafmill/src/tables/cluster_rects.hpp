#pragma once
// Clusters of a page's painted rectangles that touch or nearly touch: a grid of cell
// backgrounds, a row of chart bars. Rectangles are compared only within 64-point buckets (the
// rare ones longer than 4096 points through band indexes), under the cap and budget of the union
// routines, so pages with thousands of rectangles stay cheap.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tables/rect_clusters.hpp"

namespace leafmill::tables::detect_rects {

// Side of a bucket in points.
inline constexpr float BUCKET_SIZE = 64.0f;
// Bucket coordinates are clamped to ± this.
inline constexpr std::int32_t BUCKET_LIMIT = 1'000'000;
// A rectangle spanning more buckets than this on an axis is large.
inline constexpr std::int64_t LARGE_BUCKET_SPAN = 64;
// Bucket entries one call files at most; a rectangle that would pass it is filed nowhere and
// joins no cluster (a million overlapping rectangles of 4,000 pt would otherwise file billions).
inline constexpr std::uint64_t MAX_BUCKET_ENTRIES = std::uint64_t{1} << 22;
// Side of a coarse band of the very large rectangles.
inline constexpr float COARSE_BAND_SIZE = 4096.0f;

// The clusters of at least `min_members` rectangles: each its indices ascending, clusters by
// ascending index of their representative. `rects` are normalised (no negative sizes).
std::vector<std::vector<std::size_t>> cluster_rects(std::span<const Rect> rects, std::size_t min_members);

}  // namespace leafmill::tables::detect_rects
