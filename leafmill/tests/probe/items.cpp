// leafmill-probe items FILE --page N [--invisible]: the positioned text items of one page as
// JSON lines (after the fragment and script merges), then one line with the page's rotation
// decision and flags.
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "extractor/content_stream.hpp"
#include "json/json.hpp"
#include "load_file.hpp"
#include "probe.hpp"
#include "item_json.hpp"
#include "tounicode/entry.hpp"

namespace {

using namespace leafmill;
namespace cs = leafmill::extractor::content_stream;

// Any argument other than the two flags becomes the path, with a later one replacing an earlier
// one. --page takes the following argument as a number.
int run(std::span<const std::string_view> args) {
  std::string path;
  std::optional<unsigned> page;
  bool invisible = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--page" && i + 1 < args.size()) {
      page = probe::parse_number(args[++i], 0xFFFFFFFF);
      if (!page) return 2;
    } else if (args[i] == "--invisible") {
      invisible = true;
    } else {
      path = std::string(args[i]);
    }
  }
  // Pages are 1-based. A missing or zero page exits 2, and a page beyond the document's count
  // exits 1 with a message on stderr.
  if (path.empty() || !page || *page == 0) return 2;
  auto loaded = probe::load_pdf_file(path);
  if (!loaded) return 1;
  auto& doc = loaded->document;
  const auto& pages = doc.pages();
  if (*page > pages.size()) {
    fmt::print(stderr, "no page {}\n", *page);
    return 1;
  }
  // The font tables cover the whole document, while the style cache and form-expansion budget are
  // fresh and serve only this one page.
  const auto tables = tounicode::FontCMaps::from_doc_pages_inner(doc);
  extractor::fonts::FontStyleCache cache;
  cs::FormExpansionBudget budget;
  cs::ExtractionOptions options;
  options.bold_weight_threshold = 600;
  options.include_invisible_text = invisible;
  options.collect_run_coverage = 1;
  // The 1-based page number is passed along for the items, while pages[*page - 1] selects the page
  // object.
  const auto result =
      cs::extract_page_text_items_with_options(doc, pages[*page - 1], *page, tables, options, cache, budget);
  // An extraction error is printed as a JSON line on stdout and still exits 0.
  if (!result) {
    std::puts(json::dump(json::ordered_json{{"error", result.error().display()}}).c_str());
    return 0;
  }
  for (const auto& item : result->items) std::puts(leafmill_test::item_json_line(item).c_str());
  // The summary line follows the items and reports the page's rotation and the two counters.
  const json::ordered_json summary{{"rotation", result->rotation},
                                   {"hidden_text_skipped", result->hidden_text_skipped},
                                   {"undecodable_numbered_glyphs", result->undecodable_numbered_glyphs}};
  std::puts(json::dump(summary).c_str());
  return 0;
}

const probe::Command reg{"items", "items FILE --page N [--invisible]", run};

}  // namespace
