/*
 * Collects the outgoing links of a parsed page. extract_links picks a base URL, the document's
 * base href or else the page URL, and walks every a[href] in document order. It repairs a lost
 * slash after http: or https:, and drops fragments, javascript: and data: values, unparseable
 * targets and other schemes. Each serialized URL is kept once.
 */
#include "html/links.hpp"

#include <optional>
#include <unordered_set>

#include "dom/selector.hpp"
#include "html/transform.hpp"
#include "text/text.hpp"

namespace html {
namespace {

// "http:/x" and "https:/x" lose a slash in some page generators; put it back before parsing,
// since the URL parser would otherwise read "x" as a path on the page's own host.
std::string repair_scheme_slash(std::string_view href) {
  if (href.size() >= 6 && href.starts_with("http:/") && !href.starts_with("http://")) {
    return "http://" + std::string(href.substr(6));
  }
  if (href.size() >= 7 && href.starts_with("https:/") && !href.starts_with("https://")) {
    return "https://" + std::string(href.substr(7));
  }
  return std::string(href);
}

bool is_kept_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

}  // namespace

std::expected<std::vector<std::string>, Error> extract_links(dom::Node* doc, const url::Url& page_url) {
  // Parsed once per process. A parse failure is kept and reported on every call as
  // FAILED_SELECT_LINKS.
  static const std::expected<dom::Selector, std::string> ANCHORS = dom::Selector::parse("a[href]");

  std::string base_text;
  if (auto base_href = _extract_base_href_from_document(doc, page_url)) {
    base_text = std::move(*base_href);
  } else {
    base_text = page_url.href();
  }
  url::Url base = page_url;
  // If the base text does not parse, the page URL stays the base, so resolution always has one.
  if (auto parsed = url::parse(base_text)) base = std::move(*parsed);

  if (!ANCHORS) return std::unexpected(Error{std::string(FAILED_SELECT_LINKS)});
  std::vector<std::string> links;
  std::unordered_set<std::string> seen;
  for (dom::Node* anchor : dom::select(doc, *ANCHORS)) {
    std::optional<std::string_view> href = anchor->get_attribute("href");
    if (!href) continue;
    std::string repaired = repair_scheme_slash(*href);
    std::string_view value = text::trim(repaired);
    // A lone "#section" points into the same page and is skipped; the test uses the trimmed text.
    if (value.empty() || value.front() == '#') continue;
    std::string lower = text::ascii_lower(value);
    // The comparison is lower-cased, so "JavaScript:" is skipped too.
    if (lower.starts_with("javascript:") || lower.starts_with("data:")) continue;
    auto target = url::parse(value, &base);
    if (!target || !is_kept_scheme(target->scheme)) continue;
    std::string serialized = target->href();
    if (seen.insert(serialized).second) links.push_back(std::move(serialized));
  }
  return links;
}

}  // namespace html
