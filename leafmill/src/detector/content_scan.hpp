#pragma once
// The page content scan: what a page's content streams draw, measured without building text.
// Text shows (and how many are invisible: render mode 3, or clip-only text nothing paints
// through), path operators, font selections, and which part of the page images cover.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content_mask.hpp"
#include "leafmill/pdf.hpp"

namespace leafmill::detector::content_geometry {

// x0, y0, x1, y1 in page space.
struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const Box&) const = default;
};

// a b c d e f, row vectors: (x, y) maps to (a·x + c·y + e, b·x + d·y + f).
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  bool operator==(const Matrix&) const = default;
};

// `m` applied first, then `n`.
Matrix multiply(const Matrix& m, const Matrix& n);
// The box around the rectangle's four corners mapped through `m`; none when a coordinate is not finite.
std::optional<Box> box_under(const Matrix& m, const Box& rect);
Box intersect(const Box& a, const Box& b);
Box unite(const Box& a, const Box& b);
// Touching edges overlap.
bool overlaps(const Box& a, const Box& b);
// x1 > x0 and y1 > y0.
bool has_area(const Box& b);

}  // namespace leafmill::detector::content_geometry

namespace leafmill::detector::content_scan {

using content_geometry::Box;
using content_geometry::Matrix;

// Graphics states saved at once (q); a deeper save is refused.
inline constexpr std::size_t MAX_SAVED_STATES = 256;
// Text-clip regions kept per graphics-state level; later ones merge into the last.
inline constexpr std::size_t MAX_CLIP_TEXTS = 256;
// Forms and tiling patterns entered in one page scan.
inline constexpr std::uint64_t MAX_NESTED_ENTRIES = 1000;
// Form and pattern content admitted in one page scan, and for one stream.
inline constexpr std::uint64_t NESTED_BYTE_BUDGET = std::uint64_t{32} << 20;
inline constexpr std::uint64_t NESTED_STREAM_CAP = std::uint64_t{8} << 20;
// Decoded and masked form content kept for reuse.
inline constexpr std::uint64_t FORM_CACHE_BYTES = std::uint64_t{8} << 20;
// Bytes one page's own content streams may cost, decoded bytes (also those past the decode
// cap) and raw bytes scanned together.
inline constexpr std::uint64_t PAGE_CONTENT_BUDGET = std::uint64_t{256} << 20;
// Text-clip regions tested by reveals in one page scan.
inline constexpr std::uint64_t MAX_REVEAL_TESTS = std::uint64_t{1} << 24;
// Cells of the painted grid per side.
inline constexpr int GRID_CELLS = 64;

// One text-clip region.
struct ClipText {
  enum class Kind : std::uint8_t { Unbounded, Blank, Area };
  Kind kind = Kind::Blank;
  Box box;
  std::uint32_t shows = 0;
};

// Unbounded with anything is Unbounded; Blank with X is X; Area with Area is the union.
void merge(ClipText& into, const ClipText& other);

namespace painted {
// Removes the regions revealed by a paint over `box` (none: a paint of unknown extent) and
// returns the sum of their shows.
std::uint32_t reveal(std::vector<ClipText>& regions, const std::optional<Box>& box);
}  // namespace painted

struct SavedScanState {
  std::optional<double> font_size;
  std::vector<ClipText> clip_texts;
  Matrix ctm;
  Box clip_box;
  double leading = 0;
  bool fill_paints_image = false;
  bool stroke_paints_image = false;
  std::uint8_t render_mode = 0;
};

// Counters of one stream's scan; additions wrap around.
struct ScanCounts {
  std::uint32_t shown_strings = 0;
  std::uint32_t inline_images = 0;
  std::uint32_t path_operators = 0;
  std::uint32_t font_selections = 0;
  ScanCounts& operator+=(const ScanCounts& o);
};

// Decoded content of a form and its masked copy, shared within one page scan.
struct FormContent {
  std::string bytes;
  std::string masked;
};

using FontNames = std::set<std::string>;
using ResourceList = std::vector<pdf::Object>;

class ContentScanState {
 public:
  // The initial state: page box 0 0 612 792, identity matrix, nothing drawn.
  explicit ContentScanState(pdf::Document& doc);

