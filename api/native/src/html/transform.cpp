#include "html/transform.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <unordered_set>

#include "dom/selector.hpp"
#include "text/text.hpp"
#include "treebrand/signature.hpp"

namespace html {
namespace {

using ParsedSelector = std::expected<dom::Selector, std::string>;

std::unexpected<Error> fail(std::string_view message) { return std::unexpected(Error{std::string(message)}); }
std::unexpected<Error> fail(const url::ParseError& error) { return fail(error.message); }

// Frames carry their original tag in data-original-tag only where a page was prepared that way.
#define FRAME_WITH_SRC(substring) R"([data-original-tag="iframe"][src*=")" substring R"("])"

// Page furniture dropped in only-main-content mode, in this order.
constexpr const char* NON_MAIN_SELECTORS[] = {
    "header", "footer", "nav", "aside", ".header", ".top", ".navbar", "#header", ".footer", ".bottom",
    "#footer", ".sidebar", ".side", ".aside", "#sidebar", ".modal", ".popup", "#modal", ".overlay", ".ad",
    ".ads", ".advert", "#ad", ".lang-selector", ".language", "#language-selector", ".social",
    ".social-media", ".social-links", "#social", ".menu", ".navigation", "#nav", ".breadcrumbs",
    "#breadcrumbs", ".share", "#share", ".widget", "#widget", ".cookie", "#cookie",
    R"([aria-label="Cookie consent" i])", ".fc-decoration", ".grecaptcha-badge",
    FRAME_WITH_SRC("google.com/recaptcha/"), FRAME_WITH_SRC("recaptcha.net/recaptcha/"),
    FRAME_WITH_SRC("hcaptcha.com"), FRAME_WITH_SRC("challenges.cloudflare.com"),
};

// Furniture that holds one of these is kept.
constexpr const char* FORCE_INCLUDE_SELECTORS[] = {
    "#main", ".swoogo-cols", ".swoogo-text", ".swoogo-table-div", ".swoogo-space", ".swoogo-alert",
    ".swoogo-sponsors", ".swoogo-title", ".swoogo-tabs", ".swoogo-logo", ".swoogo-image", ".swoogo-button",
    ".swoogo-agenda",
};

// Embedded video players: the frame stays, its contents go.
constexpr const char* VIDEO_FRAME_SELECTORS[] = {
    FRAME_WITH_SRC("player.vimeo.com/"),
    FRAME_WITH_SRC("youtube.com/embed/"),
    FRAME_WITH_SRC("youtube-nocookie.com/embed/"),
};

#undef FRAME_WITH_SRC

// Elements that are never part of the cleaned page.
constexpr const char* ALWAYS_REMOVED_TAGS[] = {"head", "meta", "noscript", "style", "script"};

template <std::size_t N>
std::vector<ParsedSelector> parse_all(const char* const (&texts)[N]) {
  std::vector<ParsedSelector> out;
  out.reserve(N);
  for (const char* t : texts) out.push_back(dom::Selector::parse(t));
  return out;
}

// Whether removing one match can make another element match (or stop matching): pseudo-classes
// such as :first-child or :empty, and sibling combinators. Any ":", "+" or "~" counts, also inside
// quoted values, which only costs time. Other selectors look at an element and its ancestors
// alone, and those do not change for the elements that stay.
bool depends_on_position(std::string_view selector) {
  return selector.find_first_of(":+~") != std::string_view::npos;
}

// One set over selectors that all parsed, else none.
std::optional<dom::SelectorSet> set_of(const std::vector<ParsedSelector>& parsed) {
  std::vector<dom::Selector> selectors;
  for (const ParsedSelector& p : parsed) {
    if (!p) return std::nullopt;
    selectors.push_back(*p);
  }
  return dom::SelectorSet(selectors);
}

// Detaches every element that matches one of the set and `keep` does not spare, in one walk.
// For selectors that look at an element and its ancestors alone, this leaves the same tree as
// removing the matches of each selector in turn.
template <class Keep>
void remove_set_matches(dom::Node* doc, const dom::SelectorSet& set, Keep&& keep) {
  dom::Node* n = doc;
  while (n) {
    if (n->is_element() && set.matches_any(n) && !keep(n)) {
      dom::Node* next = dom::next_skipping_children(n, doc);
      n->detach();
      n = next;
    } else {
      n = dom::next_in_order(n, doc);
    }
  }
}

// Removes what matches, the way a loop of "find the first match, remove it, search again" does.
void remove_matching(dom::Node* doc, const dom::Selector& selector, bool positional) {
  if (positional) {
    while (dom::Node* n = dom::select_first(doc, selector)) n->detach();
    return;
  }
  // A match inside an earlier match is detached from an already detached subtree: no change.
  for (dom::Node* n : dom::select(doc, selector)) n->detach();
}

bool has_visible_text(std::optional<std::string_view> value) { return value && !text::trim(*value).empty(); }

// A descriptor's number: optional sign, decimal digits with fraction and exponent, or the
// spelled-out infinity and not-a-number; nothing else may follow.
std::optional<double> parse_descriptor_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Well-formed but beyond double: take the rounded value (infinity or zero) as strtod gives it.
    std::string copy(s);
    return std::strtod(copy.c_str(), nullptr);
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// Largest first; sizes that are not a number after every number, in srcset order.
bool before(const ImageSource& a, const ImageSource& b) {
  if (std::isnan(a.size)) return false;
  if (std::isnan(b.size)) return true;
  return a.size > b.size;
}

void choose_image_sources(dom::Node* doc, const dom::Selector& images) {
  for (dom::Node* img : dom::select(doc, images)) {
    std::optional<std::string> srcset;
    if (auto v = img->get_attribute("srcset"); has_visible_text(v)) {
      srcset = std::string(*v);
    } else if (auto d = img->get_attribute("data-srcset"); has_visible_text(d)) {
      srcset = std::string(*d);
    }
    if (!srcset) {
      if (auto data_src = img->get_attribute("data-src"); has_visible_text(data_src)) {
        img->set_attribute("src", std::string(*data_src));
      }
      continue;
    }
    std::vector<ImageSource> candidates = parse_srcset(*srcset);
    bool all_density = std::all_of(candidates.begin(), candidates.end(), [](const ImageSource& c) { return c.is_density; });
    if (all_density) {
      if (auto src = img->get_attribute("src")) candidates.push_back(ImageSource{std::string(*src), 1, true});
    }
    if (candidates.empty()) continue;
    std::stable_sort(candidates.begin(), candidates.end(), before);
    img->set_attribute("src", candidates.front().url);
  }
}

// Makes one attribute of every selected element absolute against `base`; values that do not
// resolve stay as they are.
std::expected<void, Error> make_absolute(dom::Node* doc, const ParsedSelector& selector, std::string_view attribute,
                                         std::string_view select_failure, std::string_view get_failure,
                                         const url::Url& base) {
  if (!selector) return fail(select_failure);
  for (dom::Node* element : dom::select(doc, *selector)) {
    auto value = element->get_attribute(attribute);
    if (!value) return fail(get_failure);
    if (auto resolved = url::parse(*value, &base)) element->set_attribute(attribute, resolved->href());
  }
  return {};
}

// Drops the elements whose signature is listed. Signatures of one mode are computed in one
// bottom-up pass over the document; the removals wait until every mode has been looked at.
void remove_signed_elements(dom::Node* doc, const std::vector<std::string>& signatures) {
  std::set<std::string> mode_letters;
  for (const std::string& signature : signatures) {
    std::size_t first = signature.find(':');
    if (first == std::string::npos) continue;  // only a version field: names no mode
    std::size_t second = signature.find(':', first + 1);
    std::string_view field = std::string_view(signature).substr(first + 1, second == std::string::npos
                                                                               ? std::string_view::npos
                                                                               : second - first - 1);
    mode_letters.insert(treebrand::to_string(treebrand::SignatureMode::parse(field)));
  }

  std::vector<dom::Node*> noted;
  for (const std::string& letters : mode_letters) {
    const std::string pattern = ":" + letters + ":";
    std::unordered_set<std::string_view> wanted;
    for (const std::string& signature : signatures) {
      if (signature.find(pattern) != std::string::npos) wanted.insert(signature);
    }
    if (wanted.empty()) continue;
    treebrand::for_each_node_signature(doc, treebrand::SignatureMode::parse(letters),
                                       [&](dom::Node* node, std::string_view signature) {
                                         // Too little text gives "", which is never listed.
                                         if (node->is_element() && wanted.contains(signature)) noted.push_back(node);
                                       });
  }
  for (dom::Node* node : noted) node->detach();
}

std::expected<void, Error> remove_non_main_content(dom::Node* doc) {
  static const std::vector<ParsedSelector> non_main = parse_all(NON_MAIN_SELECTORS);
  static const std::vector<ParsedSelector> force_include = parse_all(FORCE_INCLUDE_SELECTORS);
  static const std::vector<ParsedSelector> video_frames = parse_all(VIDEO_FRAME_SELECTORS);
  static const std::optional<dom::SelectorSet> non_main_set = set_of(non_main);
  static const std::optional<dom::SelectorSet> force_include_set = set_of(force_include);
  static const std::optional<dom::SelectorSet> video_frame_set = set_of(video_frames);

  // Elements holding (or being) a force-include match. Removals below take only subtrees without
  // one, so this stays true for every element that remains while the list is worked through.
  std::unordered_set<const dom::Node*> holds_forced;
  for (dom::Node* n : dom::post_order(doc)) {
    if (!n->is_element()) continue;
    bool forced = holds_forced.contains(n) ||
                  (force_include_set ? force_include_set->matches_any(n)
                                     : std::any_of(force_include.begin(), force_include.end(),
                                                   [&](const ParsedSelector& s) { return s && s->matches(n); }));
    if (!forced) continue;
    holds_forced.insert(n);
    if (n->parent()) holds_forced.insert(n->parent());
  }

  // The furniture selectors look at the element alone (no combinators, no positions).
  if (!non_main_set) return fail(FAILED_SELECT_TAGS);
  remove_set_matches(doc, *non_main_set, [&](const dom::Node* n) { return holds_forced.contains(n); });
  if (!video_frame_set) return fail(FAILED_SELECT_FRAMES);
  // A frame emptied first takes any frame inside it along, as the per-selector order would.
  for (dom::Node* n = doc; n; n = dom::next_in_order(n, doc)) {
    if (n->is_element() && video_frame_set->matches_any(n)) n->remove_children();
  }
  return {};
}

}  // namespace

std::vector<ImageSource> parse_srcset(std::string_view srcset) {
  std::vector<ImageSource> out;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = srcset.find(',', start);
    std::string_view piece = text::trim(srcset.substr(start, comma == std::string_view::npos ? comma : comma - start));

    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
      std::size_t space = piece.find(' ', from);
      parts.push_back(piece.substr(from, space == std::string_view::npos ? space : space - from));
      if (space == std::string_view::npos) break;
      from = space + 1;
    }
    std::string_view descriptor = "1x";
    std::string url(piece);
    if (parts.size() >= 2 && !parts.back().empty() && (parts.back().back() == 'w' || parts.back().back() == 'x')) {
      descriptor = parts.back();
      url.clear();
      for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (i > 0) url += ' ';
        url += parts[i];
      }
    }
    if (auto size = parse_descriptor_number(descriptor.substr(0, descriptor.size() - 1))) {
      out.push_back(ImageSource{std::move(url), *size, descriptor.back() == 'x'});
    }

    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::expected<std::string, Error> _extract_base_href_from_document(dom::Node* doc, const url::Url& page_url) {
  static const ParsedSelector BASE = dom::Selector::parse("base[href]");
  if (!BASE) return fail(FAILED_SELECT_BASE_HREF);
  dom::Node* base = dom::select_first(doc, *BASE);
  if (!base) return page_url.href();
  if (auto resolved = url::parse(base->get_attribute("href").value_or(""), &page_url)) return resolved->href();
  return page_url.href();
}

