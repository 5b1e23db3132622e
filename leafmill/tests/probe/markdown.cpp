// leafmill-probe markdown FILE [--page-markers] [--no-headings] [--no-lists] [--no-code] [--plain]
// [--body-size PT] [--keep-furniture] [--images] [--lines | --charts | --regions | --complexity]:
// the document's markdown through the page driver. Chart areas are found over the whole document,
// printed page numbers are marked as the extraction marks them, and the driver puts tables in place
// of their text, drops the page numbers and running headers and footers (--keep-furniture keeps
// the latter) and writes the rest; --images writes image placeholders. FILE is a PDF (read by the
// document extraction, with its structure tree) or item JSON (with "struct_tables" for tagged
// tables; the page count is the highest page number in it).
// --complexity prints the layout measure as one JSON line:
// {"table_pages":[…],"multi_column_pages":[…],"is_complex":…}.
// --lines prints each line the writer gets instead: {"page":…,"y":…,"size":…,"bold":…,"text":…};
// --charts each chart box as "page P: x0 y0 x1 y1"; --regions one JSON line per page with text:
// {"page":…,"ranges":[[a,b],…],"chart_prose_split":x|null,"band":[x0,y0,x1,y1,split]|null}.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <fstream>

#include "extractor/document.hpp"
#include "extractor/layout/folio.hpp"
#include "extractor/layout/grouping.hpp"
#include "item_json.hpp"
#include "json/json.hpp"
#include "leafmill/lib.hpp"
#include "markdown/convert.hpp"
#include "markdown/driver.hpp"
#include "markdown/furniture.hpp"
#include "markdown/regions.hpp"
#include "load_file.hpp"
#include "probe.hpp"
#include "tounicode/entry.hpp"

namespace {

namespace layout = leafmill::extractor::layout;
namespace convert = leafmill::markdown::convert;
namespace md = leafmill::markdown;
namespace types = leafmill::types;

// Formats a float through float_json and the JSON dumper, so chart box coordinates print the same
// way numbers do in the JSON modes.
std::string number(float value) { return json::dump(leafmill_test::float_json(value)); }

// Prints one JSON line per assembled line. Size and bold come from the line's first item only, so
// an empty line reports a null size and false bold. The text is taken with all three marks off, so
// no markup appears.
void print_lines(const std::vector<types::TextLine>& lines) {
  for (const auto& line : lines) {
    json::ordered_json out = {{"page", line.page},
                              {"y", leafmill_test::float_json(line.y)},
                              {"size", line.items.empty() ? json::ordered_json(nullptr)
                                                          : leafmill_test::float_json(line.items.front().font_size)},
                              {"bold", !line.items.empty() && line.items.front().bold},
                              {"text", line.text_with_formatting(false, false, false)}};
    std::puts(json::dump(out).c_str());
  }
}

// Writes one JSON line per page. Split ranges become [left,right] pairs, and an absent chart/prose
// split or band becomes null. The band array holds five numbers: its box as x0 y0 x1 y1, then
// split_x.
void print_regions(std::uint32_t page, const md::PageRegions& regions) {
  json::ordered_json ranges = json::ordered_json::array();
  for (const auto& range : regions.split_ranges) {
    ranges.push_back({leafmill_test::float_json(range.left), leafmill_test::float_json(range.right)});
  }
  json::ordered_json out = {{"page", page}, {"ranges", ranges}};
  out["chart_prose_split"] =
      regions.chart_prose_split ? leafmill_test::float_json(*regions.chart_prose_split) : json::ordered_json(nullptr);
  if (regions.band) {
    const auto& b = *regions.band;
    out["band"] = {leafmill_test::float_json(b.x0), leafmill_test::float_json(b.y0), leafmill_test::float_json(b.x1),
                   leafmill_test::float_json(b.y1), leafmill_test::float_json(b.split_x)};
  } else {
    out["band"] = nullptr;
  }
  std::puts(json::dump(out).c_str());
}

// A PDF file's content as the extraction gives it, with its structure tree.
struct PdfInput {
  leafmill_test::PageContent content;
  layout::JoinThresholds join_thresholds;
  // Set only when the structure tree was built. Markdown mode passes it as a pointer, which is
  // null otherwise.
  std::optional<md::classify::StructRoles> roles;
  std::uint32_t page_count = 0;
};

// Reads at most the first 1024 bytes and asks the library where a PDF header starts. A header that
// follows leading bytes inside that window still counts, which is a broader test than the
// five-byte check in load_file.
bool is_pdf_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // Trims the buffer to the bytes actually read, so a short file does not leave trailing zero
  // bytes to be scanned.
  head.resize(static_cast<std::size_t>(in.gcount()));
  return leafmill::pdf_header_offset(std::string_view(head)).has_value();
}

