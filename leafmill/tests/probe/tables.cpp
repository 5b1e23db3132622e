// leafmill-probe tables FILE --page N [--detector NAME]... [--dump] [--body-size S]
// [--small-type-only]: the tables that the table detectors find on page N, each as one line
//   table K DETECTOR rows=R columns=C toc=yes|no items=I,J,...
// (C: cells of the first row; indices into the page's text items) followed by its markdown and an
// empty line; "no tables" when none is found, "no tables (WHY)" when the one detector run says why.
// --positions adds after each table line the lines "columns X..." and "rows Y..." with the
// table's two position lists. --charts prints instead one line per bar chart ("chart bars X0 Y0 X1 Y1", a rectangle cluster's
// box) and per dense line chart ("chart lines ..."). --dump first lists the page's text items, rectangles
// and rules. The rects detector prints, when it finds no table, one line per hint region
// ("# hint top T bottom B left L right R, K rects"). The "align" detector reads tables from text
// alignment alone: --body-size is the body font size (default: the most common size on the page),
// --small-type-only skips its body-type pass. FILE is item JSON
// ({"items":…,"rects":…,"lines":…,"struct_tables":…} or one item per line) or a PDF file (a name
// ending in ".pdf"), whose page goes through the positioned-text extraction first.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "extractor/document.hpp"
#include "item_json.hpp"
#include "load_file.hpp"
#include "probe.hpp"
#include "rect_groups.hpp"
#include "tables/detect_heuristic.hpp"
#include "tables/detect_lines.hpp"
#include "tables/detect_rects.hpp"
#include "tables/detect_struct.hpp"
#include "tables/format.hpp"
#include "tables/rect_page.hpp"
#include "tounicode/entry.hpp"
#include "tables/tables.hpp"

