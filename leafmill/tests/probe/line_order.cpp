// leafmill-probe line-order [--rtl|--ltr] FILE.json: the items of one line (item JSON) in
// reading order, one "index<TAB>dealt text" line per item.
#include <algorithm>
#include <compare>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "item_json.hpp"
#include "leafmill/bidi.hpp"
#include "probe.hpp"

namespace {

int run(std::span<const std::string_view> args) {
  bool rtl = false;
  std::optional<std::string_view> file;
  for (const auto arg : args) {
    if (arg == "--rtl") {
      rtl = true;
    } else if (arg == "--ltr") {
      rtl = false;
    } else if (!file) {
      file = arg;
    } else {
      return 2;
    }
  }
  if (!file) {
    return 2;
  }
  const auto content = leafmill_test::read_item_json(std::string(*file));
  if (!content) {
    fmt::print(stderr, "{}\n", content.error());
    return 1;
  }
  const auto& items = content->items;
  // by_x holds item indices sorted by x. stable_sort keeps file order among equal x, and
  // strong_order gives a total order even for NaN or signed zeros.
  std::vector<std::size_t> by_x(items.size());
  std::iota(by_x.begin(), by_x.end(), std::size_t{0});
  std::stable_sort(by_x.begin(), by_x.end(),
                   [&](std::size_t a, std::size_t b) { return std::is_lt(std::strong_order(items[a].x, items[b].x)); });
  // The order is computed over positions in by_x, with each item's text passed in visual form. For
  // example, items at x 50 and x 10 give by_x {1, 0}, so position 0 stands for item 1.
  const auto order = leafmill::bidi::logical_line_order(
      by_x, rtl, std::nullopt, [&](std::size_t i) { return leafmill::bidi::logical_to_visual(items[i].text, rtl); },
      [&](std::size_t i) { return items[i].x; }, [&](std::size_t i) { return items[i].width; },
      [&](std::size_t i) { return items[i].font_size; });
  // by_x[position] maps each position back to the item's index in the JSON file.
  for (const auto& [position, dealt] : order) {
    fmt::print("{}\t{}\n", by_x[position], dealt);
  }
  return 0;
}

const probe::Command reg{"line-order", "line-order [--rtl|--ltr] FILE.json", run};

}  // namespace
