// A tolerant XML reader for office parts: one forward pass with explicit stacks.
// Office files are often sloppy (mismatched end tags, HTML entity names, repeated
// attributes, elements left open), so those are tolerated; a stray "&" or an end tag
// with nothing open stays an error because the text would otherwise be ambiguous.
#include "quirewell/package/xml.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "encoding/encoding.hpp"
#include "package/constants.hpp"
#include "quirewell/limits.hpp"
#include "text/text.hpp"

namespace quirewell::package::xml {

namespace c = constants;
using error::ConvertError;

// The header and the characters share one allocation, with the characters copied to where
// rep_->data() points. The reference count starts at one for this Atom.
Atom::Atom(std::string_view text) {
  void* memory = ::operator new(sizeof(Rep) + text.size());
  rep_ = new (memory) Rep{{1}, static_cast<std::uint32_t>(text.size())};
  if (!text.empty()) std::memcpy(rep_->data(), text.data(), text.size());
}

void Atom::release() noexcept {
  // Only the owner that drops the count from one to zero destroys and frees the block. acq_rel
  // orders the other owners' earlier uses before the free. rep_ is nulled in every case, so a
  // second call does nothing.
  if (rep_ != nullptr && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    rep_->~Rep();
    ::operator delete(rep_);
  }
  rep_ = nullptr;
}

// ---- Tree accessors ----

std::optional<std::string_view> Element::attr(std::string_view ns_uri, std::string_view local) const {
  // An attribute in the asked namespace wins; failing that, one with no namespace and the same
  // local name answers, so an unprefixed attribute satisfies a namespaced query.
  for (const Attr& a : attrs) {
    if (a.ns == ns_uri && a.name.view() == local) return std::string_view(a.value);
  }
  for (const Attr& a : attrs) {
    if (!a.ns.has_value() && a.name.view() == local) return std::string_view(a.value);
  }
  return std::nullopt;
}

std::optional<std::string_view> Element::attr_any(std::string_view local) const {
  // Namespace is ignored and the first match in document order wins, so "a:x" shadows a later
  // "b:x".
  for (const Attr& a : attrs) {
    if (a.name.view() == local) return std::string_view(a.value);
  }
  return std::nullopt;
}

const Element* Element::find(std::string_view ns_uri, std::string_view local) const {
  // Only direct child elements are searched, and the first match is returned.
  for (const Element& child : child_elems()) {
    if (child.is(ns_uri, local)) return &child;
  }
  return nullptr;
}

std::vector<const Element*> Element::find_all(std::string_view ns_uri, std::string_view local) const {
  std::vector<const Element*> found;
  for (const Element& child : child_elems()) {
    if (child.is(ns_uri, local)) found.push_back(&child);
  }
  return found;
}

const Element* Element::first_descendant(std::string_view ns_uri, std::string_view local) const {
  // The walk is pre-order and excludes this element, so the first match in document order below it
  // is returned.
  DescendantNodes walk(*this);
  while (const Node* node = walk.next()) {
    const Element* element = node->element();
    if (element != nullptr && element->is(ns_uri, local)) return element;
  }
  return nullptr;
}

std::vector<const Element*> Element::descendants(std::string_view ns_uri, std::string_view local) const {
  std::vector<const Element*> found;
  DescendantNodes walk(*this);
  while (const Node* node = walk.next()) {
    const Element* element = node->element();
    if (element != nullptr && element->is(ns_uri, local)) found.push_back(element);
  }
  return found;
}

// Joins every descendant text node in document order, including text in nested elements and CDATA
// content.
std::string Element::text() const {
  std::string out;
  DescendantNodes walk(*this);
  while (const Node* node = walk.next()) {
    if (const std::string* piece = node->text()) out += *piece;
  }
  return out;
}

DescendantNodes::DescendantNodes(const Element& root) { push_children(root); }

void DescendantNodes::push_children(const Element& element) {
  // Children are pushed last-first so the first child is popped first, and the explicit stack
  // keeps the walk free of recursion however deep the tree is.
  for (std::size_t i = element.children.size(); i > 0; --i) pending_.push_back(&element.children[i - 1]);
}

const Node* DescendantNodes::next() {
  if (pending_.empty()) return nullptr;
  const Node* node = pending_.back();
  pending_.pop_back();
  // An element's children are pushed when it is returned, so they come out before its later
  // siblings, giving document order.
  if (const Element* element = node->element()) push_children(*element);
  return node;
}

std::optional<std::string> normalize_ooxml_uri(std::string_view uri) {
  if (!uri.starts_with(c::STRICT_PREFIX)) return std::nullopt;
  const std::string_view rest = uri.substr(c::STRICT_PREFIX.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return fmt::format(fmt::runtime(c::TRANSITIONAL_URI), rest.substr(0, slash), rest.substr(slash + 1));
}

// ---- Parsing ----

namespace {

constexpr std::size_t ENCODING_WINDOW_BYTES = 200;
// Up to this many attributes a tag's repeats are found by comparing pairs.
constexpr std::size_t PAIRWISE_ATTRIBUTE_CHECK = 8;

struct NamedEntity {
  std::string_view name;
  char32_t cp;
};
// Entity names accepted in text beyond numeric references. They are searched linearly and the
// first match wins.
constexpr std::array<NamedEntity, 44> NAMED_ENTITIES{{
    {"lt", U'<'},         {"gt", U'>'},         {"amp", U'&'},        {"apos", U'\''},     {"quot", U'"'},
    {"nbsp", U'\u00A0'},  {"shy", U'\u00AD'},   {"copy", U'\u00A9'},  {"reg", U'\u00AE'},  {"deg", U'\u00B0'},
    {"yen", U'\u00A5'},   {"cent", U'\u00A2'},  {"pound", U'\u00A3'}, {"euro", U'\u20AC'}, {"sect", U'\u00A7'},
    {"para", U'\u00B6'},  {"middot", U'\u00B7'}, {"bull", U'\u2022'}, {"hellip", U'\u2026'}, {"mdash", U'\u2014'},
    {"ndash", U'\u2013'}, {"lsquo", U'\u2018'}, {"rsquo", U'\u2019'}, {"ldquo", U'\u201C'}, {"rdquo", U'\u201D'},
    {"laquo", U'\u00AB'}, {"raquo", U'\u00BB'}, {"trade", U'\u2122'}, {"times", U'\u00D7'}, {"divide", U'\u00F7'},
    {"plusmn", U'\u00B1'}, {"frac12", U'\u00BD'}, {"frac14", U'\u00BC'}, {"auml", U'\u00E4'}, {"ouml", U'\u00F6'},
    {"uuml", U'\u00FC'},  {"szlig", U'\u00DF'}, {"aring", U'\u00E5'}, {"aelig", U'\u00E6'}, {"eacute", U'\u00E9'},
    {"egrave", U'\u00E8'}, {"agrave", U'\u00E0'}, {"ccedil", U'\u00E7'}, {"oslash", U'\u00F8'},
}};

bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

bool is_name_start(char ch) {
  const auto u = static_cast<unsigned char>(ch);
  // Every byte of 0x80 or above counts, so multibyte UTF-8 names pass without being decoded.
  // Digits, "-" and "." may not start a name.
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}

bool is_name_char(char ch) {
  const auto u = static_cast<unsigned char>(ch);
  return is_name_start(ch) || (u >= '0' && u <= '9') || u == '-' || u == '.';
}

bool is_name(std::string_view s) {
  if (s.empty() || !is_name_start(s.front())) return false;
  for (char ch : s) {
    if (!is_name_char(ch)) return false;
  }
  return true;
}

// A character reference's digits ("#65", "#x41", with one optional "+" before the
// digits): the character when it is a Unicode scalar value.
std::optional<char32_t> char_reference(std::string_view name, bool allow_plus) {
  // "#x41" gives 0x41 and "#65" gives 65. "#" or "#x" with no digits fails. The "x" is checked
  // before the "+", so "#x+41" is accepted with allow_plus but "#+x41" is not.
  if (name.size() < 2 || name.front() != '#') return std::nullopt;
  std::string_view digits = name.substr(1);
  unsigned base = 10;
  if (digits.front() == 'x' || digits.front() == 'X') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (allow_plus && !digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : digits) {
    unsigned digit = 0;
    if (ch >= '0' && ch <= '9') {
      digit = static_cast<unsigned>(ch - '0');
    } else if (base == 16 && ch >= 'a' && ch <= 'f') {
      digit = static_cast<unsigned>(ch - 'a' + 10);
    } else if (base == 16 && ch >= 'A' && ch <= 'F') {
      digit = static_cast<unsigned>(ch - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    // Accumulation stops past 32 bits, so a long digit run cannot wrap the 64-bit value before the
    // range check.
    if (value > 0xFFFF'FFFFu) return std::nullopt;
  }
  // Values above 0x10FFFF and surrogates are rejected because they are not scalar values.
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// What an entity reference in text stands for; unknown references stay as written.
void append_entity(std::string& out, std::string_view name) {
  // Text accepts any scalar value here, with no check for disallowed control characters as
  // attributes have. An unknown name such as "&foo;" is kept as "&foo;".
  if (auto cp = char_reference(name, true)) {
    text::append_utf8(out, *cp);
    return;
  }
  for (const NamedEntity& entity : NAMED_ENTITIES) {
    if (entity.name == name) {
      text::append_utf8(out, entity.cp);
      return;
    }
  }
  out += '&';
  out += name;
  out += ';';
}

// XML 1.0 normalisation of a CDATA attribute value: line ends normalised, white space
// characters become spaces, references to characters and the five predefined entities
// replaced. None when a reference cannot be resolved that way.
std::optional<std::string> normalize_attribute(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char ch = raw[i];
    // "\r\n" gives one space and a lone "\r" gives one. A reference such as "&#10;" appends a real
    // line feed, so "a&#10;b" keeps "\n" while "a\nb" becomes "a b".
    if (ch == '\r') {
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      out += ' ';
    } else if (ch == '\n' || ch == '\t') {
      out += ' ';
    } else if (ch == '&') {
      const std::size_t semi = raw.find(';', i + 1);
      if (semi == std::string_view::npos) return std::nullopt;
      const std::string_view name = raw.substr(i + 1, semi - i - 1);
      if (auto cp = char_reference(name, false)) {
        // Characters allowed in XML 1.0 documents only.
        const bool allowed = *cp == 0x9 || *cp == 0xA || *cp == 0xD || (*cp >= 0x20 && *cp <= 0xFFFD) || *cp >= 0x10000;
        if (!allowed) return std::nullopt;
        text::append_utf8(out, *cp);
      } else if (name == "lt") {
        out += '<';
      } else if (name == "gt") {
        out += '>';
      } else if (name == "amp") {
        out += '&';
      } else if (name == "apos") {
        out += '\'';
      } else if (name == "quot") {
        out += '"';
      } else {
        // HTML names such as "&nbsp;" are not accepted in attributes and make the whole value
        // fail.
        return std::nullopt;
      }
      i = semi;
    } else {
      out += ch;
    }
  }
  return out;
}

// The text of a part as UTF-8: a byte-order mark decides, else an encoding
// declaration in the first 200 bytes, else the bytes are UTF-8; ill-formed
// sequences become U+FFFD. `storage` holds decoded text when the input is not used as it is.
std::string_view settle_encoding(std::string_view bytes, std::string& storage) {
  std::string_view utf8 = bytes;
  if (auto bom = encoding::sniff_bom(bytes)) {
    // A UTF-8 byte-order mark is only stripped, and the rest is checked as UTF-8 below.
    utf8 = bytes.substr(bom->length_bytes);
    if (bom->encoding != encoding::Encoding::Utf8) {
      storage = encoding::decode_without_bom(utf8, bom->encoding);
      return storage;
    }
  } else {
    const std::string_view window = bytes.substr(0, ENCODING_WINDOW_BYTES);
    // Finds the first occurrence of the word anywhere in the window, not only inside an XML
    // declaration.
    const std::size_t at = window.find("encoding");
    std::optional<encoding::Encoding> declared;
    if (at != std::string_view::npos) {
      std::size_t i = at + 8;
      auto skip_white_space = [&] {
        while (i < window.size()) {
          std::size_t length = 0;
          // Moves past white space one decoded character at a time, so i stays on character
          // boundaries.
          const char32_t cp = text::decode_one(window.substr(i), length);
          if (!text::is_white_space(cp)) break;
          i += length;
        }
      };
      skip_white_space();
      if (i < window.size() && window[i] == '=') {
        ++i;
        skip_white_space();
        if (i < window.size() && (window[i] == '"' || window[i] == '\'')) {
          const std::size_t close = window.find(window[i], i + 1);
          // The declaration counts when the bytes up to its closing quote are UTF-8;
          // a legacy character later in the window must not cost the part its encoding.
          if (close != std::string_view::npos && text::is_valid_utf8(window.substr(0, close + 1))) {
            declared = encoding::for_label(window.substr(i + 1, close - i - 1));
          }
        }
      }
    }
    // Bytes that carry an ASCII declaration cannot be UTF-16: such a label is read as UTF-8.
    if (declared && *declared != encoding::Encoding::Utf8 && *declared != encoding::Encoding::Utf16Le &&
        *declared != encoding::Encoding::Utf16Be) {
      // A declared legacy encoding decodes the whole input. A UTF-8 or UTF-16 label, or no usable
      // declaration, falls through to the UTF-8 path.
      storage = encoding::decode_without_bom(bytes, *declared);
      return storage;
    }
  }
  // Valid UTF-8 is returned as a view of the input without copying, and storage stays untouched.
  if (text::is_valid_utf8(utf8)) return utf8;
  storage = text::decode_utf8_lossy(utf8);
  return storage;
}

// is_transparent with equal_to<> lets atoms_ and uris_ be searched by string_view without building
// a std::string.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using AtomTable = std::unordered_map<std::string, Atom, StringHash, std::equal_to<>>;

// prefix views the parsed text or a literal, so a binding must not outlive the text.
struct Binding {
  std::string_view prefix;  // empty for the default namespace
  Atom uri;                 // none when the default namespace is undeclared
};

// Both views point into the parsed text. value is still raw, with references unresolved.
struct RawAttr {
  std::string_view qname;
  std::string_view value;
};

struct Frame {
  Element element;
  // The size of bindings_ before this element's declarations, restored when the element closes.
  std::size_t bindings_mark;
};

// Builds the tree in one pass. open_ holds unclosed elements, kids_ holds each depth's collected
// children, and bindings_ is a stack of prefix bindings cut back as elements close. Names and
// namespace URIs are interned so repeats reuse one Atom.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {
    // "xml" is bound before any input, so xml:lang and xml:space resolve without a declaration,
    // and kids_[0] collects the document's top-level nodes.
    bindings_.push_back({"xml", intern(c::XML_NS)});
    kids_.emplace_back();
  }

  std::expected<Element, ConvertError> run() {
    const std::size_t n = s_.size();
    std::size_t pos = 0;
    while (pos < n) {
      const char ch = s_[pos];
      if (ch == '<') {
        if (auto failed = markup(pos)) return std::unexpected(std::move(*failed));
      } else if (ch == '&') {
        std::size_t end = pos + 1;
        while (end < n && s_[end] != ';' && s_[end] != '<' && s_[end] != '&') ++end;
        // A reference must reach ";" before the next "<" or "&". "AT&T<b>" therefore fails, while
        // "AT&T;" is kept as the unknown text "&T;".
        if (end == n || s_[end] != ';') return std::unexpected(malformed(fmt::format("'&' at byte {} is not closed by ';'", pos)));
        scratch_.clear();
        append_entity(scratch_, s_.substr(pos + 1, end - pos - 1));
        // Expanded text goes through add_text, so it merges with the text around it into one node.
        if (auto failed = add_text(scratch_)) return std::unexpected(std::move(*failed));
        pos = end + 1;
      } else {
        std::size_t end = pos + 1;
        while (end < n && s_[end] != '<' && s_[end] != '&') ++end;
        if (auto failed = add_text(s_.substr(pos, end - pos))) return std::unexpected(std::move(*failed));
        pos = end;
      }
    }
    while (!open_.empty()) close_innermost();
    Element document;
    // The result is an unnamed element whose children are every top-level node, including text
    // outside the root and any further root elements.
    document.children = Array<Node>(std::move(kids_[0]));
    return document;
  }

 private:
  static ConvertError malformed(std::string description) {
    return ConvertError::malformed(fmt::format(fmt::runtime(c::UNPARSEABLE_XML), description));
  }
  static ConvertError limit(const limits::Limit& which, std::string_view detail) {
    // The error text is the limit's detail template filled with its value.
    return which.make_error(fmt::format(fmt::runtime(detail), which.value));
  }
  ConvertError ends_inside(std::string_view what, std::size_t pos) const {
    return malformed(fmt::format("input ends inside {} starting at byte {}", what, pos));
  }

  std::optional<ConvertError> count_node() {
    // Each piece is counted even when it merges: "a&amp;b" counts three pieces yet makes one node.
    if (limits::MAX_XML_NODES.exceeded_by(++nodes_)) return limit(limits::MAX_XML_NODES, limits::XML_NODES_DETAIL);
    return std::nullopt;
  }

  // open_.size() is the current depth, and depth 0 is the document level.
  std::vector<Node>& current_children() { return kids_[open_.size()]; }

  // Counts a piece of text and merges it into the innermost element's last text node.
  std::optional<ConvertError> add_text(std::string_view piece, bool keep_empty = false) {
    // keep_empty lets an empty CDATA section still count and create or extend a text node.
    if (piece.empty() && !keep_empty) return std::nullopt;
    if (auto failed = count_node()) return failed;
    std::vector<Node>& kids = current_children();
    if (!kids.empty()) {
      if (auto* last = std::get_if<std::string>(&kids.back().value)) {
        last->append(piece);
        return std::nullopt;
      }
    }
    kids.push_back(Node{std::string(piece)});
    return std::nullopt;
  }

  std::optional<ConvertError> markup(std::size_t& pos) {
    const std::size_t n = s_.size();
    // A "<" as the last byte counts as a truncated tag.
    if (pos + 1 >= n) return ends_inside("a tag", pos);
    const char next = s_[pos + 1];
    if (next == '/') return end_tag(pos);
    if (next == '?') {
      // Processing instructions, the XML declaration included, are skipped whole because the
      // encoding is already settled.
      const std::size_t end = s_.find("?>", pos + 2);
      if (end == std::string_view::npos) return ends_inside("a processing instruction", pos);
      pos = end + 2;
      return std::nullopt;
    }
    if (next == '!') {
      const std::string_view rest = s_.substr(pos);
      if (rest.starts_with("<!--")) {
        const std::size_t end = s_.find("-->", pos + 4);
        if (end == std::string_view::npos) return ends_inside("a comment", pos);
        pos = end + 3;
        return std::nullopt;
      }
      if (rest.starts_with("<![CDATA[")) {
        const std::size_t end = s_.find("]]>", pos + 9);
        if (end == std::string_view::npos) return ends_inside("a CDATA section", pos);
        // CDATA content is kept verbatim, without reference expansion, and merges with adjacent
        // text.
        if (auto failed = add_text(s_.substr(pos + 9, end - pos - 9), true)) return failed;
        pos = end + 3;
        return std::nullopt;
      }
      if (rest.starts_with("<!DOCTYPE")) return skip_doctype(pos);
      for (std::string_view opener : {"<!--", "<![CDATA[", "<!DOCTYPE"}) {
        // Input ending in a prefix of an opener, such as "<!-", is reported as truncation rather
        // than as a bad "<!".
        if (opener.starts_with(rest)) return ends_inside("a tag", pos);
      }
      return malformed(fmt::format("'<!' at byte {} opens no comment, CDATA section or DOCTYPE", pos));
    }
    if (!is_name_start(next)) return malformed(fmt::format("'<' at byte {} is not followed by a name", pos));
    return start_tag(pos);
  }

  std::optional<ConvertError> end_tag(std::size_t& pos) {
    const std::size_t n = s_.size();
    std::size_t i = pos + 2;
    if (i >= n) return ends_inside("an end tag", pos);
    // The name is not compared with the open element's name, so "</b>" closes an open "<a>".
    if (!is_name_start(s_[i])) return malformed(fmt::format("end tag at byte {} has no name", pos));
    while (i < n && is_name_char(s_[i])) ++i;
    while (i < n && is_space(s_[i])) ++i;
    if (i >= n) return ends_inside("an end tag", pos);
    if (s_[i] != '>') return malformed(fmt::format("end tag at byte {} holds more than a name", pos));
    if (open_.empty()) return malformed(fmt::format("end tag at byte {} closes no open element", pos));
    close_innermost();
    pos = i + 1;
    return std::nullopt;
  }

  // The document type declaration is skipped whole, internal subset included; its
  // entities are never expanded.
  std::optional<ConvertError> skip_doctype(std::size_t& pos) {
    const std::size_t n = s_.size();
    char quote = 0;
    bool subset = false;
    // The scan starts after "<!DOCTYPE". Quoted strings and the bracketed internal subset may hold
    // ">", and comments in the subset may hold quotes or brackets, so none of these end the
    // declaration.
    for (std::size_t i = pos + 9; i < n; ++i) {
      const char ch = s_[i];
      if (quote != 0) {
        if (ch == quote) quote = 0;
      } else if (subset && s_.substr(i).starts_with("<!--")) {
        const std::size_t end = s_.find("-->", i + 4);
        if (end == std::string_view::npos) break;
        // Setting i to end + 2 lets the loop's increment land just after "-->".
        i = end + 2;
      } else if (ch == '"' || ch == '\'') {
        quote = ch;
      } else if (ch == '[') {
        subset = true;
      } else if (ch == ']') {
        subset = false;
      } else if (ch == '>' && !subset) {
        pos = i + 1;
        return std::nullopt;
      }
    }
    return ends_inside("a DOCTYPE", pos);
  }

  // Reads the attributes of a tag up to its end; malformed ones are left out.
  std::optional<ConvertError> scan_attributes(std::size_t tag_start, std::size_t& i, bool& empty) {
    // raw_ is reused across tags. On success i is just past the tag and empty tells whether it
    // ended with "/>".
    const std::size_t n = s_.size();
    raw_.clear();
    while (true) {
      while (i < n && is_space(s_[i])) ++i;
      if (i >= n) return ends_inside("a tag", tag_start);
      if (s_[i] == '>') {
        ++i;
        empty = false;
        return std::nullopt;
      }
      if (s_[i] == '/') {
        if (i + 1 >= n) return ends_inside("a tag", tag_start);
        if (s_[i + 1] == '>') {
          i += 2;
          empty = true;
          return std::nullopt;
        }
        ++i;  // a stray "/" inside a tag
        continue;
      }
      const std::size_t name_start = i;
      while (i < n && !is_space(s_[i]) && s_[i] != '=' && s_[i] != '>' && s_[i] != '/') ++i;
      const std::string_view qname = s_.substr(name_start, i - name_start);
      while (i < n && is_space(s_[i])) ++i;
      if (i >= n) return ends_inside("a tag", tag_start);
      // A name without "=" is dropped, so "<a checked>" gives no attributes.
      if (s_[i] != '=') continue;  // an attribute without a value
      ++i;
      while (i < n && is_space(s_[i])) ++i;
      if (i >= n) return ends_inside("a tag", tag_start);
      const char quote = s_[i];
      if (quote != '"' && quote != '\'') {  // an unquoted value is dropped
        while (i < n && !is_space(s_[i]) && s_[i] != '>' && !(s_[i] == '/' && i + 1 < n && s_[i + 1] == '>')) ++i;
        continue;
      }
      // A quoted value may contain ">", the other quote character and line breaks.
      const std::size_t close = s_.find(quote, i + 1);
      if (close == std::string_view::npos) return ends_inside("a tag", tag_start);
      const std::string_view value = s_.substr(i + 1, close - i - 1);
      i = close + 1;
      // A name that is not an XML name is dropped after its value is consumed.
      if (is_name(qname)) raw_.push_back({qname, value});
    }
  }

  // Drops attributes that repeat an earlier one's name; the first is kept.
  void drop_repeats() {
    // Full qnames are compared, so "a:x" and "b:x" are both kept even when both prefixes bind the
    // same namespace.
    if (raw_.size() < 2) return;
    std::size_t kept = 0;
    // Small tags use a pairwise scan. Larger ones use seen_, which holds views into the text and
    // is cleared for each tag.
    if (raw_.size() <= PAIRWISE_ATTRIBUTE_CHECK) {
      for (std::size_t i = 0; i < raw_.size(); ++i) {
        bool repeat = false;
        for (std::size_t j = 0; j < kept && !repeat; ++j) repeat = raw_[j].qname == raw_[i].qname;
        if (!repeat) raw_[kept++] = raw_[i];
      }
    } else {
      seen_.clear();
      for (std::size_t i = 0; i < raw_.size(); ++i) {
        if (seen_.insert(raw_[i].qname).second) raw_[kept++] = raw_[i];
      }
    }
    raw_.resize(kept);
  }

  std::string value_of(std::string_view raw) const {
    // Normalisation runs only when the raw value holds "&", a tab or a line break. If it fails, as
    // for "a&nbsp;b", the raw text is kept unchanged.
    if (raw.find_first_of("&\t\n\r") != std::string_view::npos) {
      if (auto normalized = normalize_attribute(raw)) return std::move(*normalized);
    }
    return std::string(raw);
  }

  std::optional<ConvertError> declare(std::string_view prefix, std::string value, std::size_t tag_start) {
    const bool xml_uri = value == c::XML_NS;
    // The value is compared with the xml namespace before any Strict mapping. Rebinding "xml" to
    // its own URI is accepted but pushes nothing, since the constructor already bound it.
    if (prefix == "xmlns") return malformed(fmt::format("tag at byte {} binds the prefix xmlns", tag_start));
    if (prefix == "xml") {
      if (!xml_uri) return malformed(fmt::format("tag at byte {} binds the prefix xml to another namespace", tag_start));
      return std::nullopt;
    }
    if (xml_uri) return malformed(fmt::format("tag at byte {} binds the xml namespace to another prefix", tag_start));
    if (value.empty()) {
      if (!prefix.empty()) return malformed(fmt::format("tag at byte {} binds the prefix {} to no namespace", tag_start, prefix));
      // An empty default declaration pushes an empty Atom, which undeclares the default namespace
      // for this element and its descendants.
      bindings_.push_back({prefix, Atom()});
      return std::nullopt;
    }
    bindings_.push_back({prefix, intern_uri(value)});
    return std::nullopt;
  }

  const Atom* lookup(std::string_view prefix) const {
    // The search runs newest-first so inner declarations shadow outer ones. The pointer is valid
    // only until bindings_ changes.
    for (std::size_t i = bindings_.size(); i > 0; --i) {
      if (bindings_[i - 1].prefix == prefix) return &bindings_[i - 1].uri;
    }
    return nullptr;
  }

  Atom resolve(std::string_view prefix) const {
    const Atom* uri = lookup(prefix);
    // An unbound prefix resolves to no namespace instead of failing, so "w:p" with w undeclared
    // becomes "p" with no namespace.
    return uri != nullptr ? *uri : Atom();
  }

  std::optional<ConvertError> start_tag(std::size_t& pos) {
    const std::size_t tag_start = pos;
    std::size_t i = pos + 1;
    while (i < s_.size() && is_name_char(s_[i])) ++i;
    const std::string_view qname = s_.substr(pos + 1, i - pos - 1);
    bool empty = false;
    if (auto failed = scan_attributes(tag_start, i, empty)) return failed;
    drop_repeats();

    // The tag's own declarations are pushed before any name is resolved, so they apply to its
    // element and attribute names.
    const std::size_t mark = bindings_.size();
    for (const RawAttr& a : raw_) {
      if (a.qname == "xmlns") {
        if (auto failed = declare("", value_of(a.value), tag_start)) return failed;
      } else if (a.qname.starts_with("xmlns:")) {
        if (auto failed = declare(a.qname.substr(6), value_of(a.value), tag_start)) return failed;
      }
    }
    // Only a tag that stays open deepens the tree, so an empty tag is not checked against the
    // depth limit.
    if (!empty && limits::MAX_XML_DEPTH.exceeded_by(open_.size() + 1)) return limit(limits::MAX_XML_DEPTH, limits::XML_DEPTH_DETAIL);
    if (auto failed = count_node()) return failed;

    Element element;
    // The split is at the first colon: "a:b:c" has prefix "a" and local name "b:c".
    const std::size_t colon = qname.find(':');
    if (colon == std::string_view::npos) {
      element.name = intern(qname);
      element.ns = resolve("");
    } else {
      element.name = intern(qname.substr(colon + 1));
      element.ns = resolve(qname.substr(0, colon));
    }
    attrs_.clear();
    for (const RawAttr& a : raw_) {
      // Namespace declarations are not kept as attributes of the element.
      if (a.qname == "xmlns" || a.qname.starts_with("xmlns:")) continue;
      // attribute_count_ is never reset, so the limit applies to attributes across the whole
      // document, not per tag.
      if (limits::MAX_XML_ATTRIBUTES.exceeded_by(++attribute_count_)) {
        return limit(limits::MAX_XML_ATTRIBUTES, limits::XML_ATTRIBUTES_DETAIL);
      }
      const std::size_t a_colon = a.qname.find(':');
      Attr attr;
      if (a_colon == std::string_view::npos) {
        // An unprefixed attribute gets no namespace, even when a default namespace is bound.
        attr.name = intern(a.qname);
      } else {
        attr.name = intern(a.qname.substr(a_colon + 1));
        attr.ns = resolve(a.qname.substr(0, a_colon));
      }
      attr.value = value_of(a.value);
      attrs_.push_back(std::move(attr));
    }
    // This runs while attrs_ holds this tag's attributes and its own bindings are still in effect.
    if (element.is(c::MC_NS, "Choice")) rewrite_requires();
    element.attrs = Array<Attr>(std::move(attrs_));
    // Clearing after the move leaves attrs_ empty for the next tag.
    attrs_.clear();
    pos = i;

    if (empty) {
      // An empty element never opens, so its bindings are cut back at once.
      bindings_.resize(mark);
      current_children().push_back(Node{std::move(element)});
      return std::nullopt;
    }
    open_.push_back(Frame{std::move(element), mark});
    // kids_ only grows; the list for a depth is reused and cleared each time an element at that
    // depth closes.
    if (kids_.size() <= open_.size()) kids_.emplace_back();
    return std::nullopt;
  }

  // Readers test the namespaces an alternate-content choice requires by URI, so the
  // prefixes of its Requires list are replaced by the URIs bound to them.
  void rewrite_requires() {
    for (Attr& attr : attrs_) {
      // Only the first unprefixed Requires attribute is rewritten.
      if (attr.ns.has_value() || attr.name.view() != "Requires") continue;
      std::string rewritten;
      std::string_view rest = attr.value;
      while (true) {
        std::size_t start = 0;
        while (start < rest.size() && is_space(rest[start])) ++start;
        rest.remove_prefix(start);
        if (rest.empty()) break;
        std::size_t end = 0;
        while (end < rest.size() && !is_space(rest[end])) ++end;
        const std::string_view word = rest.substr(0, end);
        rest.remove_prefix(end);
        if (!rewritten.empty()) rewritten += ' ';
        const Atom* uri = word.empty() ? nullptr : lookup(word);
        // A bound prefix becomes its URI, already in transitional form. An unbound prefix or an
        // undeclared default is kept. The words are rejoined with single spaces, so "a  b" with a
        // bound to U becomes "U b".
        if (uri != nullptr && uri->has_value()) {
          rewritten += uri->view();
        } else {
          rewritten += word;
        }
      }
      attr.value = std::move(rewritten);
      return;
    }
  }

  void close_innermost() {
    Frame frame = std::move(open_.back());
    // The slot at index open_.size() holds this element's children, because open_[d - 1]
    // corresponds to kids_[d].
    std::vector<Node>& kids = kids_[open_.size()];
    frame.element.children = Array<Node>(std::move(kids));
    kids.clear();
    // The frame is popped before current_children() is called, so the element goes to its parent's
    // list rather than its own.
    open_.pop_back();
    bindings_.resize(frame.bindings_mark);
    current_children().push_back(Node{std::move(frame.element)});
  }

  Atom intern(std::string_view text) {
    // Repeated text returns the Atom stored for its first occurrence.
    auto found = atoms_.find(text);
    if (found != atoms_.end()) return found->second;
    Atom atom(text);
    atoms_.emplace(std::string(text), atom);
    return atom;
  }

  // Namespace URIs are mapped from Strict to transitional form once, when first met.
  Atom intern_uri(const std::string& uri) {
    // The cache is keyed by the URI as written. Its Atom comes from atoms_, so a URI whose text
    // equals a name gets the same Atom.
    auto found = uris_.find(uri);
    if (found != uris_.end()) return found->second;
    auto mapped = normalize_ooxml_uri(uri);
    Atom atom = intern(mapped ? *mapped : uri);
    uris_.emplace(uri, atom);
    return atom;
  }

  // The settled text. RawAttr views, binding prefixes and seen_ entries all point into it.
  std::string_view s_;
  std::vector<Frame> open_;
  std::vector<std::vector<Node>> kids_;  // [0] the document's children, [d] those of open_[d - 1]
  std::vector<Binding> bindings_;
  AtomTable atoms_;
  AtomTable uris_;
  std::vector<RawAttr> raw_;
  std::vector<Attr> attrs_;
  std::unordered_set<std::string_view> seen_;
  std::string scratch_;
  // Elements plus text pieces, summed over the whole document and checked against MAX_XML_NODES.
  std::size_t nodes_ = 0;
  std::size_t attribute_count_ = 0;
};

}  // namespace

std::expected<Element, ConvertError> parse_xml(std::string_view bytes) {
  std::string storage;
  // storage must outlive run(), since text may view it. The returned tree keeps its text in its
  // own strings and atoms.
  const std::string_view text = settle_encoding(bytes, storage);
  Parser parser(text);
  return parser.run();
}

}  // namespace quirewell::package::xml
