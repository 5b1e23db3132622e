// leafmill-probe markdown FILE [--page-markers] [--no-headings] [--no-lists] [--no-code] [--plain]
// [--body-size PT] [--lines]: the markdown of the document's text, all pages grouped into lines
// at once (no tables, furniture removal or charts). --lines prints each line the writer gets
// instead: {"page":…,"y":…,"size":…,"bold":…,"text":…}. FILE is item JSON.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "extractor/layout/grouping.hpp"
#include "item_json.hpp"
#include "json/json.hpp"
#include "leafmill/lib.hpp"
#include "markdown/convert.hpp"
#include "probe.hpp"

namespace {

namespace layout = leafmill::extractor::layout;
namespace convert = leafmill::markdown::convert;

int run(std::span<const std::string_view> args) {
  std::optional<std::string> file;
  leafmill::MarkdownOptions options;
  bool print_lines = false;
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
      options.bold_markup = options.italic_markup = options.decoration_markup = false;
    } else if (arg == "--lines") {
      print_lines = true;
    } else if (arg == "--body-size" && i + 1 < args.size()) {
      try {
        std::size_t used = 0;
        const std::string value(args[++i]);
        options.body_font_size = std::stof(value, &used);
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
  auto content = leafmill_test::read_item_json(*file);
  if (!content) {
    fmt::print(stderr, "{}\n", content.error());
    return 1;
  }
  auto lines = layout::group_into_lines_with_thresholds_and_regions_impl(std::move(content->items), {}, {}, {}, {}, false);
  if (print_lines) {
    for (const auto& line : lines) {
      json::ordered_json out = {{"page", line.page},
                                {"y", leafmill_test::float_json(line.y)},
                                {"size", line.items.empty() ? json::ordered_json(nullptr)
                                                            : leafmill_test::float_json(line.items.front().font_size)},
                                {"bold", !line.items.empty() && line.items.front().bold},
                                {"text", line.text_with_formatting(false, false, false)}};
      std::puts(json::dump(out).c_str());
    }
    return 0;
  }
  const auto markdown =
      convert::to_markdown_from_lines_with_tables_and_images(std::move(lines), options, {}, {}, {}, {}, nullptr);
  std::fwrite(markdown.data(), 1, markdown.size(), stdout);
  return 0;
}

const probe::Command reg{"markdown",
                         "markdown FILE.json [--page-markers] [--no-headings] [--no-lists] [--no-code] [--plain] "
                         "[--body-size PT] [--lines]",
                         run};

}  // namespace
