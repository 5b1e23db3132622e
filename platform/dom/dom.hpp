// Mutable HTML document tree. Pages are parsed by gumbo (HTML5 tree building) and copied into
// this tree, which the content-extraction code reads, cuts and rearranges.
//
// Ownership: one Arena per processing call owns every node of every document parsed or created
// in it. Node handles are plain pointers, valid for the arena's life; a detached node stays
// alive (and may be appended elsewhere) until the arena goes. Nodes of different arenas must
// never be linked together.
//
// No operation here recurses over the tree depth: pages can nest elements tens of thousands
// of levels deep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dom {

enum class NodeKind : std::uint8_t { Document, Doctype, Element, Text, Comment };

enum class Namespace : std::uint8_t { Html, Svg, MathMl };

// Attributes in foreign content keep their prefix in the name ("xlink:href", "xml:lang").
// Both texts belong to the node's arena.
struct Attribute {
  std::string_view name;
  std::string_view value;
};

class Arena;

class Node {
 public:
  // Only an Arena makes nodes.
  class Key {
    friend class Arena;
    Key() = default;
  };
  // `data` stays owned by the arena (see Arena::keep).
  Node(Key, Arena& arena, NodeKind kind, Namespace ns, std::string_view data)
      : kind_(kind), ns_(ns), data_(data), arena_(&arena) {}
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  NodeKind kind() const { return kind_; }
  // The arena that made this node: new nodes for its document (or a second document whose
  // nodes will be moved to and fro) come from here.
  Arena& arena() const { return *arena_; }
  bool is_element() const { return kind_ == NodeKind::Element; }
  bool is_text() const { return kind_ == NodeKind::Text; }
  // True for an element with this local name (byte for byte; parsed HTML names are lower case).
  bool is_element(std::string_view local_name) const {
    return kind_ == NodeKind::Element && data_ == local_name;
  }

  // Element: local name; doctype: its name; other kinds: empty.
  std::string_view name() const {
    return kind_ == NodeKind::Element || kind_ == NodeKind::Doctype ? data_ : std::string_view();
  }
  Namespace ns() const { return ns_; }
  // Text and comment: the character data; other kinds: empty.
  std::string_view data() const {
    return kind_ == NodeKind::Text || kind_ == NodeKind::Comment ? data_ : std::string_view();
  }
  void set_data(std::string_view text);  // text and comment nodes only

  Node* parent() const { return parent_; }
  Node* first_child() const { return first_child_; }
  Node* last_child() const { return last_child_; }
  Node* next_sibling() const { return next_sibling_; }
  Node* previous_sibling() const { return previous_sibling_; }
  // The first element among the children, or nullptr.
  Node* first_element_child() const;
  // The topmost ancestor (the document for attached nodes; the node itself when detached).
  Node* root();

  // Attributes in source order (elements only; empty for other kinds). Valid until the next
  // set_attribute on this node.
  std::span<const Attribute> attributes() const { return {attributes_, attribute_count_}; }
  // Value of the attribute named exactly `name` (parsed HTML names are lower case).
  std::optional<std::string_view> get_attribute(std::string_view name) const;
  bool has_attribute(std::string_view name) const { return get_attribute(name).has_value(); }
  // Replaces the value in place when the attribute exists, else appends it at the end.
  // Does nothing on a node that is not an element.
  void set_attribute(std::string_view name, std::string_view value);

  // Moves `child` (with its subtree) to the end of this node's children. Works across documents
  // of one arena. Refuses (returns false, changes nothing) when `child` is this node or one of
  // its ancestors, which would make a cycle, or when this node cannot have children.
  bool append_child(Node* child);
  // Moves `child` directly before `reference`, which must be a child of this node; a null
  // reference appends. Same refusals as append_child, and false when `reference` is not a child.
  bool insert_before(Node* child, Node* reference);
  // Removes the node with its subtree from its parent. The node stays usable.
  void detach();
  // Detaches every child.
  void remove_children();

  // All text of the text nodes below (for a text node: its own data), in document order.
  std::string text_content() const;

  // Children as a range: for (Node* c : node->children()). Do not detach the current child
  // inside the loop (take next_sibling() first instead).
  class ChildRange;
  ChildRange children() const;

 private:
  friend class Arena;
  bool can_adopt(const Node* child) const;

  NodeKind kind_;
  Namespace ns_;
  std::string_view data_;  // in the arena's blocks
  Attribute* attributes_ = nullptr;  // in the arena's blocks
  std::uint32_t attribute_count_ = 0;
  std::uint32_t attribute_capacity_ = 0;
  Node* parent_ = nullptr;
  Node* first_child_ = nullptr;
  Node* last_child_ = nullptr;
  Node* next_sibling_ = nullptr;
  Node* previous_sibling_ = nullptr;
  Arena* arena_;
};

class Node::ChildRange {
 public:
  class iterator {
   public:
    explicit iterator(Node* n) : n_(n) {}
    Node* operator*() const { return n_; }
    iterator& operator++() {
      n_ = n_->next_sibling();
      return *this;
    }
    bool operator==(const iterator& o) const { return n_ == o.n_; }

