/*
 * Follows a page's content streams operator by operator. It counts shown strings, inline images,
 * path operators and font selections, and it tracks whether text drawn in clip-only mode is later
 * revealed because something paints through it. scan_page decodes each stream within a byte
 * budget, scan_content_stream masks it, and scan_masked_content walks the masked bytes,
 * recognising operators from a table and reading their operands backwards on the masked copy. One
 * ContentScanState carries the CTM, the save stack, the clip box, the text matrices and the
 * clip-text regions across every stream of a page, so a q in one stream may be closed by a Q in
 * the next.
 */
#include "detector/content_scan.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "detector/content_resources.hpp"
#include "extractor/page_box.hpp"
#include "objects/loading_constants.hpp"

namespace leafmill::detector::content_geometry {

// Composes m then n in the row-vector form [a b 0; c d 0; e f 1], so a point passes through m
// first; cm therefore puts the new matrix on the left of the CTM.
Matrix multiply(const Matrix& m, const Matrix& n) {
  return {m.a * n.a + m.b * n.c,       m.a * n.b + m.b * n.d,       m.c * n.a + m.d * n.c,
          m.c * n.b + m.d * n.d,       m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
}

// Takes the bounding box of the four mapped corners, which is larger than the rectangle under a
// rotation. For m = {2,0,0,2,10,0} and {0,0,1,1} it gives {10,0,12,2}. Any infinite or NaN
// coordinate gives none, so unions and intersections never take such a value.
std::optional<Box> box_under(const Matrix& m, const Box& rect) {
  const std::array<std::pair<double, double>, 4> corners{
      {{rect.x0, rect.y0}, {rect.x1, rect.y0}, {rect.x0, rect.y1}, {rect.x1, rect.y1}}};
  Box out{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const auto& [x, y] : corners) {
    const double px = m.a * x + m.c * y + m.e;
    const double py = m.b * x + m.d * y + m.f;
    if (!std::isfinite(px) || !std::isfinite(py)) return std::nullopt;
    out.x0 = std::min(out.x0, px);
    out.y0 = std::min(out.y0, py);
    out.x1 = std::max(out.x1, px);
    out.y1 = std::max(out.y1, py);
  }
  return out;
}

// Disjoint boxes give an inverted result (x1 < x0 or y1 < y0), which has_area rejects.
Box intersect(const Box& a, const Box& b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

Box unite(const Box& a, const Box& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Inclusive test: boxes that only touch at an edge count as overlapping.
bool overlaps(const Box& a, const Box& b) { return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1; }

bool has_area(const Box& b) { return b.x1 > b.x0 && b.y1 > b.y0; }

}  // namespace leafmill::detector::content_geometry

namespace leafmill::detector::content_scan {

using namespace content_geometry;
using content_mask::is_operator_follower;
using content_mask::is_whitespace;
using content_mask::numeric_operands_before;

// Unbounded absorbs everything, a Blank target takes the other region whole, two Areas unite their
// boxes, and an Area target ignores a Blank one. The shows counts are left to the caller.
void merge(ClipText& into, const ClipText& other) {
  using K = ClipText::Kind;
  if (into.kind == K::Unbounded || other.kind == K::Unbounded) {
    into.kind = K::Unbounded;
  } else if (into.kind == K::Blank) {
    into.kind = other.kind;
    into.box = other.box;
  } else if (other.kind == K::Area) {
    into.box = unite(into.box, other.box);
  }
}

// Removes each region this paint reveals and returns the shows those regions held. Blank regions
// are never revealed. A paint without a box, or an Unbounded region, is always revealed; otherwise
// the two boxes must overlap.
std::uint32_t painted::reveal(std::vector<ClipText>& regions, const std::optional<Box>& box) {
  std::uint32_t shows = 0;
  std::erase_if(regions, [&](const ClipText& r) {
    bool revealed = false;
    if (r.kind == ClipText::Kind::Blank) {
      revealed = false;
    } else if (!box || r.kind == ClipText::Kind::Unbounded) {
      revealed = true;
    } else {
      revealed = overlaps(r.box, *box);
    }
    if (revealed) shows += r.shows;
    return revealed;
  });
  return shows;
}

ScanCounts& ScanCounts::operator+=(const ScanCounts& o) {
  shown_strings += o.shown_strings;
  inline_images += o.inline_images;
  path_operators += o.path_operators;
  font_selections += o.font_selections;
  return *this;
}

ContentScanState::ContentScanState(pdf::Document& doc) : document(&doc) {}

void ContentScanState::save() {
  // Past MAX_SAVED_STATES the save is only counted, so that the matching Q is consumed without
  // popping a real level, and the scan is marked incomplete.
  if (saved.size() >= MAX_SAVED_STATES) {
    ++overflow_saves;
    scan_incomplete = true;
    return;
  }
  // The clip-text regions move into the saved level, and the new level starts with none.
  saved.push_back({font_size, std::move(clip_texts), ctm, clip_box, leading, fill_paints_image, stroke_paints_image,
                   render_mode});
  clip_texts.clear();
}

void ContentScanState::restore() {
  // Overflowed saves are matched first, the innermost q by the first Q.
  if (overflow_saves > 0) {
    --overflow_saves;
    return;
  }
  // Levels at or below stack_floor are never popped; an extra Q leaves them in place.
  if (saved.size() <= stack_floor) return;
  // Regions still on this level were never revealed and their clip ends here, so their shows leave
  // the pending count while invisible_shows keeps them.
  for (const auto& r : clip_texts) pending_clip_shows -= r.shows;
  auto& s = saved.back();
  render_mode = s.render_mode;
  ctm = s.ctm;
  clip_box = s.clip_box;
  fill_paints_image = s.fill_paints_image;
  stroke_paints_image = s.stroke_paints_image;
  font_size = s.font_size;
  leading = s.leading;
  clip_texts = std::move(s.clip_texts);
  saved.pop_back();
}

std::optional<Box> ContentScanState::glyph_box(std::uint64_t bytes) const {
  // Without a font size, or without a text matrix set since BT, the glyph run has no box.
  if (!font_size || !text_matrix_set) return std::nullopt;
  const double s = std::fabs(*font_size);
  // Estimates the run as half the font size wide per byte, from a quarter size below the baseline
  // to one size above, then maps it through the text matrix and the CTM. Size 12 and 4 bytes give
  // {0,-3,24,12} before mapping.
  return box_under(multiply(text_matrix, ctm), {0, -0.25 * s, 0.5 * s * static_cast<double>(bytes), s});
}

void ContentScanState::reveal(const std::optional<Box>& box) {
  std::uint64_t regions = clip_texts.size();
  for (const auto& s : saved) regions += s.clip_texts.size();
  // Every paint may test every region of every level; past the page's allowance the regions
  // stay and the counts may be high.
  if (reveal_tests + regions > MAX_REVEAL_TESTS) {
    scan_incomplete = true;
    return;
  }
  reveal_tests += regions;
  // Regions at every saved level are tested as well, since a paint can reveal clip text laid down
  // before the enclosing q.
  std::uint32_t shows = painted::reveal(clip_texts, box);
  for (auto& s : saved) shows += painted::reveal(s.clip_texts, box);
  // Revealed shows stop being pending and stop counting as invisible.
  pending_clip_shows -= shows;
  invisible_shows -= shows;
}

void ContentScanState::text_shown(std::uint64_t bytes) {
  ++text_shows;
  // Render mode 3 is invisible text; mode 7 only adds to the clip, so its shows collect in the
  // open region until ET. In other modes a show can itself paint through earlier clip text while
  // clip shows are pending.
  if (render_mode == 3) {
    ++invisible_shows;
  } else if (render_mode == 7) {
    ++invisible_shows;
    ++open_clip_shows;
    ClipText show;
    if (auto g = glyph_box(bytes)) {
      // Only the part inside the current clip can be revealed later; an empty part leaves the show
      // with its default kind.
      const Box v = intersect(*g, clip_box);
      if (has_area(v)) {
        show.kind = ClipText::Kind::Area;
        show.box = v;
      }
    } else {
      // A show without a glyph box has unknown extent, so any later paint reveals it.
      show.kind = ClipText::Kind::Unbounded;
    }
    merge(open_clip, show);
  } else if (pending_clip_shows > 0) {
    if (auto g = glyph_box(bytes)) {
      const Box v = intersect(*g, clip_box);
      if (has_area(v)) reveal(v);
    } else {
      reveal(std::nullopt);
    }
  }
  if (font_size && text_matrix_set) {
    // Advances along the text matrix's x direction by the width glyph_box uses: size 10 and 3
    // bytes give t = 15, so e grows by 15·a and f by 15·b.
    const double t = std::fabs(*font_size) * 0.5 * static_cast<double>(bytes);
    text_matrix.e += text_matrix.a * t;
    text_matrix.f += text_matrix.b * t;
  }
}

void ContentScanState::close_text_clip() {
  // At ET the open region becomes one closed region on the current level, holding its show count,
  // and those shows become pending.
  if (open_clip_shows == 0) return;
  ClipText region = open_clip;
  region.shows = open_clip_shows;
  if (clip_texts.size() < MAX_CLIP_TEXTS) {
    clip_texts.push_back(region);
  } else {
    // Past MAX_CLIP_TEXTS the region is merged into the last one, so the list stays bounded while
    // no show is lost.
    clip_texts.back().shows += region.shows;
    merge(clip_texts.back(), region);
  }
  pending_clip_shows += open_clip_shows;
  open_clip_shows = 0;
  open_clip = ClipText{};
}

void ContentScanState::add_rect(const Box& rect) {
  // Points are mapped to device space at once, so a later cm does not move them; a non-finite
  // corner drops the point.
  auto b = box_under(ctm, rect);
  if (!b) return;
  path_box = path_box ? unite(*path_box, *b) : *b;
}

void ContentScanState::path_end() {
  // A pending W takes effect here: the clip shrinks to the part of the path box inside it. An
  // empty or missing path collapses the clip to a zero-size box at its lower-left corner, so later
  // intersections have no area.
  if (clip_pending) {
    const std::optional<Box> v = path_box ? std::optional(intersect(*path_box, clip_box)) : std::nullopt;
    if (v && has_area(*v)) {
      clip_box = *v;
    } else {
      clip_box = {clip_box.x0, clip_box.y0, clip_box.x0, clip_box.y0};
    }
    clip_pending = false;
  }
  path_box.reset();
}

void ContentScanState::paint(bool fill, bool stroke) {
  // The clip counts as open when the product of its sides is positive.
  const bool clip_open = (clip_box.x1 - clip_box.x0) * (clip_box.y1 - clip_box.y0) > 0;
  // A paint reveals pending clip text only where its path meets an open clip.
  if (clip_open && path_box && overlaps(*path_box, clip_box) && pending_clip_shows > 0) {
    reveal(intersect(*path_box, clip_box));
  }
  // A fill or stroke in a tiling pattern whose cell draws an image paints image.
  if (((fill && fill_paints_image) || (stroke && stroke_paints_image)) && path_box) {
    const Box v = intersect(*path_box, clip_box);
    if (has_area(v)) {
      image_seen = true;
      image_visible = true;
      image_area += (v.x1 - v.x0) * (v.y1 - v.y0);
      mark_cells(v);
    }
  }
  // The clip from a W before this paint takes effect only after painting, so path_end runs last.
  path_end();
}

namespace {

// How an operator's surroundings are checked. Alone uses stands_alone. Follower needs only a
// follower or the end of data after it, so any byte may precede it, as in "/F1 12Tf". Path needs
// white space or the start of data before it, as well as the follower after.
enum class Test : std::uint8_t { Alone, Follower, Path };

enum class Op : std::uint8_t {
  Cm, SaveQ, RestoreQ, BT, ET, Tf, TL, Tr, Td, TD, Tm, TStar, Tj, TJ, Quote, DoubleQuote,
  FillSpace, StrokeSpace, FillColour, StrokeColour, Sh, BI, Do,
  MoveLine, Curve, CurveShort, Re, Close, Clip, EndPath, Stroke, Fill, FillStrokeCounted, FillStroke,
};

struct OperatorEntry {
  std::string_view text;
  Test test;
  Op op;
};

// Order matters: operator_at takes the first entry that passes, and "sc" before "scn" or "f"
// before "f*" fails only because the next byte is not a follower. Only m, l, c, re, h, S, s, f, F,
// f* and B add to path_operators.
constexpr OperatorEntry OPERATORS[] = {
    {"cm", Test::Alone, Op::Cm},          {"q", Test::Alone, Op::SaveQ},       {"Q", Test::Alone, Op::RestoreQ},
    {"BT", Test::Alone, Op::BT},          {"ET", Test::Alone, Op::ET},         {"Tf", Test::Follower, Op::Tf},
    {"TL", Test::Alone, Op::TL},          {"Tr", Test::Alone, Op::Tr},         {"Td", Test::Alone, Op::Td},
    {"TD", Test::Alone, Op::TD},          {"Tm", Test::Alone, Op::Tm},         {"T*", Test::Alone, Op::TStar},
    {"Tj", Test::Follower, Op::Tj},       {"TJ", Test::Follower, Op::TJ},      {"'", Test::Alone, Op::Quote},
    {"\"", Test::Alone, Op::DoubleQuote}, {"cs", Test::Alone, Op::FillSpace},  {"g", Test::Alone, Op::FillSpace},
    {"rg", Test::Alone, Op::FillSpace},   {"k", Test::Alone, Op::FillSpace},   {"CS", Test::Alone, Op::StrokeSpace},
    {"G", Test::Alone, Op::StrokeSpace},  {"RG", Test::Alone, Op::StrokeSpace}, {"K", Test::Alone, Op::StrokeSpace},
    {"sc", Test::Alone, Op::FillColour},  {"scn", Test::Alone, Op::FillColour}, {"SC", Test::Alone, Op::StrokeColour},
    {"SCN", Test::Alone, Op::StrokeColour}, {"sh", Test::Alone, Op::Sh},       {"BI", Test::Alone, Op::BI},
    {"Do", Test::Alone, Op::Do},          {"m", Test::Path, Op::MoveLine},     {"l", Test::Path, Op::MoveLine},
    {"c", Test::Path, Op::Curve},         {"v", Test::Path, Op::CurveShort},   {"y", Test::Path, Op::CurveShort},
    {"re", Test::Path, Op::Re},           {"h", Test::Path, Op::Close},        {"W", Test::Path, Op::Clip},
    {"W*", Test::Path, Op::Clip},         {"n", Test::Path, Op::EndPath},      {"S", Test::Path, Op::Stroke},
    {"s", Test::Path, Op::Stroke},        {"f", Test::Path, Op::Fill},         {"F", Test::Path, Op::Fill},
    {"f*", Test::Path, Op::Fill},         {"B", Test::Path, Op::FillStrokeCounted}, {"B*", Test::Path, Op::FillStroke},
    {"b", Test::Path, Op::FillStroke},    {"b*", Test::Path, Op::FillStroke},
};

bool passes(std::string_view masked, std::size_t p, const OperatorEntry& e) {
  const std::size_t k = e.text.size();
  // The bytes must match exactly inside the data; `after` treats the end of data as a follower.
  if (p + k > masked.size() || masked.compare(p, k, e.text) != 0) return false;
  const bool after = p + k == masked.size() || is_operator_follower(static_cast<unsigned char>(masked[p + k]));
  switch (e.test) {
    case Test::Alone:
      return content_mask::stands_alone(masked, p, k);
    case Test::Follower:
      return after;
    case Test::Path:
      return after && (p == 0 || is_whitespace(static_cast<unsigned char>(masked[p - 1])));
  }
  return false;
}

// Per byte, the operators starting with it in table order; most bytes of a stream (digits,
// spaces) start none, and none starts more than a handful.
struct OperatorsStarting {
  std::uint8_t count = 0;
  std::array<std::uint8_t, 12> entries{};
};
// Built at compile time; entries.at would throw during constant evaluation if a byte started more
// than 12 operators, so such a table does not compile. 'T' starts nine.
constexpr std::array<OperatorsStarting, 256> OPERATORS_BY_START = [] {
  std::array<OperatorsStarting, 256> by_start{};
  for (std::size_t i = 0; i < std::size(OPERATORS); ++i) {
    auto& starting = by_start[static_cast<unsigned char>(OPERATORS[i].text[0])];
    starting.entries.at(starting.count++) = static_cast<std::uint8_t>(i);
  }
  return by_start;
}();

// The operator recognised at p, if any: the first in table order that passes.
const OperatorEntry* operator_at(std::string_view masked, std::size_t p) {
  // Indexed by the byte at p, so p must lie below masked.size().
  const auto& starting = OPERATORS_BY_START[static_cast<unsigned char>(masked[p])];
  for (std::size_t k = 0; k < starting.count; ++k) {
    const auto& e = OPERATORS[starting.entries[k]];
    if (passes(masked, p, e)) return &e;
  }
  return nullptr;
}

// The last byte of the operand before p, if any.
std::optional<char> operand_end(std::string_view masked, std::size_t p, std::size_t floor) {
  while (p > floor && is_whitespace(static_cast<unsigned char>(masked[p - 1]))) --p;
  // Bytes that are all white space down to floor give none.
  if (p <= floor) return std::nullopt;
  return masked[p - 1];
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Tf: the size (when one precedes) and the font name before it.
bool select_font(std::string_view masked, std::size_t p, std::size_t floor, ContentScanState& state,
                 FontNames& font_names) {
  // For "/F2 12 Tf" the number run "12", with a space before it, is the size, and the name read
  // back to '/' is "F2". A run glued to the name, as in "/F12 Tf", stays in the name.
  std::size_t i = p;
  while (i > floor && is_whitespace(static_cast<unsigned char>(masked[i - 1]))) --i;
  std::size_t run = i;
  while (run > floor && (is_digit(masked[run - 1]) || masked[run - 1] == '-' || masked[run - 1] == '.')) --run;
  // A run glued to the name ("/F2 Tf") is part of the name, not a size.
  if (run < i && (run == floor || is_whitespace(static_cast<unsigned char>(masked[run - 1])))) {
    // A size that does not parse keeps the previous font size, but the name is still read.
    if (auto size = numeric_operands_before<1>(masked, p, floor)) state.font_size = (*size)[0];
    i = run;
    while (i > floor && is_whitespace(static_cast<unsigned char>(masked[i - 1]))) --i;
  }
  const std::size_t end = i;
  while (i > floor) {
    const char c = masked[i - 1];
    if (c == '/') break;
    // White space or a parenthesis before the '/' means the operand is not a name, so the
    // selection fails.
    if (is_whitespace(static_cast<unsigned char>(c)) || c == '(' || c == ')') return false;
    --i;
  }
  if (i <= floor || i == end) return false;
  // The stored name has no slash, and its #xx escapes are decoded.
  font_names.insert(content_mask::decode_name_escapes(masked.substr(i, end - i)));
  return true;
}

void move_text_line(ContentScanState& s, double tx, double ty) {
  // The translation is applied before the previous line matrix. Right after BT, before any Tm, it
  // starts from the identity. After "1 0 0 1 72 700 Tm", "0 -14 Td" gives e = 72 and f = 686.
  const Matrix base = s.text_matrix_set ? s.line_matrix : Matrix{};
  s.line_matrix = multiply(Matrix{1, 0, 0, 1, tx, ty}, base);
  s.text_matrix = s.line_matrix;
  s.text_matrix_set = true;
}

}  // namespace

ScanCounts scan_masked_content(std::string_view data, std::string_view masked, ByteSet& chars, FontNames& font_names,
                               ContentScanState& state, const ResourceList& resources) {
  ScanCounts counts;
  // After an operator whose operands were consumed, floor moves to that operator, so operand reads
  // for later operators stop there and never reuse earlier operands.
  std::size_t floor = 0;
  // The scan stops at the shorter input, so every position is valid in both the masked and the raw
  // bytes.
  const std::size_t n = std::min(data.size(), masked.size());
  masked = masked.substr(0, n);
  std::size_t p = 0;
  // A show operand must end in ')', '>' or ']' (a string, a hex string or a TJ array) on the
  // masked copy, where bodies are blanked but delimiters stay.
  auto show = [&](std::size_t at) {
    const auto end = operand_end(masked, at, floor);
    if (!end || (*end != ')' && *end != '>' && *end != ']')) return false;
    return true;
  };
  auto text_show = [&](std::size_t at) {
    // The byte count comes from the masked delimiters and the raw bytes. A show of zero bytes
    // changes no count and no state, though the caller still moves floor.
    const std::uint64_t bytes = content_mask::show_operand_text_bytes(masked, data, at, floor);
    if (bytes == 0) return;
    ++counts.shown_strings;
    state.text_shown(bytes);
    collect_text_chars_before(data, at, chars, floor);
  };
  // A byte that starts no operator advances the scan by one; a match skips its whole text.
  while (p < n) {
    const OperatorEntry* e = operator_at(masked, p);
    if (!e) {
      ++p;
      continue;
    }
    switch (e->op) {
      case Op::Cm:
        if (auto m = numeric_operands_before<6>(masked, p, floor)) {
          const auto& v = *m;
          // The new matrix goes on the left: "2 0 0 2 0 0 cm" under a CTM that translates by
          // (10,0) maps (1,1) to (12,2).
          state.ctm = multiply(Matrix{v[0], v[1], v[2], v[3], v[4], v[5]}, state.ctm);
          floor = p;
        }
        break;
      case Op::SaveQ:
        state.save();
        break;
      case Op::RestoreQ:
        state.restore();
        break;
      case Op::BT:
        // BT clears the text matrix, so the first Td afterwards starts from the identity.
        state.text_matrix_set = false;
        break;
      case Op::ET:
        state.text_matrix_set = false;
        // ET also closes the clip-only text shown since BT into a region.
        state.close_text_clip();
        break;
      case Op::Tf:
        if (select_font(masked, p, floor, state, font_names)) {
          ++counts.font_selections;
          floor = p;
        }
        break;
      case Op::TL:
        if (auto v = numeric_operands_before<1>(masked, p, floor)) {
          state.leading = (*v)[0];
          floor = p;
        }
        break;
      case Op::Tr:
        if (auto v = numeric_operands_before<1>(masked, p, floor)) {
          const double mode = (*v)[0];
          // Only integer modes 0 to 7 are kept; another value is ignored, though its operand is
          // still consumed.
          if (mode >= 0 && mode <= 7 && mode == std::floor(mode)) state.render_mode = static_cast<std::uint8_t>(mode);
          floor = p;
        }
        break;
      case Op::Td:
      case Op::TD:
        if (auto v = numeric_operands_before<2>(masked, p, floor)) {
          // TD also sets the leading to the negated ty, so "0 -14 TD" gives leading 14.
          if (e->op == Op::TD) state.leading = -(*v)[1];
          move_text_line(state, (*v)[0], (*v)[1]);
          floor = p;
        }
        break;
      case Op::Tm:
        if (auto m = numeric_operands_before<6>(masked, p, floor)) {
          const auto& v = *m;
          state.text_matrix = state.line_matrix = Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
          state.text_matrix_set = true;
          floor = p;
        }
        break;
      case Op::TStar:
        // T* takes no operands, so floor stays where it was.
        move_text_line(state, 0, -state.leading);
        break;
      case Op::Tj:
      case Op::TJ:
        if (show(p)) {
          text_show(p);
          floor = p;
        }
        break;
      case Op::Quote:
      case Op::DoubleQuote:
        if (show(p)) {
          // ' and " move to the next line before showing, as T* followed by Tj would.
          move_text_line(state, 0, -state.leading);
          text_show(p);
          floor = p;
        }
        break;
      case Op::FillSpace:
        // Choosing a colour space or a device colour ends any image-drawing pattern for that kind
        // of paint.
        state.fill_paints_image = false;
        break;
      case Op::StrokeSpace:
        state.stroke_paints_image = false;
        break;
      case Op::FillColour:
      case Op::StrokeColour: {
        auto name = content_mask::name_operand_before(masked, p, floor);
        // Only a name operand can paint image; numeric colours or a missing name set the flag
        // false, and floor moves in every case.
        const bool image = name && state.pattern_paints_image(*name, resources);
        (e->op == Op::FillColour ? state.fill_paints_image : state.stroke_paints_image) = image;
        floor = p;
        break;
      }
      case Op::Sh:
        // A shading fills the whole clip, so it reveals pending clip text under the clip box when
        // that box has area.
        if (has_area(state.clip_box) && state.pending_clip_shows > 0) state.reveal(state.clip_box);
        break;
      case Op::BI:
        // Inline images are counted only when follow_xobjects is set.
        if (state.follow_xobjects) {
          ++counts.inline_images;
          state.image_drawn();
        }
        break;
      case Op::Do:
        if (auto name = content_mask::name_operand_before(masked, p, floor)) {
          if (state.follow_xobjects) state.draw_xobject(*name, resources);
          floor = p;
        }
        break;
      case Op::MoveLine:
        ++counts.path_operators;
        // Each point becomes a zero-size box, so the path box is the bounding box of all listed
        // points, control points included.
        if (auto v = numeric_operands_before<2>(masked, p, floor)) state.add_rect({(*v)[0], (*v)[1], (*v)[0], (*v)[1]});
        break;
      case Op::Curve:
        ++counts.path_operators;
        if (auto v = numeric_operands_before<6>(masked, p, floor)) {
          for (int i = 0; i < 6; i += 2) state.add_rect({(*v)[i], (*v)[i + 1], (*v)[i], (*v)[i + 1]});
        }
        break;
      case Op::CurveShort:
        // v and y bring two points and are not counted as path operators.
        if (auto v = numeric_operands_before<4>(masked, p, floor)) {
          for (int i = 0; i < 4; i += 2) state.add_rect({(*v)[i], (*v)[i + 1], (*v)[i], (*v)[i + 1]});
        }
        break;
      case Op::Re:
        ++counts.path_operators;
        if (auto v = numeric_operands_before<4>(masked, p, floor)) {
          const auto& r = *v;
          // re gives an origin and a size: "10 20 30 40 re" adds {10,20,40,60}.
          state.add_rect({r[0], r[1], r[0] + r[2], r[1] + r[3]});
        }
        break;
      case Op::Close:
        ++counts.path_operators;
        break;
      case Op::Clip:
        // W only marks the clip; path_end applies it at the next n or paint.
        state.clip_pending = true;
        break;
      case Op::EndPath:
        state.path_end();
        break;
      case Op::Stroke:
        ++counts.path_operators;
        state.paint(false, true);
        break;
      case Op::Fill:
        ++counts.path_operators;
        state.paint(true, false);
        break;
      case Op::FillStrokeCounted:
        ++counts.path_operators;
        state.paint(true, true);
        break;
      case Op::FillStroke:
        state.paint(true, true);
        break;
    }
    p += e->text.size();
  }
  return counts;
}

ScanCounts scan_content_stream(std::string_view data, ByteSet& chars, FontNames& font_names, ContentScanState& state,
                               const ResourceList& resources) {
  // The resolver refers to the state's document and to resources, both alive for the whole call.
  const auto resolver = content_resources::list_resolver(*state.document, resources);
  const std::string masked = content_mask::mask_strings_comments_and_inline_images(data, resolver);
  return scan_masked_content(data, masked, chars, font_names, state, resources);
}

PageScan scan_page(pdf::Document& doc, pdf::ObjectId page, ByteSet& chars, FontNames& font_names,
                   std::uint64_t content_budget) {
  // The nested budget never exceeds the page's content budget.
  PageScan result{ContentScanState(doc), {}};
  ContentScanState& state = result.state;
  state.nested_byte_budget = std::min(state.nested_byte_budget, content_budget);
  // Without a visible page box, the page box and the clip keep the state's defaults.
  if (auto box = extractor::page_box::visible_page_box(doc, page)) {
    state.page_box = {box->x0, box->y0, box->x1, box->y1};
    state.clip_box = state.page_box;
  }
  const ResourceList resources = doc.page_resource_dicts(page);
  std::uint64_t& spent = result.content_bytes_spent;
  // One state serves every stream, so matrices, the save stack and pending clip shows carry over
  // from one stream to the next.
  for (const auto& stream : doc.page_content_streams(page)) {
    // A page's own streams together may cost only so much; the rest is not scanned.
    if (spent >= content_budget) {
      state.scan_incomplete = true;
      break;
    }
    // Each decode is capped at the smaller of CONTENT_DECODE_CAP and the remaining budget: a
    // budget of 100 with 60 spent gives a cap of 40.
    const std::size_t cap =
        static_cast<std::size_t>(std::min<std::uint64_t>(constants::CONTENT_DECODE_CAP, content_budget - spent));
    auto decoded = doc.decode_stream(stream, cap);
    // A stream stopped at the cap is charged the whole cap.
    spent += decoded.status == pdf::DecodeResult::Status::LimitExceeded ? cap : decoded.bytes.size();
    std::string data;
    if (decoded.ok()) {
      data = std::move(decoded.bytes);
    } else {
      // A stream past the cap is read like one that cannot be decoded, and the page counts
      // as half-read so that its text is never judged all invisible from a part.
      if (decoded.status == pdf::DecodeResult::Status::LimitExceeded) state.scan_incomplete = true;
      decoded.bytes = {};
      // The raw bytes are scanned instead and charged too, or an empty string when they cannot be
      // read; spent may then pass the budget, which stops the next stream.
      data = doc.raw_stream(stream).value_or(std::string());
      spent += data.size();
    }
    result.counts += scan_content_stream(data, chars, font_names, state, resources);
  }
  return result;
}

}  // namespace leafmill::detector::content_scan
