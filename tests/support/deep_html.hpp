#pragma once
// Helpers for tests of deeply nested pages.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dom/dom.hpp"

namespace testsupport {

// `s` written `n` times.
inline std::string repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Levels below `root` to its deepest node, walked without recursion.
inline std::size_t tree_depth(dom::Node* root) {
  std::size_t deepest = 0;
  std::vector<std::pair<dom::Node*, std::size_t>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [n, d] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, d);
    for (dom::Node* c : n->children()) stack.emplace_back(c, d + 1);
  }
  return deepest;
}

}  // namespace testsupport
