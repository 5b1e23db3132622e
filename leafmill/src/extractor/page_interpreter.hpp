#pragma once
// The state of the page interpreter, open to the passes that share it: paths, XObjects and
// rules work on the same graphics state, item list and side lists as text showing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "content_stream.hpp"
#include "merge.hpp"
#include "paths.hpp"
#include "form_xobjects.hpp"
#include "word_gaps.hpp"

namespace leafmill::extractor::content_stream {

using clip_boundaries::ClipRect;

// The part of the graphics state that q saves.
struct GraphicsState {
  Matrix ctm = IDENTITY_MATRIX;
  text_paint::TextPaint paint;
  FontRecord font;  // the font name with its maps, resolved at Tf
  std::int32_t render_mode = 0;
  float line_width = 1.0f;
  float char_spacing = 0.0f;
  float word_spacing = 0.0f;
  float horizontal_scale = 1.0f;
  float rise = 0.0f;
  float leading = 0.0f;
  float font_size = 12.0f;
  bool fill_is_white = false;
};
using SavedGraphicsState = GraphicsState;

// Whether text is painted under a single rectangular clip, and which.
struct ClipTracker {
  std::uint8_t state = 0;  // 0 none seen, 1 one axis-aligned rectangle, 2 any other shape
  ClipRect rect;
  std::int8_t path_shape = -1;  // -1 no path, 1 exactly one rectangle, 2 anything else
  ClipRect path_rect;
  bool pending = false;
  bool text_clip_seen = false;
  std::vector<std::pair<std::uint8_t, ClipRect>> stack;

  // Every operation before its dispatch (q and Q push and pop with the graphics state).
  void feed(const content_decode::Operation& operation, const Matrix& ctm);
  // The clip of an item shown now.
  std::optional<ClipRect> item_clip() const;
};

struct MarkedContentEntry {
  std::optional<std::int64_t> mcid;
  std::optional<std::string> actual_text;
};

// The open ActualText span: what its replacement item is placed and painted with.
struct ActualTextSpan {
  bool active = false;
  Matrix tm_at_open = IDENTITY_MATRIX;
  std::optional<Matrix> tm_first;  // the text matrix at the first shown string
  float rise_first = 0.0f;
  FontRecord font;
  text_paint::TextPaint paint;
  float font_size = 0.0f;
  float horizontal_scale = 1.0f;
  std::uint64_t codes = 0;
  float estimated = 0.0f;  // sum of estimated advances x Th
  bool all_measured = true;
  ActualTextBounds bounds;
};

// The direction counts behind the page rotation decision.
struct RotationCounts {
  std::uint32_t horizontal = 0;
  std::uint32_t up = 0;
  std::uint32_t down = 0;

  // A run whose first matrix row is (a, b), b already negated for a negative size x Th.
  void count(float a, float b);
};

// Right-to-left evidence gathered while items are emitted (item indices).
struct RtlEvidence {
  std::vector<std::size_t> forward;
  std::vector<std::size_t> mirrored;
  std::vector<std::size_t> visual_runs;
  std::vector<std::size_t> actual_text_items;
};

class PageInterpreter {
 public:
  PageInterpreter(pdf::Document& doc, std::uint32_t page_number, const tounicode::FontCMaps& font_cmaps,
                  ExtractionOptions options, fonts::FontStyleCache& style_cache, FormExpansionBudget& budget,
                  PreparedPage& page);

  void interpret(std::span<const content_decode::Operation> operations);
  PageExtraction finish();

  // Inputs.
  pdf::Document& doc;
  std::uint32_t page_number;
  const tounicode::FontCMaps& font_cmaps;
  ExtractionOptions options;
  fonts::FontStyleCache& style_cache;
  FormExpansionBudget& budget;
  PreparedPage& page;

