#pragma once
// Which fragment a link to an anchor uses, and which anchors are written as HTML anchors.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quirewell/model.hpp"

namespace quirewell::render::markdown::anchors {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Resolved {
  std::string id;  // the fragment to link to
  bool emit;       // the anchor itself is written as an HTML element with this id
};

class AnchorMap {
 public:
  // The fragment of a link to the anchor, whether or not the anchor is written.
  std::optional<std::string_view> fragment(std::string_view anchor_id) const;
  // The HTML id of an anchor that is written at its place.
  std::optional<std::string_view> html_id(std::string_view anchor_id) const;

  // Records the anchor unless it is already known (the first record wins).
  void record(std::string_view anchor_id, Resolved resolved);
  bool contains(std::string_view anchor_id) const { return map_.contains(anchor_id); }

 private:
  std::unordered_map<std::string, Resolved, StringHash, std::equal_to<>> map_;
};

// Hands out ids that no earlier claim returned: "x", "x-1", "x-2", ...
class UniqueIds {
 public:
  std::string claim(std::string wanted);

 private:
  std::unordered_set<std::string, StringHash, std::equal_to<>> used_;
  std::unordered_map<std::string, std::uint64_t, StringHash, std::equal_to<>> next_;
};

using LinkTargets = std::unordered_set<std::string_view>;

// Adds the target of every link to an anchor, through nested links.
void for_each_link_target(const std::vector<model::inline_::Inline>& inlines, LinkTargets& targets);
// Calls `action` for every anchor inline, through nested links, in order.
void for_each_anchor(const std::vector<model::inline_::Inline>& inlines,
                     const std::function<void(std::string_view)>& action);

// The lower-case slug of a heading's plain text ("section" when nothing is left).
std::string heading_slug(std::string_view plain_text);
// The HTML id of a targeted anchor ("anchor" when nothing is left).
std::string sanitize_anchor(std::string_view anchor_id);

// Heading slugs first (body only), then targeted anchors (body, then notes).
AnchorMap resolve_anchors(const model::Document& document);

}  // namespace quirewell::render::markdown::anchors
