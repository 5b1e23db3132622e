/*
 * Turns one page's content stream into positioned text items. prepare_page gathers the page's font
 * maps (cached across pages by font object ids), paint resources, XObjects and decoded operations;
 * PageInterpreter then walks the operations, keeping graphics and text state, a rectangle-only
 * clip, marked content and ActualText spans while emitting items; finish runs the page-wide passes
 * (rectangles, right-to-left order, page rotation, rules, weight bold) and merges the items.
 * extract_page_text_items_with_options runs these steps in that order and charges each page's raw
 * content size against the document's byte allowance.
 */
#include "content_stream.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include "objects/objects.hpp"
#include "text/text_utils_chars.hpp"
#include "leafmill/bidi.hpp"
#include "leafmill/text_utils.hpp"
#include "page_hooks.hpp"
#include "page_interpreter.hpp"
#include "scripts.hpp"
#include "text/text.hpp"

namespace leafmill::extractor::content_stream {

namespace {

using content_decode::Operand;
using content_decode::Operation;
using content_decode::op_code;
using content_decode::operator""_op;

// The white-space bytes of content syntax, NUL included; used both for token ends and to recognise
// the white space around an inline image's "EI".
bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0';
}
// Bytes that end a run of regular characters. '%' is among them, so a comment written right after
// a token still starts a comment.
bool is_delimiter(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

// Copies inline-image data from just after "ID" up to and including the "EI" that stands
// between white space, or to the end.
std::size_t copy_inline_image(std::string_view bytes, std::size_t i, std::string& out) {
  // `i` is the first byte after the white space that follows "ID"; everything from there is copied
  // raw, so a '%' or '(' inside binary image data is never read as a comment or a string.
  const std::size_t start = i;
  while (i < bytes.size()) {
    if (i + 2 < bytes.size() && is_white(bytes[i]) && bytes[i + 1] == 'E' && bytes[i + 2] == 'I' &&
        (i + 3 == bytes.size() || is_white(bytes[i + 3]))) {
      // Step past "EI" only; the white space after it is left for the caller's loop, which copies
      // it as an ordinary byte. With no such "EI", the loop runs to the end and the whole rest is
      // copied.
      i += 3;
      break;
    }
    ++i;
  }
  out.append(bytes.substr(start, i - start));
  return i;
}

// Falls back when the operand is neither an integer nor a real.
float number_or(const Operand& operand, float fallback) {
  const auto v = operand.number();
  return v ? *v : fallback;
}

// Callers check for at least six operands first. An entry that is not a number keeps the
// identity's value, so [2 0 /x 2 0 0] reads as [2 0 0 2 0 0].
Matrix matrix_of(std::span<const Operand> operands) {
  Matrix m = IDENTITY_MATRIX;
  for (std::size_t i = 0; i < 6; ++i) m[i] = number_or(operands[i], IDENTITY_MATRIX[i]);
  return m;
}

bool all_finite(const Matrix& m) {
  return std::all_of(m.begin(), m.end(), [](float v) { return std::isfinite(v); });
}

// Maps any angle into [0, 360): fmod keeps the sign, so -90 gives -90 and then 270. A tiny
// negative remainder such as -1e-6 plus 360 rounds to 360.0f, and that case (like -0.0) is set to
// 0.
float normalised_rotation(float degrees) {
  float r = std::fmod(degrees, 360.0f);
  if (r < 0.0f) r += 360.0f;
  if (r == 0.0f || r >= 360.0f) r = 0.0f;
  return r;
}

// True when the text holds a code point from the Hebrew or Arabic presentation-form blocks, the
// shaped glyph forms that rtl_pass reorders from visual to logical.
bool has_presentation_form(std::string_view text) {
  return text_utils::chars::any_char(
      text, [](char32_t c) { return (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFE); });
}

// Truncates toward zero and clamps to int32: 4.7 gives 4, -3.9 gives -3, 1e10 gives INT32_MAX, NaN
// gives 0. The bound 2147483647.0f rounds up to 2^31 as a float, hence the >= test before the
// cast.
std::int32_t truncate_saturating(float v) {
  if (std::isnan(v)) return 0;
  const float t = std::trunc(v);
  if (t >= 2147483647.0f) return INT32_MAX;
  if (t <= -2147483648.0f) return INT32_MIN;
  return static_cast<std::int32_t>(t);
}

// Only strings of two or three codes can be glyphs spaced apart as words; longer ones are not
// probed (the probe's decoder costs an allocation).
bool may_space_glyphs(std::string_view bytes) { return bytes.size() >= 2 && bytes.size() <= 6; }

// False for empty text.
bool ends_with_space(std::string_view text) {
  const auto last = text_utils::chars::last_char(text);
  return last && ::text::is_white_space(*last);
}

}  // namespace

// Copies the stream with each comment replaced by one space, while literal strings, hex strings
// and inline-image data are copied untouched so a '%' inside them is kept. A stream with no '%' at
// all is returned as a plain copy.
std::string remove_comments(std::string_view bytes) {
  if (bytes.find('%') == std::string_view::npos) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  // Kept so that a token reading exactly "ID" can be recognised once the white space after it is
  // reached.
  std::size_t token_start = std::string_view::npos;  // start of the regular-character token being read
  while (i < bytes.size()) {
    const char c = bytes[i];
    // A literal string is copied whole with its parentheses balanced: "(a(b)c%)" goes to depth 2
    // and back to 0 at the last ')', so the '%' inside stays. An unbalanced string runs to the
    // end.
    if (c == '(') {
      token_start = std::string_view::npos;
      int depth = 0;
      const std::size_t start = i;
      while (i < bytes.size()) {
        const char s = bytes[i];
        if (s == '\\') {
          // A backslash skips the byte after it, so "\)" neither closes nor nests; this can step
          // one past the end, which the clamp below undoes.
          i += 2;
          continue;
        }
        if (s == '(') ++depth;
        if (s == ')' && --depth == 0) {
          ++i;
          break;
        }
        ++i;
      }
      i = std::min(i, bytes.size());
      out.append(bytes.substr(start, i - start));
      continue;
    }
    // A single '<' opens a hex string, copied up to and including the next '>', or to the end when
    // none follows.
    if (c == '<' && !(i + 1 < bytes.size() && bytes[i + 1] == '<')) {
      token_start = std::string_view::npos;
      const std::size_t end = bytes.find('>', i);
      const std::size_t stop = end == std::string_view::npos ? bytes.size() : end + 1;
      out.append(bytes.substr(i, stop - i));
      i = stop;
      continue;
    }
    // "<<" and ">>" are copied as a pair so the second byte is not read again as the start of a
    // hex string.
    if (c == '<' || c == '>') {  // dictionary delimiters (">" alone is copied as it is)
      token_start = std::string_view::npos;
      out += c;
      if (i + 1 < bytes.size() && bytes[i + 1] == c) {
        out += c;
        ++i;
      }
      ++i;
      continue;
    }
    // The comment runs up to, not including, the line end; the one space keeps the tokens on
    // either side apart, so "1%x\n2" becomes "1 \n2".
    if (c == '%') {
      token_start = std::string_view::npos;
      while (i < bytes.size() && bytes[i] != '\n' && bytes[i] != '\r') ++i;
      out += ' ';
      continue;
    }
    // White space or a delimiter ends the current token; when that token was "ID" and the byte is
    // white space, what follows is inline-image data.
    if (is_white(c) || is_delimiter(c)) {
      const bool image_data = token_start != std::string_view::npos && is_white(c) &&
                              bytes.substr(token_start, i - token_start) == "ID";
      token_start = std::string_view::npos;
      out += c;
      ++i;
      if (image_data) i = copy_inline_image(bytes, i, out);
      continue;
    }
    // A run of regular characters is one token, copied whole.
    if (token_start == std::string_view::npos) token_start = i;
    std::size_t end = i + 1;
    while (end < bytes.size() && !is_white(bytes[end]) && !is_delimiter(bytes[end])) ++end;
    out.append(bytes.substr(i, end - i));
    i = end;
  }
  return out;
}

// The record points into `maps` for widths, style and base font, so `maps` must outlive it; names
// absent from a map leave that field as FontRecord's default. type3_scale is copied by value, and
// the item font name falls back to the selected name when there is no base font.
FontRecord font_record(const fonts::FontMaps& maps, std::string name) {
  FontRecord record;
  if (auto it = maps.widths.find(name); it != maps.widths.end()) record.widths = &it->second;
  if (auto it = maps.styles.find(name); it != maps.styles.end()) record.style = &it->second;
  if (auto it = maps.base_fonts.find(name); it != maps.base_fonts.end()) record.base_font = &it->second;
  if (auto it = maps.type3_scales.find(name); it != maps.type3_scales.end()) record.type3_scale = it->second;
  record.y_flipped = maps.type3_y_flips.contains(name);
  record.outline = maps.outline_fonts.contains(name);
  std::optional<std::string_view> base;
  if (record.base_font) base = *record.base_font;
  record.entries = fonts::font_entries(maps, name, base);
  record.item_font = fonts::item_font_name(name, base.value_or(std::string_view(name)));
  // The key is copied before `name` is moved into the record; the move has to come last.
  record.item_key = name;
  record.name = std::move(name);
  return record;
}

namespace {

// The maps of a page's indirect fonts (listed in `key` with their ids), joined from the maps of
// each font alone. A font's maps depend on its own object and name only, so a font met on an
// earlier page under the same name is not read again. Names that repeat in the list (two raw
// names read alike) take the whole list's reading, where the later one wins.
fonts::FontMaps joined_font_maps(pdf::Document& doc, const fonts::FontList& page_fonts, const fonts::FontListKey& key,
                                 const tounicode::FontCMaps& font_cmaps, fonts::FontStyleCache& style_cache) {
  // A repeated name means per-font maps joined in order could disagree with reading the list at
  // once, so the whole list is built directly and nothing is cached.
  std::set<std::string_view> names;
  for (const auto& [name, font] : page_fonts) {
    if (!names.insert(name).second) return fonts::build_font_maps(doc, page_fonts, font_cmaps, style_cache);
  }
  // key[i] belongs to page_fonts[i]: page_font_maps builds the key in the list's order.
  auto& singles = style_cache.single_font_maps;
  fonts::FontMaps out;
  for (std::size_t i = 0; i < page_fonts.size(); ++i) {
    auto it = singles.find(key[i]);
    if (it == singles.end()) {
      const fonts::FontList one{page_fonts[i]};
      auto single = std::make_shared<const fonts::FontMaps>(fonts::build_font_maps(doc, one, font_cmaps, style_cache));
      // The per-font cache is bounded by emptying it when full rather than by dropping single
      // entries.
      if (singles.size() >= fonts::SINGLE_FONT_MAPS_KEPT) singles.clear();
      it = singles.emplace(key[i], std::move(single)).first;
    }
    out.add(*it->second);
  }
  return out;
}

// The font maps of a page's fonts. The maps depend on the font objects alone, so a list of
// indirect fonts met on an earlier page shares that page's maps rather than copying them.
std::shared_ptr<const fonts::FontMaps> page_font_maps(pdf::Document& doc, const fonts::FontList& page_fonts,
                               const tounicode::FontCMaps& font_cmaps, fonts::FontStyleCache& style_cache) {
  // The key is the list of (name, object id) pairs in page order; two pages share maps only when
  // both match entry by entry.
  fonts::FontListKey key;
  key.reserve(page_fonts.size());
  for (const auto& [name, font] : page_fonts) {
    const auto id = objects::object_id(font);
    // A font without an object id (one written directly in the resources) cannot be keyed, so the
    // maps are built for this page alone and not kept.
    if (!id) return std::make_shared<const fonts::FontMaps>(fonts::build_font_maps(doc, page_fonts, font_cmaps, style_cache));
    key.emplace_back(name, *id);
  }
  auto& kept = style_cache.page_font_maps;
  // A hit is rotated to the back, and eviction below removes the front, so the list keeps the most
  // recently used entries: [A, B, C] with a hit on A becomes [B, C, A].
  const auto found = std::find_if(kept.begin(), kept.end(), [&](const auto& entry) { return entry.first == key; });
  if (found != kept.end()) {
    std::rotate(found, found + 1, kept.end());
    return kept.back().second;
  }
  auto maps = std::make_shared<const fonts::FontMaps>(joined_font_maps(doc, page_fonts, key, font_cmaps, style_cache));
  if (kept.size() >= fonts::PAGE_FONT_MAPS_KEPT) kept.erase(kept.begin());
  kept.emplace_back(std::move(key), maps);
  return maps;
}

}  // namespace

// Fonts, paint resources and XObjects are gathered even when the content is then refused, so the
// caller can tell refusal only by operations being unset.
std::expected<PreparedPage, PdfError> prepare_page(pdf::Document& doc, pdf::ObjectId page,
                                                   const tounicode::FontCMaps& font_cmaps,
                                                   fonts::FontStyleCache& style_cache) {
  PreparedPage prepared;
  const auto page_fonts = tounicode::page_fonts_by_name(doc, page);
  for (const auto& resources : doc.page_resource_dicts(page)) prepared.paint_resources.add(doc, resources);
  prepared.fonts = page_font_maps(doc, page_fonts, font_cmaps, style_cache);
  if (auto page_dict = doc.object(page)) {
    if (auto resources = objects::get(*page_dict, "Resources")) {
      xobjects::collect_xobjects_from_dict(doc, *resources, prepared.xobjects);
    }
  }
  auto content = doc.page_content(page, MAX_PAGE_CONTENT_BYTES);
  // Content over MAX_PAGE_CONTENT_BYTES returns before content_bytes and operations are filled.
  if (content.limit_exceeded) return prepared;
  // The raw size, before comments are removed, is what the document's byte allowance is charged.
  prepared.content_bytes = content.bytes.size();
  // Content without comments is read in place rather than copied.
  if (content.bytes.find('%') != std::string::npos) content.bytes = remove_comments(content.bytes);
  // Too many operators leaves operations empty (the page yields no items); a parse error fails the
  // whole page.
  auto operations = content_decode::decode_content_bounded(content.bytes, MAX_PAGE_OPERATIONS);
  if (!operations) return std::unexpected(std::move(operations.error()));
  prepared.operations = std::move(*operations);
  return prepared;
}

// ---- Clip tracker ----

void ClipTracker::feed(const Operation& operation, const Matrix& ctm) {
  // Follows the clip as one axis-aligned device-space rectangle. state 0 means no clip yet, 1
  // means `rect` holds the clip, 2 means the clip cannot be described; path_shape is -1 before any
  // path segment, 1 for a path that is one usable rectangle and 2 for anything else. W or W* marks
  // the path as pending and the next painting operator applies it.
  const std::string_view op = operation.op;
  const std::uint32_t code = op_code(op);
  const auto& operands = operation.operands;
  // Any segment other than "re" makes the path more than a single rectangle.
  if (code == "m"_op || code == "l"_op || code == "c"_op || code == "v"_op || code == "y"_op || code == "h"_op) {
    path_shape = 2;
  } else if (code == "re"_op) {
    bool single = false;
    // "re" is a usable rectangle only as the first segment of a path and under a matrix without
    // rotation or skew, so it stays axis-aligned. With ctm [2 0 0 2 10 20] and "5 5 10 10 re" the
    // device box is x 20..40, y 30..50.
    if (path_shape == -1 && operands.size() >= 4 && all_finite(ctm) && ctm[1] == 0.0f && ctm[2] == 0.0f) {
      std::array<float, 4> v{};
      bool numbers = true;
      for (std::size_t i = 0; i < 4; ++i) {
        const auto n = operands[i].number();
        numbers = numbers && n && std::isfinite(*n);
        if (n) v[i] = *n;
      }
      if (numbers) {
        const float a = ctm[0];
        const float d = ctm[3];
        const float e = ctm[4];
        const float f = ctm[5];
        float x0 = e + a * v[0];
        float x1 = e + a * (v[0] + v[2]);
        float y0 = f + d * v[1];
        float y1 = f + d * (v[1] + v[3]);
        // A negative width or height, or a mirroring matrix, gives reversed corners; they are put
        // in order, and a box of zero area is not treated as a rectangle.
        if (x0 > x1) std::swap(x0, x1);
        if (y0 > y1) std::swap(y0, y1);
        if (x1 - x0 > 0.0f && y1 - y0 > 0.0f) {
          single = true;
          path_rect = {x0, y0, x1, y1};
        }
      }
    }
    path_shape = single ? 1 : 2;
  } else if (code == "W"_op || code == "W*"_op) {
    pending = true;
  } else if (code == "B"_op || code == "F"_op || code == "S"_op || code == "b"_op || code == "f"_op ||
             code == "n"_op || code == "s"_op || code == "f*"_op || code == "B*"_op || code == "b*"_op) {
    // A painting operator ends the path. A pending clip on a rectangle becomes `rect` from state
    // 0, or is intersected with `rect` from state 1; an empty intersection, or any other path,
    // makes the clip unknown.
    if (pending) {
      if (state == 0) {
        if (path_shape == 1) {
          state = 1;
          rect = path_rect;
        } else {
          state = 2;
        }
      } else if (state == 1 && path_shape == 1) {
        const ClipRect both{std::max(rect.min_x, path_rect.min_x), std::max(rect.min_y, path_rect.min_y),
                            std::min(rect.max_x, path_rect.max_x), std::min(rect.max_y, path_rect.max_y)};
        if (both.max_x > both.min_x && both.max_y > both.min_y) {
          rect = both;
        } else {
          state = 2;
        }
      } else {
        state = 2;
      }
    }
    path_shape = -1;
    pending = false;
  } else if (code == "cm"_op) {
    // Only a malformed "cm" affects the clip; a valid one changes nothing, since `rect` is already
    // in device coordinates.
    bool valid = operands.size() == 6;
    for (const auto& operand : operands) {
      const auto n = operand.number();
      valid = valid && n && std::isfinite(*n);
    }
    if (!valid) state = 2;
  } else if (code == "Tr"_op) {
    if (!operands.empty()) {
      if (const auto n = operands[0].number(); n && *n >= 4.0f) {
        state = 2;
        text_clip_seen = true;
      }
    }
  } else if (code == "ET"_op) {
    if (text_clip_seen) {
      state = 2;
      text_clip_seen = false;
    }
  }
}

// A clip is reported only when it is one known rectangle and no text clip has been started.
std::optional<ClipRect> ClipTracker::item_clip() const {
  if (state == 1 && !text_clip_seen) return rect;
  return std::nullopt;
}

// A run counts as horizontal when |b| is at most 0.364 |a| (within about 20 degrees of the
// baseline); as up or down when |a| is at most 0.364 |b|; a diagonal run such as a = b = 1 is not
// counted. With a = 0.1, b = 1 it counts as up.
void RotationCounts::count(float a, float b) {
  if (std::fabs(b) <= 0.364f * std::fabs(a)) {
    ++horizontal;
  } else if (std::fabs(a) > 0.364f * std::fabs(b)) {
    return;
  } else if (b > 0.0f) {
    ++up;
  } else {
    ++down;
  }
}

// ---- Interpreter ----

PageInterpreter::PageInterpreter(pdf::Document& doc_, std::uint32_t page_number_,
                                 const tounicode::FontCMaps& font_cmaps_, ExtractionOptions options_,
                                 fonts::FontStyleCache& style_cache_, FormExpansionBudget& budget_, PreparedPage& page_)
    : doc(doc_),
      page_number(page_number_),
      font_cmaps(font_cmaps_),
      options(options_),
      style_cache(style_cache_),
      budget(budget_),
      page(page_) {}

// The innermost open marked-content entry that carries an MCID wins, so an inner entry without one
// takes its enclosing entry's MCID.
std::optional<std::int64_t> PageInterpreter::current_mcid() const {
  for (auto it = marked.rbegin(); it != marked.rend(); ++it) {
    if (it->mcid) return it->mcid;
  }
  return std::nullopt;
}

// Items emitted by the previous operation are stamped with the clip that operation set, so this
// must run before operation_clip is reset; run coverage is attached for the same new items.
void PageInterpreter::catch_up() {
  if (item_clips.size() < items.size()) item_clips.resize(items.size(), operation_clip);
  types::attach_run_coverage(item_coverage, items.size(), decision_cache.coverage);
}

// Each operation passes through budget check, clip tracking, paint observation and dispatch, in
// that order.
void PageInterpreter::interpret(std::span<const Operation> operations) {
  for (const auto& operation : operations) {
    catch_up();
    // Inside a form, once the page's form-operation budget is used up the budget is marked
    // exhausted and the rest of this operation list is skipped.
    if (form_depth) {
      // Every operation inside forms counts against the page's budget.
      if (budget.form_operations >= budget.max_form_operations) {
        budget.exhausted = true;
        break;
      }
      ++budget.form_operations;
    }
    operation_clip.reset();
    // The clip is tracked only for the page's own content, not inside forms.
    if (!form_depth) clip.feed(operation, gs.ctm);
    const std::string_view op = operation.op;
    const std::uint32_t code = op_code(op);
    // Only text-showing operators take the clip; items any other operator emits get none.
    if (code == "Tj"_op || code == "TJ"_op || code == "'"_op || code == "\""_op) operation_clip = clip.item_clip();
    gs.paint.observe(op, operation.operands, page.paint_resources);
    dispatch(operation);
  }
  catch_up();
}

// Applies one operation to the text state, graphics state, marked content or path handlers.
// Operands that are missing or not numbers leave the state as it was; `number` gives nothing for
// an index past the end.
void PageInterpreter::dispatch(const Operation& operation) {
  const std::string_view op = operation.op;
  const std::uint32_t code = op_code(op);
  const auto& operands = operation.operands;
  const std::size_t count = operands.size();
  auto number = [&](std::size_t i) { return i < count ? operands[i].number() : std::nullopt; };

  // Tj shows its last operand.
  if (code == "Tj"_op) {
    if (in_text && count > 0) show_text(operands.back());
  } else if (code == "TJ"_op) {
    if (in_text && count > 0) {
      if (const auto* array = operands[0].get<content_decode::Array>()) show_array(*array);
    }
  } else if (code == "Td"_op || code == "TD"_op) {
    // Td moves the line start by (tx, ty) in text space: with tlm [2 0 0 2 0 0], "3 4 Td" gives e
    // = 6, f = 8. TD also sets the leading to -ty, so a following T* repeats the same drop.
    if (count >= 2) {
      const float tx = number_or(operands[0], 0.0f);
      const float ty = number_or(operands[1], 0.0f);
      tlm[4] += tlm[0] * tx + tlm[2] * ty;
      tlm[5] += tlm[1] * tx + tlm[3] * ty;
      tm = tlm;
      if (code == "TD"_op) gs.leading = -ty;
    }
  } else if (code == "Tf"_op) {
    if (count >= 2) set_font(operation);
  } else if (code == "Tm"_op) {
    if (count >= 6) tm = tlm = matrix_of(operands);
  } else if (code == "T*"_op) {
    next_line();
  } else if (code == "'"_op) {
    next_line();
    if (count > 0) show_text(operands.back());
  } else if (code == "\""_op) {
    // The quote operator sets word and character spacing only when it has all three operands.
    if (in_text) {
      if (count >= 3) {
        if (auto v = number(0)) gs.word_spacing = *v;
        if (auto v = number(1)) gs.char_spacing = *v;
      }
      next_line();
      if (count > 0) show_text(operands.back());
    }
  } else if (code == "BT"_op) {
    // A text object starts both text matrices at identity; the render mode is reset only at page
    // level.
    in_text = true;
    tm = tlm = IDENTITY_MATRIX;
    if (!form_depth) gs.render_mode = 0;
  } else if (code == "ET"_op) {
    in_text = false;
    // A pending word-gap probe never reaches past the end of its text object.
    pending_word_gaps.reset();
  } else if (code == "q"_op) {
    // Past MAX_SAVED_STATES, and for every q after that until they are unwound, saves are only
    // counted, so each Q first undoes an uncounted save and the stored states stay paired with
    // their own Q. The clip stack is pushed alongside `saved`.
    if (saved.size() >= MAX_SAVED_STATES || saved_uncounted > 0) {
      ++saved_uncounted;
    } else {
      saved.push_back(gs);
      clip.stack.emplace_back(clip.state, clip.rect);
    }
  } else if (code == "Q"_op) {
    // A Q with nothing saved leaves the graphics state as is but makes the clip unknown.
    if (saved_uncounted > 0) {
      --saved_uncounted;
    } else if (!saved.empty()) {
      gs = std::move(saved.back());
      saved.pop_back();
      clip.state = clip.stack.back().first;
      clip.rect = clip.stack.back().second;
      clip.stack.pop_back();
    } else {
      clip.state = 2;
    }
  } else if (code == "cm"_op) {
    // The operand matrix is multiplied in front of the current one, the usual order for a new user
    // space.
    if (count >= 6) gs.ctm = multiply_matrices(matrix_of(operands), gs.ctm);
  } else if (code == "w"_op) {
    if (auto v = number(0)) gs.line_width = *v;
  } else if (code == "Tc"_op) {
    if (auto v = number(0)) gs.char_spacing = *v;
  } else if (code == "Tw"_op) {
    if (auto v = number(0)) gs.word_spacing = *v;
  } else if (code == "TL"_op) {
    if (auto v = number(0)) gs.leading = *v;
  } else if (code == "Ts"_op) {
    if (auto v = number(0)) gs.rise = *v;
  } else if (code == "Tz"_op) {
    // Tz is a percentage: "50 Tz" gives a horizontal scale of 0.5; a non-finite value is ignored.
    if (auto v = number(0); v && std::isfinite(*v)) gs.horizontal_scale = *v / 100.0f;
  } else if (code == "Tr"_op) {
    // Truncated and clamped, so "2.9 Tr" gives mode 2.
    if (auto v = number(0)) gs.render_mode = truncate_saturating(*v);
  } else if (code == "Do"_op) {
    // Gaps pending from this page's text are dropped before an XObject draws anything.
    pending_word_gaps.reset();
    on_xobject(*this, operation);
  } else if (code == "BMC"_op || code == "BDC"_op) {
    // Marked content is followed only at page level; inside forms BMC, BDC and EMC are ignored.
    if (!form_depth) begin_marked_content(operation);
  } else if (code == "EMC"_op) {
    if (!form_depth) end_marked_content();
  } else if (code == "rg"_op) {
    if (count >= 3) {
      gs.fill_is_white = std::all_of(operands.begin(), operands.begin() + 3, [](const Operand& o) {
        const auto v = o.number();
        return v && *v > 0.95f;
      });
    }
  } else if (code == "g"_op) {
    if (auto v = number(0)) gs.fill_is_white = *v > 0.95f;
  } else if (code == "k"_op) {
    if (count >= 4) {
      gs.fill_is_white = std::all_of(operands.begin(), operands.begin() + 4, [](const Operand& o) {
        const auto v = o.number();
        return v && *v < 0.05f;
      });
    }
  } else if (code == "sc"_op || code == "scn"_op) {
    // The colour space is guessed from how many numbers get_number accepts: four are read as CMYK,
    // three as RGB, and any other count (gray, a pattern name) as not white.
    std::vector<float> values;
    for (const auto& operand : operands) {
      if (auto v = get_number(operand)) values.push_back(*v);
    }
    if (values.size() == 4) {
      gs.fill_is_white = std::all_of(values.begin(), values.end(), [](float v) { return v < 0.05f; });
    } else if (values.size() == 3) {
      gs.fill_is_white = std::all_of(values.begin(), values.end(), [](float v) { return v > 0.95f; });
    } else {
      gs.fill_is_white = false;
    }
  } else if (code == "m"_op || code == "l"_op || code == "h"_op || code == "re"_op || code == "S"_op ||
             code == "s"_op || code == "f"_op || code == "F"_op || code == "f*"_op || code == "B"_op ||
             code == "B*"_op || code == "b"_op || code == "b*"_op || code == "n"_op || code == "W"_op ||
             code == "W*"_op) {
    // Paths painted inside forms add no page geometry.
    if (!form_depth) on_path_operation(*this, operation);
  }
}

// dispatch has checked for two operands. A font name that is not a Name leaves the font as it was;
// the record is rebuilt only when the selected name differs from the last one.
void PageInterpreter::set_font(const Operation& operation) {
  if (const auto* name = operation.operands[0].get<content_decode::Name>()) {
    // A page selects few fonts, mostly the one it selected last: that record is reused.
    auto selected = ::text::decode_utf8_lossy(name->bytes);
    if (!last_font || last_font->name != selected) last_font = font_record(*page.fonts, std::move(selected));
    gs.font = *last_font;
  }
  // A size that is not a number keeps the previous size at page level but becomes 12 inside a
  // form.
  if (auto size = operation.operands[1].number()) {
    gs.font_size = *size;
  } else if (form_depth) {
    gs.font_size = 12.0f;
  }
}

// Moves to the next line by the leading, or by 1.2 times the font size when the leading is 0: size
// 10 with no leading drops 12 units, like "0 -12 Td".
void PageInterpreter::next_line() {
  const float l = gs.leading != 0.0f ? gs.leading : 1.2f * gs.font_size;
  tlm[4] -= tlm[2] * l;
  tlm[5] -= tlm[3] * l;
  tm = tlm;
}

// Past MAX_MARKED_CONTENT, and for every later BMC or BDC until they are closed, entries are only
// counted so each EMC still closes its own entry. ActualText is kept only when it decodes without
// U+FFFD (bytes EF BF BD), and the MCID only when it is an integer.
void PageInterpreter::begin_marked_content(const Operation& operation) {
  if (marked.size() >= MAX_MARKED_CONTENT || marked_uncounted > 0) {
    ++marked_uncounted;
    return;
  }
  MarkedContentEntry entry;
  if (operation.op == "BDC" && operation.operands.size() >= 2) {
    if (const auto* properties = operation.operands[1].get<content_decode::Dictionary>()) {
      if (const auto* actual = properties->find("ActualText")) {
        if (const auto* s = actual->get<content_decode::String>()) {
          auto text = text_utils::decode_text_string(s->bytes);
          if (text.find("\xEF\xBF\xBD") == std::string::npos) entry.actual_text = std::move(text);
        }
      }
      if (const auto* mcid = properties->find("MCID")) {
        if (const auto* v = mcid->get<std::int64_t>()) entry.mcid = *v;
      }
    }
  }
  // An entry with ActualText starts a fresh span, replacing any span still open; text shown inside
  // it adds geometry but is not decoded.
  if (entry.actual_text) {
    span = ActualTextSpan{};
    span.active = true;
    span.tm_at_open = tm;
  }
  marked.push_back(std::move(entry));
}

// Uncounted entries are closed first, matching begin_marked_content; an EMC with nothing open is
// ignored.
void PageInterpreter::end_marked_content() {
  if (marked_uncounted > 0) {
    --marked_uncounted;
    return;
  }
  if (marked.empty()) return;
  auto entry = std::move(marked.back());
  marked.pop_back();
  // The entry is put back for the span's closing, so close_span reads its ActualText from
  // marked.back() and the item takes that entry's MCID.
  if (entry.actual_text && span.active) {
    // The span's item is emitted under the entry being closed.
    marked.push_back(entry);
    close_span();
    marked.pop_back();
  }
}

// Shifts the text matrix by `offset` along its x axis and `rise` along its y axis, both in
// text-space units, then maps it to device space: with tm at identity, offset 5 and rise 2 give e
// = 5, f = 2 before the CTM.
Matrix PageInterpreter::run_matrix(const Matrix& text_matrix, float offset, float rise) const {
  Matrix t = text_matrix;
  if (offset != 0.0f) {
    t[4] += offset * t[0];
    t[5] += offset * t[1];
  }
  if (rise != 0.0f) {
    t[4] += rise * t[2];
    t[5] += rise * t[3];
  }
  return multiply_matrices(t, gs.ctm);
}

// The font size times the larger of the matrix's two axis lengths, times the Type 3 scale: size 10
// with m [2 0 0 3 ...] gives 30.
float PageInterpreter::effective_size(const Matrix& m, float type3_scale) const {
  return std::fabs(gs.font_size) * std::max(std::hypot(m[0], m[1]), std::hypot(m[2], m[3])) * type3_scale;
}

// Decodes through the font's own entries when they exist, otherwise through the page's font maps;
// either way the page's CMap decisions and statistics are updated.
std::optional<fonts::ShownText> PageInterpreter::decode(const Operand& operand) {
  const auto& font = gs.font;
  std::optional<std::string_view> base;
  if (font.base_font) base = *font.base_font;
  if (font.entries) return fonts::extract_text_from_operand(operand, font.name, base, *font.entries, font_cmaps, decision_cache);
  return fonts::extract_text_from_operand(operand, font.name, base, font_cmaps, *page.fonts, decision_cache);
}

// The returned decoder holds `this` and reads gs.font when it is called, not when it is made, so
// it must be used while the interpreter lives and the font is unchanged.
word_gaps::FontDecoder PageInterpreter::probe_decoder() {
  // Probes decode on a copy of the page's decisions, made at their first string, so that they
  // leave the page's decisions and statistics as they were.
  auto copy = std::make_shared<std::optional<tounicode::CMapDecisionCache>>();
  // All copies of this decoder share one copy of the decisions, taken on the first call; decoders
  // that are never called copy nothing.
  return [this, copy](std::string_view bytes) -> std::optional<std::string> {
    if (!*copy) *copy = decision_cache;
    const auto& font = gs.font;
    std::optional<std::string_view> base;
    if (font.base_font) base = *font.base_font;
    auto shown = font.entries
                     ? fonts::extract_text_from_bytes(bytes, font.name, base, *font.entries, font_cmaps, **copy)
                     : fonts::extract_text_from_bytes(bytes, font.name, base, font_cmaps, *page.fonts, **copy);
    if (!shown) return std::nullopt;
    return std::move(shown->text);
  };
}

// A negative size times scale turns glyphs over, so the baseline's vertical component is flipped
// before counting. Inside forms the angle is kept per run rather than counted.
void PageInterpreter::count_rotation(const Matrix& m, float size_times_scale) {
  const float b = size_times_scale < 0.0f ? -m[1] : m[1];
  if (form_depth) {
    form_rotations.push_back(geometry::baseline_rotation(m[0], b));
  } else {
    rotation_counts.count(m[0], b);
  }
}

// Mode 3 text is hidden unless invisible text is wanted. Inside forms, text filled in white (modes
// 0, 4 or 7) is hidden too; on the page itself white text is kept.
bool PageInterpreter::text_hidden() const {
  const int mode = gs.render_mode;
  if (mode == 3 && !options.include_invisible_text) return true;
  return form_depth && gs.fill_is_white && (mode == 0 || mode == 4 || mode == 7);
}

// Builds one text item and returns its index in `items`. Faux bold needs permission from the
// caller, an outline font and the paint state's say-so. The bold source prefers the font style's,
// then the paint state's.
std::size_t PageInterpreter::emit(Emit e) {
  const auto& font = *e.font;
  const auto& paint = *e.paint;
  const fonts::FontStyle style = font.style ? *font.style : fonts::FontStyle{};
  const std::string_view display = font.base_font ? std::string_view(*font.base_font) : std::string_view(font.name);
  const bool faux_bold = e.faux_bold_allowed && font.outline && paint.adds_bold(e.text, display, gs.ctm, e.size);
  auto item = types::make_text_item(text_utils::expand_ligatures(e.text), {e.box.x, e.box.y, e.box.width, e.box.height},
                                    e.box.rotation, e.size, page_number, font.item_font, font.item_key,
                                    paint.text_render_mode);
  item.mcid = current_mcid();
  item.weight = style.weight;
  item.fill_rgb = paint.fill_srgb;
  item.stroke_rgb = paint.stroke_srgb;
  item.width_is_measured = e.box.width_is_measured;
  item.pua_remapped = e.pua_remapped;
  item.bold = style.bold || faux_bold;
  item.italic = style.italic;
  item.monospace = style.monospace;
  item.bold_source = style.bold_source != types::BOLD_SOURCE_NONE ? style.bold_source
                     : faux_bold                                  ? types::BOLD_SOURCE_PAINT_STATE
                                                                  : types::BOLD_SOURCE_NONE;
  items.push_back(std::move(item));
  return items.size() - 1;
}

// A word-gap probe from earlier text is settled against where the next text starts: the current
// text origin moved `offset` text units, times the horizontal scale, along the text x axis. It is
// then dropped, so it is settled once.
void PageInterpreter::resolve_pending_word_gaps(float offset) {
  if (!pending_word_gaps) return;
  const float shift = offset * gs.horizontal_scale;
  pending_word_gaps->resolve(items, gs.ctm, tm[4] + shift * tm[0], tm[5] + shift * tm[1]);
  pending_word_gaps.reset();
}

// Shows one string: works out its advance, then either feeds the open ActualText span, skips
// hidden text, or decodes and emits an item. In every case the text matrix is advanced, so later
// runs stay where the stream placed them.
void PageInterpreter::show_text(const Operand& operand) {
  const auto* string = operand.get<content_decode::String>();
  const std::string_view bytes = string ? std::string_view(string->bytes) : std::string_view();
  if (!bytes.empty()) resolve_pending_word_gaps(0.0f);
  const auto& font = gs.font;
  const float size = gs.font_size;
  const float th = gs.horizontal_scale;
  // Codes are one byte, or two for a two-byte width table; 5 bytes in a two-byte font count as 3
  // codes. Spaces are counted only in one-byte fonts, where word spacing applies to byte 32.
  const std::size_t k = font.widths && font.widths->two_byte ? 2 : 1;
  const std::size_t n = string ? (bytes.size() + k - 1) / k : 0;
  const std::size_t spaces = k == 1 ? static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), ' ')) : 0;
  std::optional<float> measured;
  if (string && font.widths) {
    measured = fonts::compute_string_width_ts(bytes, *font.widths, size, gs.char_spacing, gs.word_spacing);
  }
  // The fallback estimate gives each code half an em: size 10 with 4 codes and no spacing gives 20
  // units.
  const float estimated = gs.char_spacing * static_cast<float>(n) +
                          (size * font.type3_scale) * static_cast<float>(n) / 2.0f +
                          gs.word_spacing * static_cast<float>(spaces);
  // Moves the text matrix along its x axis by the advance times the horizontal scale.
  auto advance = [&](float by) {
    const float tx = by * th;
    tm[4] += tx * tm[0];
    tm[5] += tx * tm[1];
  };
  const Matrix m = run_matrix(tm, 0.0f, gs.rise);
  const float eff = effective_size(m, font.type3_scale);
  const float signed_size = size < 0.0f ? -eff : eff;

  if (span.active) {
    feed_span(tm, n, estimated, geometry::scaled_run_geometry(m, measured.value_or(0.0f), estimated,
                                                               measured.has_value(), font.y_flipped, signed_size, th));
    advance(measured.value_or(estimated));
    return;
  }
  if (text_hidden()) {
    if (!bytes.empty() && gs.render_mode == 3) hidden_text_skipped = true;
    advance(measured.value_or(estimated));
    return;
  }
  auto shown = decode(operand);
  if (!shown) {
    // Later runs of the text object stay where the producer placed them.
    advance(measured.value_or(estimated));
    return;
  }
  // With no string codes (an operand that is not a string), the estimate comes from the decoded
  // text instead.
  const float estimate = n == 0 ? geometry::estimated_advance_ts(shown->text, size * font.type3_scale) : estimated;
  const auto box = geometry::scaled_run_geometry(m, measured.value_or(0.0f), estimate, measured.has_value(),
                                                 font.y_flipped, signed_size, th);
  advance(measured.value_or(estimate));
  // Blank text makes no item; it is noted as a pending space and settled against the next visible
  // run.
  if (::text::trim(shown->text).empty()) {
    pending_space = PendingSpace::note(pending_space, items, box, page_number);
    return;
  }
  // The space noted before this run is settled against this run's box.
  if (pending_space) {
    PendingSpace::resolve(std::exchange(pending_space, std::nullopt), items, box, shown->text, eff);
  }
  count_rotation(m, size * th);
  const std::size_t index = items.size();
  // Only runs that are more horizontal than vertical are sorted by direction: a non-positive x
  // scale after Th marks the run as mirrored, any other as forward, and a forward run written in
  // visual order counts as such only when it is visibly painted.
  if (text_utils::is_visual_rtl_candidate(shown->text) && std::fabs(m[0]) > std::fabs(m[1])) {
    if (!(m[0] * th > 0.0f)) {
      rtl.mirrored.push_back(index);
    } else {
      rtl.forward.push_back(index);
      const int rm = gs.render_mode;
      const bool painted_white = gs.fill_is_white && (rm == 0 || rm == 4);
      if (rm != 3 && rm != 7 && !painted_white && text_utils::is_visual_rtl_run(shown->text)) {
        rtl.visual_runs.push_back(index);
      }
    }
  }
  emit({shown->text, box, eff, shown->pua_remapped, true, &gs.paint, &gs.font});
  // Short strings are probed for glyphs spaced out as words; a find becomes pending gaps on the
  // item just emitted.
  if (string && may_space_glyphs(bytes)) {
    auto candidate = word_gaps::word_gap_candidate(bytes, shown->text, font.widths, size, gs.char_spacing,
                                                   gs.word_spacing, word_gaps::tracking_unit(font.widths),
                                                   probe_decoder());
    if (candidate) set_pending_word_gaps(candidate->first, candidate->second);
  }
}

