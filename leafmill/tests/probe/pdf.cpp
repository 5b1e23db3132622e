// leafmill-probe pdf [--struct | --object N] FILE: loads a PDF the way the library does.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "leafmill/lib.hpp"
#include "leafmill/structure_tree.hpp"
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

int run(std::span<const std::string_view> args) {
  bool structure = false;
  std::optional<int> object;
  std::string path;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--struct") {
      structure = true;
    } else if (args[i] == "--object" && i + 1 < args.size()) {
      object = std::stoi(std::string(args[++i]));
    } else {
      path = std::string(args[i]);
    }
  }
  if (path.empty()) return fail("usage: leafmill-probe pdf [--struct | --object N] FILE");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  if (auto valid = leafmill::validate_pdf_bytes(data); !valid) return fail(valid.error().display());
  auto loaded = leafmill::load_document_from_mem_with_repairs(data);
  if (!loaded) return fail(loaded.error().display());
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

const probe::Command reg{"pdf", "pdf [--struct | --object N] FILE", run};

}  // namespace
