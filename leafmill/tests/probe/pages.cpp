// leafmill-probe pages FILE: per page its visible box, then its link annotations as items; then
// the document's filled-in form fields as items. One JSON line each.
#include <cstdio>
#include <string>

#include "extractor/links.hpp"
#include "extractor/page_box.hpp"
#include "item_json.hpp"
#include "json/json.hpp"
#include "load_file.hpp"
#include "probe.hpp"

namespace {

int run(std::span<const std::string_view> args) {
  if (args.size() != 1) return 2;
  auto loaded = probe::load_pdf_file(std::string(args[0]));
  if (!loaded) return 1;
  auto& doc = loaded->document;
  namespace links = leafmill::extractor::links;
  const auto pages = doc.pages();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto number = static_cast<std::uint32_t>(i + 1);
    json::ordered_json line = {{"page", number}, {"box", nullptr}};
    if (const auto box = leafmill::extractor::page_box::visible_page_box(doc, pages[i])) {
      line["box"] = {leafmill_test::float_json(box->x0), leafmill_test::float_json(box->y0), leafmill_test::float_json(box->x1), leafmill_test::float_json(box->y1)};
    }
    std::puts(json::dump(line).c_str());
    for (const auto& item : links::page_links(doc, pages[i], number)) {
      std::puts(leafmill_test::item_json_line(item).c_str());
    }
  }
  for (const auto& item : links::form_field_items(doc, links::page_object_map(doc))) {
    std::puts(leafmill_test::item_json_line(item).c_str());
  }
  return 0;
}

const probe::Command reg{"pages", "pages FILE", run};

}  // namespace
