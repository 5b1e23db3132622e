/*
 * Builds a page's metadata map in a fixed order: head-scoped title and favicon, then the html
 * lang, then the SINGLE_ROWS values with alternate locales right after ogLocale. After that it
 * adds every meta element keyed by name, property or itemprop, and applies a title fallback last.
 * Selectors are parsed once into function-local statics, and an unparsable required selector makes
 * the call return its fixed failure text. first_row_matches finds the first match of every row in
 * at most two tree walks through one shared SelectorSet. merge_meta decides how repeated meta keys
 * combine.
 */
#include "html/metadata.hpp"

#include <optional>
#include <string>
#include <vector>

#include "dom/selector.hpp"
#include "json/json.hpp"

namespace html {
namespace {

using ParsedSelector = std::expected<dom::Selector, std::string>;

std::unexpected<Error> fail(std::string_view message) { return std::unexpected(Error{std::string(message)}); }

// One single-valued key: the content of the first match, when that match has one.
struct SingleRow {
  // The output key, also compared with ROW_BEFORE_ALTERNATES.
  const char* key;
  const char* selector;
  bool head_scope;  // else the whole document
  bool tests_property;  // else it tests name (picks the failure text)
};

// Row order sets key order in the map, and the row index ties each row to its parsed selector and
// its first match. The first seven rows look only in head, or in the whole document when there is
// no head.
constexpr SingleRow SINGLE_ROWS[] = {
    {"ogTitle", R"(meta[property="og:title"])", true, true},
    {"ogDescription", R"(meta[property="og:description"])", true, true},
    {"ogUrl", R"(meta[property="og:url"])", true, true},
    {"ogImage", R"(meta[property="og:image"])", true, true},
    {"ogAudio", R"(meta[property="og:audio"])", true, true},
    {"ogDeterminer", R"(meta[property="og:determiner"])", true, true},
    {"ogLocale", R"(meta[property="og:locale"])", true, true},
    {"ogSiteName", R"(meta[property="og:site_name"])", false, true},
    {"ogVideo", R"(meta[property="og:video"])", false, true},
    {"articleSection", R"(meta[name="article:section"])", false, false},
    {"articleTag", R"(meta[name="article:tag"])", false, false},
    {"publishedTime", R"(meta[property="article:published_time"])", false, true},
    {"modifiedTime", R"(meta[property="article:modified_time"])", false, true},
    {"dcTermsKeywords", R"(meta[name="dcterms.keywords"])", false, false},
    {"dcDescription", R"(meta[name="dc.description"])", false, false},
    {"dcSubject", R"(meta[name="dc.subject"])", false, false},
    {"dcTermsSubject", R"(meta[name="dcterms.subject"])", false, false},
    {"dcTermsAudience", R"(meta[name="dcterms.audience"])", false, false},
    {"dcType", R"(meta[name="dc.type"])", false, false},
    {"dcTermsType", R"(meta[name="dcterms.type"])", false, false},
    {"dcDate", R"(meta[name="dc.date"])", false, false},
    {"dcDateCreated", R"(meta[name="dc.date.created"])", false, false},
    {"dcTermsCreated", R"(meta[name="dcterms.created"])", false, false},
};
// The alternate locales are read right after this row.
constexpr std::string_view ROW_BEFORE_ALTERNATES = "ogLocale";

const std::vector<ParsedSelector>& single_row_selectors() {
  // Parsed once and index-aligned with SINGLE_ROWS. Failures are kept so the caller can report
  // them in row order.
  static const std::vector<ParsedSelector> parsed = [] {
    std::vector<ParsedSelector> out;
    for (const SingleRow& row : SINGLE_ROWS) out.push_back(dom::Selector::parse(row.selector));
    return out;
  }();
  return parsed;
}

// The first match of every usable row in its scope (nullptr where there is none), in one walk
// of the head and one of the document instead of a walk per row.
std::vector<dom::Node*> first_row_matches(dom::Node* doc, dom::Node* head_scope) {
  struct Set {
    std::vector<std::size_t> rows;  // row of each selector in the set
    std::optional<dom::SelectorSet> selectors;
  };
  // Built once. Only rows whose selector parsed join the set, and rows maps each set position back
  // to its SINGLE_ROWS index, so a failed row keeps a nullptr first match.
  static const Set set = [] {
    Set out;
    std::vector<dom::Selector> usable;
    const std::vector<ParsedSelector>& parsed = single_row_selectors();
    for (std::size_t row = 0; row < parsed.size(); ++row) {
      if (!parsed[row]) continue;
      usable.push_back(*parsed[row]);
      out.rows.push_back(row);
    }
    out.selectors.emplace(usable);
    return out;
  }();
  std::vector<dom::Node*> first(std::size(SINGLE_ROWS), nullptr);
  std::vector<std::size_t> hits;
  // The hits buffer is reused per element. With both set, every row is accepted; otherwise only
  // rows whose head_scope equals head_rows count. !first[row] keeps the first match in pre-order.
  auto scan = [&](dom::Node* scope, bool both, bool head_rows) {
    for (dom::Node* n : dom::pre_order(scope)) {
      if (!n->is_element()) continue;
      set.selectors->matching(n, hits);
      for (std::size_t hit : hits) {
        const std::size_t row = set.rows[hit];
        if ((both || SINGLE_ROWS[row].head_scope == head_rows) && !first[row]) first[row] = n;
      }
    }
  };
  // Without a head, head_scope is doc and one walk serves all rows. With a head, head rows see
  // only the head, and other rows see the whole document, head included.
  if (head_scope == doc) {
    scan(doc, true, false);
  } else {
    scan(head_scope, false, true);
    scan(doc, false, false);
  }
  return first;
}

// Folds one meta element's content into the map under its own key.
void merge_meta(Metadata& map, const std::string& key, std::string_view content) {
  auto it = map.find(key);
  if (it == map.end()) {
    map[key] = std::string(content);
    return;
  }
  Metadata& value = *it;
  // On a second value for a key: title keeps the first value, description becomes "a, b", and any
  // other key becomes the array [a, b].
  if (value.is_string()) {
    if (key == "title") return;
    if (key == "description") {
      value = value.get<std::string>() + ", " + std::string(content);
    } else {
      value = Metadata::array({value, std::string(content)});
    }
    return;
  }
  // When the stored value is not a string: for description, its string items and the new content
  // are joined with ", ", so [a, b] plus c gives "a, b, c". Other keys append.
  if (key == "description") {
    std::string joined;
    for (const Metadata& item : value) {
      if (!item.is_string()) continue;
      joined += item.get<std::string>();
      joined += ", ";
    }
    joined += content;
    value = joined;
  } else {
    value.push_back(std::string(content));
  }
}

}  // namespace

std::expected<Metadata, Error> extract_metadata_from_document(dom::Node* doc) {
  static const ParsedSelector HEAD = dom::Selector::parse("head");
  static const ParsedSelector TITLE = dom::Selector::parse("title");
  static const ParsedSelector ICON = dom::Selector::parse(R"(link[rel="icon"])");
  static const ParsedSelector ANY_ICON = dom::Selector::parse(R"(link[rel*="icon"])");
  static const ParsedSelector LANG = dom::Selector::parse("html[lang]");
  static const ParsedSelector ALTERNATE = dom::Selector::parse(R"(meta[property="og:locale:alternate"])");
  static const ParsedSelector META = dom::Selector::parse("meta");

  Metadata map = Metadata::object();

  // Failures are checked in a fixed order and end the call. A missing head is not a failure; it
  // widens the scope to the whole document.
  if (!HEAD) return fail(FAILED_SELECT_HEAD);
  dom::Node* head = dom::select_first(doc, *HEAD);
  dom::Node* head_scope = head ? head : doc;

  if (!TITLE) return fail(FAILED_SELECT_TITLE);
  if (dom::Node* title = dom::select_first(head_scope, *TITLE)) map["title"] = title->text_content();

  if (!ICON) return fail(FAILED_SELECT_FAVICON);
  std::optional<std::string_view> favicon;
  if (dom::Node* link = dom::select_first(head_scope, *ICON)) favicon = link->get_attribute("href");
  // The loose rel*="icon" pattern, such as "shortcut icon", is tried only when the exact one gave
  // no href. If that pattern failed to parse, this step is skipped without a failure.
  if (!favicon && ANY_ICON) {
    if (dom::Node* link = dom::select_first(head_scope, *ANY_ICON)) favicon = link->get_attribute("href");
  }
  if (favicon) map["favicon"] = std::string(*favicon);

  if (!LANG) return fail(FAILED_SELECT_LANG);
  // The selector requires lang, so the value is that attribute's text; an empty lang gives an
  // empty language.
  if (dom::Node* html = dom::select_first(doc, *LANG)) map["language"] = std::string(html->get_attribute("lang").value_or(""));

  const std::vector<ParsedSelector>& row_selectors = single_row_selectors();
  // Rows are handled in order, so the first unparsable row decides which failure text is returned.
  const std::vector<dom::Node*> first_matches = first_row_matches(doc, head_scope);
  for (std::size_t i = 0; i < std::size(SINGLE_ROWS); ++i) {
    const SingleRow& row = SINGLE_ROWS[i];
    const ParsedSelector& selector = row_selectors[i];
    if (!selector) return fail(row.tests_property ? FAILED_SELECT_META_PROPERTY : FAILED_SELECT_META_NAME);
    if (dom::Node* meta = first_matches[i]) {
      // A first match without content leaves the key unset; later matches of the same row are not
      // tried.
      if (auto content = meta->get_attribute("content")) map[row.key] = std::string(*content);
    }
    // Reading alternates here keeps ogLocaleAlternate next to ogLocale in key order. It is set
    // only when at least one alternate has content.
    if (row.key == ROW_BEFORE_ALTERNATES) {
      if (!ALTERNATE) return fail(FAILED_SELECT_OG_LOCALE_ALTERNATE);
      Metadata alternates = Metadata::array();
      for (dom::Node* meta : dom::select(head_scope, *ALTERNATE)) {
        if (auto content = meta->get_attribute("content")) alternates.push_back(std::string(*content));
      }
      if (!alternates.empty()) map["ogLocaleAlternate"] = std::move(alternates);
    }
  }

  if (!META) return fail(FAILED_SELECT_META);
  // Runs after the fixed keys, so a meta named "title" or "ogTitle" meets an existing value and
  // merge_meta decides. name is preferred to property, and property to itemprop.
  for (dom::Node* meta : dom::select(doc, *META)) {
    std::optional<std::string_view> key = meta->get_attribute("name");
    if (!key) key = meta->get_attribute("property");
    if (!key) key = meta->get_attribute("itemprop");
    if (!key) continue;
    std::optional<std::string_view> content = meta->get_attribute("content");
    if (!content) continue;
    merge_meta(map, std::string(*key), *content);
  }

  // Only the first fallback key present counts. If ogTitle exists but is empty or not a string,
  // the loop stops and no title is set, even when twitter:title is present.
  if (!map.contains("title")) {
    for (const char* fallback : {"ogTitle", "og:title", "twitter:title"}) {
      auto it = map.find(fallback);
      if (it == map.end()) continue;
      if (it->is_string() && !it->get_ref<const std::string&>().empty()) {
        std::string title = it->get<std::string>();
        map["title"] = std::move(title);
      }
      break;
    }
  }
  return map;
}

}  // namespace html
