// HTML serialization (the fragment serialization algorithm of the HTML Standard), iterative.
#include <array>

#include "dom/dom.hpp"

namespace dom {
namespace {

// Serializes a node and its subtree to HTML text without recursion. serialize_html walks the tree
// in document order with one cursor: it writes an open tag on entering an element and a close tag
// each time the walk climbs out of one, and write_leaf handles text, comments and doctypes.
// Escaping depends on context: attribute values escape quotes, text escapes angle brackets, and
// text whose parent is an HTML raw-text element is copied verbatim. A Document root writes only
// its children, while any other root writes its own tags too.
constexpr std::array<std::string_view, 18> VOID_ELEMENTS = {
    "area", "base",  "br",   "col",     "embed",  "hr",    "img",   "input", "link",
    "meta", "source", "track", "wbr",   "basefont", "bgsound", "frame", "keygen", "param"};

constexpr std::array<std::string_view, 7> RAW_TEXT_ELEMENTS = {
    "style", "script", "xmp", "iframe", "noembed", "noframes", "plaintext"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// Only the HTML namespace counts, so an element named br under svg still gets a close tag.
bool is_void(const Node* n) { return n->ns() == Namespace::Html && in(VOID_ELEMENTS, n->name()); }

// Both modes escape & and the no-break space. Attributes also escape " but keep < and >, while
// text escapes < and > but keeps quotes, so alt='x"y' comes out as alt="x&quot;y".
void escape(std::string& out, std::string_view text, bool attribute) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '&') {
      out += "&amp;";
    } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      out += "&nbsp;";
      ++i;
    } else if (attribute && c == '"') {
      out += "&quot;";
    } else if (!attribute && c == '<') {
      out += "&lt;";
    } else if (!attribute && c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
}

// Every value is double-quoted in stored order, names are written unescaped, and no self-closing
// slash is added.
void open_tag(std::string& out, const Node* n) {
  out += '<';
  out += n->name();
  for (const Attribute& a : n->attributes()) {
    out += ' ';
    out += a.name;
    out += "=\"";
    escape(out, a.value, true);
    out += '"';
  }
  out += '>';
}

void write_leaf(std::string& out, const Node* n) {
  switch (n->kind()) {
    case NodeKind::Text: {
      const Node* p = n->parent();
      // Only the direct parent decides, so "<style>a > b {}</style>" stays verbatim, while
      // textarea is not in the list and "a<b" becomes "a&lt;b".
      if (p && p->is_element() && p->ns() == Namespace::Html && in(RAW_TEXT_ELEMENTS, p->name())) {
        out += n->data();
      } else {
        escape(out, n->data(), false);
      }
      break;
    }
    case NodeKind::Comment:
      out += "<!--";
      out += n->data();
      out += "-->";
      break;
    // Only the doctype name is written.
    case NodeKind::Doctype:
      out += "<!DOCTYPE ";
      out += n->name();
      out += '>';
      break;
    default:
      break;
  }
}

}  // namespace

std::string serialize_html(const Node* node) {
  std::string out;
  if (!node) return out;
  Node* root = const_cast<Node*>(node);
  // Walk in document order; close tags are written when the walk leaves an element.
  const Node* n = root->kind() == NodeKind::Document ? root->first_child() : root;
  while (n) {
    if (n->is_element()) {
      open_tag(out, n);
      if (is_void(n)) {
        // A void element's children (possible only through tree edits) are not written.
      } else if (n->first_child()) {
        n = n->first_child();
        continue;
      } else {
        out += "</";
        out += n->name();
        out += '>';
      }
    } else {
      write_leaf(out, n);
    }
    // Leave n; close every ancestor that ends here.
    while (n && n != root && !n->next_sibling()) {
      n = n->parent();
      if (n == root && root->kind() == NodeKind::Document) {
        n = nullptr;
        break;
      }
      out += "</";
      out += n->name();
      out += '>';
    }
    // Stopping at the root keeps the root's own siblings out of the output.
    if (!n || n == root) break;
    n = n->next_sibling();
  }
  return out;
}

}  // namespace dom
