// leafmill-probe extract FILE.pdf [--pages 3,5] [--invisible]: the positioned content layout
// receives (the requested pages, then the other pages when their page numbers need them) as
// item JSON lines. A failure prints its display text on stderr and exits 1.
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "extractor/positioned_text.hpp"
#include "item_json.hpp"
#include "load_file.hpp"
#include "probe.hpp"
#include "tounicode/entry.hpp"

namespace {

int run(std::span<const std::string_view> args) {
  if (args.empty()) return 2;
  std::optional<std::set<std::uint32_t>> pages;
  bool invisible = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--invisible") {
      invisible = true;
    } else if (args[i] == "--pages" && i + 1 < args.size()) {
      pages = probe::parse_page_list(args[++i]);
      if (!pages) return 2;
    } else {
      return 2;
    }
  }
  auto loaded = probe::load_pdf_file(std::string(args[0]));
  if (!loaded) return 1;
  auto& doc = loaded->document;
  const auto tables = leafmill::tounicode::FontCMaps::from_doc_pages_inner(doc);
  const auto out = leafmill::extractor::extract_positioned_text_with_folio_context_impl(doc, tables, pages, invisible);
  if (!out) {
    fmt::print(stderr, "{}\n", out.error().display());
    return 1;
  }
  for (const auto& item : out->items) std::puts(leafmill_test::item_json_line(item).c_str());
  return 0;
}

const probe::Command reg{"extract", "extract FILE.pdf [--pages 3,5] [--invisible]", run};

}  // namespace
