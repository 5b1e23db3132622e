// CSS selectors over the dom tree: selector lists of type, universal, id, class and attribute
// selectors, the four combinators and the structural pseudo-classes, :not(), :is(), :where().
// Pseudo-elements, user-action pseudo-classes and namespaces are not supported: a selector
// that uses them fails to parse (it is "unusable").
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dom/dom.hpp"

namespace dom {

class Selector {
 public:
  // Parses a selector list. The error text says what is wrong and where.
  static std::expected<Selector, std::string> parse(std::string_view text);

  // True when the element matches one of the list's selectors. Ancestors and siblings are
  // looked at wherever the element is, also outside the node a selection starts from.
  bool matches(const Node* element) const;

  struct List;

 private:
  friend class SelectorSet;
  explicit Selector(std::shared_ptr<const List> list) : list_(std::move(list)) {}
  std::shared_ptr<const List> list_;
};

// Many selectors matched together: each complex selector is filed under the id, a class or
// the type of its rightmost compound, so an element is tried only against the selectors that
// can match it (plus those with none of the three).
class SelectorSet {
 public:
  explicit SelectorSet(std::span<const Selector> selectors);

  // Indexes (into the list given) of the selectors the element matches, in ascending order.
  void matching(const Node* element, std::vector<std::size_t>& out) const;
  bool matches_any(const Node* element) const;

  struct Index;

 private:
  std::shared_ptr<const Index> index_;
};

// The elements among `node` itself and its descendants that match, in document order.
std::vector<Node*> select(Node* node, const Selector& selector);
// The first of them, or nullptr.
Node* select_first(Node* node, const Selector& selector);

}  // namespace dom
