// leafmill-probe pdf [--struct | --object N | --scan P] FILE: loads a PDF the way the library does.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "leafmill/lib.hpp"
#include "leafmill/structure_tree.hpp"
#include "detector/content_scan.hpp"
#include "load_file.hpp"
#include "probe.hpp"

namespace {

using nlohmann::ordered_json;

void print_line(const ordered_json& j) {
  std::puts(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

ordered_json struct_json(leafmill::pdf::Document& doc) {
  auto result = leafmill::structure_tree::build(doc);
  ordered_json roles = ordered_json::object();
  if (result.tree) {
    for (const auto& [page, mcids] : result.tree->roles) {
      ordered_json per_page = ordered_json::object();
      for (const auto& [mcid, role] : mcids) per_page[std::to_string(mcid)] = role.debug_name();
      roles[std::to_string(page)] = per_page;
    }
  }
  ordered_json tables = ordered_json::array();
  for (const auto& table : result.tables) {
    ordered_json rows = ordered_json::array();
    for (const auto& row : table.rows) {
      ordered_json cells = ordered_json::array();
      for (const auto& cell : row.cells) {
        ordered_json mcids = ordered_json::array();
        for (const auto& [mcid, page] : cell.mcids) mcids.push_back({mcid, page});
        cells.push_back({{"is_header", cell.is_header}, {"mcids", mcids}});
      }
      rows.push_back(cells);
    }
    tables.push_back({{"rows", rows}});
  }
  return {{"roles", roles}, {"tables", tables}};
}

// A whole number prints without a fraction.
ordered_json number(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9007199254740992.0) return static_cast<std::int64_t>(v);
  return v;
}

// What page `page` (1-based) draws, as the content scan measures it.
int scan_json(leafmill::pdf::Document& doc, int page) {
  namespace scan = leafmill::detector::content_scan;
  const auto& pages = doc.pages();
  if (page < 1 || static_cast<std::size_t>(page) > pages.size()) return fail("no page " + std::to_string(page));
  leafmill::detector::ByteSet chars;
  scan::FontNames font_names;
  const auto result = scan::scan_page(doc, pages[static_cast<std::size_t>(page - 1)], chars, font_names);
  const auto& s = result.state;
  ordered_json names = ordered_json::array();
  for (const auto& name : font_names) names.push_back(name);
  print_line({{"page_box", {number(s.page_box.x0), number(s.page_box.y0), number(s.page_box.x1), number(s.page_box.y1)}},
              {"shown_strings", result.counts.shown_strings},
              {"inline_images", result.counts.inline_images},
              {"path_operators", result.counts.path_operators},
              {"font_selections", result.counts.font_selections},
              {"text_shows", s.text_shows},
              {"invisible_shows", s.invisible_shows},
              {"pending_clip_shows", s.pending_clip_shows},
              {"image_seen", s.image_seen},
              {"image_visible", s.image_visible},
              {"image_area", number(s.image_area)},
              {"painted_cells", s.painted_cell_count()},
              {"nested_entries", s.nested_entries},
              {"nested_bytes", s.nested_bytes},
              {"budget_exhausted", s.budget_exhausted},
              {"scan_incomplete", s.scan_incomplete},
              {"font_names", names},
              {"distinct_bytes", chars.count()}});
  return 0;
}

int run(std::span<const std::string_view> args) {
  bool structure = false;
  std::optional<int> object;
  std::optional<int> scan_page;
  std::string path;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--struct") {
      structure = true;
    } else if (args[i] == "--object" && i + 1 < args.size()) {
      object = std::stoi(std::string(args[++i]));
    } else if (args[i] == "--scan" && i + 1 < args.size()) {
      auto number = probe::parse_number(args[++i], 1u << 30);
      if (!number) return fail("--scan needs a page number");
      scan_page = static_cast<int>(*number);
    } else {
      path = std::string(args[i]);
    }
  }
  if (path.empty()) return fail("usage: leafmill-probe pdf [--struct | --object N | --scan P] FILE");
  auto loaded = probe::load_pdf_file(path);
  if (!loaded) return 1;
  if (scan_page) return scan_json(loaded->document, *scan_page);
  if (structure) {
    print_line(struct_json(loaded->document));
  } else if (object) {
    auto obj = loaded->document.object(leafmill::pdf::ObjectId(*object, 0));
    if (!obj) return fail("object " + std::to_string(*object) + " 0 is not present");
    // A stream shows its dictionary; QPDF unparses a stream as its reference.
    std::string text = obj->isStream() ? obj->getDict().unparseResolved() + " stream" : obj->unparseResolved();
    std::puts(text.c_str());
  } else {
    print_line({{"pages", loaded->page_count},
                {"widened_form_boxes", loaded->widened_form_boxes},
                {"saturated_numerals", loaded->saturated_numerals}});
  }
  return 0;
}

const probe::Command reg{"pdf", "pdf [--struct | --object N | --scan P] FILE", run};

}  // namespace