// Needs at least one item: the gaps belong to the last one. Because tm has already been advanced,
// the origin is the run's end in device space, and the direction is the text x axis through the
// CTM scaled by Th.
void PageInterpreter::set_pending_word_gaps(std::string_view spaced, const word_gaps::WordGapCandidate& candidate) {
  const auto& ctm = gs.ctm;
  const float th = gs.horizontal_scale;
  word_gaps::PendingWordGaps pending;
  pending.text = text_utils::expand_ligatures(spaced);
  pending.item_index = items.size() - 1;
  pending.origin_x = ctm[0] * tm[4] + ctm[2] * tm[5] + ctm[4];
  pending.origin_y = ctm[1] * tm[4] + ctm[3] * tm[5] + ctm[5];
  pending.direction_x = (tm[0] * ctm[0] + tm[1] * ctm[2]) * th;
  pending.direction_y = (tm[0] * ctm[1] + tm[1] * ctm[3]) * th;
  pending.expected_gap = candidate.trailing_spacing;
  pending.font_size = gs.font_size;
  pending_word_gaps = std::move(pending);
}

// Shows a TJ array. p is the pen position in text units before the horizontal scale; a number k
// moves it by -k/1000 times the size (size 10, -250 moves 2.5 forward). Moves past the thresholds,
// given in thousandths of an em, split the run into words or add a space; each word then becomes
// its own item, and tm is advanced by the whole array at the end.
void PageInterpreter::show_array(const content_decode::Array& elements) {
  const auto& font = gs.font;
  const float size = gs.font_size;
  const float th = gs.horizontal_scale;
  const bool hidden = text_hidden();
  const bool tests_on = !span.active && !hidden;
  const float g = word_gaps::tracking_unit(font.widths);
  const Matrix tm_ctm = multiply_matrices(tm, gs.ctm);
  float word_threshold = word_gaps::word_gap_unit(font.widths);
  float column_threshold = 4.0f * g;
  // When tj_tracking finds a uniform tracking in the array, both thresholds are measured above it.
  if (tests_on) {
    if (auto t = word_gaps::tj_tracking(elements, font.widths, probe_decoder(), g)) {
      word_threshold = *t + g;
      column_threshold = std::fabs(tm_ctm[0]) >= std::fabs(tm_ctm[1]) ? *t + g : *t + 4.0f * g;
    }
  }
  struct Word {
    std::string text;
    float start = 0.0f;
    float end = 0.0f;
    float estimated = 0.0f;
    bool pua = false;
  };
  std::vector<Word> words;
  Word word;
  // h is the furthest pen position reached so far; behind is set while the pen is before h, and
  // dependent or independent record whether strings shown meanwhile were dependent signs or not.
  float p = 0.0f;
  float h = 0.0f;
  bool behind = false;
  bool dependent = false;
  bool independent = false;
  bool moved_back = false;
  bool resolved_gaps = false;
  std::optional<std::pair<std::string, word_gaps::WordGapCandidate>> candidate;
  std::string candidate_prefix;
  // The word's trailing space came from a pen movement, not from shown text.
  bool offset_space = false;
  // The last offset ended a word at a column gap.
  bool split_here = false;
  // The last glyph of the word so far when it is a letter or a spacing accent: where its text
  // starts in the word and where the glyph lies, for TeX's accents set over their letters.
  struct LastGlyph {
    std::size_t at = 0;
    float start = 0.0f;
    float end = 0.0f;
    std::optional<char32_t> mark;  // set for a spacing accent
  };
  std::optional<LastGlyph> last_glyph;
  const std::size_t code_bytes = font.widths && font.widths->two_byte ? 2 : 1;
  const auto glyph_width = [&](std::string_view code) {
    return font.widths ? fonts::compute_string_width_ts(code, *font.widths, size, gs.char_spacing, gs.word_spacing)
                       : 0.0f;
  };
  // Fits the next shown piece (starting at pen position p) to the word: a combining mark never
  // starts a word, and a spacing accent overlapping the letter it stands over (before or after
  // it) joins that letter as one character.
  const auto join_piece = [&](std::string& piece, std::string_view bytes) {
    namespace chars = text_utils::chars;
    const auto first = chars::first_char(piece);
    if (!first) return;
    const std::size_t first_length = ::text::encode_utf8(*first).size();
    // A combining mark never starts a word: it undoes a column split just made, or drops the space
    // an offset just added.
    if (chars::is_combining(*first)) {
      if (split_here && word.text.empty() && !words.empty()) {
        word = std::move(words.back());
        words.pop_back();
      } else if (offset_space && ends_with_space(word.text)) {
        word.text.pop_back();
      }
      return;
    }
    // Joining needs a recorded glyph still inside the word and at least one whole code in the new
    // bytes.
    if (!last_glyph || last_glyph->at >= word.text.size() || bytes.size() < code_bytes) return;
    const float first_start = p;
    const float first_end = p + glyph_width(bytes.substr(0, code_bytes));
    const bool overlaps = first_start < last_glyph->end && first_end > last_glyph->start;
    if (!overlaps) return;
    // An accent set over a letter is centred on it; one that only touches the letter's edge (a
    // backtick after a word, pulled in by a kerning of a hundredth of a point) stays a character.
    const auto over = [](float accent_start, float accent_end, float letter_start, float letter_end) {
      // The accent's centre must lie over the letter, within a quarter of the accent's width on
      // either side.
      const float centre = 0.5f * (accent_start + accent_end);
      const float slack = 0.25f * (accent_end - accent_start);
      return centre >= letter_start - slack && centre <= letter_end + slack;
    };
    const auto accent = word_gaps::combining_form_of_spacing_accent(*first);
    // The recorded accent is removed from the word and composed onto the piece's first letter.
    if (last_glyph->mark && chars::is_letter(*first)) {
      if (!over(last_glyph->start, last_glyph->end, first_start, first_end)) return;
      // The accent came first ("M´etro"): the letter takes it.
      word.text.erase(last_glyph->at);
      piece = word_gaps::compose_letter_and_mark(piece.substr(0, first_length), *last_glyph->mark) +
              piece.substr(first_length);
    } else if (!last_glyph->mark && accent) {
      // The accent was set back over the letter before it (a cedilla under "c").
      if (!over(first_start, first_end, last_glyph->start, last_glyph->end)) return;
      // The recorded letter is taken out of the word, composed with the accent, and put back; the
      // accent leaves the piece.
      const std::string letter = word.text.substr(last_glyph->at);
      word.text.erase(last_glyph->at);
      word.text += word_gaps::compose_letter_and_mark(letter, *accent);
      piece.erase(0, first_length);
    }
  };

  for (std::size_t i = 0; i < elements.size(); ++i) {
    const auto& element = elements[i];
    if (auto k = element.number()) {
      const float next = p - *k / 1000.0f * size;
      float compared = *k;
      // After only dependent signs were drawn behind h, the next forward move is measured from h,
      // not p: with size 10, h = 20, p = 18 and k = -300, next is 21 and the gap compared is -100,
      // not -300, so a mark set back over a letter does not look like a word gap.
      if (next > p && size > 0.0f && behind && dependent && !independent) {
        compared = -std::max(next - h, 0.0f) / size * 1000.0f;
        if (next >= h) {
          behind = dependent = independent = false;
          h = next;
        }
      } else if (next < h) {
        if (!behind) {
          behind = true;
          dependent = independent = false;
        }
      } else {
        behind = dependent = independent = false;
        h = next;
      }
      // A kern moving back by more than the tracking unit to before the word's start shows text
      // drawn right to left; such words are recorded as mirrored below.
      if (*k > g && next < word.start && !word.text.empty()) moved_back = true;
      if (tests_on) {
        // A move past the column threshold closes the word and starts a new one at the new
        // position; a smaller move past the word threshold adds one space, unless the word already
        // ends in one.
        if (compared < -column_threshold && !word.text.empty()) {
          word.end = p;
          words.push_back(std::move(word));
          word = Word{};
          word.start = next;
          split_here = true;
          last_glyph.reset();
        } else if (compared < -word_threshold && !word.text.empty() && !ends_with_space(word.text)) {
          word.text += ' ';
          offset_space = true;
        }
      }
      p = next;
      continue;
    }
    const auto* string = element.get<content_decode::String>();
    if (!string) continue;
    const std::string_view bytes = string->bytes;
    // Gaps pending from earlier text are settled at the first non-empty string of the array, at
    // its pen position.
    if (!bytes.empty() && !resolved_gaps) {
      resolve_pending_word_gaps(p);
      resolved_gaps = true;
    }
    const float estimated =
        estimated_string_advance_ts(bytes, font.widths, size * font.type3_scale, gs.char_spacing, gs.word_spacing);
    float new_p = 0.0f;
    // Without a width table the advance is estimated, and the word keeps the sum of its estimates
    // for its box.
    if (font.widths) {
      new_p = p + fonts::compute_string_width_ts(bytes, *font.widths, size, gs.char_spacing, gs.word_spacing);
    } else {
      new_p = p + estimated;
      word.estimated += estimated;
    }
    // A string shown while behind is sorted as a dependent sign or not, which decides how the next
    // forward move is measured.
    if (!bytes.empty() && behind) {
      (word_gaps::is_dependent_sign(bytes, font.widths) ? dependent : independent) = true;
    }
    if (new_p < h) {
      if (!behind) {
        behind = true;
        dependent = independent = false;
      }
    } else {
      behind = dependent = independent = false;
      h = new_p;
    }
    // Inside an ActualText span each string only adds its geometry, placed at the pen's current
    // position.
    if (span.active) {
      const std::size_t k = font.widths && font.widths->two_byte ? 2 : 1;
      Matrix at = tm;
      at[4] += p * th * tm[0];
      at[5] += p * th * tm[1];
      const Matrix m = run_matrix(tm, p * th, gs.rise);
      const float eff = effective_size(m, font.type3_scale);
      feed_span(at, (bytes.size() + k - 1) / k, estimated,
                geometry::scaled_run_geometry(m, new_p - p, estimated, font.widths != nullptr, font.y_flipped,
                                              size < 0.0f ? -eff : eff, th));
    } else if (hidden) {
      if (!bytes.empty() && gs.render_mode == 3) hidden_text_skipped = true;
    } else if (auto shown = decode(element)) {
      auto probe = may_space_glyphs(bytes)
                       ? word_gaps::word_gap_candidate(bytes, shown->text, font.widths, size, gs.char_spacing,
                                                       gs.word_spacing, g, probe_decoder())
                       : std::nullopt;
      // When the next element is a number that takes the probed spacing back, the word-spaced
      // decoding is used for the piece.
      std::string piece = probe && i + 1 < elements.size() &&
                                  word_gaps::offset_takes_spacing_back(elements[i + 1],
                                                                       probe->second.trailing_spacing, size)
                              ? probe->first
                              : shown->text;
      join_piece(piece, bytes);
      if (word.text.empty() && !piece.empty()) word.start = p;  // the box starts where the text does
      // The word's text before this piece, so pending gaps set from this string cover the whole
      // word it ends.
      candidate_prefix = word.text;
      word.text += piece;
      offset_space = split_here = false;
      // The glyph that now ends the word.
      last_glyph.reset();
      // Records the piece's last character when it is a letter or a spacing accent, with the span
      // of its last code ending at new_p, for join_piece to test against the next piece.
      if (const auto last = text_utils::chars::last_char(piece); last && bytes.size() >= code_bytes) {
        const auto mark = word_gaps::combining_form_of_spacing_accent(*last);
        if (mark || text_utils::chars::is_letter(*last)) {
          const std::size_t length = ::text::encode_utf8(*last).size();
          const float width = glyph_width(bytes.substr(bytes.size() - code_bytes));
          last_glyph = LastGlyph{word.text.size() - length, new_p - width, new_p, mark};
        }
      }
      word.pua = word.pua || shown->pua_remapped;
      candidate = std::move(probe);
    }
    p = new_p;
  }
  // A blank shown on its own still counts: it is the space between the words around it.
  if (!word.text.empty()) {
    word.end = p;
    words.push_back(std::move(word));
  }

  // Rotation is counted once per array, from the array's starting matrix.
  if (!words.empty()) {
    count_rotation(tm_ctm, size * th);
    bool first = true;
    bool mirrored_recorded = false;
    for (auto& w : words) {
      const Matrix m = run_matrix(tm, w.start * th, gs.rise);
      const float eff = effective_size(m, font.type3_scale);
      const float extent = w.end - w.start;
      const bool measured = font.widths != nullptr;
      float advance = extent;
      // Without widths, the word's summed estimate is used when it is non-zero and has the same
      // sign as the word's extent; otherwise the advance is estimated from its text.
      if (!measured) {
        advance = w.estimated != 0.0f && std::signbit(w.estimated) == std::signbit(extent)
                      ? w.estimated
                      : geometry::estimated_advance_ts(w.text, size * font.type3_scale);
      }
      const auto box = geometry::scaled_run_geometry(m, advance, advance, measured, font.y_flipped,
                                                     size < 0.0f ? -eff : eff, th);
      // Blank words become pending spaces; only the array's first word settles a space pending
      // from before, and a blank word counts as that first word.
      if (::text::trim(w.text).empty()) {
        pending_space = PendingSpace::note(pending_space, items, box, page_number);
        first = false;
        continue;
      }
      if (first && pending_space) {
        PendingSpace::resolve(std::exchange(pending_space, std::nullopt), items, box, w.text, eff);
      }
      first = false;
      const std::size_t index = items.size();
      if (text_utils::is_visual_rtl_candidate(w.text) && std::fabs(m[0]) > std::fabs(m[1])) {
        // Of the words in an array that moved back, only the first is recorded as mirrored.
        if (m[0] * th < 0.0f) {
          rtl.mirrored.push_back(index);
        } else if (moved_back) {
          if (!mirrored_recorded) rtl.mirrored.push_back(index);
          mirrored_recorded = true;
        } else {
          rtl.forward.push_back(index);
          const int rm = gs.render_mode;
          const bool painted_white = gs.fill_is_white && (rm == 0 || rm == 4);
          if (rm != 3 && rm != 7 && !painted_white && text_utils::is_visual_rtl_run(w.text)) {
            rtl.visual_runs.push_back(index);
          }
        }
      }
      emit({w.text, box, eff, w.pua, true, &gs.paint, &gs.font});
    }
  }

  // The text matrix moves once, by the whole pen distance times the horizontal scale.
  tm[4] += p * th * tm[0];
  tm[5] += p * th * tm[1];
  // The probe kept is that of the array's last decoded string, joined to the word text before it.
  if (candidate && !items.empty()) set_pending_word_gaps(candidate_prefix + candidate->first, candidate->second);
}

