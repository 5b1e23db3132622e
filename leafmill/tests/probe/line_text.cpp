// leafmill-probe line-text [--page-rtl] [--threshold T] [--marks biu] < line.jsonl: the items of
// one line in reading order, one item JSON line each, then {"text": ...}: the line's text with
// the marks switched on by --marks (b bold, i italic, u underline and strike-through).
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "json/json.hpp"
#include "leafmill/text_utils.hpp"
#include "probe.hpp"
#include "stdin_items.hpp"

namespace {

int run(std::span<const std::string_view> args) {
  bool page_rtl = false;
  float threshold = 0.0f;
  bool bold = false;
  bool italic = false;
  bool underline_strike = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--page-rtl") {
      page_rtl = true;
    } else if (args[i] == "--threshold" && i + 1 < args.size()) {
      const std::string value(args[++i]);
      try {
        threshold = std::stof(value);
      } catch (const std::exception&) {
        return 2;
      }
    } else if (args[i] == "--marks" && i + 1 < args.size()) {
      for (const char mark : args[++i]) {
        if (mark == 'b') {
          bold = true;
        } else if (mark == 'i') {
          italic = true;
        } else if (mark == 'u') {
          underline_strike = true;
        } else {
          return 2;
        }
      }
    } else {
      return 2;
    }
  }
  auto content = leafmill_test::parse_item_json(probe::read_stdin());
  if (!content) {
    fmt::print(stderr, "{}\n", content.error());
    return 1;
  }
  leafmill::types::TextLine line;
  line.items = std::move(content->items);
  line.join_threshold = threshold;
  if (!line.items.empty()) {
    line.page = line.items.front().page;
    line.y = leafmill::types::baseline(line.items.front());
  }
  leafmill::text_utils::sort_line_items(line.items, page_rtl);
  for (const auto& item : line.items) {
    fmt::print("{}\n", leafmill_test::item_json_line(item));
  }
  json::ordered_json text = json::ordered_json::object();
  text["text"] = line.text_with_formatting(bold, italic, underline_strike);
  fmt::print("{}\n", json::dump(text));
  return 0;
}

const probe::Command reg{"line-text", "line-text [--page-rtl] [--threshold T] [--marks biu] < line.jsonl", run};

}  // namespace
