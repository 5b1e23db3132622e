#pragma once
// The part of CSS that changes what markdown can show: bold, italic, struck and hidden text.
// Rules come from a chapter's style sheets and style elements; the cascade gives each element
// the emphasis its content inherits and whether it is hidden.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quirewell/package/xml.hpp"
#include "quirewell/shared/delta.hpp"

namespace quirewell::shared::html {

// bold, italic, strike, code, hidden: 0 off, 1 on, 2 unset. CSS never sets code; the first
// four line up with a StyleDelta.
struct StyleProps {
  std::array<std::uint8_t, 5> values{2, 2, 2, 2, 2};
  static constexpr std::size_t BOLD = 0, ITALIC = 1, STRIKE = 2, CODE = 3, HIDDEN = 4;
  bool unset() const;
  bool operator==(const StyleProps&) const = default;
};

struct Declarations {
  StyleProps normal;
  StyleProps important;
};

struct Rule {
  std::optional<std::string> tag;    // ASCII lower-cased; none matches every element
  std::optional<std::string> klass;  // one class name as written; none matches every element
  std::uint32_t specificity = 0;     // 1 tag, 10 class, 11 both; plus 1,000,000 when important
  StyleProps props;
};

// Rules kept past this count in one chapter are ignored: a chapter can link one large sheet
// any number of times.
inline constexpr std::size_t MAX_RULES = 100'000;

// A declaration block read into its normal and important properties.
Declarations parse_declarations(std::string_view text);
// The rules of a style sheet's text, in written order.
std::vector<Rule> parse_rules(std::string_view text);

struct ElementStyle {
  delta::StyleDelta delta;
  bool hidden = false;
};

class Stylesheet {
 public:
  // Appends the text's rules (up to the chapter's cap).
  void add(std::string_view text);
  // Appends rules already read.
  void add_rules(const std::vector<Rule>& rules);
  std::size_t size() const { return count_; }

  // The style of an element whose parent's style is `parent`.
  ElementStyle cascade(const package::xml::Element& element, const delta::StyleDelta& parent) const;

 private:
  // Per property, the value and the add-order number (0: unset) of the last rule setting it.
  struct Slot {
    std::array<std::uint8_t, 5> value{};
    std::array<std::uint64_t, 5> order{};
  };
  std::unordered_map<std::string, Slot> index_;
  std::uint64_t count_ = 0;
};

}  // namespace quirewell::shared::html