// The first run that shows any codes fixes the span's starting matrix, rise, font, paint, size and
// scale; every run adds its code count, its estimate scaled by Th and its box, and one run without
// widths makes the span unmeasured.
void PageInterpreter::feed_span(const Matrix& text_matrix, std::size_t codes, float estimated,
                                const geometry::RunGeometry& box) {
  const float th = gs.horizontal_scale;
  if (codes > 0 && !span.tm_first) {
    span.tm_first = text_matrix;
    span.rise_first = gs.rise;
    span.font = gs.font;
    span.paint = gs.paint;
    span.font_size = gs.font_size;
    span.horizontal_scale = th;
  }
  span.codes += codes;
  span.estimated += estimated * th;
  span.all_measured = span.all_measured && gs.font.widths != nullptr;
  span.bounds.include(box.x, box.y, box.width, box.height, gs.render_mode, th, gs.font_size);
}

// Emits the ActualText of the entry at marked.back() as one item covering the span. The span is
// cleared first, so nothing of it carries over even when no item is made.
void PageInterpreter::close_span() {
  ActualTextSpan closing = std::move(span);
  span = ActualTextSpan{};
  const auto& text = marked.back().actual_text;
  Matrix start = closing.tm_at_open;
  // The start is the first shown run's matrix, lifted by its rise along the y axis; a span that
  // showed nothing starts at the matrix when it opened, with the current font and paint.
  if (closing.tm_first) {
    start = *closing.tm_first;
    if (closing.rise_first != 0.0f) {
      start[4] += closing.rise_first * start[2];
      start[5] += closing.rise_first * start[3];
    }
  }
  const bool recorded = closing.tm_first.has_value();
  const FontRecord& font = recorded ? closing.font : gs.font;
  const text_paint::TextPaint& paint = recorded ? closing.paint : gs.paint;
  const float size = recorded ? closing.font_size : gs.font_size;
  const float th = recorded ? closing.horizontal_scale : gs.horizontal_scale;
  const Matrix m = multiply_matrices(start, gs.ctm);
  const float eff = std::fabs(size) * std::max(std::hypot(m[0], m[1]), std::hypot(m[2], m[3])) * font.type3_scale;
  const float sign = th < 0.0f ? -1.0f : 1.0f;
  const float length2 = start[0] * start[0] + start[1] * start[1];
  // The threshold is float epsilon: a degenerate text axis, or a span with runs lacking widths,
  // falls back to the summed estimate.
  const bool measured = (closing.codes == 0 || closing.all_measured) && length2 > 1.1920929e-07f;
  float advance = 0.0f;
  if (measured) {
    const float dx = tm[4] - start[4];
    const float dy = tm[5] - start[5];
    // Measured advance is the pen's movement projected on the start's x axis, in text units: start
    // [1 0 0 1 100 0] and tm e = 150 give 50.
    advance = (dx * start[0] + dy * start[1]) / length2 * sign;
  } else {
    advance = closing.estimated * sign;
  }
  auto box = geometry::scaled_run_geometry(m, advance, advance, measured, font.y_flipped, size < 0.0f ? -eff : eff,
                                           sign);
  // When the runs went in mixed directions, the box becomes the bounds of all of them.
  if (closing.bounds.has_bounds && closing.bounds.direction_mixed) {
    box.x = closing.bounds.min_x;
    box.y = closing.bounds.min_y;
    box.width = closing.bounds.max_x - closing.bounds.min_x;
    box.height = closing.bounds.max_y - closing.bounds.min_y;
  }
  if (!text || ::text::trim(*text).empty()) return;
  count_rotation(m, size * th);
  // Faux bold is allowed only when the span showed codes; the item's index is recorded so later
  // passes leave its text alone.
  const auto index = emit({*text, box, eff, false, closing.codes > 0, &paint, &font});
  rtl.actual_text_items.push_back(index);
}

