// Nesting bound ahead of the tree builder. gumbo checks element scopes by walking its whole stack
// of open elements, so its time grows with the square of the nesting depth. A small tokenizer
// follows the page's tags with a model of that stack (implied end tags, scopes, void and
// raw-text elements) to estimate the depth; only a page whose estimate gets deep is rewritten,
// with the start tags past PARSE_MAX_DEPTH and their end tags dropped, so the tree builder never
// sees more than that many open elements.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "dom/dom.hpp"

namespace dom {
namespace {

// Tag traits.
enum Trait : std::uint16_t {
  SPECIAL = 1 << 0,         // stops the generic end-tag search
  SCOPE = 1 << 1,           // bounds "in scope" look-ups
  VOID = 1 << 2,            // never has content
  RAW_TEXT = 1 << 3,        // content is text up to the matching end tag
  RCDATA = 1 << 4,          // the same, with character references
  PLAINTEXT = 1 << 5,       // everything after it is text
  CLOSES_P = 1 << 6,        // a start tag closes an open p
  NEVER_SHOWN = 1 << 7,     // the pipeline drops it with its content
  FORMATTING = 1 << 8,      // kept in the list of active formatting elements
  TABLE_PART = 1 << 9,      // ignored outside a table
  BREAKOUT = 1 << 10,       // an HTML start tag that ends foreign (SVG, MathML) content
};

// Names the model treats specially; every other name is interned after them.
enum Known : std::uint32_t {
  K_HTML, K_HEAD, K_BODY, K_P, K_LI, K_UL, K_OL, K_MENU, K_DL, K_DD, K_DT, K_TABLE, K_CAPTION,
  K_COLGROUP, K_TBODY, K_THEAD, K_TFOOT, K_TR, K_TD, K_TH, K_TEMPLATE, K_APPLET, K_MARQUEE,
  K_OBJECT, K_BUTTON, K_A, K_NOBR, K_FORM, K_H1, K_H2, K_H3, K_H4, K_H5, K_H6, K_OPTION,
  K_OPTGROUP, K_SELECT, K_RB, K_RT, K_RP, K_RTC, K_SVG, K_MATH, K_FOREIGNOBJECT, K_SCRIPT,
  K_STYLE, K_NOSCRIPT, K_TITLE, K_TEXTAREA, K_XMP, K_IFRAME, K_NOEMBED, K_NOFRAMES,
  K_PLAINTEXT, K_COUNT
};

struct KnownTag {
  const char* name;
  std::uint16_t traits;
};

constexpr std::uint16_t S = SPECIAL;
constexpr KnownTag KNOWN[K_COUNT] = {
    {"html", S | SCOPE}, {"head", S}, {"body", S}, {"p", S | CLOSES_P}, {"li", S | CLOSES_P},
    {"ul", S | CLOSES_P}, {"ol", S | CLOSES_P}, {"menu", S | CLOSES_P}, {"dl", S | CLOSES_P},
    {"dd", S | CLOSES_P}, {"dt", S | CLOSES_P}, {"table", S | SCOPE | CLOSES_P},
    {"caption", S | SCOPE | TABLE_PART}, {"colgroup", S | TABLE_PART}, {"tbody", S | TABLE_PART},
    {"thead", S | TABLE_PART}, {"tfoot", S | TABLE_PART}, {"tr", S | TABLE_PART},
    {"td", S | SCOPE | TABLE_PART}, {"th", S | SCOPE | TABLE_PART}, {"template", S | SCOPE | NEVER_SHOWN},
    {"applet", S | SCOPE}, {"marquee", S | SCOPE}, {"object", S | SCOPE}, {"button", S},
    {"a", FORMATTING}, {"nobr", FORMATTING}, {"form", S | CLOSES_P}, {"h1", S | CLOSES_P},
    {"h2", S | CLOSES_P}, {"h3", S | CLOSES_P}, {"h4", S | CLOSES_P}, {"h5", S | CLOSES_P},
    {"h6", S | CLOSES_P}, {"option", 0}, {"optgroup", 0}, {"select", S}, {"rb", 0}, {"rt", 0},
    {"rp", 0}, {"rtc", 0}, {"svg", 0}, {"math", 0}, {"foreignobject", S | SCOPE},
    {"script", S | RAW_TEXT | NEVER_SHOWN}, {"style", S | RAW_TEXT | NEVER_SHOWN},
    {"noscript", S | NEVER_SHOWN}, {"title", S | RCDATA | NEVER_SHOWN}, {"textarea", S | RCDATA},
    {"xmp", S | RAW_TEXT | CLOSES_P}, {"iframe", S | RAW_TEXT}, {"noembed", S | RAW_TEXT},
    {"noframes", S | RAW_TEXT}, {"plaintext", S | PLAINTEXT | CLOSES_P},
};

// Further names with traits but no rule of their own.
constexpr KnownTag OTHER_TRAITS[] = {
    {"address", S | CLOSES_P}, {"article", S | CLOSES_P}, {"aside", S | CLOSES_P},
    {"blockquote", S | CLOSES_P}, {"center", S | CLOSES_P}, {"details", S | CLOSES_P},
    {"dialog", CLOSES_P}, {"dir", S | CLOSES_P}, {"div", S | CLOSES_P}, {"fieldset", S | CLOSES_P},
    {"figcaption", S | CLOSES_P}, {"figure", S | CLOSES_P}, {"footer", S | CLOSES_P},
    {"header", S | CLOSES_P}, {"hgroup", S | CLOSES_P}, {"main", S | CLOSES_P}, {"nav", S | CLOSES_P},
    {"section", S | CLOSES_P}, {"summary", S | CLOSES_P}, {"pre", S | CLOSES_P},
    {"listing", S | CLOSES_P}, {"frameset", S}, {"area", S | VOID}, {"base", S | VOID | NEVER_SHOWN},
    {"basefont", S | VOID | NEVER_SHOWN}, {"bgsound", S | VOID | NEVER_SHOWN}, {"br", S | VOID},
    {"col", S | VOID}, {"embed", S | VOID}, {"frame", S | VOID}, {"hr", S | VOID | CLOSES_P},
    {"img", S | VOID}, {"image", S | VOID}, {"input", S | VOID}, {"keygen", S | VOID},
    {"link", S | VOID | NEVER_SHOWN}, {"meta", S | VOID | NEVER_SHOWN}, {"param", S | VOID},
    {"source", S | VOID}, {"track", S | VOID}, {"wbr", S | VOID}, {"b", FORMATTING},
    {"big", FORMATTING}, {"code", FORMATTING}, {"em", FORMATTING}, {"font", FORMATTING},
    {"i", FORMATTING}, {"s", FORMATTING}, {"small", FORMATTING}, {"strike", FORMATTING},
    {"strong", FORMATTING}, {"tt", FORMATTING}, {"u", FORMATTING}, {"mi", SCOPE}, {"mo", SCOPE},
    {"mn", SCOPE}, {"ms", SCOPE}, {"mtext", SCOPE}, {"annotation-xml", SCOPE}, {"desc", SCOPE},
};

constexpr const char* BREAKOUT_NAMES[] = {
    "b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em", "embed", "h1", "h2",
    "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing", "menu", "meta", "nobr", "ol", "p", "pre",
    "ruby", "s", "small", "span", "strong", "strike", "sub", "sup", "table", "tt", "u", "ul", "var"};

// A formatting element counts a quarter level in the estimate: runs of unclosed font or b tags
// are common on old pages and the tree builder handles them far more cheaply than block nesting.
constexpr std::size_t FORMATTING_WEIGHT_DIVISOR = 4;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Ids and traits of the names the model knows, built once; names met on a page beyond these
// get ids of their own, after the known ones, for that walk only.
struct KnownNames {
  KnownNames() {
    for (std::uint32_t id = 0; id < K_COUNT; ++id) add(KNOWN[id].name, KNOWN[id].traits);
    for (const KnownTag& t : OTHER_TRAITS) add(t.name, t.traits);
    for (const char* name : BREAKOUT_NAMES) {
      add(name, 0);
      traits[ids.find(name)->second] |= BREAKOUT;
    }
  }
  void add(const char* name, std::uint16_t name_traits) {
    if (ids.emplace(name, static_cast<std::uint32_t>(traits.size())).second) traits.push_back(name_traits);
  }
  std::unordered_map<std::string, std::uint32_t> ids;
  std::vector<std::uint16_t> traits;
};

const KnownNames& known_names() {
  static const KnownNames names;
  return names;
}

class Interner {
 public:
  Interner() : known_(known_names()) {}
  std::uint32_t id(const std::string& lower_name) {
    if (auto it = known_.ids.find(lower_name); it != known_.ids.end()) return it->second;
    auto [it, inserted] = others_.try_emplace(lower_name, static_cast<std::uint32_t>(size()));
    if (inserted) ++other_count_;
    return it->second;
  }
  std::uint16_t traits(std::uint32_t id) const { return id < known_.traits.size() ? known_.traits[id] : 0; }
  std::size_t size() const { return known_.traits.size() + other_count_; }

