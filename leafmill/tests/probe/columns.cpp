// leafmill-probe columns FILE: each page's text columns, one "page<TAB>left-right,left-right,..."
// line per page with text in ascending order. FILE is a PDF (every page extracted) or item JSON.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "extractor/layout/columns.hpp"
#include "load_file.hpp"
#include "probe.hpp"

namespace {

int run(std::span<const std::string_view> args) {
  if (args.size() != 1) return 2;
  const auto content = probe::read_document_items(std::string(args[0]));
  if (!content) return 1;
  std::set<std::uint32_t> pages;
  for (const auto& item : content->items) pages.insert(item.page);
  for (const auto page : pages) {
    std::vector<std::string> ranges;
    for (const auto& c : leafmill::extractor::layout::detect_columns(content->items, page, false)) {
      ranges.push_back(fmt::format("{}-{}", c.left, c.right));
    }
    fmt::print("{}\t{}\n", page, fmt::join(ranges, ","));
  }
  return 0;
}

const probe::Command reg{"columns", "columns FILE.pdf|FILE.json", run};

}  // namespace