// ---- Post-passes ----

bool PageInterpreter::rtl_pass() {
  // Decides whether the page's right-to-left text was laid out in visual order, and returns true
  // when items are left in visual order. Only items their clip keeps are counted.
  auto visible = [&](std::size_t i) { return geometry::clip_keeps_item(items[i], item_clips[i]); };
  std::vector<std::size_t> candidates;
  for (const auto i : rtl.forward) {
    if (visible(i)) candidates.push_back(i);
  }
  text_utils::DirectionLetters letters;
  for (const auto& item : items) letters.add(item.text);
  const bool page_rtl = letters.is_rtl();
  std::size_t backward = 0;
  std::size_t forward = 0;
  for (const auto i : rtl.mirrored) backward += visible(i) ? 1 : 0;
  for (const auto i : rtl.visual_runs) forward += visible(i) ? 1 : 0;
  // Consecutive forward candidates on the same line (y within half the taller height, at least 1)
  // vote by direction: b at x 90 after a at 100 counts backward.
  for (std::size_t j = 1; j < candidates.size(); ++j) {
    const auto& a = items[candidates[j - 1]];
    const auto& b = items[candidates[j]];
    if (std::fabs(a.y - b.y) > 0.5f * std::max({a.height, b.height, 1.0f})) continue;
    if (b.x > a.x + 0.1f) ++forward;
    if (b.x < a.x - 0.1f) ++backward;
  }
  auto base_rtl = [&](const std::string& text) { return page_rtl || text_utils::is_rtl_text(text); };
  std::vector<bool> actual(items.size(), false);
  for (const auto i : rtl.actual_text_items) actual[i] = true;
  // When nothing votes forward, presentation-form text outside ActualText is reordered from visual
  // to logical order, with the page's letters or the text itself setting the base direction.
  if (candidates.empty() || backward > forward) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto& text = items[i].text;
      if (actual[i] || !has_presentation_form(text)) continue;
      std::vector<bidi::BidiChar> glyphs;
      for (const char32_t c : ::text::code_points(text)) glyphs.push_back({glyphs.size(), c});
      std::string logical;
      for (const auto& c : bidi::visual_to_logical(glyphs, base_rtl(text))) ::text::append_utf8(logical, c.ch);
      text = std::move(logical);
    }
    return false;
  }
  // Otherwise ActualText, which is logical, is turned into visual order to match the items around
  // it.
  for (const auto i : rtl.actual_text_items) {
    auto& text = items[i].text;
    if (text_utils::chars::any_char(text, [](char32_t c) { return text_utils::is_rtl_char(c); })) {
      text = bidi::logical_to_visual(text, base_rtl(text));
    }
  }
  return true;
}