 private:
  const KnownNames& known_;
  std::unordered_map<std::string, std::uint32_t> others_;
  std::size_t other_count_ = 0;
};

// The model of the tree builder's stack of open elements. Positions are 1-based; 0 means none.
class OpenElements {
 public:
  struct Entry {
    std::uint32_t id;
    bool dropped;
  };

  explicit OpenElements(Interner& names) : names_(names) {}

  std::size_t depth() const { return stack_.size(); }
  std::size_t weighted_depth() const { return stack_.size() - formatting_ + formatting_ / FORMATTING_WEIGHT_DIVISOR; }
  std::uint32_t top() const { return stack_.empty() ? K_COUNT : stack_.back().id; }
  std::size_t last(std::uint32_t id) const {
    return id < positions_.size() && !positions_[id].empty() ? positions_[id].back() : 0;
  }
  std::size_t last_special() const { return specials_.empty() ? 0 : specials_.back(); }
  const Entry& at(std::size_t position) const { return stack_[position - 1]; }

  void push(std::uint32_t id, bool dropped) {
    stack_.push_back({id, dropped});
    if (positions_.size() <= id) positions_.resize(names_.size() + 1);
    positions_[id].push_back(static_cast<std::uint32_t>(stack_.size()));
    const std::uint16_t traits = names_.traits(id);
    if (traits & SPECIAL) specials_.push_back(static_cast<std::uint32_t>(stack_.size()));
    if (traits & FORMATTING) ++formatting_;
  }
  // Pops every element at `position` and above.
  void pop_to(std::size_t position) {
    while (position > 0 && stack_.size() >= position) pop();
  }
  void pop() {
    const std::uint32_t id = stack_.back().id;
    positions_[id].pop_back();
    if (!specials_.empty() && specials_.back() == stack_.size()) specials_.pop_back();
    if (names_.traits(id) & FORMATTING) --formatting_;
    stack_.pop_back();
  }