  // Interpreter state.
  GraphicsState gs;
  std::vector<SavedGraphicsState> saved;
  std::size_t saved_uncounted = 0;  // q beyond MAX_SAVED_STATES
  bool in_text = false;
  Matrix tm = IDENTITY_MATRIX;
  Matrix tlm = IDENTITY_MATRIX;
  std::optional<word_gaps::PendingWordGaps> pending_word_gaps;
  std::optional<PendingSpace> pending_space;
  ActualTextSpan span;
  std::vector<MarkedContentEntry> marked;
  std::size_t marked_uncounted = 0;
  ClipTracker clip;
  tounicode::CMapDecisionCache decision_cache;

  // Output and the side lists kept at the item count.
  std::vector<types::TextItem> items;
  std::vector<std::optional<ClipRect>> item_clips;
  std::vector<types::RunCoverageList> item_coverage;
  std::optional<ClipRect> operation_clip;  // the clip of items the current operation adds
  std::vector<types::PdfRect> rects;
  std::vector<types::PdfLine> lines;
  // Paths under construction and the page's painted geometry; the rule pass reads the painted
  // rectangles and the rule candidates.
  PathState paths{page_number};
  // Form mode: the depth of the form this interpreter paints (none for the page itself), the
  // rotations of its runs for the caller to count, and the page's form cache.
  std::optional<std::uint32_t> form_depth;
  std::vector<float> form_rotations;
  std::shared_ptr<xobjects::FormCache> form_cache;
  std::vector<types::PdfRect> painted_rects;
  std::vector<underline::UnderlineLine> rule_candidates;
  RtlEvidence rtl;
  RotationCounts rotation_counts;
  bool hidden_text_skipped = false;
  geometry::PageRotation rotation = geometry::PageRotation::Upright;

  // The innermost MCID of the open marked content.
  std::optional<std::int64_t> current_mcid() const;
  // Brings the clip and coverage lists to the item count.
  void catch_up();
  // Text that shows nothing: invisible (mode 3) unless asked for, and in forms also white
  // fill painted in modes 0, 4 and 7.
  bool text_hidden() const;
  // Post-passes, in the order finish() runs them: the right-to-left pass (returns whether the
  // page is in visual order), then the rotation decision and turn.
  bool rtl_pass();
  void decide_rotation();

 private:
  void dispatch(const content_decode::Operation& operation);
  void set_font(const content_decode::Operation& operation);
  // The record of the font selected last; the page's font maps stay the same throughout.
  std::optional<FontRecord> last_font;
  void next_line();
  void begin_marked_content(const content_decode::Operation& operation);
  void end_marked_content();
  // A string shown inside the open span: its codes, estimate and box; `text_matrix` is where it starts.
  void feed_span(const Matrix& text_matrix, std::size_t codes, float estimated, const geometry::RunGeometry& box);
  void close_span();
  void show_text(const content_decode::Operand& operand);
  void show_array(const content_decode::Array& elements);
  void resolve_pending_word_gaps(float offset);
  // The spaced reading of the last item, for the next string to confirm.
  void set_pending_word_gaps(std::string_view spaced, const word_gaps::WordGapCandidate& candidate);
  // The rendering matrix of a run starting `offset` text-space units along Tm's x axis.
  Matrix run_matrix(const Matrix& text_matrix, float offset, float rise) const;
  float effective_size(const Matrix& m, float type3_scale) const;
  std::optional<fonts::ShownText> decode(const content_decode::Operand& operand);
  word_gaps::FontDecoder probe_decoder();
  struct Emit {
    std::string_view text;  // decoded, before ligature expansion; the caller's, read during the call
    geometry::RunGeometry box;
    float size = 0.0f;
    bool pua_remapped = false;
    bool faux_bold_allowed = true;
    const text_paint::TextPaint* paint = nullptr;
    const FontRecord* font = nullptr;
  };
  std::size_t emit(Emit e);
  void count_rotation(const Matrix& m, float size_times_scale);
};

}  // namespace leafmill::extractor::content_stream