void PageInterpreter::decide_rotation() {
  const auto& c = rotation_counts;
  const std::uint64_t vertical = static_cast<std::uint64_t>(c.up) + c.down;
  const std::uint64_t total = vertical + c.horizontal;
  // A page is turned only when at least two runs were counted, vertical runs make up at least two
  // thirds, and up and down differ: up 5, down 1, horizontal 1 gives 18 >= 14 and turns clockwise.
  if (total < 2 || 3 * vertical < 2 * total || c.up == c.down) return;
  rotation = c.down > c.up ? geometry::PageRotation::CounterClockwise : geometry::PageRotation::Clockwise;
  const bool ccw = rotation == geometry::PageRotation::CounterClockwise;
  for (auto& item : items) {
    const float x0 = std::min(item.x, item.x + item.width);
    const float x1 = std::max(item.x, item.x + item.width);
    const float y0 = std::min(item.y, item.y + item.height);
    const float y1 = std::max(item.y, item.y + item.height);
    // Boxes are first put in min/max form and then turned a quarter; width and height swap, text
    // rotation moves 90 degrees back, and the graphics are turned the same way afterwards.
    item.x = ccw ? -y1 : y0;
    item.y = ccw ? x0 : -x1;
    item.width = y1 - y0;
    item.height = x1 - x0;
    if (item.kind.is_text()) item.rotation = normalised_rotation(item.rotation + (ccw ? 90.0f : -90.0f));
  }
  turn_graphics(*this, rotation);
}

