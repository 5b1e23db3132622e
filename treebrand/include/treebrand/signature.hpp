// Node signatures: a short text that fingerprints a DOM node with its whole subtree, so that an
// element seen in one copy of a page can be named and found again in another copy.
// Form: "v0:" + mode letters + ":" + 64 lower-case hex digits of a SHA-256 digest, or "" for a
// node that carries too little text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "dom/dom.hpp"

namespace treebrand {

inline constexpr int FORMAT_VERSION = 0;

// What enters a signature besides the tree shape and the element names.
struct SignatureMode {
  bool class_ = false;
  bool id = false;
  bool text = false;

  // Every "c" sets class, "i" id, "t" text; any other character is ignored. Never fails.
  static SignatureMode parse(std::string_view letters);

  friend bool operator==(const SignatureMode&, const SignatureMode&) = default;
};

// The letter form: "c", "i", "t" for the flags that are set, always in that order.
std::string to_string(SignatureMode mode);

// The signature of `node` (any kind) under `mode`. Nothing is cached between calls.
std::string get_node_signature(const dom::Node* node, SignatureMode mode);

// Calls visit(node, signature) for every node of root's subtree in post-order (root last), the
// signatures being those of get_node_signature, each computed once. For callers that need the
// signature of every node: one bottom-up pass instead of one pass per node.
void for_each_node_signature(const dom::Node* root, SignatureMode mode,
                             const std::function<void(dom::Node*, std::string_view)>& visit);

}  // namespace treebrand