  pdf::Document* document;
  Box page_box{0, 0, 612, 792};
  Box clip_box{0, 0, 612, 792};
  Matrix ctm;
  std::optional<Box> path_box;
  bool clip_pending = false;
  std::vector<SavedScanState> saved;
  std::size_t stack_floor = 0;
  std::uint32_t overflow_saves = 0;
  std::optional<double> font_size;
  bool text_matrix_set = false;
  Matrix text_matrix;
  Matrix line_matrix;
  double leading = 0;
  std::uint8_t render_mode = 0;
  std::uint32_t text_shows = 0;
  std::uint32_t invisible_shows = 0;
  ClipText open_clip;
  std::uint32_t open_clip_shows = 0;
  std::vector<ClipText> clip_texts;
  std::uint32_t pending_clip_shows = 0;
  bool fill_paints_image = false;
  bool stroke_paints_image = false;

  bool follow_xobjects = true;
  bool evaluate_patterns = true;
  bool image_seen = false;
  bool image_visible = false;
  double image_area = 0;
  std::uint64_t painted_cells[GRID_CELLS] = {};
  std::vector<pdf::ObjectId> form_chain;
  std::map<pdf::ObjectId, std::shared_ptr<const FormContent>> form_contents;
  std::map<std::pair<pdf::ObjectId, std::vector<pdf::ObjectId>>, bool> pattern_verdicts;
  std::uint64_t nested_entries = 0;
  std::uint64_t nested_bytes = 0;
  // Bytes the form and pattern decodes produced or read raw, admitted or not.
  std::uint64_t nested_decoded_bytes = 0;
  std::uint64_t nested_byte_budget = NESTED_BYTE_BUDGET;
  std::uint64_t cached_bytes = 0;
  bool budget_exhausted = false;
  bool scan_incomplete = false;
  // Regions tested by reveals so far.
  std::uint64_t reveal_tests = 0;

  void save();
  void restore();
  void text_shown(std::uint64_t bytes);
  std::optional<Box> glyph_box(std::uint64_t bytes) const;
  // Reveals the regions of every level that a paint over `box` shows through.
  void reveal(const std::optional<Box>& box);
  void close_text_clip();
  void add_rect(const Box& rect);
  void paint(bool fill, bool stroke);
  void path_end();

  void image_drawn();
  void mark_cells(const Box& box);
  std::size_t painted_cell_count() const;
  bool pattern_paints_image(std::string_view name, const ResourceList& resources);
  std::optional<std::string> form_bytes_admitted(const pdf::Object& stream);
  // Do of the XObject named `name`.
  void draw_xobject(std::string_view name, const ResourceList& resources);
  void draw_form(const pdf::Object& form, const ResourceList& resources);
};

struct PageScan {
  ContentScanState state;
  ScanCounts counts;
  // What the page's own streams cost against the content budget.
  std::uint64_t content_bytes_spent = 0;
};

// Scans the page's content streams on one state; chars and font_names collect what the page's
// own streams show and select. The page's own streams may cost `content_budget` bytes, its
// forms and patterns no more than that either.
PageScan scan_page(pdf::Document& doc, pdf::ObjectId page, ByteSet& chars, FontNames& font_names,
                   std::uint64_t content_budget = PAGE_CONTENT_BUDGET);

// Masks `data` with the resolver of `resources` and scans it.
ScanCounts scan_content_stream(std::string_view data, ByteSet& chars, FontNames& font_names, ContentScanState& state,
                               const ResourceList& resources);

// The scan of one stream over its masked copy.
ScanCounts scan_masked_content(std::string_view data, std::string_view masked, ByteSet& chars, FontNames& font_names,
                               ContentScanState& state, const ResourceList& resources);

}  // namespace leafmill::detector::content_scan
