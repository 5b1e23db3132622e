// Page parsing: gumbo builds its read-only tree, which is copied into our own nodes.
#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dom/dom.hpp"
#include "text/text.hpp"

namespace dom {
namespace {

// gumbo makes and frees many small blocks (buffers per token that double as they grow, nodes,
// vectors). They come from large slabs here: a freed block goes to a list of its size and is
// reused, and every slab goes at once after the copy. gumbo_destroy_output is never called: its
// node destruction recurses once per nesting level and overflows the stack on deeply nested pages.
class GumboMemory {
 public:
  GumboMemory() = default;
  GumboMemory(const GumboMemory&) = delete;
  GumboMemory& operator=(const GumboMemory&) = delete;
  ~GumboMemory() {
    for (void* slab : slabs_) std::free(slab);
    for (void* big : large_) std::free(big);
  }

  void* allocate(std::size_t size) {
    if (size > SMALL_LIMIT) return allocate_large(size);
    const std::size_t cls = size <= GRAIN ? 1 : (size + GRAIN - 1) / GRAIN;
    if (FreeBlock* f = free_[cls]) {
      free_[cls] = f->next;
      return f;
    }
    const std::size_t need = HEADER + cls * GRAIN;
    if (slab_left_ < need) {
      void* slab = keep(slabs_, SLAB_BYTES);
      slab_next_ = static_cast<unsigned char*>(slab);
      slab_left_ = SLAB_BYTES;
    }
    unsigned char* block = slab_next_;
    slab_next_ += need;
    slab_left_ -= need;
    *reinterpret_cast<std::uint64_t*>(block) = cls;
    return block + HEADER;
  }

  void release(void* ptr) {
    if (!ptr) return;
    unsigned char* block = static_cast<unsigned char*>(ptr) - HEADER;
    const std::uint64_t tag = *reinterpret_cast<const std::uint64_t*>(block);
    if (tag < CLASSES) {
      auto* f = static_cast<FreeBlock*>(ptr);
      f->next = free_[tag];
      free_[tag] = f;
      return;
    }
    void*& big = large_[tag - CLASSES];
    std::free(big);
    big = nullptr;
  }

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  // gumbo's structures hold pointers and integers only, so pointer alignment is enough.
  static constexpr std::size_t HEADER = sizeof(std::uint64_t);
  static constexpr std::size_t GRAIN = 16;
  static constexpr std::size_t SMALL_LIMIT = 1024;
  static constexpr std::size_t CLASSES = SMALL_LIMIT / GRAIN + 1;
  static constexpr std::size_t SLAB_BYTES = 64 * 1024;

  // A block of `bytes` recorded in `owned`; the record's room comes first (with the vector's
  // usual growth), so a failure leaves nothing unrecorded.
  static void* keep(std::vector<void*>& owned, std::size_t bytes) {
    owned.push_back(nullptr);
    void* block = std::malloc(bytes);
    if (!block) {
      owned.pop_back();
      throw std::bad_alloc();
    }
    owned.back() = block;
    return block;
  }

  void* allocate_large(std::size_t size) {
    auto* block = static_cast<unsigned char*>(keep(large_, HEADER + size));
    *reinterpret_cast<std::uint64_t*>(block) = CLASSES + (large_.size() - 1);
    return block + HEADER;
  }

