// leafmill-probe folios FILE [--page-count N]: the items that page-number removal drops, one
// "removed<TAB>page<TAB>y<TAB>text" line each in item order, then "pages<TAB>" and the pages that
// lost one, ascending and comma-separated. FILE is a PDF (every page extracted; N its page
// count) or item JSON (N defaults to the largest page number among the items).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "extractor/layout/folio.hpp"
#include "extractor/positioned_text.hpp"
#include "item_json.hpp"
#include "load_file.hpp"
#include "probe.hpp"
#include "tounicode/entry.hpp"

namespace {

bool looks_like_pdf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[5] = {};
  in.read(head, sizeof head);
  return in.gcount() == 5 && std::string_view(head, 5) == "%PDF-";
}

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
  leafmill_test::PageContent page_content;
  std::uint32_t n = 0;
  if (looks_like_pdf(*file)) {
    auto loaded = probe::load_pdf_file(*file);
    if (!loaded) return 1;
    const auto tables = leafmill::tounicode::FontCMaps::from_doc_pages_inner(loaded->document);
    auto out = leafmill::extractor::extract_positioned_text_with_folio_context_impl(loaded->document, tables,
                                                                                  std::nullopt, false);
    if (!out) {
      fmt::print(stderr, "{}\n", out.error().display());
      return 1;
    }
    page_content.items = std::move(out->items);
    n = loaded->page_count;
  } else {
    auto read = leafmill_test::read_item_json(*file);
    if (!read) {
      fmt::print(stderr, "{}\n", read.error());
      return 1;
    }
    page_content = std::move(*read);
    for (const auto& item : page_content.items) n = std::max(n, item.page);
  }
  auto* content = &page_content;
  if (page_count) n = *page_count;
  const std::vector<leafmill::types::TextItem> items = content->items;
  const auto out = leafmill::extractor::layout::filter_markdown_page_numbers_with_removed_pages(std::move(content->items), n);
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
