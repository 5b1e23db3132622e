// leafmill-probe folios FILE [--page-count N]: the items that page-number removal drops, one
// "removed<TAB>page<TAB>y<TAB>text" line each in item order, then "pages<TAB>" and the pages that
// lost one, ascending and comma-separated. FILE is a PDF (every page extracted; N its page
// count) or item JSON (N defaults to the largest page number among the items).
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "extractor/layout/folio.hpp"
#include "load_file.hpp"
#include "probe.hpp"

namespace {

int run(std::span<const std::string_view> args) {
  std::optional<std::string> file;
  std::optional<unsigned> page_count;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--page-count" && i + 1 < args.size()) {
      page_count = probe::parse_number(args[++i], UINT32_MAX);
      if (!page_count) return 2;
    } else if (!file) {
      file = std::string(args[i]);
    } else {
      return 2;
    }
  }
  if (!file) return 2;
  auto document = probe::read_document_items(*file);
  if (!document) return 1;
  const std::uint32_t n = page_count ? *page_count : document->page_count;
  const std::vector<leafmill::types::TextItem> items = document->items;
  const auto out = leafmill::extractor::layout::filter_markdown_page_numbers_with_removed_pages(std::move(document->items), n);
  for (std::size_t i = 0; i < out.mask.size(); ++i) {
    if (out.mask[i]) {
      fmt::print("removed\t{}\t{}\t{}\n", items[i].page, items[i].y, items[i].text);
    }
  }
  fmt::print("pages\t{}\n", fmt::join(out.removed_pages, ","));
  return 0;
}

const probe::Command reg{"folios", "folios FILE.pdf|FILE.json [--page-count N]", run};

}  // namespace
