// OpenDocument lists: marker kinds and starts from list styles, numbering continued across
// lists, and explicit labels where a style shows more than the plain number.
#include "formats/odf/odf.hpp"

namespace quirewell::formats::odf::text {

namespace {

using package::xml::Element;
using model::list::MarkerKind;

// Consecutive items that number on from one start value. A start-value on a later item, or a
// list-header, closes the run and opens a new list.
struct Run {
  std::vector<model::list::ListItem> items;
  std::uint64_t first = 1;
  MarkerKind kind = MarkerKind::Bullet;
};

// Clamps at UINT64_MAX instead of wrapping. For example, a = UINT64_MAX - 1 and b = 5 gives
// UINT64_MAX.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

void close_run(Run& run, Blocks& out, std::uint64_t new_first) {
  // Empty runs are dropped, so a header or start-value before any item emits no empty list.
  // new_first becomes the start of the following run.
  if (!run.items.empty()) out.emplace_back(model::list::List{std::move(run.items), run.kind, run.first});
  run.items.clear();
  run.first = new_first;
}

// Renders the level's pattern using the ancestors' ordinals from path; any level past the path
// uses its style start. A label is returned only when it differs from the plain ordinal. For
// example, a pattern showing two levels gives "2.3" where the plain label would be "3", so "2.3"
// is kept.
std::optional<std::string> item_label(const styles::Levels* levels, std::uint64_t depth,
                                      const std::vector<std::uint64_t>& path, std::uint64_t ordinal) {
  if (levels == nullptr || depth >= constants::LEVEL_COUNT) return std::nullopt;
  const styles::ListLevel& level = (*levels)[depth];
  if (level.kind == MarkerKind::Bullet) return std::nullopt;
  std::string text = styles::render_pattern(*levels, depth, [&](std::size_t j) {
    return j < path.size() ? path[j] : (*levels)[j].start;
  });
  if (text == model::list::label(level.kind, ordinal)) return std::nullopt;
  return text;
}

}  // namespace

std::expected<Blocks, error::ConvertError> parse_list(const Element& list, Ctx& ctx, std::uint64_t depth,
                                                      std::optional<std::string> inherited,
                                                      std::vector<std::uint64_t> path) {
  std::optional<std::string> style_name = inherited;
  if (const auto own = list.attr(ns::TEXT, "style-name")) style_name = std::string(*own);
  const styles::Levels* levels = nullptr;
  if (style_name) {
    if (const auto found = ctx.styles.list_styles.find(*style_name); found != ctx.styles.list_styles.end()) {
      levels = &found->second;
    }
  }
  // With no list style, or a depth past the style's levels, the default level applies (bullet,
  // start 1), and the list is not numbered.
  const styles::ListLevel def = levels != nullptr && depth < constants::LEVEL_COUNT ? (*levels)[depth] : styles::ListLevel{};
  const bool numbered = def.kind != MarkerKind::Bullet;
  // Lists without a style name all share the empty name in this key.
  const std::pair<std::string, std::uint64_t> key{style_name.value_or(""), depth};

  std::uint64_t start = def.start;
  if (numbered) {
    // A continue-list by xml:id takes precedence over continue-numbering. An unknown id, or no
    // count recorded for the key, leaves the style's start.
    if (const auto continued = list.attr(ns::TEXT, "continue-list")) {
      if (const auto found = ctx.list_ids.find(std::string(*continued)); found != ctx.list_ids.end()) start = found->second;
    } else if (list.attr(ns::TEXT, "continue-numbering") == "true") {
      if (const auto found = ctx.continuation.find(key); found != ctx.continuation.end()) start = found->second;
    }
  }

  Blocks out;
  Run run{{}, start, def.kind};
  bool first = true;
  std::uint64_t next = start;
  for (const Element& child : list.child_elems()) {
    const bool is_item = child.is(ns::TEXT, "list-item");
    if (!is_item && !child.is(ns::TEXT, "list-header")) continue;
    if (is_item && numbered) {
      const auto attr = child.attr(ns::TEXT, "start-value");
      // An unparseable start-value is ignored, and large values are clamped to the 32-bit limit.
      // On the first item it only resets the run's start; on a later item it closes the current
      // run, so numbering restarts in a new list.
      if (const auto value = attr ? parse_unsigned(*attr) : std::nullopt) {
        const std::uint64_t v = std::min(*value, constants::MAX_START_VALUE);
        if (first) {
          run.first = v;
        } else {
          close_run(run, out, v);
        }
      }
    }
    // The ordinal is the run's start plus the items already in it. For example, a start of 3 with
    // two items gives 5.
    const std::uint64_t ordinal = saturating_add(run.first, run.items.size());
    std::vector<std::uint64_t> inner_path = path;
    inner_path.push_back(ordinal);

    Blocks blocks;
    shared::blockstyle::StyledRun styled;
    for (const Element& part : child.child_elems()) {
      if (part.is(ns::TEXT, "list")) {
        styled.flush(blocks);
        // A nested list inherits this list's style name and gets a path that ends with this item's
        // ordinal, which item_label uses for multi-level labels.
        auto nested = parse_list(part, ctx, depth + 1, style_name, inner_path);
        if (!nested) return std::unexpected(nested.error());
        blocks.insert(blocks.end(), std::make_move_iterator(nested->begin()), std::make_move_iterator(nested->end()));
      } else if (auto status = parse_block_elem(part, ctx, blocks, styled); !status) {
        return std::unexpected(status.error());
      }
    }
    styled.flush(blocks);

    // A header's blocks sit between lists. Closing with next makes the list after the header
    // resume numbering where the previous items stopped.
    if (!is_item) {
      close_run(run, out, next);
      out.insert(out.end(), std::make_move_iterator(blocks.begin()), std::make_move_iterator(blocks.end()));
      continue;
    }
    auto label = numbered ? item_label(levels, depth, inner_path, ordinal) : std::nullopt;
    run.items.push_back(model::list::ListItem{std::move(blocks), std::move(label)});
    // next is the number the following item would get; it is also what is recorded for
    // continuation.
    next = saturating_add(run.first, run.items.size());
    first = false;
  }
  close_run(run, out, next);

  // Only numbered lists that produced output record where numbering stopped, under both the
  // style/depth key and the list's own xml:id.
  if (numbered && !out.empty()) {
    ctx.continuation[key] = next;
    if (const auto id = list.attr(ns::XML, "id")) ctx.list_ids[std::string(*id)] = next;
  }
  return out;
}

}  // namespace quirewell::formats::odf::text