  // The nearest of the scope markers, plus the extra names given.
  std::size_t scope_boundary(std::initializer_list<std::uint32_t> extra = {}) const {
    std::size_t b = std::max({last(K_HTML), last(K_TABLE), last(K_CAPTION), last(K_TD), last(K_TH),
                              last(K_TEMPLATE), last(K_APPLET), last(K_MARQUEE), last(K_OBJECT),
                              last(K_FOREIGNOBJECT)});
    for (std::uint32_t id : extra) b = std::max(b, last(id));
    return b;
  }
  std::size_t table_boundary() const { return std::max({last(K_HTML), last(K_TABLE), last(K_TEMPLATE)}); }
  bool in_foreign() const { return std::max(last(K_SVG), last(K_MATH)) > last(K_FOREIGNOBJECT); }
  bool in_select() const { return last(K_SELECT) > scope_boundary(); }

 private:
  Interner& names_;
  std::vector<Entry> stack_;
  // Stack positions fit 32 bits (pages are far smaller than 4 GiB); half the memory keeps the
  // model of a hostile page's deep stack in cache.
  std::vector<std::vector<std::uint32_t>> positions_;
  std::vector<std::uint32_t> specials_;
  std::size_t formatting_ = 0;
};

struct Tag {
  bool end = false;
  bool self_closing = false;
  std::string name;  // lower case
  std::size_t begin = 0;
  std::size_t end_offset = 0;  // one past '>'; equals the input size when the tag is cut off
  bool complete = false;
};

// Reads the tag that starts at html[at] ('<' followed by a letter, or "</" and a letter).
Tag read_tag(std::string_view html, std::size_t at) {
  Tag tag;
  tag.begin = at;
  std::size_t i = at + 1;
  if (html[i] == '/') {
    tag.end = true;
    ++i;
  }
  while (i < html.size() && !is_space(html[i]) && html[i] != '/' && html[i] != '>') tag.name += lower(html[i++]);
  // Attributes: names up to space, '/', '>' or '='; values quoted or up to space or '>'.
  while (i < html.size()) {
    const char c = html[i];
    if (c == '>') {
      tag.complete = true;
      tag.end_offset = i + 1;
      return tag;
    }
    if (c == '/') {
      tag.self_closing = i + 1 < html.size() && html[i + 1] == '>';
      ++i;
      continue;
    }
    tag.self_closing = false;
    if (is_space(c)) {
      ++i;
      continue;
    }
    ++i;  // the attribute name's first character may be '='
    while (i < html.size() && !is_space(html[i]) && html[i] != '/' && html[i] != '>' && html[i] != '=') ++i;
    while (i < html.size() && is_space(html[i])) ++i;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && is_space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const std::size_t close = html.find(html[i], i + 1);
        i = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
      }
    }
  }
  tag.end_offset = html.size();
  return tag;
}