std::expected<dom::Node*, Error> transform_document(dom::Node* doc, const TransformHtmlOptions& options) {
  static const ParsedSelector ROOT_DIV = dom::Selector::parse("div");
  static const std::vector<ParsedSelector> always_removed = parse_all(ALWAYS_REMOVED_TAGS);
  static const std::optional<dom::SelectorSet> always_removed_set = set_of(always_removed);
  static const ParsedSelector IMAGES = dom::Selector::parse("img");
  static const ParsedSelector SRC_IMAGES = dom::Selector::parse("img[src]");
  static const ParsedSelector HREF_ANCHORS = dom::Selector::parse("a[href]");

  auto page_url = url::parse(options.url);
  if (!page_url) return fail(page_url.error());
  auto base_text = _extract_base_href_from_document(doc, *page_url);
  if (!base_text) return std::unexpected(base_text.error());
  auto base_url = url::parse(*base_text);
  if (!base_url) return fail(base_url.error());

  dom::Node* work = doc;
  if (!options.include_tags.empty()) {
    // Matches move into a fresh document of the same arena, so they are never copied.
    dom::Node* fresh = dom::parse_html("<div></div>", doc->arena());
    dom::Node* root = ROOT_DIV ? dom::select_first(fresh, *ROOT_DIV) : nullptr;
    if (!root) return fail(FAILED_SELECT_ROOT_ELEMENT);
    for (const std::string& tag : options.include_tags) {
      auto selector = dom::Selector::parse(tag);
      if (!selector) return fail(FAILED_INCLUDE_TAGS);
      for (dom::Node* match : dom::select(doc, *selector)) root->append_child(match);
    }
    work = fresh;
  }

  if (always_removed_set) {
    remove_set_matches(work, *always_removed_set, [](const dom::Node*) { return false; });
  } else {
    for (const ParsedSelector& selector : always_removed) {
      if (selector) remove_matching(work, *selector, false);
    }
  }

  if (options.only_main_content && options.signatures) remove_signed_elements(work, *options.signatures);

  for (const std::string& tag : options.exclude_tags) {
    auto selector = dom::Selector::parse(tag);
    if (selector) remove_matching(work, *selector, depends_on_position(tag));
  }

  if (options.only_main_content) {
    if (auto removed = remove_non_main_content(work); !removed) return std::unexpected(removed.error());
  }

  if (!IMAGES) return fail(FAILED_SELECT_IMAGES);
  choose_image_sources(work, *IMAGES);

  if (auto done = make_absolute(work, SRC_IMAGES, "src", FAILED_SELECT_SRC_IMAGES, FAILED_GET_SRC, *base_url); !done) {
    return std::unexpected(done.error());
  }
  if (auto done = make_absolute(work, HREF_ANCHORS, "href", FAILED_SELECT_HREF_ANCHORS, FAILED_GET_HREF, *base_url);
      !done) {
    return std::unexpected(done.error());
  }
  return work;
}

}  // namespace html
