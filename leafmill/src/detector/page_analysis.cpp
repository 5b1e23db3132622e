// The page analysis: the content scan, the fonts behind the selected names, the forms the
// page's resources hold and the images they list, joined into one record per page.
#include "detector/page_analysis.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "detector/content_resources.hpp"
#include "objects/objects.hpp"

namespace leafmill::detector {

using content_resources::guarded;

namespace {

// Gives none when the key is absent; otherwise the entry goes through objects::resolved_dict, so a
// /Font or /XObject entry stored by reference is followed to its dictionary.
std::optional<pdf::Object> category(pdf::Document& doc, const pdf::Object& resources, std::string_view key) {
  auto entry = objects::get(resources, key);
  if (!entry) return std::nullopt;
  return objects::resolved_dict(doc, *entry);
}

// The entries of a dictionary in stored order (QPDF keeps them sorted by key, which is the
// order it stores them in).
std::vector<std::pair<std::string, pdf::Object>> entries(const pdf::Object& dict) {
  // guarded is given an empty list as its fallback here, so a dictionary whose keys cannot be read
  // walks as having no entries.
  return guarded(std::vector<std::pair<std::string, pdf::Object>>(), [&] {
    std::vector<std::pair<std::string, pdf::Object>> out;
    pdf::Object d = dict;
    for (const auto& key : d.getKeys()) out.emplace_back(key, d.getKey(key));
    return out;
  });
}

// The referenced stream of an entry that is a reference seen for the first time.
std::optional<std::pair<pdf::ObjectId, pdf::Object>> first_visit(pdf::Document& doc, const pdf::Object& value,
                                                                  ObjectIdSet& visited) {
  // Only references are followed: a direct value in an /XObject dictionary is never walked.
  if (!objects::is_indirect(value)) return std::nullopt;
  const auto id = *objects::object_id(value);
  // The id is marked before the stream is resolved, so an id that does not resolve to a stream is
  // also skipped later, and a form that lists itself or an ancestor stops here instead of looping.
  if (!visited.insert(id).second) return std::nullopt;
  auto stream = objects::resolved_stream(doc, value);
  if (!stream) return std::nullopt;
  return std::pair{id, *stream};
}

std::optional<std::string> subtype_of(const pdf::Object& stream) {
  return guarded(std::optional<std::string>(), [&] {
    pdf::Object s = stream;
    return objects::direct_name(s.getDict(), "Subtype");
  });
}

// Walks the XObjects listed by `resources` and, through the forms among them, by the forms'
// own resources (an explicit stack keeps deep chains off the call stack). `visit` sees each
// referenced stream once per visited set, with its subtype, and gives the form resources to walk
// next, if any.
template <class Visit>
void walk_xobjects(pdf::Document& doc, const pdf::Object& resources, ObjectIdSet& visited, Visit&& visit) {
  std::vector<pdf::Object> pending{resources};
  while (!pending.empty()) {
    // The top is moved out before popping, so the stack never keeps a copy of the dictionary being
    // walked.
    const pdf::Object current = std::move(pending.back());
    pending.pop_back();
    auto xobjects = category(doc, current, "XObject");
    if (!xobjects) continue;
    std::vector<pdf::Object> nested;
    for (const auto& [key, value] : entries(*xobjects)) {
      auto target = first_visit(doc, value, visited);
      if (!target) continue;
      // The callback decides descent: a returned dictionary is walked next; none ends the branch
      // at this stream.
      if (auto next = visit(subtype_of(target->second), target->second)) nested.push_back(*next);
    }
    // Walked in stored order, as a recursive walk would meet them.
    for (auto it = nested.rbegin(); it != nested.rend(); ++it) pending.push_back(*it);
  }
}

// Only ASCII digits, upper-case and lower-case letters count: 0x41 passes, 0x5F (underscore) and
// 0x80 do not.
bool is_alnum_byte(std::size_t b) {
  return (b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x5A) || (b >= 0x61 && b <= 0x7A);
}

// Identity-H fallback verdicts, once per font of the run.
bool fallback_of(pdf::Document& doc, pdf::ObjectId id, const FontInfo& info, AnalysisContext& context,
                 WorkBudget& budget) {
  // A stored verdict is reused without touching `budget`, so a font shared by many pages costs its
  // program decode once per run.
  if (auto it = context.fallbacks.find(id); it != context.fallbacks.end()) return it->second;
  // The font program's decoded bytes are charged to this analysis's budget.
  const bool verdict = identity_h_font_has_fallback(info.font_dict, doc, &budget);
  // A "no" reached because this analysis ran out of allowance is not the font's verdict.
  if (verdict || !budget.spent()) context.fallbacks.emplace(id, verdict);
  return verdict;
}

}  // namespace

// Only an indirect /Font entry gives an id; a font dictionary written inline never reaches the
// font table checks in the analysis.
std::optional<pdf::ObjectId> lookup_font_id(pdf::Document& doc, const pdf::Object& resources, std::string_view name) {
  auto fonts = category(doc, resources, "Font");
  if (!fonts) return std::nullopt;
  auto entry = objects::get(*fonts, name);
  if (!entry || !objects::is_indirect(*entry)) return std::nullopt;
  return objects::object_id(*entry);
}

// Unlike lookup_font_id, all names are resolved against this one dictionary; repeated names
// collapse in the set.
void resolve_font_names_to_ids(pdf::Document& doc, const pdf::Object& resources, const FontNames& names,
                               ObjectIdSet& ids) {
  auto fonts = category(doc, resources, "Font");
  if (!fonts) return;
  for (const auto& name : names) {
    auto entry = objects::get(*fonts, name);
    if (entry && objects::is_indirect(*entry)) ids.insert(*objects::object_id(*entry));
  }
}

void collect_images_from_resources(pdf::Document& doc, const pdf::Object& resources, bool& has_images,
                                   std::uint64_t& pixel_area, bool& large_image, ObjectIdSet& visited) {
  // Resolves a reference first and accepts only an integer object, so a /Width stored as a real
  // gives none.
  const auto integer = [&](const std::optional<pdf::Object>& o) -> std::optional<std::int64_t> {
    if (!o) return std::nullopt;
    auto v = doc.resolve(*o);
    if (!v || !guarded(false, [&] { return v->isInteger(); })) return std::nullopt;
    return objects::integer(*v);
  };
  walk_xobjects(doc, resources, visited,
                [&](const std::optional<std::string>& subtype, const pdf::Object& stream) -> std::optional<pdf::Object> {
                  // Forms give their resources back, so images inside nested forms are found too.
                  if (subtype == "Form") return content_resources::stream_resources(doc, stream);
                  if (subtype != "Image") return std::nullopt;
                  has_images = true;
                  // A missing or non-integer /Width counts as 0: the image still sets `has_images`
                  // but adds no area.
                  const auto w = static_cast<std::uint64_t>(integer(objects::get(stream, "Width")).value_or(0));
                  // Area is added only when /Height is an integer; e.g. 1000 × 600 adds 600000
                  // pixels, which is at least LARGE_IMAGE_PIXELS and marks a large image.
                  if (auto h = integer(objects::get(stream, "Height"))) {
                    const std::uint64_t pixels = w * static_cast<std::uint64_t>(*h);
                    pixel_area += pixels;
                    if (pixels >= LARGE_IMAGE_PIXELS) large_image = true;
                  }
                  return std::nullopt;
                });
}

ScanCounts scan_content_stream_alone(pdf::Document& doc, std::string_view bytes, ByteSet& chars, FontNames& font_names,
                                     const ResourceList& resources) {
  content_scan::ContentScanState state(doc);
  // Nested forms and patterns are not entered by the scanner; scan_xobjects_in_resources walks
  // forms itself, with its own budget and visited set.
  state.follow_xobjects = false;
  state.evaluate_patterns = false;
  return content_scan::scan_content_stream(bytes, chars, font_names, state, resources);
}

ScanCounts scan_xobjects_in_resources(pdf::Document& doc, const pdf::Object& resources, ObjectIdSet& visited,
                                      ByteSet& chars, ObjectIdSet& used_font_ids, FontTable& fonts, WorkBudget* budget,
                                      bool* incomplete) {
  ScanCounts counts;
  const auto give_up = [&] {
    if (incomplete) *incomplete = true;
    return std::nullopt;
  };
  walk_xobjects(
      doc, resources, visited,
      [&](const std::optional<std::string>& subtype, const pdf::Object& stream) -> std::optional<pdf::Object> {
        // Every Image XObject met in the walk is counted here.
        if (subtype == "Image") ++counts.inline_images;
        if (subtype != "Form") return std::nullopt;
        // Once the budget is spent, each later form is skipped and reported as incomplete, and its
        // XObjects are not walked.
        if (budget && budget->spent()) return give_up();
        std::size_t cap = FORM_WALK_DECODE_CAP;
        // The cap never exceeds what is left: with 10 MiB left the decode stops at 10 MiB, not at
        // FORM_WALK_DECODE_CAP.
        if (budget) cap = static_cast<std::size_t>(std::min<std::uint64_t>(cap, budget->left()));
        auto decoded = doc.decode_stream(stream, cap);
        // A decode stopped at the cap is charged the whole cap. With 10 MiB left it takes exactly
        // 10 MiB, charge succeeds and leaves 0, and the raw-byte charge below then fails for any
        // non-empty form.
        const bool fits = !budget || budget->charge(decoded.status == pdf::DecodeResult::Status::LimitExceeded
                                                        ? cap
                                                        : decoded.bytes.size());
        std::string data;
        if (decoded.ok()) {
          data = std::move(decoded.bytes);
        } else {
          // A form past the cap is read like one whose filters fail: as its raw bytes.
          decoded.bytes = {};
          data = doc.raw_stream(stream).value_or(std::string());
        }
        // The bytes to be scanned are charged as well, on top of the decode cost.
        if (!fits || (budget && !budget->charge(data.size()))) return give_up();
        FontNames names;
        auto own = content_resources::stream_resources(doc, stream);
        ResourceList list;
        if (own) list.push_back(*own);
        // The form is scanned with only its own resources, and its font names are resolved against
        // those alone.
        counts += scan_content_stream_alone(doc, data, chars, names, list);
        if (!own) return std::nullopt;
        resolve_font_names_to_ids(doc, *own, names, used_font_ids);
        // Adds the form's fonts; an id already in the table keeps its first record.
        collect_fonts_from_resource_dict(doc, *own, fonts);
        return own;
      });
  return counts;
}

namespace {
// Relaxed ordering is enough: the counter orders no other data.
std::atomic<std::uint64_t> analyses_count{0};
}  // namespace

std::uint64_t analyses_performed() { return analyses_count.load(std::memory_order_relaxed); }

PageAnalysis analyze_page_content(pdf::Document& doc, pdf::ObjectId page, AnalysisContext& context) {
  analyses_count.fetch_add(1, std::memory_order_relaxed);
  PageAnalysis a;
  // Nothing more is read once the run has spent its allowance: the page counts nothing.
  if (context.run_budget.spent()) return a;
  // The analysis may use at most ANALYSIS_WORK_BUDGET and never more than the run has left.
  const std::uint64_t start = std::min(ANALYSIS_WORK_BUDGET, context.run_budget.left());
  WorkBudget budget(start);

  const ResourceList resources = doc.page_resource_dicts(page);
  ByteSet chars;
  FontNames font_names;
  auto scan = content_scan::scan_page(doc, page, chars, font_names, budget.left());
  // The charge result is not checked: an overrun simply leaves the budget spent for the steps
  // below.
  budget.charge(scan.content_bytes_spent + scan.state.nested_decoded_bytes);
  const auto& state = scan.state;
  ScanCounts counts = scan.counts;
  a.nested_bytes = state.nested_bytes;
  a.text_shows = state.text_shows;
  a.invisible_shows = state.invisible_shows;
  a.scan_budget_exhausted = state.budget_exhausted;
  bool incomplete = state.scan_incomplete;

  // Coverage of the page box by images, bounded by the cells they paint.
  const auto& box = state.page_box;
  const double area = (box.x1 - box.x0) * (box.y1 - box.y0);
  // Each painted cell counts as 1/4096 of the box: on a 612 × 792 box (484704) 2048 cells give
  // 242352, and with image_area 300000 the coverage is 242352, exactly half, so the flag is set.
  const double painted = static_cast<double>(state.painted_cell_count()) * area / 4096.0;
  const double covered = std::fmin(painted, state.image_area);
  a.images_cover_half_page = covered >= area * 0.5;

  // Fonts behind the names the page selects.
  ObjectIdSet used_font_ids;
  // For each name the first resource dictionary in the list that defines it wins.
  for (const auto& name : font_names) {
    for (const auto& dict : resources) {
      if (auto id = lookup_font_id(doc, dict, name)) {
        used_font_ids.insert(*id);
        break;
      }
    }
  }

  // Form walk.
  FontTable fonts;
  ObjectIdSet visited;
  // `visited` is shared across the dictionaries, so a form reachable from several of them is
  // scanned once.
  for (const auto& dict : resources) {
    collect_fonts_from_resource_dict(doc, dict, fonts);
    counts += scan_xobjects_in_resources(doc, dict, visited, chars, used_font_ids, fonts, &budget, &incomplete);
  }
  a.shown_strings = counts.shown_strings;
  a.image_count = counts.inline_images;
  a.path_operators = counts.path_operators;
  a.font_selections = counts.font_selections;
  // The verdict needs every text show to be invisible and the form walk to have finished within
  // budget.
  a.invisible_text_over_images = a.images_cover_half_page && a.text_shows != 0 &&
                                 a.invisible_shows == a.text_shows && !incomplete && !budget.spent();

  // Image walk: the page's own resources and the tiling patterns they list.
  bool walk_images = false;
  bool large_image = false;
  ObjectIdSet image_visited;
  // Only the page object's own /Resources entry is read for images; without it the image walk adds
  // nothing.
  auto own = guarded(std::optional<pdf::Object>(), [&]() -> std::optional<pdf::Object> {
    auto page_obj = doc.object(page);
    if (!page_obj || !page_obj->isDictionary()) return std::nullopt;
    return category(doc, *page_obj, "Resources");
  });
  if (own) {
    collect_images_from_resources(doc, *own, walk_images, a.image_pixel_area, large_image, image_visited);
    if (auto patterns = category(doc, *own, "Pattern")) {
      for (const auto& [key, value] : entries(*patterns)) {
        if (!objects::is_indirect(value)) continue;
        // `image_visited` is shared with the XObject walk, so a stream already seen there is not
        // walked again as a pattern.
        if (!image_visited.insert(*objects::object_id(value)).second) continue;
        auto stored = doc.object(*objects::object_id(value));
        // Patterns that are not streams carry no resources and are skipped.
        if (!stored || !guarded(false, [&] { return stored->isStream(); })) continue;
        if (auto cell = content_resources::stream_resources(doc, *stored))
          collect_images_from_resources(doc, *cell, walk_images, a.image_pixel_area, large_image, image_visited);
      }
    }
  }

  // Many mid-sized images also count: five 800 × 500 images are 400000 pixels each, none large
  // alone, but 2000000 in total.
  a.has_large_images = large_image || a.image_pixel_area >= LARGE_IMAGES_TOTAL_PIXELS;
  a.distinct_text_bytes = static_cast<std::uint32_t>(chars.count());
  for (std::size_t b = 0; b < 256; ++b) a.distinct_alnum_bytes += chars.test(b) && is_alnum_byte(b);
  a.has_images = a.image_count != 0 || walk_images || state.image_visible;

  if (a.path_operators >= 1000) {
    const std::uint64_t product = std::uint64_t{a.shown_strings} * 200;
    // The product is formed in 64 bits; e.g. 1500 path operators with 7 strings gives 1400 < 1500
    // and runs the check, while 8 strings gives 1600 and skips it.
    if (product <= UINT32_MAX && product < a.path_operators && a.distinct_alnum_bytes < 30)
      a.vector_text = decoded_text_counts_within(doc, page, a.path_operators, context, budget);
  }

  if (a.shown_strings != 0) {
    bool undecodable = false, decodable_other = false, any_found = false, all_type3_bare = true;
    for (const auto& id : used_font_ids) {
      auto it = fonts.find(id);
      // A font named on the page but absent from the table is ignored by all the flags below.
      if (it == fonts.end()) continue;
      const FontInfo& info = it->second;
      any_found = true;
      const bool type0 = info.subtype == "Type0";
      const bool type3 = info.subtype == "Type3";
      const bool identity = info.encoding == "Identity-H" || info.encoding == "Identity-V";
      bool undecodable_kind = false;
      // A composite font with an Identity encoding and no ToUnicode map is undecodable unless its
      // descendant or embedded program gives a fallback.
      if (type0 && identity && !info.has_to_unicode) undecodable_kind = !fallback_of(doc, id, info, context, budget);
      if (undecodable_kind) undecodable = true;
      if (!undecodable_kind && !type3) decodable_other = true;
      // Stays true only while every found font is Type3 without a ToUnicode map.
      if (!(type3 && !info.has_to_unicode)) all_type3_bare = false;
      const bool simple = info.subtype == "Type1" || info.subtype == "MMType1" || info.subtype == "TrueType";
      // For a Type0 font fallback_of is reached only without a ToUnicode map, usually answered
      // from the run's cache.
      if (info.has_to_unicode || simple || (type0 && fallback_of(doc, id, info, context, budget)))
        a.has_decodable_font = true;
    }
    a.only_undecodable_identity_fonts = !fonts.empty() && undecodable && !decodable_other;
    a.only_type3_fonts_without_tounicode = any_found && all_type3_bare;
  }

  // The run is charged what this analysis used: starting at 256 MiB and ending with 200 MiB left
  // charges 56 MiB.
  context.run_budget.charge(start - budget.left());
  return a;
}

PageAnalysis analyze_page_content(pdf::Document& doc, pdf::ObjectId page) {
  // A fresh context: no cached decoders or verdicts and a full run budget for this one page.
  AnalysisContext context;
  return analyze_page_content(doc, page, context);
}

}  // namespace leafmill::detector