// Offset of the end tag "</name" (any letter case, followed by space, '/' or '>') from `from`,
// or the input size.
std::size_t find_end_tag(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t i = html.find("</", from); i != std::string_view::npos; i = html.find("</", i + 2)) {
    std::size_t j = i + 2;
    std::size_t k = 0;
    while (k < name.size() && j < html.size() && lower(html[j]) == name[k]) ++j, ++k;
    if (k == name.size() && (j == html.size() || is_space(html[j]) || html[j] == '/' || html[j] == '>')) return i;
  }
  return html.size();
}

// One walk over the page. With `out` null it only estimates and stops as soon as the estimate
// reaches DEEP_PAGE_ESTIMATE (returning true); with `out` set it writes the bounded page.
class Walk {
 public:
  Walk(std::string_view html, std::string* out) : html_(html), out_(out), open_(names_) {}

  bool run() {
    std::size_t i = 0;
    std::size_t copied = 0;  // input before this offset is written out (or deliberately skipped)
    auto flush = [&](std::size_t to) {
      if (out_ && to > copied) out_->append(html_.substr(copied, to - copied));
      copied = std::max(copied, to);
    };
    while (true) {
      const std::size_t lt = html_.find('<', i);
      if (lt == std::string_view::npos || lt + 1 >= html_.size()) break;
      const char next = html_[lt + 1];
      if (next == '!') {
        i = skip_markup_declaration(lt);
        continue;
      }
      if (next == '?') {
        i = after_gt(lt + 2);
        continue;
      }
      const bool end = next == '/';
      if (end && lt + 2 < html_.size() && html_[lt + 2] == '>') {
        i = lt + 3;
        continue;
      }
      if (end && (lt + 2 >= html_.size() || !is_alpha(html_[lt + 2]))) {
        i = after_gt(lt + 2);  // a bogus comment
        continue;
      }
      if (!end && !is_alpha(next)) {
        i = lt + 1;
        continue;
      }
      Tag tag = read_tag(html_, lt);
      if (!tag.complete) break;  // the tokenizer drops a tag cut off at the end
      i = tag.end_offset;
      const std::uint32_t id = names_.id(tag.name);
      if (tag.end) {
        if (skipping_) {
          if (id == skip_id_ && --skip_nesting_ == 0) {
            skipping_ = false;
            copied = tag.end_offset;
          }
          continue;
        }
        if (!end_tag(id)) {
          flush(tag.begin);
          copied = tag.end_offset;
        }
        continue;
      }
      if (skipping_) {
        if (id == skip_id_) ++skip_nesting_;
        i = after_start_tag_content(id, tag, nullptr);
        continue;
      }
      const Outcome outcome = start_tag(id, tag);
      if (!out_ && open_.weighted_depth() >= DEEP_PAGE_ESTIMATE) return true;
      switch (outcome) {
        case Outcome::Keep:
          i = after_start_tag_content(id, tag, nullptr);
          break;
        case Outcome::Drop:
          flush(tag.begin);
          copied = tag.end_offset;
          i = after_start_tag_content(id, tag, &copied);
          break;
        case Outcome::DropWithContent: {
          flush(tag.begin);
          const std::uint16_t traits = names_.traits(id);
          if (traits & (RAW_TEXT | RCDATA)) {
            const std::size_t close = find_end_tag(html_, tag.end_offset, tag.name);
            i = close == html_.size() ? close : after_gt(close + 2);
            copied = i;
          } else if (traits & VOID) {
            copied = tag.end_offset;
          } else {
            skipping_ = true;
            skip_id_ = id;
            skip_nesting_ = 1;
            copied = tag.end_offset;
          }
          break;
        }
      }
    }
    if (!skipping_) flush(html_.size());
    return false;
  }

 private:
  enum class Outcome { Keep, Drop, DropWithContent };

  std::size_t after_gt(std::size_t from) const {
    const std::size_t gt = html_.find('>', from);
    return gt == std::string_view::npos ? html_.size() : gt + 1;
  }

