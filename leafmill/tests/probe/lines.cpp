// leafmill-probe lines FILE [--pages LIST] [--keep-folios]: the document's lines in reading
// order, one {"page":…,"y":…,"column":…,"text":…} line each. "column" is the index of the page's
// column that holds the centre of every item of the line (null when they fall in different
// columns); "text" joins the items' texts with one space. Page numbers are removed unless
// --keep-folios. FILE is a PDF or item JSON; with --pages the other pages still serve page-number
// removal (a PDF's extraction brings them along when the listed pages need them).
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "extractor/layout/columns.hpp"
#include "extractor/layout/geometry.hpp"
#include "extractor/layout/grouping.hpp"
#include "item_json.hpp"
#include "load_file.hpp"
#include "json/json.hpp"
#include "probe.hpp"

namespace {

namespace layout = leafmill::extractor::layout;

int run(std::span<const std::string_view> args) {
  std::optional<std::string> file;
  std::optional<std::set<std::uint32_t>> pages;
  bool keep_folios = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--pages" && i + 1 < args.size()) {
      pages = probe::parse_page_list(args[++i]);
      if (!pages) return 2;
    } else if (args[i] == "--keep-folios") {
      keep_folios = true;
    } else if (!file) {
      file = std::string(args[i]);
    } else {
      return 2;
    }
  }
  if (!file) return 2;
  auto document = probe::read_document_items(*file, pages);
  if (!document) return 1;
  const layout::JoinThresholds thresholds(document->join_thresholds.begin(), document->join_thresholds.end());
  auto lines = layout::group_into_lines_with_thresholds_and_regions_impl(std::move(document->items), thresholds, {}, {},
                                                                         {}, !keep_folios);
  if (pages) std::erase_if(lines, [&](const auto& line) { return !pages->contains(line.page); });
  // Columns of each page, over the items that made it into lines.
  std::map<std::uint32_t, std::vector<layout::ColumnRange>> columns;
  {
    layout::ItemRefs refs;
    for (const auto& line : lines) {
      for (const auto& item : line.items) refs.push_back(&item);
    }
    for (const auto& line : lines) {
      if (!columns.contains(line.page)) columns[line.page] = layout::detect_columns(refs, line.page, false);
    }
  }
  for (const auto& line : lines) {
    const auto& ranges = columns[line.page];
    std::optional<std::size_t> column;
    bool same = true;
    for (const auto& item : line.items) {
      const float centre = layout::centre_x(item);
      std::optional<std::size_t> holder;
      for (std::size_t c = 0; c < ranges.size(); ++c) {
        if (ranges[c].left <= centre && centre <= ranges[c].right) {
          holder = c;
          break;
        }
      }
      if (!holder || (column && *column != *holder)) {
        same = false;
        break;
      }
      column = holder;
    }
    std::string text;
    for (const auto& item : line.items) text += (text.empty() ? "" : " ") + item.text;
    json::ordered_json out = {{"page", line.page}, {"y", leafmill_test::float_json(line.y)}, {"column", nullptr}, {"text", text}};
    if (same && column) out["column"] = *column;
    std::puts(json::dump(out).c_str());
  }
  return 0;
}

const probe::Command reg{"lines", "lines FILE.pdf|FILE.json [--pages LIST] [--keep-folios]", run};

}  // namespace
