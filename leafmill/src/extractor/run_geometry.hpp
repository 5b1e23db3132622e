#pragma once
// Where a shown string lands on the page: the matrix product, width estimates for fonts
// without widths, the box and direction of one run, image boxes, the union box of an
// ActualText span and the test that drops text painted entirely outside its clip.
// Everything is in 32-bit floats, as the page and form interpreters compute it.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "content_decode.hpp"
#include "font_metrics.hpp"
#include "leafmill/types.hpp"
#include "merge.hpp"

namespace leafmill::extractor {

// a b c d e f: (x, y) maps to (a x + c y + e, b x + d y + f).
using Matrix = std::array<float, 6>;
inline constexpr Matrix IDENTITY_MATRIX{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};

// m1 applied first, then m2.
Matrix multiply_matrices(const Matrix& m1, const Matrix& m2);

// An integer or a real operand as a float.
std::optional<float> get_number(const content_decode::Operand& operand);

// The unit square through the CTM.
types::ItemBox image_bbox_from_ctm(const Matrix& ctm);

}  // namespace leafmill::extractor

namespace leafmill::extractor::geometry {

struct RunGeometry {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  float rotation = 0.0f;  // degrees in [0, 360)
  bool width_is_measured = false;
};

// How the page's content was turned upright.
enum class PageRotation : std::uint8_t { Upright = 0, Clockwise = 1, CounterClockwise = 2 };

// Half an em per character.
float estimated_advance_ts(std::string_view text, float size);

RunGeometry scaled_run_geometry(const Matrix& m, float measured_width, float estimated_width, bool width_is_measured,
                                bool y_flipped, float signed_size, float horizontal_scale);

// The direction of (dx, dy) in degrees; 0 for the zero vector.
float baseline_rotation(float dx, float dy);

// False when the item lies entirely outside the clip it was painted under (with a quarter of
// its height to spare).
bool clip_keeps_item(const types::TextItem& item, const std::optional<clip_boundaries::ClipRect>& clip);

}  // namespace leafmill::extractor::geometry

namespace leafmill::extractor::content_stream {

// Half an em per code plus the spacings, for a font without usable widths.
float estimated_string_advance_ts(std::optional<std::string_view> bytes, const fonts::FontWidthInfo* width_info,
                                  float size, float char_spacing, float word_spacing);

// The union box of the runs inside one ActualText span.
struct ActualTextBounds {
  bool has_bounds = false;
  float min_x = 0.0f;
  float min_y = 0.0f;
  float max_x = 0.0f;
  float max_y = 0.0f;
  bool direction_mixed = false;
  std::optional<bool> first_reversed;
  std::optional<bool> first_size_negative;

  void include(float x, float y, float width, float height, std::int32_t render_mode, float horizontal_scale,
               float font_size);
};

}  // namespace leafmill::extractor::content_stream