  std::size_t skip_markup_declaration(std::size_t lt) const {
    const std::string_view rest = html_.substr(lt);
    if (rest.starts_with("<!--")) {
      if (rest.starts_with("<!-->")) return lt + 5;
      if (rest.starts_with("<!--->")) return lt + 6;
      const std::size_t close = html_.find("-->", lt + 4);
      // "--!>" also ends a comment.
      const std::size_t bang = html_.find("--!>", lt + 4);
      const std::size_t end = std::min(close == std::string_view::npos ? html_.size() : close + 3,
                                       bang == std::string_view::npos ? html_.size() : bang + 4);
      return end;
    }
    if (rest.starts_with("<![CDATA[") && open_.in_foreign()) {
      const std::size_t close = html_.find("]]>", lt + 9);
      return close == std::string_view::npos ? html_.size() : close + 3;
    }
    return after_gt(lt + 2);
  }

  // Skips the content of raw-text, RCDATA and plaintext elements. When the element's tags are
  // dropped (`copied` set) that content is written escaped, so that it stays text.
  std::size_t after_start_tag_content(std::uint32_t id, const Tag& tag, std::size_t* copied) {
    const std::uint16_t traits = names_.traits(id);
    if (open_.in_foreign() && id != K_SVG && id != K_MATH) return tag.end_offset;
    if (!(traits & (RAW_TEXT | RCDATA | PLAINTEXT))) return tag.end_offset;
    const std::size_t close =
        traits & PLAINTEXT ? html_.size() : find_end_tag(html_, tag.end_offset, tag.name);
    if (copied && out_) {
      write_escaped(html_.substr(tag.end_offset, close - tag.end_offset), (traits & RCDATA) == 0);
      *copied = close;
    }
    // The end tag itself is read by the main loop, where it closes the element (or is dropped).
    return close;
  }

  void write_escaped(std::string_view text, bool escape_ampersand) {
    for (char c : text) {
      if (c == '<') {
        out_->append("&lt;");
      } else if (c == '&' && escape_ampersand) {
        out_->append("&amp;");
      } else {
        out_->push_back(c);
      }
    }
  }

  bool past_bound() const { return open_.depth() >= PARSE_MAX_DEPTH; }

  Outcome push(std::uint32_t id) {
    const bool dropped = past_bound();
    open_.push(id, dropped);
    return dropped ? Outcome::Drop : Outcome::Keep;
  }

  void close_p_in_button_scope() {
    const std::size_t p = open_.last(K_P);
    if (p > open_.scope_boundary({K_BUTTON})) open_.pop_to(p);
  }

