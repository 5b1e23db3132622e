/*
 * Tracks path construction and painting for one page and turns it into device-space rectangles,
 * lines and rule candidates. Construction operators build segments in user space. Stroke, fill and
 * n map what they need through the CTM current at that moment and then reset the path; W and W*
 * only read it and leave it for the painting operator that follows. Rectangles from re wait in
 * pending_ and count as painted only if a stroke or fill ends their path. finish combines the
 * accumulated lists, and the turn functions move boxes and segments into a rotated page's
 * coordinates.
 */
#include "extractor/paths.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>

namespace leafmill::extractor::content_stream {
namespace {

using types::PdfLine;
using types::PdfRect;

// Segments no longer than this have no direction to measure a stroke across.
constexpr float DEGENERATE_SEGMENT = 1.1920929e-07f;

// Applies [a b c d e f] to a point: x' = a x + c y + e, y' = b x + d y + f.
std::pair<float, float> map_point(const Ctm& m, float x, float y) {
  return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

// A float truncated toward zero, saturating (NaN gives 0), for sort keys.
std::int64_t truncated(float v) {
  if (std::isnan(v)) return 0;
  // Values outside int64's range would make the cast undefined, so they saturate; 9.2e18 lies just
  // below 2^63.
  if (v >= 9.2e18f) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2e18f) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// A non-numeric operand reads as 0; callers check the operand count first.
float operand(const content_decode::Operation& op, std::size_t i) { return op.operands[i].number().value_or(0.0f); }

}  // namespace

// Example: (10, 20, 30, 40) spans x 10..40 and y 20..60; turned clockwise it becomes (20, -40, 40,
// 30), since (x, y) goes to (y, -x).
types::ItemBox turn_box(types::ItemBox box, std::uint8_t rotation) {
  const float x0 = std::min(box.x, box.x + box.width);
  const float x1 = std::max(box.x, box.x + box.width);
  const float y0 = std::min(box.y, box.y + box.height);
  const float y1 = std::max(box.y, box.y + box.height);
  switch (rotation) {
    case PAGE_CLOCKWISE:
      return {y0, -x1, y1 - y0, x1 - x0};
    case PAGE_COUNTER_CLOCKWISE:
      return {-y1, x0, y1 - y0, x1 - x0};
    // Upright or any other value leaves the box in place, but still normalised to a non-negative
    // size.
    default:
      return {x0, y0, x1 - x0, y1 - y0};
  }
}

void turn_rect(PdfRect& rect, std::uint8_t rotation) {
  const auto box = turn_box({rect.x, rect.y, rect.width, rect.height}, rotation);
  rect.x = box.x;
  rect.y = box.y;
  rect.width = box.width;
  rect.height = box.height;
}

void turn_segment(float& x1, float& y1, float& x2, float& y2, std::uint8_t rotation) {
  const float ax = x1, ay = y1, bx = x2, by = y2;
  // Unlike turn_box, endpoints keep their order and nothing is normalised; upright leaves the
  // segment untouched.
  if (rotation == PAGE_COUNTER_CLOCKWISE) {
    x1 = -ay, y1 = ax, x2 = -by, y2 = bx;
  } else if (rotation == PAGE_CLOCKWISE) {
    x1 = ay, y1 = -ax, x2 = by, y2 = -bx;
  }
}

PdfRect rect_from_ctm(const Ctm& ctm, float x, float y, float w, float h, std::uint32_t page) {
  const auto [px, py] = map_point(ctm, x, y);
  // Example: with ctm (2, 0, 0, -1, 0, 800), re 10 20 30 40 gives the corner (20, 780) and the
  // size (60, -40).
  return PdfRect{px, py, ctm[0] * w, ctm[3] * h, page};
}

std::vector<PdfRect> dedup_rects(std::vector<PdfRect> rects) {
  auto key = [](const PdfRect& r) {
    // Doubling before truncating groups values into half-unit steps, so near-duplicates sort next
    // to each other; the tolerance test below compares only with the last kept rectangle.
    return std::make_tuple(r.page, truncated(2.0f * r.x), truncated(2.0f * r.y), truncated(2.0f * r.width),
                           truncated(2.0f * r.height));
  };
  // Stable, so among equal keys the earliest rectangle is the one kept.
  std::stable_sort(rects.begin(), rects.end(), [&](const PdfRect& a, const PdfRect& b) { return key(a) < key(b); });
  std::vector<PdfRect> kept;
  for (const auto& r : rects) {
    if (!kept.empty()) {
      const auto& p = kept.back();
      if (p.page == r.page && std::fabs(r.x - p.x) < DEDUP_TOLERANCE && std::fabs(r.y - p.y) < DEDUP_TOLERANCE &&
          std::fabs(r.width - p.width) < DEDUP_TOLERANCE && std::fabs(r.height - p.height) < DEDUP_TOLERANCE) {
        continue;
      }
    }
    kept.push_back(r);
  }
  return kept;
}

std::vector<PdfRect> choose_page_rects(const std::vector<PdfRect>& all_re, const std::vector<PdfRect>& fills,
                                       std::vector<PdfRect> clips) {
  // Any re wins outright and is not deduplicated; fills and clips are consulted only when the page
  // had no re.
  if (!all_re.empty()) return all_re;
  clips = dedup_rects(std::move(clips));
  const std::size_t f = fills.size();
  const std::size_t c = clips.size();
  // c counts the deduplicated clips. Examples: 2 fills and 1 clip give fills; 2 fills and 5 clips
  // give clips; 9 fills and 3 clips give fills, since 9 >= 3 x 3.
  if (f == 0) return clips;
  if (f >= 3 * c) return fills;
  return c > 3 ? clips : fills;
}

bool PathState::apply(const content_decode::Operation& op, const Ctm& ctm, float line_width) {
  const std::string_view name = op.op;
  const std::size_t n = op.operands.size();
  // An operator with too few operands is still accepted, but changes nothing.
  if (name == "m") {
    if (n >= 2) move_to(operand(op, 0), operand(op, 1));
  } else if (name == "l") {
    if (n >= 2) line_to(operand(op, 0), operand(op, 1));
  } else if (name == "h") {
    close_subpath();
  } else if (name == "re") {
    if (n >= 4) rectangle(ctm, operand(op, 0), operand(op, 1), operand(op, 2), operand(op, 3));
  } else if (name == "W" || name == "W*") {
    clip(ctm);
  } else if (name == "S" || name == "B" || name == "B*") {
    stroke(ctm, line_width, false);
  } else if (name == "s" || name == "b" || name == "b*") {
    stroke(ctm, line_width, true);
  } else if (name == "f" || name == "F" || name == "f*") {
    fill(ctm);
  } else if (name == "n") {
    end_path();
  } else if (name == "c" || name == "v" || name == "y") {
    // Curves are not followed.
  } else {
    return false;
  }
  return true;
}

void PathState::move_to(float x, float y) {
  // Segments drawn before this m stay in segments_ and join the same subpath as those after it,
  // until h or a painting operator.
  current_ = {x, y, true};
  start_ = current_;
}

void PathState::line_to(float x, float y) {
  // Without a current point (no m since the last reset), l draws nothing.
  if (!current_.present) return;
  segments_.push_back({current_.x, current_.y, x, y});
  current_ = {x, y, true};
}

void PathState::close_subpath() {
  // The closing edge is added only when the end lies more than CLOSE_TOLERANCE from the start on
  // some axis, so an already-closed outline gets no zero-length edge.
  if (current_.present && start_.present &&
      (std::fabs(current_.x - start_.x) > CLOSE_TOLERANCE || std::fabs(current_.y - start_.y) > CLOSE_TOLERANCE)) {
    segments_.push_back({current_.x, current_.y, start_.x, start_.y});
  }
  // An empty segments_ still becomes an empty subpath; the current point returns to the subpath's
  // start.
  subpaths_.push_back(std::move(segments_));
  segments_.clear();
  current_ = start_;
}

void PathState::rectangle(const Ctm& ctm, float x, float y, float w, float h) {
  const auto r = rect_from_ctm(ctm, x, y, w, h, page_);
  // pending_ is painted only if a stroke or fill follows; all_re_ keeps every re, even one used
  // only as a clip.
  pending_.push_back(r);
  all_re_.push_back(r);
}

bool PathState::closed_rectangle(std::vector<Segment>& s, float& x0, float& y0, float& x1, float& y1) {
  // Three segments that end away from their start get the implied closing edge; this edits the
  // caller's vector.
  if (s.size() == 3 && (std::fabs(s.back().x2 - s.front().x1) > CLOSE_TOLERANCE ||
                        std::fabs(s.back().y2 - s.front().y1) > CLOSE_TOLERANCE)) {
    s.push_back({s.back().x2, s.back().y2, s.front().x1, s.front().y1});
  }
  if (s.size() != 4) return false;
  // The bounding box of all endpoints.
  x0 = y0 = std::numeric_limits<float>::infinity();
  x1 = y1 = -std::numeric_limits<float>::infinity();
  for (const auto& g : s) {
    x0 = std::min({x0, g.x1, g.x2});
    x1 = std::max({x1, g.x1, g.x2});
    y0 = std::min({y0, g.y1, g.y2});
    y1 = std::max({y1, g.y1, g.y2});
  }
  auto near_edge = [](float v, float lo, float hi) {
    return std::fabs(v - lo) <= RECT_CORNER_TOLERANCE || std::fabs(v - hi) <= RECT_CORNER_TOLERANCE;
  };
  for (const auto& g : s) {
    // Every endpoint must lie near a box edge in both x and y, so a diamond fails: its vertices
    // sit at mid-edge.
    if (!near_edge(g.x1, x0, x1) || !near_edge(g.x2, x0, x1) || !near_edge(g.y1, y0, y1) || !near_edge(g.y2, y0, y1)) {
      return false;
    }
  }
  // Example: a filled bar 0.8 wide fails, because both sides must exceed MIN_FILL_RECT_SIDE. The
  // box stays in user space for the caller to map.
  return x1 - x0 > MIN_FILL_RECT_SIDE && y1 - y0 > MIN_FILL_RECT_SIDE;
}

void PathState::clip(const Ctm& ctm) {
  // A copy of the open segments, or else of the last closed subpath, because closed_rectangle may
  // append an edge. A re adds no segments, so an re-only clip adds nothing to clips_.
  std::vector<Segment> path = !segments_.empty() ? segments_ : (subpaths_.empty() ? std::vector<Segment>{} : subpaths_.back());
  float x0, y0, x1, y1;
  if (closed_rectangle(path, x0, y0, x1, y1)) clips_.push_back(rect_from_ctm(ctm, x0, y0, x1 - x0, y1 - y0, page_));
}

void PathState::stroke(const Ctm& ctm, float line_width, bool close_first) {
  if (close_first && current_.present && start_.present &&
      (std::fabs(current_.x - start_.x) > CLOSE_TOLERANCE || std::fabs(current_.y - start_.y) > CLOSE_TOLERANCE)) {
    segments_.push_back({current_.x, current_.y, start_.x, start_.y});
  }
  // Only the open segments_ become lines; subpaths already closed by h are not read here.
  for (const auto& g : segments_) {
    const auto [dx1, dy1] = map_point(ctm, g.x1, g.y1);
    const auto [dx2, dy2] = map_point(ctm, g.x2, g.y2);
    lines_.push_back(PdfLine{dx1, dy1, dx2, dy2, page_});
    const float ux = g.x2 - g.x1;
    const float uy = g.y2 - g.y1;
    // The device width is the line width times the length of the segment's unit normal under the
    // CTM's linear part. Example: a horizontal segment has normal (0, 1), so a CTM scaling y by 2
    // doubles it; a zero-length segment keeps |line_width|.
    const float length = std::sqrt(ux * ux + uy * uy);
    float width = std::fabs(line_width);
    if (length > DEGENERATE_SEGMENT) {
      const float nx = -uy / length;
      const float ny = ux / length;
      const float wx = ctm[0] * nx + ctm[2] * ny;
      const float wy = ctm[1] * nx + ctm[3] * ny;
      width = std::fabs(line_width) * std::sqrt(wx * wx + wy * wy);
    }
    rule_candidates_.push_back(underline::UnderlineLine{dx1, dy1, dx2, dy2, width, page_});
  }
  painted_.insert(painted_.end(), pending_.begin(), pending_.end());
  reset();
}

void PathState::fill(const Ctm& ctm) {
  // The open segments become a last subpath (possibly empty), so every subpath is tested.
  subpaths_.push_back(std::move(segments_));
  segments_.clear();
  for (auto& subpath : subpaths_) {
    float x0, y0, x1, y1;
    if (closed_rectangle(subpath, x0, y0, x1, y1)) fills_.push_back(rect_from_ctm(ctm, x0, y0, x1 - x0, y1 - y0, page_));
  }
  painted_.insert(painted_.end(), pending_.begin(), pending_.end());
  reset();
}

// n discards the path, so its pending re rectangles remain only in all_re_.
void PathState::end_path() { reset(); }

void PathState::reset() {
  segments_.clear();
  subpaths_.clear();
  pending_.clear();
  // start_ keeps the coordinates but is marked absent, so the next l needs an m first.
  start_ = current_;
  start_.present = false;
  current_.present = false;
}

PageGeometry PathState::finish() const {
  PageGeometry g;
  g.painted_rects = painted_;
  // Painted rectangles come first, then the fill rectangles.
  g.painted_rects.insert(g.painted_rects.end(), fills_.begin(), fills_.end());
  g.rects = choose_page_rects(all_re_, fills_, clips_);
  g.lines = lines_;
  g.rule_candidates = rule_candidates_;
  return g;
}

}  // namespace leafmill::extractor::content_stream
