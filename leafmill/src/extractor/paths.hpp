#pragma once
// The vector geometry a page interpreter keeps besides text: the path under construction, the
// rectangles painted, filled and clipped, the stroked segments and the rule candidates for
// underline and strike-through. Curves add no geometry and are not followed.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "extractor/content_decode.hpp"
#include "extractor/run_geometry.hpp"
#include "extractor/underline.hpp"
#include "leafmill/types.hpp"

namespace leafmill::extractor::content_stream {

using Ctm = Matrix;

// How a page's content was turned to read left to right (geometry::PageRotation as one byte):
// 0 upright, 1 clockwise (a point (x, y) became (y, -x)), 2 counter-clockwise ((-y, x)).
inline constexpr std::uint8_t PAGE_UPRIGHT = 0;
inline constexpr std::uint8_t PAGE_CLOCKWISE = 1;
inline constexpr std::uint8_t PAGE_COUNTER_CLOCKWISE = 2;

// The box (x, y, width, height), normalised to its corners, in the coordinates of content
// turned by `rotation`.
types::ItemBox turn_box(types::ItemBox box, std::uint8_t rotation);
// The same turn for rectangles, segments and rule candidates.
void turn_rect(types::PdfRect& rect, std::uint8_t rotation);
void turn_segment(float& x1, float& y1, float& x2, float& y2, std::uint8_t rotation);

// Two coordinates closer than this are the same point when closing a path.
inline constexpr float CLOSE_TOLERANCE = 0.01f;
// A filled four-segment subpath is a rectangle when its corners lie within this of its box
// and both sides are longer than MIN_FILL_RECT_SIDE.
inline constexpr float RECT_CORNER_TOLERANCE = 0.5f;
inline constexpr float MIN_FILL_RECT_SIDE = 1.0f;
// Clip rectangles closer than this in every value are one.
inline constexpr float DEDUP_TOLERANCE = 0.5f;

// The rectangle (x, y, w, h) of user space in device space: the corner is mapped through the
// CTM, the size scaled by a and d alone (a flipping CTM gives a negative size).
types::PdfRect rect_from_ctm(const Ctm& ctm, float x, float y, float w, float h, std::uint32_t page);

// Sorts by (page, 2x, 2y, 2w, 2h truncated) and drops rectangles within DEDUP_TOLERANCE of
// the previous kept one in every value.
std::vector<types::PdfRect> dedup_rects(std::vector<types::PdfRect> rects);

// The page's rectangles: every `re` when there was one, else the fill or the clip rectangles,
// whichever describes the page's boxes better.
std::vector<types::PdfRect> choose_page_rects(const std::vector<types::PdfRect>& all_re,
                                              const std::vector<types::PdfRect>& fills,
                                              std::vector<types::PdfRect> clips);

// What the page's path operators left behind.
struct PageGeometry {
  std::vector<types::PdfRect> rects;          // the page's rectangles (choose_page_rects)
  std::vector<types::PdfRect> painted_rects;  // painted rectangles, then the fill rectangles
  std::vector<types::PdfLine> lines;          // every stroked segment
  std::vector<underline::UnderlineLine> rule_candidates;
};

class PathState {
 public:
  explicit PathState(std::uint32_t page) : page_(page) {}

  // Handles a path construction or painting operator (m l h re W W* S s B B* b b* f F f* n;
  // curves are accepted and ignored); false for any other operator.
  bool apply(const content_decode::Operation& op, const Ctm& ctm, float line_width);

  void move_to(float x, float y);
  void line_to(float x, float y);
  void close_subpath();
  void rectangle(const Ctm& ctm, float x, float y, float w, float h);
  void clip(const Ctm& ctm);
  void stroke(const Ctm& ctm, float line_width, bool close_first);
  void fill(const Ctm& ctm);
  void end_path();

  // The page's lists after its last operation.
  PageGeometry finish() const;

 private:
  struct Segment {
    float x1, y1, x2, y2;
  };
  struct Point {
    float x = 0.0f, y = 0.0f;
    bool present = false;
  };
  void reset();
  static bool closed_rectangle(std::vector<Segment>& subpath, float& x0, float& y0, float& x1, float& y1);

  std::uint32_t page_;
  Point current_;
  Point start_;
  std::vector<Segment> segments_;
  std::vector<std::vector<Segment>> subpaths_;
  std::vector<types::PdfRect> pending_;
  std::vector<types::PdfRect> all_re_;
  std::vector<types::PdfRect> painted_;
  std::vector<types::PdfRect> fills_;
  std::vector<types::PdfRect> clips_;
  std::vector<types::PdfLine> lines_;
  std::vector<underline::UnderlineLine> rule_candidates_;
};

}  // namespace leafmill::extractor::content_stream