   private:
    Node* n_;
  };
  explicit ChildRange(Node* first) : first_(first) {}
  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(nullptr); }

 private:
  Node* first_;
};

inline Node::ChildRange Node::children() const { return ChildRange(first_child_); }

// Owns nodes. Not thread-safe; one per processing call.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  Node* create_document();
  Node* create_doctype(std::string_view name);
  Node* create_element(std::string_view local_name, Namespace ns = Namespace::Html);
  // An element with these attributes (unique names, source order, texts already kept in this
  // arena), as the parser makes them.
  Node* create_element(std::string_view local_name, Namespace ns, std::span<const Attribute> attributes);
  Node* create_text(std::string_view text);
  Node* create_comment(std::string_view text);

  // A copy of `text` that lives as long as the arena. Names and character data of all nodes
  // sit in a few large blocks instead of one allocation each.
  std::string_view keep(std::string_view text);

 private:
  friend class Node;
  Node* make(NodeKind kind, Namespace ns, std::string_view data);
  // Uninitialised storage that lives as long as the arena.
  void* allocate(std::size_t bytes, std::size_t alignment);
  // Nodes live in fixed blocks that never move, so handed-out pointers stay valid; a page
  // makes thousands of nodes, and one allocation per block keeps that cheap.
  static constexpr std::size_t BLOCK_NODES = 256;
  std::vector<Node*> blocks_;
  std::size_t used_in_last_ = BLOCK_NODES;
  // Texts and attribute arrays, bump-allocated.
  static constexpr std::size_t BYTE_BLOCK_SIZE = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> byte_blocks_;
  char* byte_next_ = nullptr;
  std::size_t byte_left_ = 0;
};

// Parses a whole page (UTF-8; callers decode first) by the HTML5 tree-building rules and
// returns the new document node. Never fails: any input yields a document with html, head
// and body elements. A page that nests deeper than DEEP_PAGE_ESTIMATE goes through
// bound_nesting first, so parsing stays linear in the page size.
Node* parse_html(std::string_view utf8, Arena& arena);
// The same without the nesting bound; its time grows with the square of the nesting depth.
Node* parse_html_unbounded(std::string_view utf8, Arena& arena);

// The deepest element the parser is given on a bounded page; the markdown renderer stops at the
// same depth, so text past it reads the same either way.
inline constexpr std::size_t PARSE_MAX_DEPTH = 512;
// Pages whose estimated nesting stays under this are parsed exactly as written. Formatting
// elements (font, b, a, ...) count a quarter level in the estimate.
inline constexpr std::size_t DEEP_PAGE_ESTIMATE = 4096;

// Estimates the page's nesting with a small tokenizer and a model of the parser's stack of open
// elements. Under DEEP_PAGE_ESTIMATE: nullopt (nothing to change). Otherwise the page with every
// start tag that would open deeper than PARSE_MAX_DEPTH, and its end tag, left out while its text
// stays; script, style, template, noscript and head elements there go with their content, and
// the text of raw-text elements there (textarea, xmp, ...) is escaped so that it stays text.
std::optional<std::string> bound_nesting(std::string_view html);

// The node's outer HTML by the HTML serialization algorithm; for a document, its children
// (the whole page with its doctype).
std::string serialize_html(const Node* node);

// Document order (pre-order) walk of `root` and its descendants.
// next_in_order(n, root) is the node after n, or nullptr after the last node of root's subtree.
Node* next_in_order(const Node* node, const Node* root);
// The node after n's whole subtree (skipping its descendants), or nullptr.
Node* next_skipping_children(const Node* node, const Node* root);
// Post-order walk (every node after all nodes inside it): starts at post_order_first(root),
// ends with root itself.
Node* post_order_first(Node* root);
Node* post_order_next(const Node* node, const Node* root);

// Ranges over the walks: for (Node* n : dom::pre_order(root)). The tree must not change
// during the loop.
template <Node* (*First)(Node*), Node* (*Next)(const Node*, const Node*)>
class WalkRange {
 public:
  class iterator {
   public:
    iterator(Node* n, const Node* root) : n_(n), root_(root) {}
    Node* operator*() const { return n_; }
    iterator& operator++() {
      n_ = Next(n_, root_);
      return *this;
    }
    bool operator==(const iterator& o) const { return n_ == o.n_; }

   private:
    Node* n_;
    const Node* root_;
  };
  explicit WalkRange(Node* root) : root_(root) {}
  iterator begin() const { return iterator(root_ ? First(root_) : nullptr, root_); }
  iterator end() const { return iterator(nullptr, root_); }

 private:
  Node* root_;
};

inline Node* identity_node(Node* n) { return n; }
using PreOrderRange = WalkRange<identity_node, next_in_order>;
using PostOrderRange = WalkRange<post_order_first, post_order_next>;
inline PreOrderRange pre_order(Node* root) { return PreOrderRange(root); }
inline PostOrderRange post_order(Node* root) { return PostOrderRange(root); }

}  // namespace dom