namespace {

namespace types = leafmill::types;
namespace tables = leafmill::tables;

struct Page {
  std::uint32_t number = 0;
  std::optional<float> body_size;
  bool small_type_only = false;
  std::vector<types::TextItem> items;
  std::vector<types::PdfRect> rects;
  std::vector<types::PdfLine> lines;
  std::vector<leafmill::structure_tree::StructTable> struct_tables;
};

// The tables of a detector, and why there are none when it can tell; notes are printed before
// "no tables".
struct Found {
  std::vector<tables::Table> tables;
  std::string_view why;
  std::vector<std::string> notes = {};
};

using Detector = std::function<Found(const Page&)>;

// Tables drawn with ruled lines, as the page driver asks for them.
Found ruled_tables(const Page& page) {
  return {tables::detect_lines::detect_tables_from_lines_inner(page.items, page.lines, page.number, true, true), {}};
}

// Tables drawn with cell rectangles, and the hint regions when there are none.
Found rect_tables(const Page& page) {
  auto found = tables::detect_rects::detect_tables_from_rects(page.items, page.rects, page.number);
  Found out{std::move(found.tables), {}};
  for (const auto& hint : found.hints) {
    out.notes.push_back(fmt::format("# hint top {:.1f} bottom {:.1f} left {:.1f} right {:.1f}, {} rects", hint.top,
                                    hint.bottom, hint.left, hint.right, hint.rects.size()));
  }
  return out;
}

// Tables of the tagged structure.
Found struct_tables(const Page& page) {
  return {tables::detect_struct::detect_tables_from_struct_tree(page.items, page.struct_tables, page.number), {}};
}

// The page's rectangles of at least 5 x 5 as one mosaic of cells.
Found grid_table(const Page& page) {
  namespace rects = tables::detect_rects;
  std::vector<rects::Rect> cells;
  for (const auto& rect : page.rects) {
    const auto r = rects::normalized_rect(rect);
    if (r.width >= 5.0f && r.height >= 5.0f) {
      cells.push_back(r);
    }
  }
  auto attempt = rects::try_build_grid(page.items, cells, page.number, std::vector<bool>(cells.size(), false), false);
  if (auto* table = std::get_if<tables::Table>(&attempt)) {
    Found found;
    found.tables.push_back(std::move(*table));
    return found;
  }
  return {{}, std::holds_alternative<rects::Sparse>(attempt) ? "sparse grid" : "no grid"};
}

// The most common font size among the page's items (the smaller on a tie), or the chosen one.
float body_size(const Page& page) {
  if (page.body_size) return *page.body_size;
  std::map<float, std::size_t> counts;
  for (const auto& item : page.items) {
    if (!std::isnan(item.font_size)) ++counts[item.font_size];
  }
  float best = 0.0f;
  std::size_t most = 0;
  for (const auto& [size, count] : counts) {
    if (count > most) {
      best = size;
      most = count;
    }
  }
  return best;
}

// The horizontal extent of the page's text, at least 1.
float page_width(const Page& page) {
  if (page.items.empty()) return 1.0f;
  float left = page.items.front().x;
  float right = page.items.front().x + page.items.front().width;
  for (const auto& item : page.items) {
    left = std::fmin(left, item.x);
    right = std::fmax(right, item.x + item.width);
  }
  return std::fmax(right - left, 1.0f);
}

// The detectors in the order the page driver runs them.
const std::vector<std::pair<std::string_view, Detector>>& detectors() {
  static const std::vector<std::pair<std::string_view, Detector>> all = {
      {"columns",
       [](const Page& page) {
         Found found;
         if (auto table = tables::try_build_table_from_columns(page.items, page.number)) {
           found.tables.push_back(std::move(*table));
         }
         return found;
       }},
      {"rules", ruled_tables},
      {"lines", ruled_tables},
      {"grid", grid_table},
      {"rects", rect_tables},
      {"struct", struct_tables},
      {"rect-guided",
       [](const Page& page) {
         return Found{probe::rect_groups::rect_guided_tables(page.items, page.rects, page.number), {}};
       }},
      {"align",
       [](const Page& page) {
         return Found{tables::detect_heuristic::detect_tables_with_page_width(page.items, page.small_type_only,
                                                                               body_size(page), page_width(page)),
                      {}};
       }},
  };
  return all;
}

// The page's items, rectangles and rules as the extraction hands them to layout.
std::expected<leafmill_test::PageContent, std::string> read_pdf_page(const std::string& path, std::uint32_t page) {
  auto loaded = probe::load_pdf_file(path);
  if (!loaded) {
    return std::unexpected(fmt::format("cannot read {}", path));
  }
  auto& doc = loaded->document;
  const auto cmaps = leafmill::tounicode::FontCMaps::from_doc_pages_inner(doc);
  const leafmill::extractor::PageSet pages = {page};
  auto out = leafmill::extractor::extract_positioned_text_impl(doc, cmaps, pages, {}, std::nullopt);
  if (!out) {
    return std::unexpected(out.error().display());
  }
  leafmill_test::PageContent content;
  content.items = std::move(out->items);
  content.rects = std::move(out->rects);
  content.lines = std::move(out->lines);
  return content;
}

void usage() {
  std::fputs("usage: leafmill-probe tables FILE --page N [--detector NAME]... [--dump] [--charts] [--positions] "
             "[--body-size S] [--small-type-only]\n",
             stderr);
}

void dump(const Page& page) {
  for (std::size_t i = 0; i < page.items.size(); ++i) {
    const auto& item = page.items[i];
    fmt::print("item {} {:.1f} {:.1f} {:.1f} {:.1f} {:.1f} \"{}\"\n", i, item.x, item.y, item.width, item.height,
               item.font_size, item.text);
  }
  for (const auto& rect : page.rects) {
    fmt::print("rect {:.1f} {:.1f} {:.1f} {:.1f}\n", rect.x, rect.y, rect.width, rect.height);
  }
  for (const auto& line : page.lines) {
    fmt::print("line {:.1f} {:.1f} {:.1f} {:.1f}\n", line.x1, line.y1, line.x2, line.y2);
  }
}

int run(std::span<const std::string_view> args) {
  std::optional<std::string> file;
  std::optional<unsigned> page_number;
  std::vector<std::string_view> chosen;
  bool want_dump = false;
  bool want_charts = false;
  bool want_positions = false;
  bool small_type_only = false;
  std::optional<float> chosen_body_size;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--page" && i + 1 < args.size()) {
      page_number = probe::parse_number(args[++i], UINT32_MAX);
      if (!page_number || *page_number == 0) {
        usage();
        return 2;
      }
    } else if (args[i] == "--detector" && i + 1 < args.size()) {
      const std::string_view name = args[++i];
      bool known = false;
      for (const auto& [detector_name, detector] : detectors()) {
        known = known || detector_name == name;
      }
      if (!known) {
        usage();
        return 2;
      }
      chosen.push_back(name);
    } else if (args[i] == "--dump") {
      want_dump = true;
    } else if (args[i] == "--positions") {
      want_positions = true;
    } else if (args[i] == "--charts") {
      want_charts = true;
    } else if (args[i] == "--small-type-only") {
      small_type_only = true;
    } else if (args[i] == "--body-size" && i + 1 < args.size()) {
      const std::string value(args[++i]);
      char* end = nullptr;
      const float size = std::strtof(value.c_str(), &end);
      if (value.empty() || end != value.c_str() + value.size() || !(size > 0.0f) || !std::isfinite(size)) {
        usage();
        return 2;
      }
      chosen_body_size = size;
    } else if (!file && !args[i].starts_with("--")) {
      file = std::string(args[i]);
    } else {
      usage();
      return 2;
    }
  }
  if (!file || !page_number) {
    usage();
    return 2;
  }
  auto content = file->ends_with(".pdf") ? read_pdf_page(*file, *page_number) : leafmill_test::read_item_json(*file);
  if (!content) {
    fmt::print(stderr, "{}\n", content.error());
    return 1;
  }
  Page page;
  page.number = *page_number;
  page.body_size = chosen_body_size;
  page.small_type_only = small_type_only;
  bool page_exists = false;
  for (auto& item : content->items) {
    page_exists = page_exists || item.page == page.number;
    // The page driver's text items: runs of text and form fields.
    if (item.page == page.number && (item.kind.is_text() || item.kind.is_form_field())) {
      page.items.push_back(std::move(item));
    }
  }
  for (const auto& rect : content->rects) {
    page_exists = page_exists || rect.page == page.number;
    if (rect.page == page.number) page.rects.push_back(rect);
  }
  for (const auto& line : content->lines) {
    page_exists = page_exists || line.page == page.number;
    if (line.page == page.number) page.lines.push_back(line);
  }
  page.struct_tables = std::move(content->struct_tables);
  for (const auto& table : page.struct_tables) {
    for (const auto& row : table.rows) {
      for (const auto& cell : row.cells) {
        for (const auto& [mcid, mcid_page] : cell.mcids) {
          page_exists = page_exists || mcid_page == page.number;
        }
      }
    }
  }
  if (!page_exists) {
    fmt::print(stderr, "{}: page {} does not exist (no content on it)\n", *file, page.number);
    return 1;
  }
  if (want_dump) {
    dump(page);
  }
  if (want_charts) {
    for (const auto& line : probe::rect_groups::chart_lines(page.items, page.rects, page.lines, page.number)) {
      fmt::print("{}\n", line);
    }
    return 0;
  }
  std::size_t count = 0;
  std::size_t runs = 0;
  std::string_view why;
  for (const auto& [name, detector] : detectors()) {
    if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), name) == chosen.end()) {
      continue;
    }
    const auto found = detector(page);
    ++runs;
    why = found.why;
    if (found.tables.empty()) {
      for (const auto& note : found.notes) {
        fmt::print("{}\n", note);
      }
    }
    for (const auto& table : found.tables) {
      ++count;
      std::string items;
      for (const auto index : table.item_indices) {
        items += fmt::format("{}{}", items.empty() ? "" : ",", index);
      }
      fmt::print("table {} {} rows={} columns={} toc={} items={}\n", count, name, table.cells.size(),
                 table.cells.empty() ? 0 : table.cells.front().size(), table.is_toc ? "yes" : "no", items);
      if (want_positions) {
        fmt::print("columns {}\nrows {}\n", fmt::join(table.column_positions, " "), fmt::join(table.row_positions, " "));
      }
      fmt::print("{}\n", tables::format::table_to_markdown(table));
    }
  }
  if (count == 0 && runs == 1 && !why.empty()) {
    fmt::print("no tables ({})\n", why);
  } else if (count == 0) {
    std::puts("no tables");
  }
  return 0;
}

const probe::Command reg{"tables",
                         "tables FILE --page N [--detector NAME]... [--dump] [--charts] [--positions] "
                         "[--body-size S] [--small-type-only]",
                         run};

}  // namespace