  Outcome start_tag(std::uint32_t id, const Tag& tag) {
    const std::uint16_t traits = names_.traits(id);
    if (id == K_HTML || id == K_BODY || id == K_HEAD) return Outcome::Keep;  // merged, never nested
    if (open_.in_foreign()) {
      if (!(traits & BREAKOUT)) {
        if (tag.self_closing) return Outcome::Keep;
        return push(id);
      }
      // An HTML element breaks out of foreign content.
      open_.pop_to(std::max(open_.last(K_SVG), open_.last(K_MATH)));
    }
    if ((id == K_SVG || id == K_MATH) && tag.self_closing) return Outcome::Keep;
    if (out_ && past_bound() && (traits & NEVER_SHOWN)) return Outcome::DropWithContent;
    if (open_.in_select()) {
      if (id == K_OPTION || id == K_OPTGROUP) {
        if (open_.top() == K_OPTION) open_.pop();
        if (id == K_OPTGROUP && open_.top() == K_OPTGROUP) open_.pop();
        return push(id);
      }
      if (id == K_SELECT) {
        open_.pop_to(open_.last(K_SELECT));
        return Outcome::Keep;
      }
      if (id != K_SCRIPT && id != K_TEMPLATE && id != K_STYLE && id != K_NOSCRIPT) return Outcome::Keep;  // ignored
    }
    if ((traits & TABLE_PART) && !(open_.last(K_TABLE) > std::max(open_.last(K_HTML), open_.last(K_TEMPLATE)))) {
      return Outcome::Keep;  // ignored outside a table
    }
    if (traits & CLOSES_P) close_p_in_button_scope();
    switch (id) {
      case K_LI: {
        const std::size_t li = open_.last(K_LI);
        if (li > open_.scope_boundary({K_UL, K_OL, K_MENU})) open_.pop_to(li);
        break;
      }
      case K_DD:
      case K_DT: {
        const std::size_t item = std::max(open_.last(K_DD), open_.last(K_DT));
        if (item > open_.scope_boundary({K_DL})) open_.pop_to(item);
        break;
      }
      case K_H1: case K_H2: case K_H3: case K_H4: case K_H5: case K_H6: {
        const std::uint32_t top = open_.top();
        if (top >= K_H1 && top <= K_H6) open_.pop();
        break;
      }
      case K_A:
      case K_NOBR:
      case K_BUTTON: {
        const std::size_t open = open_.last(id);
        if (open > open_.scope_boundary()) open_.pop_to(open);
        break;
      }
      case K_FORM:
        if (open_.last(K_FORM) > 0) return Outcome::Keep;  // a second form is ignored
        break;
      case K_OPTION:
      case K_OPTGROUP:
        if (open_.top() == K_OPTION) open_.pop();
        break;
      case K_RB: case K_RT: case K_RP: case K_RTC:
        while (open_.top() == K_RB || open_.top() == K_RT || open_.top() == K_RP ||
               (open_.top() == K_RTC && id != K_RT && id != K_RP)) {
          open_.pop();
        }
        break;
      case K_TABLE:
        // A table directly in a table closes the outer one.
        if (open_.last(K_TABLE) > std::max({open_.last(K_TD), open_.last(K_TH), open_.last(K_CAPTION)}))
          open_.pop_to(open_.last(K_TABLE));
        break;
      case K_CAPTION:
      case K_COLGROUP:
      case K_TBODY:
      case K_THEAD:
      case K_TFOOT:
        open_.pop_to(open_.last(K_TABLE) + 1);
        break;
      case K_TR:
        open_.pop_to(std::max({open_.last(K_TABLE), open_.last(K_TBODY), open_.last(K_THEAD), open_.last(K_TFOOT)}) + 1);
        break;
      case K_TD:
      case K_TH:
        open_.pop_to(std::max({open_.last(K_TABLE), open_.last(K_TBODY), open_.last(K_THEAD), open_.last(K_TFOOT),
                               open_.last(K_TR)}) + 1);
        break;
      default:
        break;
    }
    if (traits & VOID) return Outcome::Keep;
    return push(id);
  }

  // Returns whether the end tag is written out.
  bool end_tag(std::uint32_t id) {
    if (id == K_HTML || id == K_BODY || id == K_HEAD) return true;
    std::size_t target = 0;
    std::size_t at = open_.last(id);
    if (id >= K_H1 && id <= K_H6) {
      // Any heading end tag closes the nearest open heading.
      at = std::max({open_.last(K_H1), open_.last(K_H2), open_.last(K_H3), open_.last(K_H4), open_.last(K_H5),
                     open_.last(K_H6)});
    }
    if (at == 0) return true;  // the tree builder ignores it or makes an empty element
    switch (id) {
      case K_P:
        target = at > open_.scope_boundary({K_BUTTON}) ? at : 0;
        break;
      case K_LI:
        target = at > open_.scope_boundary({K_UL, K_OL}) ? at : 0;
        break;
      case K_TABLE:
        target = at > std::max(open_.last(K_HTML), open_.last(K_TEMPLATE)) ? at : 0;
        break;
      case K_TD: case K_TH: case K_TR: case K_TBODY: case K_THEAD: case K_TFOOT: case K_CAPTION:
        target = at > open_.table_boundary() ? at : 0;
        break;
      default:
        if (names_.traits(id) & SPECIAL) {
          target = at > open_.scope_boundary() ? at : 0;
        } else {
          // Other end tags stop at any special element; formatting elements then go through the
          // adoption agency, which keeps the nesting depth roughly as it is.
          target = at > std::max(open_.last_special(), open_.scope_boundary()) ? at : 0;
        }
        break;
    }
    if (target == 0) return true;
    const bool write = !open_.at(target).dropped;
    open_.pop_to(target);
    return write;
  }

  std::string_view html_;
  std::string* out_;
  Interner names_;
  OpenElements open_;
  bool skipping_ = false;
  std::uint32_t skip_id_ = 0;
  std::size_t skip_nesting_ = 0;
};

}  // namespace

std::optional<std::string> bound_nesting(std::string_view html) {
  if (!Walk(html, nullptr).run()) return std::nullopt;
  std::string out;
  out.reserve(html.size());
  Walk(html, &out).run();
  return out;
}

}  // namespace dom
