#pragma once
// The style table of a WordprocessingML document and the toggle rules of its run emphasis.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quirewell/error.hpp"
#include "quirewell/package/xml.hpp"
#include "quirewell/shared/delta.hpp"

namespace quirewell::formats::docx::styles {

using package::xml::Element;

// Bold, italic and strike-through, each 0 or 1, and a fourth slot carried over from the base.
struct Toggles {
  std::uint8_t bold = 0;
  std::uint8_t italic = 0;
  std::uint8_t strike = 0;
  std::uint8_t fourth = 0;

  // Each of the three toggles is the exclusive-or of both; the fourth slot is the base's.
  Toggles apply_over(const Toggles& base) const;
  shared::delta::StyleDelta as_delta() const { return {bold, italic, strike, fourth}; }
  bool operator==(const Toggles&) const = default;
};

struct StyleEntry {
  const Element* element = nullptr;
  std::optional<std::string_view> based_on;
};

// Built once per document; the map points into the styles part's tree, which it owns. The
// walks along based-on chains remember their answers per style id, so long chains cost
// linear time over a whole document.
class Styles {
 public:
  std::unordered_map<std::string_view, StyleEntry> by_id;
  Toggles doc_defaults;

  // The toggles of a style chain: each style that switches a toggle on flips it.
  std::expected<Toggles, error::ConvertError> run_toggles(std::string_view id) const;

  // The first answer that `examine` gives along the based-on chain from `id`; none when the
  // chain ends without one. `memo` keeps the answers of one kind of walk.
  template <class T, class Examine>
  std::expected<std::optional<T>, error::ConvertError> walk(std::string_view id,
                                                            std::unordered_map<std::string_view, std::optional<T>>& memo,
                                                            Examine&& examine) const;

  // The memos of the paragraph reader's walks; they live as long as the table.
  mutable std::unordered_map<std::string_view, std::optional<std::uint16_t>> heading_memo;
  mutable std::unordered_map<std::string_view, std::optional<std::uint8_t>> role_memo;
  mutable std::unordered_map<std::string_view, std::optional<std::uint64_t>> num_id_memo;

  std::shared_ptr<const Element> tree;

 private:
  mutable std::unordered_map<std::string_view, Toggles> toggles_memo_;
};

// Unset (delta::INHERIT) without such a child in the w namespace; off for val "0", "off",
// "none" and "false" exactly; on otherwise, a missing val included.
std::uint8_t on_off(const Element& props, std::string_view local);

// The emphasis one run-properties element sets, inherit where it says nothing.
shared::delta::StyleDelta rpr_delta(const Element& rpr);

// The table of a parsed styles part (its document node); empty unless the root is w:styles.
Styles from_part(Element document);

error::ConvertError cycle_error(std::string_view id);

template <class T, class Examine>
std::expected<std::optional<T>, error::ConvertError> Styles::walk(
    std::string_view id, std::unordered_map<std::string_view, std::optional<T>>& memo, Examine&& examine) const {
  std::vector<std::string_view> path;
  std::unordered_set<std::string_view> visited;
  std::optional<T> result;
  std::optional<std::string_view> current = id;
  while (current) {
    const auto found = by_id.find(*current);
    if (found == by_id.end()) break;
    const std::string_view key = found->first;
    if (const auto known = memo.find(key); known != memo.end()) {
      result = known->second;
      break;
    }
    if (!visited.insert(key).second) return std::unexpected(cycle_error(key));
    path.push_back(key);
    if (auto answer = examine(*found->second.element)) {
      result = std::move(answer);
      break;
    }
    current = found->second.based_on;
  }
  for (const std::string_view key : path) memo.emplace(key, result);
  return result;
}

}  // namespace quirewell::formats::docx::styles