  FreeBlock* free_[CLASSES] = {};
  std::vector<void*> slabs_;
  std::vector<void*> large_;  // freed entries are null
  unsigned char* slab_next_ = nullptr;
  std::size_t slab_left_ = 0;
};

void* allocate(void* userdata, std::size_t size) { return static_cast<GumboMemory*>(userdata)->allocate(size); }

void deallocate(void* userdata, void* ptr) { static_cast<GumboMemory*>(userdata)->release(ptr); }

// The tag name as written in the source (without "<", "</" and attributes).
std::string source_tag_name(const GumboElement& e) {
  GumboStringPiece piece = e.original_tag;
  if (!piece.data || piece.length == 0) return {};
  gumbo_tag_from_original_text(&piece);
  return std::string(piece.data, piece.length);
}

std::string element_name(const GumboElement& e) {
  std::string name;
  if (e.tag == GUMBO_TAG_UNKNOWN) {
    name = text::ascii_lower(source_tag_name(e));
  } else {
    name = gumbo_normalized_tagname(e.tag);
  }
  if (e.tag_namespace == GUMBO_NAMESPACE_SVG) {
    GumboStringPiece piece{name.data(), name.size()};
    if (const char* svg = gumbo_normalize_svg_tagname(&piece)) name = svg;
  }
  return name;
}

Namespace element_namespace(GumboNamespaceEnum ns) {
  switch (ns) {
    case GUMBO_NAMESPACE_SVG:
      return Namespace::Svg;
    case GUMBO_NAMESPACE_MATHML:
      return Namespace::MathMl;
    default:
      return Namespace::Html;
  }
}

std::string attribute_name(const GumboAttribute& a) {
  std::string_view name = a.name;
  const char* prefix = nullptr;
  switch (a.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
      prefix = "xlink:";
      break;
    case GUMBO_ATTR_NAMESPACE_XML:
      prefix = "xml:";
      break;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
      prefix = name == "xmlns" ? nullptr : "xmlns:";
      break;
    default:
      break;
  }
  if (!prefix || name.starts_with(prefix)) return std::string(name);
  return std::string(prefix) + std::string(name);
}

// `attributes` is scratch space, reused from node to node.
Node* copy_node(const GumboNode* g, Arena& arena, std::vector<Attribute>& attributes) {
  switch (g->type) {
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
      const GumboElement& e = g->v.element;
      attributes.clear();
      for (unsigned i = 0; i < e.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
        std::string name = attribute_name(*a);
        // The tokenizer already drops repeated names; keep the first should one slip through.
        const bool repeated = std::ranges::any_of(attributes, [&](const Attribute& seen) { return seen.name == name; });
        if (!repeated) attributes.push_back(Attribute{arena.keep(name), arena.keep(a->value)});
      }
      return arena.create_element(element_name(e), element_namespace(e.tag_namespace), attributes);
    }
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
      return arena.create_text(g->v.text.text);
    case GUMBO_NODE_COMMENT:
      return arena.create_comment(g->v.text.text);
    case GUMBO_NODE_DOCUMENT:
      break;
  }
  return nullptr;
}

const GumboVector* children_of(const GumboNode* g) {
  switch (g->type) {
    case GUMBO_NODE_DOCUMENT:
      return &g->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
      return &g->v.element.children;
    default:
      return nullptr;
  }
}

}  // namespace

Node* parse_html(std::string_view utf8, Arena& arena) {
  if (std::optional<std::string> bounded = bound_nesting(utf8)) return parse_html_unbounded(*bounded, arena);
  return parse_html_unbounded(utf8, arena);
}

Node* parse_html_unbounded(std::string_view utf8, Arena& arena) {
  GumboMemory memory;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = allocate;
  options.deallocator = deallocate;
  options.userdata = &memory;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, utf8.data(), utf8.size());

  Node* document = arena.create_document();
  const GumboDocument& gdoc = output->document->v.document;
  if (gdoc.has_doctype) document->append_child(arena.create_doctype(gdoc.name ? gdoc.name : ""));

  // Copied in document order, so that the nodes lie in memory in the order every later walk
  // visits them. `path` holds, for each open gumbo node from the document down, the index of
  // its next child to copy; `parent` is the copy of the last one.
  std::vector<std::pair<const GumboNode*, unsigned>> path;
  path.reserve(64);
  std::vector<Attribute> attributes;
  path.emplace_back(output->document, 0);
  Node* parent = document;
  while (!path.empty()) {
    auto& [g, next] = path.back();
    const GumboVector* kids = children_of(g);
    if (next >= kids->length) {
      path.pop_back();
      parent = parent->parent();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(kids->data[next++]);
    Node* copy = copy_node(child, arena, attributes);
    if (!copy) continue;
    parent->append_child(copy);
    const GumboVector* grandkids = children_of(child);
    if (grandkids && grandkids->length > 0) {
      path.emplace_back(child, 0);
      parent = copy;
    }
  }
  return document;
}

}  // namespace dom
