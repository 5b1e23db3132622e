#pragma once
// The owned, namespace-resolved XML element tree every XML-based reader works on.
// Trees are compact: names and namespace URIs are shared strings interned per parse,
// and child and attribute lists are exactly sized arrays, so a part at the node
// limit stays within a few hundred megabytes.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quirewell/error.hpp"

namespace quirewell::package::xml {

// An immutable, reference-counted string; the empty handle stands for "none".
class Atom {
 public:
  Atom() = default;
  explicit Atom(std::string_view text);
  Atom(const Atom& other) noexcept : rep_(other.rep_) {
    if (rep_ != nullptr) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  Atom(Atom&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
  Atom& operator=(Atom other) noexcept {
    std::swap(rep_, other.rep_);
    return *this;
  }
  ~Atom() { release(); }

  bool has_value() const { return rep_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  std::string_view view() const { return rep_ != nullptr ? std::string_view(rep_->data(), rep_->size) : std::string_view(); }
  std::string_view operator*() const { return view(); }
  operator std::string_view() const { return view(); }
  // True when both handles share one string (the same interned URI).
  bool same(const Atom& other) const { return rep_ == other.rep_; }

  friend bool operator==(const Atom& a, std::string_view b) { return a.has_value() && a.view() == b; }
  friend bool operator==(const Atom& a, const Atom& b) {
    return a.rep_ == b.rep_ || (a.has_value() && b.has_value() && a.view() == b.view());
  }

 private:
  struct Rep {
    std::atomic<std::uint32_t> refs;
    std::uint32_t size;
    char* data() { return reinterpret_cast<char*>(this + 1); }
  };
  void release() noexcept;
  Rep* rep_ = nullptr;
};

// An exactly sized, owning array (pointer and count), for the lists of a tree node.
// Allocated raw, without the count cookie of new[], since trees hold millions of them.
template <class T>
class Array {
 public:
  Array() = default;
  Array(std::vector<T>&& items) : data_(allocate(items.size())), size_(static_cast<std::uint32_t>(items.size())) {
    std::uninitialized_move(items.begin(), items.end(), data_);
  }
  Array(const Array& other) : data_(allocate(other.size_)), size_(other.size_) {
    std::uninitialized_copy(other.begin(), other.end(), data_);
  }
  Array(Array&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Array& operator=(Array other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~Array() {
    if (data_ == nullptr) return;
    std::destroy_n(data_, size_);
    std::allocator<T>().deallocate(data_, size_);
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& front() const { return data_[0]; }
  const T& back() const { return data_[size_ - 1]; }

 private:
  static T* allocate(std::size_t n) { return n == 0 ? nullptr : std::allocator<T>().allocate(n); }
  T* data_ = nullptr;
  std::uint32_t size_ = 0;
};

struct Attr {
  Atom name;   // local name
  Atom ns;     // namespace URI after mapping; none without prefix
  std::string value;
};

struct Node;
class ChildElems;

struct Element {
  Atom name;  // local name, without prefix
  Atom ns;    // namespace URI after mapping, or none
  Array<Attr> attrs;
  Array<Node> children;

  // The element is `name` in namespace `ns` (an element without namespace never is).
  bool is(std::string_view ns_uri, std::string_view local) const { return ns == ns_uri && name.view() == local; }
  // The first attribute with that name and namespace, else the first with that name and no namespace.
  std::optional<std::string_view> attr(std::string_view ns_uri, std::string_view local) const;
  // The first attribute with that local name, whatever its namespace.
  std::optional<std::string_view> attr_any(std::string_view local) const;
  const Element* find(std::string_view ns_uri, std::string_view local) const;
  std::vector<const Element*> find_all(std::string_view ns_uri, std::string_view local) const;
  // Depth first in document order; the element itself is not considered.
  const Element* first_descendant(std::string_view ns_uri, std::string_view local) const;
  std::vector<const Element*> descendants(std::string_view ns_uri, std::string_view local) const;
  // All descendant text in document order, nothing added between pieces.
  std::string text() const;
  ChildElems child_elems() const;
};

// An element or a text node.
struct Node {
  std::variant<Element, std::string> value;

  const Element* element() const { return std::get_if<Element>(&value); }
  const std::string* text() const { return std::get_if<std::string>(&value); }
};

// The child elements of an element, text nodes skipped.
class ChildElems {
 public:
  class iterator {
   public:
    using value_type = Element;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const Node* at, const Node* end) : at_(at), end_(end) { skip(); }
    const Element& operator*() const { return *at_->element(); }
    const Element* operator->() const { return at_->element(); }
    iterator& operator++() {
      ++at_;
      skip();
      return *this;
    }
    iterator operator++(int) {
      auto copy = *this;
      ++*this;
      return copy;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    void skip() {
      while (at_ != end_ && at_->element() == nullptr) ++at_;
    }
    const Node* at_ = nullptr;
    const Node* end_ = nullptr;
  };

  explicit ChildElems(const Array<Node>& nodes) : begin_(nodes.begin()), end_(nodes.end()) {}
  iterator begin() const { return {begin_, end_}; }
  iterator end() const { return {end_, end_}; }

 private:
  const Node* begin_;
  const Node* end_;
};

inline ChildElems Element::child_elems() const { return ChildElems(children); }

// All descendant nodes of an element, depth first in document order, the element
// itself excluded; an explicit stack of pending nodes, so depth costs no call stack.
class DescendantNodes {
 public:
  explicit DescendantNodes(const Element& root);
  // The next node, or null at the end.
  const Node* next();

  class iterator {
   public:
    using value_type = Node;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(DescendantNodes* walk) : walk_(walk), at_(walk->next()) {}
    const Node& operator*() const { return *at_; }
    const Node* operator->() const { return at_; }
    iterator& operator++() {
      at_ = walk_->next();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return at_ == nullptr; }

   private:
    DescendantNodes* walk_ = nullptr;
    const Node* at_ = nullptr;
  };
  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() const { return {}; }

 private:
  void push_children(const Element& element);
  std::vector<const Node*> pending_;
};

// Parses one part into its document element: an element with an empty name whose
// children are the part's top-level nodes (the root element is the first element).
std::expected<Element, error::ConvertError> parse_xml(std::string_view bytes);

// Strict Office Open XML namespace to its transitional form; none when no mapping applies.
std::optional<std::string> normalize_ooxml_uri(std::string_view uri);

}  // namespace quirewell::package::xml