// The passes run in a fixed order: clips are caught up first, rotation follows the right-to-left
// pass, and the rule pass sees turned coordinates.
PageExtraction PageInterpreter::finish() {
  catch_up();
  choose_rectangles(*this);
  const bool visual_order = rtl_pass();
  decide_rotation();
  apply_rule_pass(*this);
  if (options.apply_weight_bold) {
    for (auto& item : items) {
      if (item.weight && *item.weight >= options.bold_weight_threshold) {
        item.bold = true;
        // Of the item's bold source and the weight-threshold source, the smaller code is kept.
        item.bold_source = std::min<std::uint8_t>(item.bold_source, types::BOLD_SOURCE_WEIGHT_THRESHOLD);
      }
    }
  }
  PageExtraction result;
  // Each item's coverage is listed at its position, then the page's decision totals without one.
  if (options.collect_run_coverage != 0) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      for (const auto& [font, stats] : item_coverage[i]) {
        result.run_coverage.push_back({types::RunCoverage::Position{items[i].x, items[i].y, items[i].width}, font, stats});
      }
    }
    for (const auto& [font, stats] : decision_cache.coverage) result.run_coverage.push_back({std::nullopt, font, stats});
  }
  std::vector<bool> accent_excluded(items.size(), false);
  for (const auto i : rtl.actual_text_items) accent_excluded[i] = true;
  // The clips are in unturned coordinates, so a turned page merges without them.
  auto clips = rotation == geometry::PageRotation::Upright ? std::move(item_clips)
                                                          : std::vector<std::optional<ClipRect>>{};
  const TableCellIds* cells = nullptr;
  if (options.table_cells != nullptr) {
    if (const auto found = options.table_cells->find(page_number); found != options.table_cells->end()) {
      cells = &found->second;
    }
  }
  auto merged = merge_text_items_with_clips(std::move(items), std::move(clips), !visual_order, accent_excluded, cells);
  result.items = scripts::merge_subscript_items(std::move(merged));
  result.rects = std::move(rects);
  result.lines = std::move(lines);
  result.undecodable_numbered_glyphs = page.fonts->undecodable_numbered_glyphs;
  result.hidden_text_skipped = hidden_text_skipped;
  result.rotation = static_cast<std::uint8_t>(rotation);
  return result;
}

