// leafmill-probe document FILE [--pages 2,5] [--fatal 3] [--invisible]: the positioned content of
// the whole document as layout receives it: every item in order (each page's text and images,
// then its links; the form fields last), then {"rect":…} and {"line":…} lines, then one line of
// the side results.
#include <cstdio>
#include <set>
#include <string>

#include "extractor/document.hpp"
#include "item_json.hpp"
#include "json/json.hpp"
#include "load_file.hpp"
#include "probe.hpp"
#include "tounicode/entry.hpp"

namespace {

using leafmill_test::float_json;

// The first argument is the file and the rest are flags. The bold threshold of 600 and
// run-coverage collection are fixed, so --invisible is the only extraction setting the caller can
// change.
int run(std::span<const std::string_view> args) {
  if (args.empty()) return 2;
  std::optional<std::set<std::uint32_t>> selection;
  std::optional<std::set<std::uint32_t>> fatal;
  leafmill::extractor::content_stream::ExtractionOptions options;
  options.bold_weight_threshold = 600;
  options.collect_run_coverage = 1;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--invisible") {
      options.include_invisible_text = true;
    } else if ((args[i] == "--pages" || args[i] == "--fatal") && i + 1 < args.size()) {
      auto list = probe::parse_page_list(args[i + 1]);
      if (!list) return 2;
      (args[i] == "--pages" ? selection : fatal) = std::move(list);
      ++i;
    } else {
      return 2;
    }
  }
  auto loaded = probe::load_pdf_file(std::string(args[0]));
  if (!loaded) return 1;
  auto& doc = loaded->document;
  // The font tables are built from the whole document before extraction, whatever pages are
  // selected.
  const auto tables = leafmill::tounicode::FontCMaps::from_doc_pages_inner(doc);
  const auto out = leafmill::extractor::extract_positioned_text_impl(doc, tables, selection, options, fatal);
  if (!out) {
    // A failure is printed on stdout as one JSON object whose value is the display text encoded as
    // a JSON string, and the run exits 1.
    std::printf("{\"error\":%s}\n", json::dump(json::ordered_json(out.error().display())).c_str());
    return 1;
  }
  for (const auto& item : out->items) std::puts(leafmill_test::item_json_line(item).c_str());
  for (const auto& r : out->rects) {
    const json::ordered_json line = {
        {"rect", {float_json(r.x), float_json(r.y), float_json(r.width), float_json(r.height), r.page}}};
    std::puts(json::dump(line).c_str());
  }
  for (const auto& l : out->lines) {
    const json::ordered_json line = {
        {"line", {float_json(l.x1), float_json(l.y1), float_json(l.x2), float_json(l.y2), l.page}}};
    std::puts(json::dump(line).c_str());
  }
  // The keys print in this order because ordered_json keeps insertion order. The three maps start
  // as empty objects, so a document with no entries prints {} for them rather than null.
  json::ordered_json side = {{"join_thresholds", json::ordered_json::object()},
                             {"undecodable_glyph_pages", out->undecodable_glyph_pages},
                             {"page_rotations", json::ordered_json::object()},
                             {"cid_decode_stats", json::ordered_json::object()}};
  // Page numbers are turned into strings because JSON object keys must be strings.
  for (const auto& [page, t] : out->join_thresholds) side["join_thresholds"][std::to_string(page)] = float_json(t);
  for (const auto& [page, r] : out->page_rotations) side["page_rotations"][std::to_string(page)] = r;
  // Each font gets its own object with three counters, keyed by the font's name as the extractor
  // reports it.
  for (const auto& [font, s] : out->cid_decode_stats) {
    side["cid_decode_stats"][font] = {{"codes", s.codes}, {"gap_filled", s.gap_filled}, {"missing", s.missing}};
  }
  std::puts(json::dump(side).c_str());
  return 0;
}

const probe::Command reg{"document", "document FILE [--pages 2,5] [--fatal 3] [--invisible]", run};

}  // namespace
