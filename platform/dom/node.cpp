/*
 * Builds and edits a tree of nodes whose memory all comes from an Arena: each node keeps a pointer
 * to its arena, and every string it stores (text, names, attribute values) is first copied in with
 * keep, so callers' buffers need not outlive the tree. Parent, child and sibling links form doubly
 * linked child lists that detach and insert_before keep consistent, and can_adopt guards every
 * insertion. Traversal helpers walk a subtree in document order or in post-order without leaving
 * the given root. The arena hands out nodes from fixed-size blocks and raw bytes from separate
 * blocks, and never frees anything before it is destroyed.
 */
#include "dom/dom.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

namespace dom {

void Node::set_data(std::string_view text) {
  // Other kinds ignore the call; the text is copied into the arena, so the caller's buffer may go
  // away afterwards.
  if (kind_ == NodeKind::Text || kind_ == NodeKind::Comment) data_ = arena_->keep(text);
}

Node* Node::first_element_child() const {
  for (Node* c = first_child_; c; c = c->next_sibling_) {
    if (c->is_element()) return c;
  }
  return nullptr;
}

Node* Node::root() {
  Node* n = this;
  while (n->parent_) n = n->parent_;
  return n;
}

std::optional<std::string_view> Node::get_attribute(std::string_view name) const {
  for (const Attribute& a : attributes()) {
    if (a.name == name) return a.value;
  }
  return std::nullopt;
}

void Node::set_attribute(std::string_view name, std::string_view value) {
  if (kind_ != NodeKind::Element) return;
  for (Attribute& a : std::span(attributes_, attribute_count_)) {
    if (a.name == name) {
      a.value = arena_->keep(value);
      return;
    }
  }
  // Capacity goes 0 to 4, then doubles (4, 8, 16, ...); the old array is not freed and stays in
  // the arena until the arena is destroyed.
  if (attribute_count_ == attribute_capacity_) {
    const std::uint32_t capacity = attribute_capacity_ < 4 ? 4 : 2 * attribute_capacity_;
    auto* grown = static_cast<Attribute*>(arena_->allocate(capacity * sizeof(Attribute), alignof(Attribute)));
    std::uninitialized_copy_n(attributes_, attribute_count_, grown);
    attributes_ = grown;
    attribute_capacity_ = capacity;
  }
  // The slot past the count is uninitialized storage, so the attribute is constructed in place
  // rather than assigned.
  new (attributes_ + attribute_count_) Attribute{arena_->keep(name), arena_->keep(value)};
  ++attribute_count_;
}

// Only elements and documents take children, a document is never a child, and a node may not
// become a child of itself or of one of its descendants.
bool Node::can_adopt(const Node* child) const {
  if (!child || (kind_ != NodeKind::Element && kind_ != NodeKind::Document)) return false;
  if (child->kind_ == NodeKind::Document) return false;
  if (child == this) return false;
  // Only a node with children can be an ancestor; new nodes skip the walk up.
  if (!child->first_child_) return true;
  for (const Node* a = parent_; a; a = a->parent_) {
    if (a == child) return false;
  }
  return true;
}

void Node::detach() {
  if (!parent_) return;
  if (previous_sibling_) {
    previous_sibling_->next_sibling_ = next_sibling_;
  } else {
    parent_->first_child_ = next_sibling_;
  }
  if (next_sibling_) {
    next_sibling_->previous_sibling_ = previous_sibling_;
  } else {
    parent_->last_child_ = previous_sibling_;
  }
  parent_ = nullptr;
  next_sibling_ = nullptr;
  previous_sibling_ = nullptr;
}

void Node::remove_children() {
  while (first_child_) first_child_->detach();
}

bool Node::append_child(Node* child) { return insert_before(child, nullptr); }

bool Node::insert_before(Node* child, Node* reference) {
  if (!can_adopt(child)) return false;
  if (reference && reference->parent_ != this) return false;
  // Inserting a node before itself leaves the tree as it is and still counts as success.
  if (child == reference) return true;
  // The child is detached before the reference's previous sibling is read, so moving the node just
  // before the reference within the same parent still links correctly.
  child->detach();
  child->parent_ = this;
  if (!reference) {
    child->previous_sibling_ = last_child_;
    if (last_child_) {
      last_child_->next_sibling_ = child;
    } else {
      first_child_ = child;
    }
    last_child_ = child;
    return true;
  }
  child->next_sibling_ = reference;
  child->previous_sibling_ = reference->previous_sibling_;
  if (reference->previous_sibling_) {
    reference->previous_sibling_->next_sibling_ = child;
  } else {
    first_child_ = child;
  }
  reference->previous_sibling_ = child;
  return true;
}

std::string Node::text_content() const {
  if (kind_ == NodeKind::Text) return std::string(data_);
  std::string out;
  Node* self = const_cast<Node*>(this);
  // The walk is bounded by this node, so only text in its own subtree is joined, in document
  // order.
  for (Node* n = first_child_; n; n = next_in_order(n, self)) {
    if (n->kind_ == NodeKind::Text) out += n->data_;
  }
  return out;
}

Node* next_in_order(const Node* node, const Node* root) {
  if (node->first_child()) return node->first_child();
  return next_skipping_children(node, root);
}

Node* next_skipping_children(const Node* node, const Node* root) {
  // The walk climbs until an ancestor has a next sibling; for example, after the last child of a
  // root's last child it reaches the root and returns null.
  for (const Node* n = node; n && n != root; n = n->parent()) {
    if (n->next_sibling()) return n->next_sibling();
  }
  return nullptr;
}

Node* post_order_first(Node* root) {
  Node* n = root;
  while (n->first_child()) n = n->first_child();
  return n;
}

Node* post_order_next(const Node* node, const Node* root) {
  if (node == root) return nullptr;
  // Post-order visits a sibling's deepest first descendant before the sibling itself, and the
  // parent only after all of its children; the root comes last, then null.
  if (node->next_sibling()) return post_order_first(node->next_sibling());
  return node->parent();
}

// Nodes own nothing outside the arena, so the blocks go without running destructors.
static_assert(std::is_trivially_destructible_v<Node>);

Arena::~Arena() {
  // Node blocks were allocated with Node's alignment and are released with the matching delete;
  // byte blocks free themselves through their unique_ptrs.
  for (Node* block : blocks_) ::operator delete(static_cast<void*>(block), std::align_val_t(alignof(Node)));
}

void* Arena::allocate(std::size_t bytes, std::size_t alignment) {
  // With byte_next_ at an address that is 3 modulo 8 and an alignment of 8, pad is (8 - 3) % 8 =
  // 5; when the address is already aligned, pad is (8 - 0) % 8 = 0.
  const std::size_t pad = (alignment - reinterpret_cast<std::uintptr_t>(byte_next_) % alignment) % alignment;
  if (bytes + pad > byte_left_) {
    // Large pieces get a block of their own; the current block stays open for small ones.
    // Fresh blocks come aligned for any type.
    if (bytes > BYTE_BLOCK_SIZE / 4) {
      byte_blocks_.reserve(byte_blocks_.size() + 1);
      byte_blocks_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
      return byte_blocks_.back().get();
    }
    byte_blocks_.reserve(byte_blocks_.size() + 1);
    byte_blocks_.push_back(std::make_unique_for_overwrite<char[]>(BYTE_BLOCK_SIZE));
    byte_next_ = byte_blocks_.back().get();
    byte_left_ = BYTE_BLOCK_SIZE;
    // The retry runs against the fresh block, which now has BYTE_BLOCK_SIZE bytes left.
    return allocate(bytes, alignment);
  }
  char* at = byte_next_ + pad;
  byte_next_ = at + bytes;
  byte_left_ -= bytes + pad;
  return at;
}

std::string_view Arena::keep(std::string_view text) {
  // Empty text gets an empty view and takes no arena space.
  if (text.empty()) return {};
  char* at = static_cast<char*>(allocate(text.size(), 1));
  std::copy(text.begin(), text.end(), at);
  return {at, text.size()};
}

Node* Arena::make(NodeKind kind, Namespace ns, std::string_view data) {
  // Nodes come from blocks of BLOCK_NODES each; a new block is taken only when the last one is
  // full.
  if (used_in_last_ == BLOCK_NODES) {
    blocks_.reserve(blocks_.size() + 1);
    blocks_.push_back(static_cast<Node*>(::operator new(BLOCK_NODES * sizeof(Node), std::align_val_t(alignof(Node)))));
    used_in_last_ = 0;
  }
  Node* n = new (blocks_.back() + used_in_last_) Node(Node::Key(), *this, kind, ns, keep(data));
  ++used_in_last_;
  return n;
}

Node* Arena::create_document() { return make(NodeKind::Document, Namespace::Html, {}); }
Node* Arena::create_doctype(std::string_view name) {
  return make(NodeKind::Doctype, Namespace::Html, name);
}
Node* Arena::create_element(std::string_view local_name, Namespace ns) {
  return make(NodeKind::Element, ns, local_name);
}
Node* Arena::create_element(std::string_view local_name, Namespace ns, std::span<const Attribute> attributes) {
  Node* n = make(NodeKind::Element, ns, local_name);
  if (attributes.empty()) return n;
  n->attributes_ = static_cast<Attribute*>(allocate(attributes.size() * sizeof(Attribute), alignof(Attribute)));
  std::uninitialized_copy(attributes.begin(), attributes.end(), n->attributes_);
  // Capacity equals the count, so the first set_attribute call that adds a new name reallocates
  // the array.
  n->attribute_count_ = n->attribute_capacity_ = static_cast<std::uint32_t>(attributes.size());
  return n;
}
Node* Arena::create_text(std::string_view text) { return make(NodeKind::Text, Namespace::Html, text); }
Node* Arena::create_comment(std::string_view text) {
  return make(NodeKind::Comment, Namespace::Html, text);
}

}  // namespace dom
