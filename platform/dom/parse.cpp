// Page parsing: gumbo builds its read-only tree, which is copied into our own nodes.
#include <gumbo.h>

#include <cstddef>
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

// Every block gumbo allocates is linked into one list and freed in one sweep after the copy.
// gumbo_destroy_output is never called: its node destruction recurses once per nesting level
// and overflows the stack on deeply nested pages.
struct alignas(std::max_align_t) Block {
  Block* prev;
  Block* next;
};

struct BlockList {
  Block head{&head, &head};

  ~BlockList() {
    Block* b = head.next;
    while (b != &head) {
      Block* next = b->next;
      std::free(b);
      b = next;
    }
  }
};

void* allocate(void* userdata, std::size_t size) {
  auto* list = static_cast<BlockList*>(userdata);
  auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
  if (!b) throw std::bad_alloc();
  b->prev = &list->head;
  b->next = list->head.next;
  list->head.next->prev = b;
  list->head.next = b;
  return b + 1;
}

void deallocate(void*, void* ptr) {
  if (!ptr) return;
  Block* b = static_cast<Block*>(ptr) - 1;
  b->prev->next = b->next;
  b->next->prev = b->prev;
  std::free(b);
}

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

Node* copy_node(const GumboNode* g, Arena& arena) {
  switch (g->type) {
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
      const GumboElement& e = g->v.element;
      Node* n = arena.create_element(element_name(e), element_namespace(e.tag_namespace));
      for (unsigned i = 0; i < e.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
        std::string name = attribute_name(*a);
        // The tokenizer already drops repeated names; keep the first should one slip through.
        if (!n->has_attribute(name)) n->set_attribute(name, a->value);
      }
      return n;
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
  BlockList blocks;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = allocate;
  options.deallocator = deallocate;
  options.userdata = &blocks;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, utf8.data(), utf8.size());

  Node* document = arena.create_document();
  const GumboDocument& gdoc = output->document->v.document;
  if (gdoc.has_doctype) document->append_child(arena.create_doctype(gdoc.name ? gdoc.name : ""));

  // Explicit stack: each entry's children are copied in order under its copy.
  std::vector<std::pair<const GumboNode*, Node*>> stack;
  stack.emplace_back(output->document, document);
  while (!stack.empty()) {
    auto [g, parent] = stack.back();
    stack.pop_back();
    const GumboVector* kids = children_of(g);
    if (!kids) continue;
    for (unsigned i = 0; i < kids->length; ++i) {
      const auto* child = static_cast<const GumboNode*>(kids->data[i]);
      Node* copy = copy_node(child, arena);
      if (!copy) continue;
      parent->append_child(copy);
      const GumboVector* grandkids = children_of(child);
      if (grandkids && grandkids->length > 0) stack.emplace_back(child, copy);
    }
  }
  return document;
}

}  // namespace dom
