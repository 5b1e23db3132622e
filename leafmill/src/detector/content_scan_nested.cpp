// What the content scan draws indirectly: images, form XObjects and tiling patterns whose cells
// draw images.
#include "detector/content_scan.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "detector/content_resources.hpp"

namespace leafmill::detector::content_scan {

using namespace content_geometry;

using content_resources::guarded;

namespace {

// The smaller side; a NaN side takes the other.
double min_area(double a, double b) {
  // A NaN side is screened first because std::min returns its first argument when either argument
  // is NaN; for example, min_area(NaN, 12) gives 12 rather than NaN.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

// The first `count` elements of an array (direct or through a reference), each a number.
std::optional<std::vector<double>> numbers(pdf::Document& doc, const std::optional<pdf::Object>& value,
                                           std::size_t count) {
  // An absent value gives none, and the resolve-and-read runs inside guarded with an empty
  // optional as its fallback.
  if (!value) return std::nullopt;
  return guarded(std::optional<std::vector<double>>(), [&]() -> std::optional<std::vector<double>> {
    auto array = doc.resolve(*value);
    // Items past `count` are ignored, so a seven-item /Matrix still yields its first six numbers,
    // while a shorter array gives none.
    if (!array || !array->isArray() || array->getArrayNItems() < static_cast<int>(count)) return std::nullopt;
    std::vector<double> out;
    for (std::size_t i = 0; i < count; ++i) {
      auto item = doc.resolve(array->getArrayItem(static_cast<int>(i)));
      // One non-number item rejects the whole array; no partial vector is returned.
      if (!item || !item->isNumber()) return std::nullopt;
      out.push_back(item->getNumericValue());
    }
    return out;
  });
}

std::optional<std::string> name_of(pdf::Document& doc, const std::optional<pdf::Object>& value) {
  if (!value) return std::nullopt;
  return guarded(std::optional<std::string>(), [&]() -> std::optional<std::string> {
    auto v = doc.resolve(*value);
    if (!v || !v->isName()) return std::nullopt;
    // The name comes back with its leading slash, which is dropped so /Image compares equal to
    // "Image".
    return v->getName().substr(1);
  });
}

// The referenced object behind `value` when it is a reference to an existing object.
std::optional<std::pair<pdf::ObjectId, pdf::Object>> referenced(pdf::Document& doc, const pdf::Object& value) {
  return guarded(std::optional<std::pair<pdf::ObjectId, pdf::Object>>(),
                 [&]() -> std::optional<std::pair<pdf::ObjectId, pdf::Object>> {
                   // Only indirect references qualify, so an inline dictionary or stream is
                   // ignored by draw_xobject and pattern_paints_image; the id is returned
                   // alongside for their caches and chain checks.
                   if (!value.isIndirect()) return std::nullopt;
                   auto target = doc.object(value.getObjGen());
                   if (!target) return std::nullopt;
                   return std::pair{value.getObjGen(), *target};
                 });
}

}  // namespace

void ContentScanState::mark_cells(const Box& box) {
  const double cw = (page_box.x1 - page_box.x0) / GRID_CELLS;
  const double ch = (page_box.y1 - page_box.y0) / GRID_CELLS;
  const double last = GRID_CELLS - 1;
  const double c0 = std::max(std::ceil((box.x0 - page_box.x0) / cw - 0.5), 0.0);
  const double c1 = std::min(std::floor((box.x1 - page_box.x0) / cw - 0.5), last);
  const double r0 = std::max(std::ceil((box.y0 - page_box.y0) / ch - 0.5), 0.0);
  const double r1 = std::min(std::floor((box.y1 - page_box.y0) / ch - 0.5), last);
  // Comparisons with NaN fail, so a degenerate grid marks nothing.
  if (!(c0 <= c1) || !(r0 <= r1)) return;
  const int first_col = static_cast<int>(c0);
  const int last_col = static_cast<int>(c1);
  std::uint64_t columns = 0;
  // Column indices are clamped to 0..63, so each shift stays within the 64-bit row; the column
  // mask is built once and ORed into every covered row.
  for (int c = first_col; c <= last_col; ++c) columns |= std::uint64_t{1} << c;
  for (int r = static_cast<int>(r0); r <= static_cast<int>(r1); ++r) painted_cells[r] |= columns;
}

std::size_t ContentScanState::painted_cell_count() const {
  std::size_t count = 0;
  // Each row's set bits are its marked cells, so the total ranges from 0 to 64 × 64 = 4096.
  for (auto row : painted_cells) count += static_cast<std::size_t>(std::popcount(row));
  return count;
}

// An image fills the unit square in user space, so its page extent is that square mapped through
// the ctm; image_seen is set even when the image ends up clipped away.
void ContentScanState::image_drawn() {
  image_seen = true;
  auto b = box_under(ctm, {0, 0, 1, 1});
  if (!b) return;
  const Box v = intersect(*b, clip_box);
  if (!has_area(v)) return;
  // A visible image paints through any pending text-clip regions it overlaps, which reveal removes
  // and counts.
  if (pending_clip_shows > 0) reveal(v);
  image_visible = true;
  // The determinant is the true area of the mapped square, and the clipped box is only an upper
  // bound; for example, ctm 100 0 0 50 gives 5000, but a clip cutting it to 40 × 50 gives 2000,
  // and a rotated image keeps its smaller determinant.
  image_area += min_area(std::fabs(ctm.a * ctm.d - ctm.b * ctm.c), (v.x1 - v.x0) * (v.y1 - v.y0));
  mark_cells(v);
}

std::optional<std::string> ContentScanState::form_bytes_admitted(const pdf::Object& stream) {
  std::optional<std::string> admitted;
  if (!budget_exhausted) {
    // The remaining room saturates at zero, and one stream is also held to NESTED_STREAM_CAP.
    const std::uint64_t room = nested_byte_budget > nested_bytes ? nested_byte_budget - nested_bytes : 0;
    const std::uint64_t cap = std::min(room, NESTED_STREAM_CAP);
    const bool filtered = guarded(false, [&] {
      pdf::Object s = stream;
      return s.isStream() && s.getDict().hasKey("/Filter");
    });
    if (filtered) {
      // Only filtered streams are decoded; a decode that Failed falls back to the raw bytes, and
      // any other non-ok status admits nothing.
      auto decoded = document->decode_stream(stream, static_cast<std::size_t>(cap));
      // Decoded bytes are counted even when they are later refused.
      nested_decoded_bytes += decoded.bytes.size();
      if (decoded.ok()) {
        admitted = std::move(decoded.bytes);
      } else if (decoded.status == pdf::DecodeResult::Status::Failed) {
        admitted = document->raw_stream(stream);
        if (admitted) nested_decoded_bytes += admitted->size();
      }
    } else {
      admitted = document->raw_stream(stream);
    }
    // The raw bytes of an unfiltered stream are counted here, because the filtered branch already
    // counted its own.
    if (admitted && !filtered) nested_decoded_bytes += admitted->size();
    // Raw bytes can exceed the cap the decode honoured, so the size is checked again after either
    // path.
    if (admitted && admitted->size() > cap) admitted.reset();
  }
  if (admitted) {
    nested_bytes += admitted->size();
  } else {
    // Any refusal sets budget_exhausted, so every later form or pattern in this scan is refused
    // without decoding.
    budget_exhausted = true;
    scan_incomplete = true;
  }
  return admitted;
}

void ContentScanState::draw_xobject(std::string_view name, const ResourceList& resources) {
  // The XObject must be a referenced stream; Image and Form subtypes are drawn, and any other
  // subtype does nothing.
  auto value = content_resources::lookup(*document, resources, "XObject", name);
  if (!value) return;
  auto target = referenced(*document, *value);
  if (!target || !guarded(false, [&] { return target->second.isStream(); })) return;
  auto subtype = name_of(*document, document->dict_get(target->second, "/Subtype"));
  if (subtype == "Image") {
    image_drawn();
  } else if (subtype == "Form") {
    // The reference itself is passed on, because draw_form keys the chain and cache on its object
    // id.
    draw_form(*value, resources);
  }
}

void ContentScanState::draw_form(const pdf::Object& form, const ResourceList& resources) {
  const pdf::ObjectId id = form.getObjGen();
  // A form already being drawn higher up the chain is skipped, which stops cycles such as A
  // drawing B drawing A.
  if (std::find(form_chain.begin(), form_chain.end(), id) != form_chain.end()) return;
  if (nested_entries >= MAX_NESTED_ENTRIES || saved.size() >= MAX_SAVED_STATES) {
    scan_incomplete = true;
    return;
  }
  ++nested_entries;
  // The caller's floor is kept, and the floor is raised to the depth just after this entry save
  // while the form's content runs.
  const std::size_t outer_floor = stack_floor;
  save();
  const std::size_t depth = saved.size();
  stack_floor = depth;
  auto stream = document->object(id);

  auto scan = [&] {
    if (!stream) return;
    // The form's /Matrix is applied before the current ctm, mapping form space into the caller's
    // space.
    if (auto m = numbers(*document, document->dict_get(*stream, "/Matrix"), 6)) {
      const auto& v = *m;
      ctm = multiply(Matrix{v[0], v[1], v[2], v[3], v[4], v[5]}, ctm);
    }
    if (auto b = numbers(*document, document->dict_get(*stream, "/BBox"), 4)) {
      auto mapped = box_under(ctm, {(*b)[0], (*b)[1], (*b)[2], (*b)[3]});
      // A /BBox that fails to map or clips to nothing skips the content, but the saves are still
      // unwound below.
      if (!mapped) return;
      const Box v = intersect(*mapped, clip_box);
      if (!has_area(v)) return;
      clip_box = v;
    }
    auto own = content_resources::stream_resources(*document, *stream);
    ResourceList list;
    if (own) list.push_back(*own);
    // The form's own resources come first, so its names shadow the caller's.
    list.insert(list.end(), resources.begin(), resources.end());

    std::shared_ptr<const FormContent> content;
    if (auto cached = form_contents.find(id); cached != form_contents.end()) {
      // A cached form still charges its length against the byte budget on every use, so repeated
      // draws cost as much as the first.
      const std::uint64_t length = cached->second->bytes.size();
      if (budget_exhausted || nested_bytes + length > nested_byte_budget) {
        budget_exhausted = true;
        scan_incomplete = true;
        return;
      }
      nested_bytes += length;
      content = cached->second;
    } else {
      auto bytes = form_bytes_admitted(*stream);
      if (!bytes) return;
      bool left_own = false;
      const auto resolver = content_resources::form_resolver(*document, own, list, left_own);
      auto fresh = std::make_shared<FormContent>();
      fresh->masked = content_mask::mask_strings_comments_and_inline_images(*bytes, resolver);
      fresh->bytes = std::move(*bytes);
      const std::uint64_t held = fresh->bytes.size() + fresh->masked.size();
      // Content is cached only when the resolver left left_own false and both copies fit the
      // cache; for example, 5 MiB of bytes plus 5 MiB masked never fits in 8 MiB.
      if (!left_own && cached_bytes + held <= FORM_CACHE_BYTES) {
        cached_bytes += held;
        form_contents.emplace(id, fresh);
      }
      content = std::move(fresh);
    }
    // The form's characters and font names go to throwaway sets, so only the page's own streams
    // feed the caller's collections.
    ByteSet chars;
    FontNames names;
    // The id stays on the chain during the scan, so nested draws see it for the cycle check and
    // pattern verdicts are keyed by it.
    form_chain.push_back(id);
    scan_masked_content(content->bytes, content->masked, chars, names, *this, list);
    form_chain.pop_back();
  };
  scan();

  while (overflow_saves > 0) restore();
  while (saved.size() > depth) restore();
  // Unbalanced q inside the form has been popped back to the entry depth; the caller's floor
  // returns before the last restore undoes the entry save.
  stack_floor = outer_floor;
  restore();
}

bool ContentScanState::pattern_paints_image(std::string_view name, const ResourceList& resources) {
  // A cell state has evaluate_patterns off, so patterns inside a pattern cell are never measured.
  if (!evaluate_patterns || resources.empty()) return false;
  auto value = content_resources::lookup(*document, resources, "Pattern", name);
  if (!value) return false;
  auto target = referenced(*document, *value);
  if (!target) return false;
  // Verdicts are keyed by pattern and current form chain, so the same pattern reached through
  // different nesting is measured separately.
  auto key = std::pair{target->first, form_chain};
  if (auto known = pattern_verdicts.find(key); known != pattern_verdicts.end()) return known->second;
  if (nested_entries >= MAX_NESTED_ENTRIES) {
    scan_incomplete = true;
    return false;
  }
  ++nested_entries;
  pdf::Object pattern = target->second;
  const bool tiling = guarded(false, [&] {
    if (!pattern.isStream()) return false;
    auto type = document->dict_get(pattern, "/PatternType");
    if (!type) return false;
    auto value = document->resolve(*type);
    return value && value->isInteger() && value->getIntValue() == 1;
  });
  // Any pattern that is not a stream with PatternType 1 is remembered as drawing no image.
  if (!tiling) {
    pattern_verdicts.emplace(std::move(key), false);
    return false;
  }
  auto bytes = form_bytes_admitted(pattern);
  // A refused cell leaves no verdict, and budget_exhausted is now set.
  if (!bytes) return false;

  // The cell is measured on a state of its own, in its own space.
  auto cell = std::make_unique<ContentScanState>(*document);
  cell->evaluate_patterns = false;
  // The cell starts from the bytes already spent, so it shares this scan's budget instead of
  // getting a fresh one.
  cell->nested_bytes = nested_bytes;
  cell->nested_byte_budget = nested_byte_budget;
  ResourceList list;
  if (auto own = content_resources::stream_resources(*document, pattern)) list.push_back(*own);
  list.insert(list.end(), resources.begin(), resources.end());
  ByteSet chars;
  FontNames names;
  scan_content_stream(*bytes, chars, names, *cell, list);

  nested_entries += cell->nested_entries;
  // Bytes are taken over rather than added, because the cell's count already includes ours.
  nested_bytes = cell->nested_bytes;
  nested_decoded_bytes += cell->nested_decoded_bytes;
  budget_exhausted = budget_exhausted || cell->budget_exhausted;
  scan_incomplete = scan_incomplete || cell->scan_incomplete;
  // The verdict is image_seen, so an image drawn anywhere in the cell counts, even one clipped
  // away.
  pattern_verdicts.emplace(std::move(key), cell->image_seen);
  return cell->image_seen;
}

}  // namespace leafmill::detector::content_scan
