/*
 * Interprets form XObjects for the page interpreter. paint_form works out the nesting depth and
 * calls extract_form_xobject_text_inner. That function checks the shared budget and gets a
 * PreparedPage from prepared_form, which caches it per ObjectId in the FormCache, a null result
 * included. It then runs a nested PageInterpreter that starts from the caller's transform and text
 * paint state, and collects that interpreter's output as ExtractedText. append_into then merges
 * the output into the caller with its indices shifted. The form cache is shared by pointer across
 * all depths, and the decision cache is moved into the inner interpreter and then back.
 */
#include "extractor/form_xobjects.hpp"

#include <cmath>
#include <utility>

#include "extractor/page_interpreter.hpp"
#include "objects/objects.hpp"
#include "text/text.hpp"

namespace leafmill::extractor::xobjects {
namespace {

using content_stream::PageInterpreter;
using content_stream::PreparedPage;

// Gives nullopt when /Resources is missing or does not resolve to a dictionary.
std::optional<pdf::Object> form_resources(pdf::Document& doc, const pdf::Object& form_dict) {
  const auto resources = objects::get(form_dict, "Resources");
  if (!resources) return std::nullopt;
  return objects::resolved_dict(doc, *resources);
}

// The form's decoded stream: empty when it is over the bound, the raw bytes when its filters
// cannot be decoded (some producers label plain content as compressed).
std::optional<std::string> form_content(pdf::Document& doc, const pdf::Object& stream) {
  const auto raw = doc.raw_stream(stream);
  // Oversized raw bytes reject the form before any decoding is attempted.
  if (raw && raw->size() > MAX_FORM_STREAM_BYTES) return std::nullopt;
  auto decoded = doc.decode_stream(stream, MAX_FORM_STREAM_BYTES);
  // Decoded output over the bound also rejects the form; it does not fall back to the raw bytes.
  if (decoded.status == pdf::DecodeResult::Status::LimitExceeded) return std::nullopt;
  if (decoded.ok()) return std::move(decoded.bytes);
  // Only other decode failures fall back to the raw bytes, when they could be read.
  if (!raw) return std::nullopt;
  return *raw;
}

// Reads the form once per page; null when it paints nothing.
std::shared_ptr<PreparedPage> prepared_form(PageInterpreter& caller, pdf::ObjectId id) {
  auto& cache = caller.form_cache->forms;
  // Cached entries, null ones included, are returned as they are, so a form that failed is not
  // read again for this cache.
  if (const auto found = cache.find(id); found != cache.end()) return found->second;
  auto& budget = caller.budget;
  auto& doc = caller.doc;
  std::shared_ptr<PreparedPage> prepared;
  try {
    const auto object = doc.object(id);
    if (object && pdf::Object(*object).isStream()) {
      pdf::Object stream = *object;
      auto content = form_content(doc, stream);
      // The page bound is tested first, and the short-circuit means document bytes are taken only
      // when the page bound passes. This early return skips cache.emplace, so an exhausted form is
      // not cached.
      if (content && (budget.form_bytes + content->size() > budget.max_form_bytes ||
                      !budget.take_document_bytes(content->size()))) {
        // Past the page's or the document's bound no further form is read.
        budget.exhausted = true;
        return nullptr;
      }
      if (content) {
        budget.form_bytes += content->size();
        auto operations = content_decode::decode_content_bounded(*content, MAX_FORM_STREAM_OPERATIONS);
        // Both the outer result and the value it holds must be set; otherwise prepared stays null
        // and the form is cached as painting nothing.
        if (operations && *operations) {
          const pdf::Object dict = stream.getDict();
          prepared = std::make_shared<PreparedPage>();
          // Fonts come from the form's own /Resources only and are built with the caller's CMaps
          // and style cache.
          prepared->fonts = std::make_shared<const fonts::FontMaps>(
              fonts::build_font_maps(doc, get_form_fonts(doc, dict), caller.font_cmaps, caller.style_cache));
          prepared->xobjects = get_form_xobjects(doc, dict);
          prepared->paint_resources = text_paint::PaintResources::form(doc, dict);
          prepared->operations = std::move(**operations);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // Any failure other than memory exhaustion caches the form as null.
    prepared.reset();
  }
  cache.emplace(id, prepared);
  return prepared;
}

}  // namespace

XObjectMap get_form_xobjects(pdf::Document& doc, const pdf::Object& form_dict) {
  XObjectMap map;
  if (const auto resources = form_resources(doc, form_dict)) collect_xobjects_from_dict(doc, *resources, map);
  return map;
}

fonts::FontList get_form_fonts(pdf::Document& doc, const pdf::Object& form_dict) {
  fonts::FontList fonts;
  try {
    const auto resources = form_resources(doc, form_dict);
    if (!resources) return fonts;
    const auto entry = objects::get(*resources, "Font");
    if (!entry) return fonts;
    const auto font_dict = objects::resolved_dict(doc, *entry);
    if (!font_dict) return fonts;
    for (const auto& key : pdf::Object(*font_dict).getKeys()) {
      const auto value = pdf::Object(*font_dict).getKey(key);
      if (const auto font = objects::resolved_dict(doc, value)) {
        // The key's first character is dropped and the rest is decoded as lossy UTF-8; values that
        // do not resolve to a dictionary are skipped.
        fonts.emplace_back(::text::decode_utf8_lossy(std::string_view(key).substr(1)), *font);
      }
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // A failure discards the fonts already collected, so the result is all or nothing.
    fonts.clear();
  }
  return fonts;
}

Matrix form_matrix(const pdf::Object& form_dict) {
  Matrix m = IDENTITY_MATRIX;
  try {
    auto value = objects::get(form_dict, "Matrix");
    if (!value) return m;
    pdf::Object array = *value;
    // Anything that is not an array gives identity; elements after the sixth are ignored.
    if (!array.isArray() || array.getArrayNItems() < 6) return m;
    for (int i = 0; i < 6; ++i) {
      auto element = array.getArrayItem(i);
      if (element.isNumber()) {
        m[i] = static_cast<float>(element.getNumericValue());
      } else {
        // A non-numeric element takes its identity value, so [2 0 x 2 0 0] reads as [2 0 0 2 0 0].
        m[i] = (i == 0 || i == 3) ? 1.0f : 0.0f;
      }
    }
  } catch (...) {
    // Any exception gives identity and discards the values already read.
    return IDENTITY_MATRIX;
  }
  return m;
}

void ExtractedText::append_into(PageInterpreter& caller) && {
  // catch_up runs before n is read from caller.items.
  caller.catch_up();
  const std::size_t n = caller.items.size();
  // Form indices are relative to the form's own items: with n = 10, form index 2 becomes caller
  // index 12.
  for (const auto i : rtl_forward) caller.rtl.forward.push_back(i + n);
  for (const auto i : rtl_backward) caller.rtl.mirrored.push_back(i + n);
  for (const auto i : rtl_visual_runs) caller.rtl.visual_runs.push_back(i + n);
  caller.hidden_text_skipped = caller.hidden_text_skipped || skipped_invisible;
  for (auto& item : items) caller.items.push_back(std::move(item));
  for (auto& coverage : run_coverage) caller.item_coverage.push_back(std::move(coverage));
  // Form items carry no clip: only text shown on the page itself records one.
  caller.item_clips.resize(caller.items.size(), std::nullopt);
  // The caller counts the form's runs as it counts its own.
  for (const float r : baseline_rotations) {
    // Inside a form, rotations are passed up through form_rotations; only the page level (no
    // form_depth) counts them.
    if (caller.form_depth) {
      caller.form_rotations.push_back(r);
    } else {
      // The factor is pi/180, so a rotation of 90 degrees counts as cos 0 and sin 1.
      const float radians = r * 0.017453292f;
      caller.rotation_counts.count(std::cos(radians), std::sin(radians));
    }
  }
}

ExtractedText extract_form_xobject_text_inner(PageInterpreter& caller, pdf::ObjectId form, std::uint32_t depth) {
  auto& budget = caller.budget;
  // A bound already reached marks the budget exhausted and returns nothing. forms_entered counts
  // every attempt, including forms that turn out unreadable.
  if (budget.exhausted || budget.forms_entered >= budget.max_forms ||
      budget.form_operations >= budget.max_form_operations) {
    budget.exhausted = true;
    return {};
  }
  ++budget.forms_entered;
  // The cache is created at the page's first form and is then shared by every nested interpreter.
  if (!caller.form_cache) caller.form_cache = std::make_shared<FormCache>();
  const auto prepared = prepared_form(caller, form);
  if (!prepared) return {};
  const auto dict = caller.doc.object(form);
  // The matrix comes from the stream's dictionary; identity is used when the object cannot be
  // fetched.
  const Matrix matrix = dict ? form_matrix(pdf::Object(*dict).getDict()) : IDENTITY_MATRIX;

  PageInterpreter inner(caller.doc, caller.page_number, caller.font_cmaps, caller.options, caller.style_cache, budget,
                        *prepared);
  inner.form_depth = depth;
  inner.form_cache = caller.form_cache;
  // The form matrix is applied before the caller's CTM, so form space maps into the caller's
  // space.
  inner.gs.ctm = multiply_matrices(matrix, caller.gs.ctm);
  inner.gs.paint = caller.gs.paint;
  inner.gs.render_mode = caller.gs.render_mode;
  inner.gs.fill_is_white = caller.gs.fill_is_white;
  inner.gs.rise = caller.gs.rise;
  // Only these graphics state fields are copied from the caller.
  inner.gs.horizontal_scale = caller.gs.horizontal_scale;
  // Decoding decisions are the page's, forms included.
  inner.decision_cache = std::move(caller.decision_cache);
  inner.interpret(*prepared->operations);
  // Handing the cache back gives the caller every decision made inside the form; during the call
  // the caller holds only the moved-from cache.
  caller.decision_cache = std::move(inner.decision_cache);

  ExtractedText result;
  result.items = std::move(inner.items);
  result.run_coverage = std::move(inner.item_coverage);
  result.rtl_forward = std::move(inner.rtl.forward);
  result.rtl_backward = std::move(inner.rtl.mirrored);
  result.rtl_visual_runs = std::move(inner.rtl.visual_runs);
  result.baseline_rotations = std::move(inner.form_rotations);
  result.skipped_invisible = inner.hidden_text_skipped;
  return result;
}

void paint_form(PageInterpreter& caller, pdf::ObjectId form) {
  // The page (no form_depth) paints at depth 0; a form at depth d paints its forms at d + 1.
  const std::uint32_t depth = caller.form_depth ? *caller.form_depth + 1 : 0;
  // A form that would sit at depth 6 appends nothing.
  if (depth > MAX_FORM_DEPTH) return;
  extract_form_xobject_text_inner(caller, form, depth).append_into(caller);
}

}  // namespace leafmill::extractor::xobjects
