/*
 * Computes page-space geometry for text runs and images. Matrices are multiplied in row-vector
 * order, and an image box is the unit square's bounds under the CTM. A run's box and rotation are
 * derived from its text matrix, font size and horizontal scale, and direction angles are
 * normalised and snapped to whole degrees. A clip test drops text items lying well outside the
 * clip, and ActualTextBounds accumulates the bounds of a span's runs while noting whether their
 * writing directions disagree.
 */
#include "run_geometry.hpp"

#include <algorithm>
#include <cmath>

#include "text/text.hpp"

namespace leafmill::extractor {

// Row-vector product: a point transformed by the result goes through m1 first, then m2.
Matrix multiply_matrices(const Matrix& m1, const Matrix& m2) {
  const auto [a1, b1, c1, d1, e1, f1] = m1;
  const auto [a2, b2, c2, d2, e2, f2] = m2;
  return {a1 * a2 + b1 * c2, a1 * b2 + b1 * d2, c1 * a2 + d1 * c2,
          c1 * b2 + d1 * d2, e1 * a2 + f1 * c2 + e2, e1 * b2 + f1 * d2 + f2};
}

std::optional<float> get_number(const content_decode::Operand& operand) { return operand.number(); }

types::ItemBox image_bbox_from_ctm(const Matrix& ctm) {
  const auto [a, b, c, d, e, f] = ctm;
  // The unit square's corners under the CTM; for example, scale 100 by 50 moved to (10, 20) gives
  // the box {10, 20, 100, 50}.
  const std::array<float, 4> xs{e, a + e, c + e, a + c + e};
  const std::array<float, 4> ys{f, b + f, d + f, b + d + f};
  const auto [x0, x1] = std::minmax_element(xs.begin(), xs.end());
  const auto [y0, y1] = std::minmax_element(ys.begin(), ys.end());
  return {*x0, *y0, *x1 - *x0, *y1 - *y0};
}

}  // namespace leafmill::extractor

namespace leafmill::extractor::geometry {

namespace {

constexpr float EPSILON = 1.1920929e-7f;  // 2^-23

float normalise_degrees(float deg) {
  float r = std::fmod(deg, 360.0f);
  if (r < 0.0f) r += 360.0f;
  // fmod keeps the sign, so -90 becomes 270; a result that rounds to 360 collapses to 0.
  if (r == 0.0f || r >= 360.0f) r = 0.0f;
  return r;
}

float direction_degrees(float x, float y) {
  float r = normalise_degrees(std::atan2(y, x) * 57.29578f);
  const float rounded = std::round(r);  // halves away from zero
  // Angles within 0.01 of a whole degree are snapped, so 89.996 becomes 90 and 359.995 becomes 0.
  if (std::fabs(r - rounded) < 0.01f) r = normalise_degrees(rounded);
  return r;
}

}  // namespace

float estimated_advance_ts(std::string_view text, float size) {
  // Half an em per character when no widths are known.
  return 0.5f * size * static_cast<float>(::text::char_count(text));
}

RunGeometry scaled_run_geometry(const Matrix& m, float measured_width, float estimated_width, bool width_is_measured,
                                bool y_flipped, float signed_size, float horizontal_scale) {
  const auto [ma, mb, mc, md, me, mf] = m;
  const float s_h = horizontal_scale < 0.0f ? -1.0f : 1.0f;
  const float a = s_h * ma;
  const float b = s_h * mb;
  const float length = std::hypot(a, b);
  const bool flip = (signed_size < 0.0f) != y_flipped;
  const float size = std::fabs(signed_size);
  float up_x = 0.0f;
  float up_y = 0.0f;
  // The up vector lies along the baseline's unit normal. Its length is the size times the share of
  // (c, d) along that normal, over the longer matrix axis, and a degenerate baseline points
  // straight up or down by the size.
  if (length > EPSILON) {
    const float nx = -b / length;
    const float ny = a / length;
    const float p = mc * nx + md * ny;
    const float longest = std::max(length, std::hypot(mc, md));
    const float h = std::fabs(p) > EPSILON && longest > EPSILON ? size * std::fabs(p) / longest : size;
    float sign = p < 0.0f ? -1.0f : 1.0f;
    if (flip) sign = -sign;
    up_x = nx * h * sign;
    up_y = ny * h * sign;
  } else {
    up_y = flip ? -size : size;
  }

  float dir_x = 0.0f;
  float dir_y = 0.0f;
  // When the matrix reverses orientation the direction follows (d, -c), perpendicular to the
  // vertical axis; otherwise it is the baseline, reversed for a negative size.
  if (a * md < b * mc) {
    const float t = flip ? -1.0f : 1.0f;
    dir_x = t * md;
    dir_y = -t * mc;
  } else {
    dir_x = signed_size < 0.0f ? -a : a;
    dir_y = signed_size < 0.0f ? -b : b;
  }
  RunGeometry g;
  g.rotation = dir_x == 0.0f && dir_y == 0.0f ? 0.0f : direction_degrees(dir_x, dir_y);

  const float w = width_is_measured ? measured_width : estimated_width;
  const float bx = ma * horizontal_scale * w;
  const float by = mb * horizontal_scale * w;
  // The box bounds the parallelogram spanned by the advance and the up vector from the origin; the
  // identity matrix at size 12 with width 30 gives {0, 0, 30, 12} at rotation 0.
  const std::array<float, 4> xs{me, me + bx, me + up_x, me + bx + up_x};
  const std::array<float, 4> ys{mf, mf + by, mf + up_y, mf + by + up_y};
  const auto [x0, x1] = std::minmax_element(xs.begin(), xs.end());
  const auto [y0, y1] = std::minmax_element(ys.begin(), ys.end());
  g.x = *x0;
  g.y = *y0;
  g.width = *x1 - *x0;
  g.height = *y1 - *y0;
  g.width_is_measured = width_is_measured;
  return g;
}

float baseline_rotation(float dx, float dy) {
  if (dx == 0.0f && dy == 0.0f) return 0.0f;
  return direction_degrees(dx, dy);
}

bool clip_keeps_item(const types::TextItem& item, const std::optional<clip_boundaries::ClipRect>& clip) {
  // Only measured text items that run roughly horizontally, within 45 degrees of 0, with a finite,
  // non-empty box can be dropped.
  if (!clip || !item.kind.is_text() || !item.width_is_measured) return true;
  const float rotation = normalise_degrees(item.rotation);
  if (rotation > 45.0f && rotation < 315.0f) return true;
  if (!(item.width > 0.0f) || !(item.height > 0.0f)) return true;
  if (!std::isfinite(item.x) || !std::isfinite(item.y) || !std::isfinite(item.width) || !std::isfinite(item.height)) {
    return true;
  }
  // A margin of a quarter of the height means an item is dropped only when it lies wholly beyond
  // that margin. For example, height 12 gives margin 3, so an item ending at x = 97 goes when the
  // clip starts at 100.
  const float m = 0.25f * item.height;
  const bool outside = item.x + item.width + m <= clip->min_x || item.x - m >= clip->max_x ||
                       item.y + item.height + m <= clip->min_y || item.y - m >= clip->max_y;
  return !outside;
}

}  // namespace leafmill::extractor::geometry

