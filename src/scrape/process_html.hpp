#pragma once
// One HTML page into the outputs a scrape asks for: the links as received, the page metadata,
// and the markdown and cleaned HTML of the page's main content. Synchronous CPU work that keeps
// no state: callers run it on the blocking pool.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dom/dom.hpp"
#include "dom/selector.hpp"
#include "scrape/errors.hpp"
#include "scrape/options.hpp"
#include "url/url.hpp"

namespace scrape {

// Selectors of consent banners that sit outside the content and would otherwise reach the markdown.
inline constexpr std::string_view COOKIE_BANNER_SELECTORS =
    "#onetrust-consent-sdk, #onetrust-banner-sdk, #CybotCookiebotDialog, #cookie-law-info-bar, "
    "#cookieConsent, .cc-window, .cc-banner, [id*=\"cookie-banner\" i], [class*=\"cookie-banner\" i], "
    "[id*=\"cookie-consent\" i], [class*=\"cookie-consent\" i], [id*=\"cookie-notice\" i], "
    "[class*=\"cookie-notice\" i], [id*=\"cookieconsent\" i], [class*=\"cookieconsent\" i], "
    "[id*=\"consent-banner\" i], [class*=\"consent-banner\" i], [id*=\"gdpr\" i], [class*=\"gdpr\" i], "
    "[id*=\"cookie-bar\" i], [class*=\"cookie-bar\" i], [id*=\"cookiebar\" i], [class*=\"cookiebar\" i]";

// What the gentle second cleaning drops instead of the full only-main-content list.
inline constexpr std::string_view REDO_EXCLUDE_SELECTORS[] = {
    "header", "footer", "nav", "aside", "[role=navigation]", "[role=banner]", "[role=contentinfo]"};

struct HtmlParts {
  nlohmann::ordered_json document;  // "links", "markdown", "html", "rawHtml": those requested, in that order
  nlohmann::ordered_json metadata;  // the page metadata, in the order it was read
  std::string markdown;             // also when markdown was not requested
};

// Turns one page into its outputs. `formats` may repeat values and hold Screenshot (ignored).
// Every failure is PARSE_FAILED.
std::expected<HtmlParts, ScrapeError> process_html(std::string page_text, const url::Url& page_url,
                                                   const ScrapeOptions& options, std::span<const Format> formats);

// One element of a measured tree.
struct Measured {
  std::string_view name;  // the node's own name: valid while the node's arena lives
  dom::Node* node = nullptr;
  std::uint64_t start = 0;  // counter after entering the element
  std::uint64_t end = 0;    // counter after leaving it
  std::uint64_t text = 0;       // visible characters below
  std::uint64_t link_text = 0;  // of those, the ones inside an "a" (below, itself or around it)
  std::uint64_t links = 0;      // "a" elements among itself and its descendants
  bool after_heading = false;   // the previous element sibling is h1 to h6
};

struct MeasureSums {
  std::uint64_t text = 0;
  std::uint64_t link_text = 0;
  std::uint64_t links = 0;
};

// Measures the elements below `node` (not the node itself), appending one record per element in
// post-order. `counter` goes up by one on every entry into and exit from an element. Returns the
// sums over the node's children.
MeasureSums measure(dom::Node* node, bool in_link, std::uint64_t& counter, std::vector<Measured>& records);

// True when `node` or one of its descendants matches; an unusable selector gives false.
bool has_descendant(dom::Node* node, std::string_view selector);
bool has_descendant(dom::Node* node, const dom::Selector& selector);

// Bytes of trimmed text in all "p" elements.
std::uint64_t paragraph_chars(dom::Node* doc);

// Unwraps article and main headers that carry a heading and no navigation, so that the removal
// of "header" elements later keeps the page's own title.
void keep_content_headers(dom::Node* doc);

// Removes small cookie banners and small input forms (newsletter sign-ups, search boxes).
void strip_page_furniture(dom::Node* doc);

// Removes link lists and rights-notice footers that lie outside the span of the page's real
// paragraphs. Needs two content blocks with 500 non-link characters between them.
void strip_link_lists_and_footers(dom::Node* doc);

// The markdown of a cleaned document.
std::string document_markdown(const dom::Node* doc);
// The clean-up of joined markdown blocks: blank runs, trailing white space outside code fences,
// line feeds inside link text, skip links.
std::string tidy_markdown(std::string_view joined);

}  // namespace scrape