// Extracts the whole document with default extraction options. It then builds the structure tree,
// so tagged tables travel with the content and the roles are kept for the driver.
std::optional<PdfInput> read_pdf(const std::string& path) {
  auto loaded = probe::load_pdf_file(path);
  if (!loaded) return std::nullopt;
  auto& doc = loaded->document;
  const auto cmaps = leafmill::tounicode::FontCMaps::from_doc_pages_inner(doc);
  leafmill::extractor::content_stream::ExtractionOptions options;
  auto out = leafmill::extractor::extract_positioned_text_impl(doc, cmaps, std::nullopt, options, std::nullopt);
  if (!out) {
    fmt::print(stderr, "{}\n", out.error().display());
    return std::nullopt;
  }
  PdfInput input;
  auto structure = leafmill::structure_tree::build(doc);
  input.content = {std::move(out->items), std::move(out->rects), std::move(out->lines), std::move(structure.tables)};
  // Copies the extraction's per-page join thresholds into the layout's map type.
  for (const auto& [page, t] : out->join_thresholds) input.join_thresholds[page] = t;
  if (structure.tree) input.roles = std::move(structure.tree->roles);
  input.page_count = loaded->page_count;
  return input;
}

// Parses the flags, loads the content, then branches by mode. Charts, Complexity and Markdown
// return early. Regions and Lines go on to build per-page regions, and only Lines assembles and
// prints lines. Bad arguments return 2 and unreadable input returns 1.
int run(std::span<const std::string_view> args) {
  std::optional<std::string> file;
  leafmill::MarkdownOptions options;
  enum class Mode { Markdown, Lines, Charts, Regions, Complexity };
  Mode mode = Mode::Markdown;
  bool keep_furniture = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto arg = args[i];
    if (arg == "--page-markers") {
      options.page_markers = true;
    } else if (arg == "--no-headings") {
      options.detect_headings = false;
    } else if (arg == "--no-lists") {
      options.detect_lists = false;
    } else if (arg == "--no-code") {
      options.detect_code_blocks = false;
    } else if (arg == "--plain") {
      // Turns off all three inline markups at once. The mode flags never change them.
      options.bold_markup = options.italic_markup = options.decoration_markup = false;
    } else if (arg == "--lines") {
      mode = Mode::Lines;
    } else if (arg == "--charts") {
      mode = Mode::Charts;
    } else if (arg == "--regions") {
      mode = Mode::Regions;
    } else if (arg == "--complexity") {
      mode = Mode::Complexity;
    } else if (arg == "--images") {
      options.image_placeholders = true;
    } else if (arg == "--keep-furniture") {
      keep_furniture = true;
    } else if (arg == "--body-size" && i + 1 < args.size()) {
      try {
        std::size_t used = 0;
        const std::string value(args[++i]);
        options.body_font_size = std::stof(value, &used);
        // Rejects trailing text such as "12pt", which stof alone would accept as 12. Non-numeric
        // or out-of-range input throws and also returns 2.
        if (used != value.size()) return 2;
      } catch (const std::exception&) {
        return 2;
      }
    } else if (!file && !arg.starts_with("--")) {
      file = std::string(arg);
    } else {
      return 2;
    }
  }
  if (!file) return 2;
  std::optional<PdfInput> pdf;
  std::expected<leafmill_test::PageContent, std::string> content;
  if (is_pdf_file(*file)) {
    pdf = read_pdf(*file);
    if (!pdf) return 1;
    content = std::move(pdf->content);
  } else {
    content = leafmill_test::read_item_json(*file);
  }
  if (!content) {
    fmt::print(stderr, "{}\n", content.error());
    return 1;
  }
  auto& content_items = content->items;
  // The PDF's page count, or 0 for item JSON, is raised to the highest page seen on any item, rect
  // or rule. Example: items on pages 1–4 and a rect on page 5 give 5.
  std::uint32_t page_count = pdf ? pdf->page_count : 0;
  for (const auto& item : content_items) page_count = std::max(page_count, item.page);
  for (const auto& rect : content->rects) page_count = std::max(page_count, rect.page);
  for (const auto& line : content->lines) page_count = std::max(page_count, line.page);

  // A full copy is taken before the loop below moves the text items out. The page-number mask and
  // the markdown driver both work on every item kind.
  const auto all_items = content_items;
  // Text and form fields are the text; images only steer the grouping; links go.
  std::vector<types::TextItem> items;
  md::ChartRegionsByPage image_boxes;
  // Items of any other kind are dropped. The image boxes are used only by line assembly in --lines
  // mode.
  for (auto& item : content_items) {
    if (item.kind.is_text() || item.kind.is_form_field()) {
      items.push_back(std::move(item));
    } else if (item.kind.is_image()) {
      image_boxes[item.page].push_back({item.x, item.y, item.x + item.width, item.y + item.height});
    }
  }
  const auto charts = md::chart_regions_by_page(items, content->rects, content->lines);
  if (mode == Mode::Charts) {
    // Copied into an ordered map so that boxes print in ascending page order.
    const std::map<std::uint32_t, std::vector<md::ChartBox>> ordered(charts.begin(), charts.end());
    for (const auto& [page, boxes] : ordered) {
      for (const auto& box : boxes) {
        fmt::print("page {}: {} {} {} {}\n", page, number(box.x0), number(box.y0), number(box.x1), number(box.y1));
      }
    }
    return 0;
  }
  if (mode == Mode::Complexity) {
    const auto found = md::compute_layout_complexity_with_chart_regions(items, items, content->rects, content->lines, charts);
    json::ordered_json out = {{"table_pages", found.table_pages},
                              {"multi_column_pages", found.multi_column_pages},
                              {"is_complex", found.is_complex}};
    std::puts(json::dump(out).c_str());
    return 0;
  }
  if (mode == Mode::Markdown) {
    options.strip_furniture = !keep_furniture;
    // The mask has one entry per item of all_items, in the same order. A nonzero entry marks a
    // printed page number, and each page holding at least one such item is recorded for the
    // driver.
    const auto flags = layout::page_number_removal_mask(all_items, page_count);
    std::set<std::uint32_t> removed_pages;
    for (std::size_t i = 0; i < all_items.size(); ++i) {
      if (flags[i] != 0) removed_pages.insert(all_items[i].page);
    }
    // Item JSON brings no join thresholds, so the driver gets an empty map.
    const layout::JoinThresholds thresholds = pdf ? pdf->join_thresholds : layout::JoinThresholds{};
    // The inputs hold pointers to removed_pages, charts and the roles, plus a span over flags.
    // Those locals must therefore outlive the convert call below.
    const md::MarkdownInputs inputs{.join_thresholds = thresholds,
                                    .struct_tables = content->struct_tables,
                                    .struct_roles = pdf && pdf->roles ? &*pdf->roles : nullptr,
                                    .folio_removed_pages = &removed_pages,
                                    .page_number_flags = std::span<const std::uint8_t>(flags),
                                    .chart_regions = &charts,
                                    .page_count = page_count};
    const auto markdown = md::convert_items_with_rects_lines_and_table_output(all_items, options, content->rects,
                                                                              content->lines, inputs);
    std::fwrite(markdown.data(), 1, markdown.size(), stdout);
    return 0;
  }

  // Groups the text items by page in ascending order. A page with no text gets no regions and
  // prints no --regions line.
  std::map<std::uint32_t, std::vector<types::TextItem>> page_items;
  for (const auto& item : items) page_items[item.page].push_back(item);
  md::PageRegionsByPage layouts;
  std::set<std::uint32_t> split_pages;
  // A shared empty box list for pages with no chart, so page_regions always receives a reference
  // to a live vector.
  static const std::vector<md::ChartBox> no_boxes;
  for (const auto& [page, on_page] : page_items) {
    // Each page scans every rect and every rule to collect the ones it owns.
    std::vector<types::PdfRect> rects;
    for (const auto& rect : content->rects) {
      if (rect.page == page) rects.push_back(rect);
    }
    std::vector<types::PdfLine> rules;
    for (const auto& rule : content->lines) {
      if (rule.page == page) rules.push_back(rule);
    }
    const auto boxes = charts.find(page);
    auto regions = md::page_regions(page, on_page, rects, rules, boxes == charts.end() ? no_boxes : boxes->second);
    if (mode == Mode::Regions) print_regions(page, regions);
    if (!regions.split_ranges.empty() || regions.chart_prose_split) split_pages.insert(page);
    layouts.emplace(page, std::move(regions));
  }
  if (mode == Mode::Regions) return 0;

  // In Lines mode, page numbers are removed by this filter rather than by the mask that Markdown
  // mode hands to the driver.
  auto kept = layout::filter_markdown_page_numbers_with_removed_pages(std::move(items), page_count).items;
  auto lines = md::assemble_lines(std::move(kept), layouts, charts, {}, image_boxes, {});
  // With three or more pages, lines repeated across pages are stripped. Shorter documents have
  // only their edge furniture stripped. An empty list skips both.
  if (!keep_furniture && !lines.empty()) {
    lines = page_count >= 3 ? md::furniture::strip_repeated_lines(std::move(lines), page_count)
                            : md::furniture::strip_edge_furniture(std::move(lines));
  }
  print_lines(lines);
  return 0;
}

const probe::Command reg{"markdown",
                         "markdown FILE.json [--page-markers] [--no-headings] [--no-lists] [--no-code] [--plain] "
                         "[--body-size PT] [--keep-furniture] [--images] [--lines | --charts | --regions | --complexity]",
                         run};

}  // namespace