namespace leafmill::extractor::content_stream {

float estimated_string_advance_ts(std::optional<std::string_view> bytes, const fonts::FontWidthInfo* width_info,
                                  float size, float char_spacing, float word_spacing) {
  if (!bytes) return 0.0f;
  // Two-byte fonts count one glyph per byte pair, rounding an odd byte up; word spacing applies
  // only to single-byte spaces. For example, "ab c" at size 10 with Tc 1 and Tw 2 gives 4 + 20 + 2
  // = 26.
  const std::size_t k = width_info && width_info->two_byte ? 2 : 1;
  const auto n = static_cast<float>((bytes->size() + k - 1) / k);
  const auto s = k == 2 ? 0.0f : static_cast<float>(std::count(bytes->begin(), bytes->end(), ' '));
  return char_spacing * n + size * (n / 2.0f) + word_spacing * s;
}

void ActualTextBounds::include(float x, float y, float width, float height, std::int32_t render_mode,
                               float horizontal_scale, float font_size) {
  const bool fills_and_strokes = render_mode == 1 || render_mode == 2 || render_mode == 5 || render_mode == 6;
  // Runs with zero horizontal scale are skipped unless drawn in a stroking render mode.
  if (horizontal_scale == 0.0f && !fills_and_strokes) return;
  if (font_size != 0.0f) {
    if (horizontal_scale != 0.0f) {
      // A run reads reversed when its size and horizontal scale differ in sign; any disagreement
      // with the first run in this, or in the size's own sign, marks the span mixed, while a zero
      // size contributes neither.
      const bool reversed = (font_size < 0.0f) != (horizontal_scale < 0.0f);
      if (!first_reversed) {
        first_reversed = reversed;
      } else if (*first_reversed != reversed) {
        direction_mixed = true;
      }
    }
    const bool negative = font_size < 0.0f;
    if (!first_size_negative) {
      first_size_negative = negative;
    } else if (*first_size_negative != negative) {
      direction_mixed = true;
    }
  }
  const float x1 = x + width;
  const float y1 = y + height;
  // The first run sets the bounds outright; min and max order each edge, so negative widths or
  // heights are handled.
  if (!has_bounds) {
    min_x = std::min(x, x1);
    max_x = std::max(x, x1);
    min_y = std::min(y, y1);
    max_y = std::max(y, y1);
    has_bounds = true;
    return;
  }
  min_x = std::min({min_x, x, x1});
  max_x = std::max({max_x, x, x1});
  min_y = std::min({min_y, y, y1});
  max_y = std::max({max_y, y, y1});
}

}  // namespace leafmill::extractor::content_stream
