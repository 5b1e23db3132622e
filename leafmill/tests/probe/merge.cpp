// leafmill-probe merge [--visual] [--accent-excluded I,J,...] < page.jsonl: one page's raw items
// (item JSON lines; "clip":[x0,y0,x1,y1] gives an item's clip rectangle) after the fragment
// merge and the script merge, one item JSON line each. --visual: the texts of right-to-left
// lines are in display order and get their reading-order share.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "extractor/merge.hpp"
#include "extractor/scripts.hpp"
#include "json/json.hpp"
#include "probe.hpp"
#include "stdin_items.hpp"
#include "text/text.hpp"

namespace {

using leafmill::extractor::clip_boundaries::ClipRect;

// Turns "2,5" into a vector of six flags with entries 2 and 5 set. Each index is limited by the
// parse_number bound, and any part it rejects makes the whole list invalid. A trailing comma
// simply ends the list, and an empty list gives an empty vector.
std::optional<std::vector<bool>> parse_indices(std::string_view list) {
  std::vector<bool> marked;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto part = list.substr(0, comma);
    const auto index = probe::parse_number(part, 1'000'000);
    if (!index) {
      return std::nullopt;
    }
    if (marked.size() <= *index) {
      marked.resize(*index + 1, false);
    }
    marked[*index] = true;
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return marked;
}

// The "clip" member of every item line, in item order.
std::vector<std::optional<ClipRect>> read_clips(std::string_view input) {
  std::vector<std::optional<ClipRect>> clips;
  std::size_t start = 0;
  // The `<=` lets the last line be read when the input has no final newline. Blank lines add no
  // entry.
  while (start <= input.size()) {
    const auto end = std::min(input.find('\n', start), input.size());
    const auto line = text::trim(input.substr(start, end - start));
    start = end + 1;
    if (line.empty()) {
      continue;
    }
    std::optional<ClipRect> clip;
    const auto value = json::parse(line);
    // A line that fails to parse, is not an object, or has a clip that is not exactly four numbers
    // still gets an empty entry. This keeps each position matched to its line.
    if (value && value->is_object()) {
      const auto found = value->find("clip");
      if (found != value->end() && found->is_array() && found->size() == 4 &&
          std::ranges::all_of(*found, [](const auto& v) { return v.is_number(); })) {
        clip = ClipRect{(*found)[0].get<float>(), (*found)[1].get<float>(), (*found)[2].get<float>(),
                        (*found)[3].get<float>()};
      }
    }
    clips.push_back(clip);
  }
  return clips;
}

int run(std::span<const std::string_view> args) {
  bool visual = false;
  std::vector<bool> excluded;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--visual") {
      visual = true;
    } else if (args[i] == "--accent-excluded" && i + 1 < args.size()) {
      const auto parsed = parse_indices(args[++i]);
      if (!parsed) {
        return 2;
      }
      excluded = *parsed;
    } else {
      return 2;
    }
  }
  const std::string input = probe::read_stdin();
  auto content = leafmill_test::parse_item_json(input);
  if (!content) {
    fmt::print(stderr, "{}\n", content.error());
    return 1;
  }
  // Clips are read from the same raw text, one per non-blank line, and handed over beside the
  // parsed items. The third argument is true unless --visual is given. The script merge then runs
  // on the fragment merge's output.
  auto merged = leafmill::extractor::merge_text_items_with_clips(std::move(content->items), read_clips(input),
                                                                  !visual, excluded);
  for (const auto& item : leafmill::extractor::scripts::merge_subscript_items(std::move(merged))) {
    fmt::print("{}\n", leafmill_test::item_json_line(item));
  }
  return 0;
}

const probe::Command reg{"merge", "merge [--visual] [--accent-excluded I,J,...] < page.jsonl", run};

}  // namespace