// A null allowance means no limit. An overrun empties the allowance and fails, so every later page
// returns empty at once: 100 left and 150 asked gives 0 and false.
bool FormExpansionBudget::take_document_bytes(std::uint64_t bytes) {
  if (document_bytes_left == nullptr) return true;
  if (bytes > *document_bytes_left) {
    *document_bytes_left = 0;
    return false;
  }
  *document_bytes_left -= bytes;
  return true;
}

// Order matters: the allowance is checked before any page work, charged after the content is read
// and before interpretation, and the decoded operations are dropped before finish.
std::expected<PageExtraction, PdfError> extract_page_text_items_with_options(
    pdf::Document& doc, pdf::ObjectId page, std::uint32_t page_number, const tounicode::FontCMaps& font_cmaps,
    ExtractionOptions options, fonts::FontStyleCache& style_cache, FormExpansionBudget& budget) {
  if (budget.document_bytes_left && *budget.document_bytes_left == 0) return PageExtraction{};
  auto prepared = prepare_page(doc, page, font_cmaps, style_cache);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // Past the document's allowance a page reads as unreadable content.
  if (!budget.take_document_bytes(prepared->content_bytes)) return PageExtraction{};
  // Content refused for its size or operator count yields an empty result, not an error.
  if (!prepared->operations) return PageExtraction{};
  PageInterpreter interpreter(doc, page_number, font_cmaps, options, style_cache, budget, *prepared);
  interpreter.interpret(*prepared->operations);
  // Nothing after the walk reads the operations, and on a page of a million operators they
  // outweigh the items: they go before the page's passes copy and sort its items.
  prepared->operations.reset();
  return interpreter.finish();
}

}  // namespace leafmill::extractor::content_stream
