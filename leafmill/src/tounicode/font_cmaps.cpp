// The per-document table of font decoding entries.
#include <algorithm>
#include <atomic>
#include <new>
#include <span>

#include "extractor/page_workers.hpp"
#include "fonts/font_constants.hpp"
#include "fonts/mac_glyph_order.hpp"
#include "objects/objects.hpp"
#include "text/text.hpp"
#include "tounicode/entry.hpp"
#include "tounicode/program.hpp"

namespace leafmill::tounicode {
namespace {

using pdf::Object;

// A worker of the table's pages gets at least this many: a shorter run is not worth the reading
// of the file it opens, nor the fonts it builds again.
constexpr std::size_t PAGES_PER_FONT_WORKER = 128;

// The entries of a dictionary with their names as bytes (no "/"), ascending. QPDF keeps keys
// sorted, so this is also the dictionary's stored order.
std::vector<std::pair<std::string, Object>> items_of(Object dict) {
  std::vector<std::pair<std::string, Object>> out;
  try {
    for (auto& [key, value] : dict.ditems()) {
      out.emplace_back(key.starts_with('/') ? key.substr(1) : key, value);
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::optional<Object> value_of(const Object& dict, std::string_view key) { return objects::get(dict, key); }

bool is_dictionary(Object obj) {
  try {
    return obj.isDictionary();
  } catch (...) {
    return false;
  }
}

bool is_name(Object obj) {
  try {
    return obj.isName();
  } catch (...) {
    return false;
  }
}

// A form's fonts: the values of its /Font that are (or lead to) dictionaries.
FontCMaps::Fonts form_fonts(pdf::Document& doc, const Object& resources) {
  FontCMaps::Fonts out;
  auto font_value = value_of(resources, "Font");
  if (!font_value) return out;
  auto fonts = objects::resolved_dict(doc, *font_value);
  if (!fonts) return out;
  for (auto& [name, value] : items_of(*fonts)) {
    if (auto dict = objects::resolved_dict(doc, value)) out.emplace_back(name, *dict);
  }
  return out;
}

}  // namespace

FontCMaps::Fonts page_fonts_by_name(pdf::Document& doc, pdf::ObjectId page) {
  FontCMaps::Fonts out;
  for (auto& [name, font] : doc.page_fonts(page)) {
    out.emplace_back(name.starts_with('/') ? name.substr(1) : name, font);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [name, font] : out) name = text::decode_utf8_lossy(name);
  return out;
}

const CMapEntry* FontCMaps::find(std::uint32_t number) const {
  auto it = entries_.find(number);
  return it == entries_.end() ? nullptr : &it->second;
}

void FontCMaps::store(std::uint32_t key, CMapEntry entry, std::string_view origin) {
  if (entries_.emplace(key, std::move(entry)).second) origins_.emplace(key, std::string(origin));
}

FontCMaps FontCMaps::from_doc_pages_inner(pdf::Document& doc) {
  FontCMaps out;
  out.collect_from_pages(doc, doc.pages());
  return out;
}

void FontCMaps::collect_from_pages(pdf::Document& doc, std::span<const pdf::ObjectId> pages) {
  // Forms and resource dictionaries met on an earlier page add nothing new (keys are
  // first-wins and every builder is deterministic), so one set serves the whole run of pages.
  Visited visited;
  std::set<pdf::ObjectId> walked_resources;
  for (const auto& page : pages) {
    // The tables keep no objects: between two pages the document may drop what it has read.
    doc.release_objects_after(pdf::RELEASE_PAGE_INTERVAL);
    collect_cmaps_from_fonts_inner(page_fonts_by_name(doc, page), doc);
    auto page_obj = doc.object(page);
    if (!page_obj) continue;
    if (auto own = value_of(*page_obj, "Resources"); own && !objects::is_indirect(*own) && is_dictionary(*own)) {
      walk_xobject_fonts(*own, doc, visited);
    }
    for (auto& resources : doc.page_resource_dicts(page)) {
      if (!objects::is_indirect(resources)) continue;
      if (!walked_resources.insert(resources.getObjGen()).second) continue;
      if (auto dict = objects::resolved_dict(doc, resources)) walk_xobject_fonts(*dict, doc, visited);
    }
  }
}

FontCMaps FontCMaps::from_doc_pages_on_threads(pdf::Document& doc, unsigned threads) {
  const auto& pages = doc.pages();
  const auto workers = static_cast<unsigned>(std::min<std::size_t>(threads, pages.size() / PAGES_PER_FONT_WORKER));
  // A document that keeps what it reads walks its pages quickly; one that drops its objects now
  // and then reads its file afresh at each drop, which is the time worth sharing out.
  if (workers < 2 || !doc.releases_objects()) return from_doc_pages_inner(doc);
  const auto source = doc.reading_source();
  if (!source) return from_doc_pages_inner(doc);
  // Each worker reads a run of consecutive pages through its own reading. The runs' tables are
  // joined in page order, first entry of a key winning: the entry one pass over the pages would
  // keep, since a key's builders give the same answer on whichever page they meet the same
  // objects, and a run only repeats what an earlier run has already tried.
  std::vector<FontCMaps> runs(workers);
  std::atomic<bool> fell_through{false};
  extractor::run_page_workers(workers, [&](unsigned worker) {
    try {
      auto reading = source->open();
      if (!reading) {
        fell_through = true;
        return;
      }
      const std::size_t from = pages.size() * worker / workers;
      const std::size_t to = pages.size() * (worker + 1) / workers;
      runs[worker].collect_from_pages(*reading, std::span<const pdf::ObjectId>(pages).subspan(from, to - from));
      if (!reading->unchanged_since_load()) fell_through = true;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      // One pass over the pages fails as it always did.
      fell_through = true;
    }
  });
  if (fell_through) return from_doc_pages_inner(doc);
  FontCMaps out;
  for (auto& run : runs) {
    for (auto& [key, entry] : run.entries_) {
      if (out.entries_.emplace(key, std::move(entry)).second) out.origins_.emplace(key, std::move(run.origins_.at(key)));
    }
    run = FontCMaps{};
  }
  return out;
}

void FontCMaps::collect_cmaps_from_fonts_inner(const Fonts& fonts, pdf::Document& doc) {
  // Pass 1: fonts with a ToUnicode stream given by reference.
  for (const auto& [name, font] : fonts) {
    auto value = value_of(font, "ToUnicode");
    if (!value || !objects::is_indirect(*value)) continue;
    const auto key = static_cast<std::uint32_t>(value->getObjectID());
    if (has(key)) continue;
    auto stream = objects::resolved_stream(doc, *value);
    if (!stream) continue;
    auto bytes = objects::stream_bytes_or_raw(doc, *stream, constants::MAX_CMAP_STREAM_BYTES);
    if (!bytes) continue;
    if (auto map = ToUnicodeCMap::parse(*bytes)) {
      store(key,
            font_cmap_entry(std::move(*map), font, doc,
                            {.rank_by_size = false, .recover_from_program = true, .limit_program_fallback = true}),
            "tounicode");
      continue;
    }
    auto fallback = build_fallback_cmap_for_type0(font, doc);
    if (!fallback) fallback = build_fallback_cmap_for_simple(font, doc);
    if (fallback) store(key, CMapEntry{std::move(*fallback), std::nullopt, std::nullopt}, "tounicode");
  }

  // Pass 2: Identity-encoded composite fonts without ToUnicode.
  for (const auto& [name, font] : fonts) {
    if (value_of(font, "ToUnicode")) continue;
    auto encoding = objects::resolved_name(doc, value_of(font, "Encoding"));
    if (encoding != "Identity-H" && encoding != "Identity-V") continue;
    auto descendants_value = value_of(font, "DescendantFonts");
    if (!descendants_value) continue;
    auto descendants = objects::resolved_array(doc, *descendants_value);
    if (!descendants) continue;
    Object first;
    try {
      if (descendants->getArrayNItems() == 0) continue;
      first = descendants->getArrayItem(0);
    } catch (...) {
      continue;
    }
    auto descendant = objects::resolved_dict(doc, first);
    if (!descendant) continue;
    std::uint32_t key = 0;
    std::optional<Object> program_ref;
    if (auto descriptor_value = value_of(*descendant, "FontDescriptor")) {
      if (auto descriptor = objects::resolved_dict(doc, *descriptor_value)) {
        for (auto file : {"FontFile2", "FontFile3"}) {
          auto ref = value_of(*descriptor, file);
          if (ref && objects::is_indirect(*ref)) {
            program_ref = ref;
            key = static_cast<std::uint32_t>(ref->getObjectID());
            break;
          }
        }
      }
    }
    if (!program_ref && objects::is_indirect(first)) key = static_cast<std::uint32_t>(first.getObjectID());
    if (key == 0 || has(key)) continue;
    std::optional<std::string> data;
    if (program_ref) {
      if (auto stream = objects::resolved_stream(doc, *program_ref)) {
        data = objects::stream_bytes_or_raw(doc, *stream, constants::MAX_FONT_PROGRAM_BYTES);
      }
      if (data) {
        if (auto map = build_cmap_from_truetype(*data)) {
          store(key, CMapEntry{std::move(*map), std::nullopt, std::nullopt}, "program");
          continue;
        }
      }
    }
    if (auto map = build_cmap_from_cid_system_info(*descendant, doc)) {
      store(key, CMapEntry{std::move(*map), std::nullopt, std::nullopt}, "descendant");
    } else if (data && cid_to_gid_is_identity(*descendant, doc)) {
      if (auto mac = mac_glyph_order::build_cmap_from_mac_glyph_order(*data)) {
        store(key, CMapEntry{std::move(*mac), std::nullopt, std::nullopt}, "program");
        continue;
      }
    }
    if (has(key)) continue;
    if (cid_values_look_like_unicode(*descendant)) {
      ToUnicodeCMap unicode;
      unicode.codes_are_unicode = true;
      unicode.code_bytes = 2;
      store(key, CMapEntry{std::move(unicode), std::nullopt, std::nullopt}, "unicode");
    }
  }

  // Composite fonts without ToUnicode whose encoding is a predefined CMap other than Identity,
  // or an embedded one: codes to CIDs through that CMap, CIDs to Unicode through the
  // collection's UCS2 map. Without this their text would come out as U+FFFD.
  for (const auto& [name, font] : fonts) {
    auto key = encoding_reading_key(font, doc);
    if (!key || has(*key)) continue;
    if (auto map = build_cmap_from_encoding(font, doc)) {
      store(*key, CMapEntry{std::move(*map), std::nullopt, std::nullopt}, "encoding");
    }
  }

  // Pass 3: simple fonts whose only source is a TrueType or compact program.
  for (const auto& [name, font] : fonts) {
    if (value_of(font, "ToUnicode")) continue;
    if (auto encoding = value_of(font, "Encoding")) {
      if (objects::is_indirect(*encoding) || is_name(*encoding) || is_dictionary(*encoding)) {
        continue;
      }
    }
    auto subtype = objects::resolved_name(doc, value_of(font, "Subtype"));
    if (!subtype || *subtype == "Type0") continue;
    auto descriptor_value = value_of(font, "FontDescriptor");
    if (!descriptor_value) continue;
    auto descriptor = objects::resolved_dict(doc, *descriptor_value);
    if (!descriptor) continue;
    std::optional<Object> program_ref;
    for (auto file : {"FontFile2", "FontFile3"}) {
      auto ref = value_of(*descriptor, file);
      if (ref && objects::is_indirect(*ref)) {
        program_ref = ref;
        break;
      }
    }
    if (!program_ref) continue;
    const auto key = static_cast<std::uint32_t>(program_ref->getObjectID());
    if (has(key)) continue;
    auto stream = objects::resolved_stream(doc, *program_ref);
    if (!stream) continue;
    auto decoded = doc.decode_stream(*stream, constants::MAX_FONT_PROGRAM_BYTES);
    if (!decoded.ok()) continue;
    if (auto map = build_simple_cmap_from_truetype(decoded.bytes)) {
      store(key, CMapEntry{std::move(*map), std::nullopt, std::nullopt}, "simple");
    }
  }
}

void FontCMaps::walk_xobject_fonts(const Object& resources, pdf::Document& doc, Visited& visited) {
  // An explicit stack of (XObject entries, next entry) frames keeps the depth-first order of a
  // recursive walk without letting a deep chain of forms grow the call stack.
  struct Frame {
    std::vector<std::pair<std::string, Object>> items;
    std::size_t next = 0;
  };
  auto frame_of = [&](const Object& res) -> std::optional<Frame> {
    auto value = value_of(res, "XObject");
    if (!value) return std::nullopt;
    auto dict = objects::resolved_dict(doc, *value);
    if (!dict) return std::nullopt;
    return Frame{items_of(*dict), 0};
  };
  std::vector<Frame> stack;
  if (auto root = frame_of(resources)) stack.push_back(std::move(*root));
  while (!stack.empty()) {
    auto& top = stack.back();
    if (top.next >= top.items.size()) {
      stack.pop_back();
      continue;
    }
    const Object value = top.items[top.next++].second;
    if (!objects::is_indirect(value)) continue;
    if (!visited.insert(value.getObjGen()).second) continue;
    auto stream = objects::resolved_stream(doc, value);
    if (!stream) continue;
    Object dict;
    try {
      dict = stream->getDict();
    } catch (...) {
      continue;
    }
    if (objects::resolved_name(doc, value_of(dict, "Subtype")) != "Form") continue;
    auto form_resources = value_of(dict, "Resources");
    if (!form_resources || objects::is_indirect(*form_resources) || !is_dictionary(*form_resources)) continue;
    collect_cmaps_from_fonts_inner(form_fonts(doc, *form_resources), doc);
    if (auto frame = frame_of(*form_resources)) stack.push_back(std::move(*frame));
  }
}

}  // namespace leafmill::tounicode
