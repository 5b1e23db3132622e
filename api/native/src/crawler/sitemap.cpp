/*
 * Turns one sitemap document into "recurse" and "process" lists. _parse_sitemap_xml first checks
 * the raw text: it refuses nesting deeper than SITEMAP_MAX_DEPTH and any entity declaration. It
 * then parses with pugixml and collects the loc of each url or sitemap element, matched by local
 * name. process_sitemap_sync sorts those locations. Index entries and .xml or .xml.gz locations go
 * to recurse; parseable page URLs without a FILE_EXT_SET extension go to process. process_sitemap
 * runs that synchronous work on the blocking pool and hands the result back to the awaiting
 * coroutine.
 */
#include "crawler/sitemap.hpp"

#include <fmt/format.h>
#include <pugixml.hpp>

#include "async/blocking.hpp"
#include "crawler/constants.hpp"
#include "text/text.hpp"
#include "url/url.hpp"
#include "xml/xml.hpp"

namespace crawler {

namespace {

// Comments, PIs and white-space-only text stay in the tree, so a loc whose first
// child is a comment is seen as such. No DTD or external entity is ever loaded.
constexpr unsigned PARSE_FLAGS =
    pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_ws_pcdata | pugi::parse_doctype;

// The element name without its namespace prefix.
std::string_view local_name(const pugi::xml_node& node) {
  // Keeps everything after the first colon, so "s:loc" and "loc" both give "loc"; the namespace
  // URI is not looked at.
  std::string_view name = node.name();
  if (const auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name;
}

bool is_character_data(const pugi::xml_node& node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// The location of a url or sitemap element: the first child element named loc
// decides; its text is the run of character data that starts at its first child.
std::vector<std::string> loc_of(const pugi::xml_node& element) {
  for (auto child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || local_name(child) != "loc") continue;
    // Only the first loc element is read. If its first child is missing or is not text (a comment,
    // a PI, an element), the result is empty and later loc elements are not tried.
    auto node = child.first_child();
    if (!node || !is_character_data(node)) return {};
    std::string text;
    for (; node && is_character_data(node); node = node.next_sibling()) text += node.value();
    return {std::move(text)};
  }
  return {};
}

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text::equals_ascii_ci(text.substr(text.size() - suffix.size()), suffix);
}

// A page URL whose path ends in a listed file extension is not a page.
bool has_file_extension(const url::Url& url) {
  // The path is lower-cased, so "logo.PNG" matches ".png". The suffix from the last dot of the
  // whole path is looked up, so "/v1.2/page" gives ".2/page", which is not in the set, and the
  // page is kept.
  const std::string path = text::ascii_lower(url.pathname());
  const auto dot = path.rfind('.');
  return dot != std::string::npos && FILE_EXT_SET().contains(std::string_view(path).substr(dot));
}

void add_instruction(SitemapProcessingResult& result, std::string_view action, std::vector<std::string> urls) {
  // An empty list adds no instruction, so a document with no usable location yields no
  // instructions and a total of zero.
  if (urls.empty()) return;
  const auto count = static_cast<std::int32_t>(urls.size());
  result.instructions.push_back(SitemapInstruction{std::string(action), std::move(urls), count});
  result.total_count += count;
}

}  // namespace

const std::unordered_set<std::string_view>& FILE_EXT_SET() {
  // A function-local static is built once and its initialisation is thread-safe; the views point
  // at string literals that live for the whole program.
  static const std::unordered_set<std::string_view> set{
      ".png", ".jpg", ".jpeg", ".gif", ".css", ".js",  ".ico", ".svg",  ".tiff", ".zip",  ".exe", ".dmg",
      ".mp4", ".mp3", ".wav",  ".pptx", ".xlsx", ".avi", ".flv", ".woff", ".ttf", ".woff2", ".webp", ".inc",
  };
  return set;
}

std::expected<ParsedSitemap, std::string> _parse_sitemap_xml(std::string_view text) {
  // Both checks run on the raw text before pugixml sees it. The entity check matches the marker
  // anywhere, even inside a comment, and refuses the whole document.
  if (xml::exceeds_element_depth(text, SITEMAP_MAX_DEPTH)) {
    return std::unexpected(fmt::format(SITEMAP_TOO_DEEP, SITEMAP_MAX_DEPTH));
  }
  if (text.find(SITEMAP_ENTITY_MARK) != std::string_view::npos) return std::unexpected(std::string(SITEMAP_ENTITIES));
  pugi::xml_document doc;
  const auto parsed = doc.load_buffer(text.data(), text.size(), PARSE_FLAGS, pugi::encoding_utf8);
  if (!parsed) return std::unexpected(fmt::format(SITEMAP_XML_ERROR, parsed.description()));
  const auto root = doc.document_element();
  const auto form = local_name(root);
  // The root is chosen by local name, and child elements of other names are skipped. A url element
  // without a loc is still kept, with an empty loc.
  if (form == "urlset") {
    std::vector<SitemapUrl> urls;
    for (auto child = root.first_child(); child; child = child.next_sibling()) {
      if (child.type() == pugi::node_element && local_name(child) == "url") urls.push_back({loc_of(child)});
    }
    return urls;
  }
  if (form == "sitemapindex") {
    SitemapIndex index;
    for (auto child = root.first_child(); child; child = child.next_sibling()) {
      if (child.type() == pugi::node_element && local_name(child) == "sitemap") index.sitemap.push_back({loc_of(child)});
    }
    return index;
  }
  return std::unexpected(std::string(SITEMAP_BAD_ROOT));
}

std::expected<SitemapProcessingResult, std::string> process_sitemap_sync(std::string_view text) {
  auto parsed = _parse_sitemap_xml(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  std::vector<std::string> recurse;
  std::vector<std::string> process;
  if (const auto* index = std::get_if<SitemapIndex>(&*parsed)) {
    for (const auto& entry : index->sitemap) {
      // Every index entry recurses, whatever its ending and without URL parsing; only the trim is
      // applied.
      if (!entry.loc.empty()) recurse.emplace_back(text::trim(entry.loc.front()));
    }
  } else {
    for (const auto& entry : std::get<std::vector<SitemapUrl>>(*parsed)) {
      if (entry.loc.empty()) continue;
      std::string loc(text::trim(entry.loc.front()));
      if (ends_with_ascii_ci(loc, ".xml") || ends_with_ascii_ci(loc, ".xml.gz")) {
        recurse.push_back(std::move(loc));
        continue;
      }
      const auto url = url::parse(loc);
      // Text that does not parse as a URL is dropped silently rather than failing the document,
      // and so is a URL whose path ends in a FILE_EXT_SET extension.
      if (!url || has_file_extension(*url)) continue;
      process.push_back(std::move(loc));
    }
  }
  SitemapProcessingResult result;
  // Recurse is added before process, which gives the order SitemapProcessingResult documents.
  add_instruction(result, ACTION_RECURSE, std::move(recurse));
  add_instruction(result, ACTION_PROCESS, std::move(process));
  return result;
}

boost::asio::awaitable<std::expected<SitemapProcessingResult, std::string>> process_sitemap(std::string text) {
  // Named first: a lambda written inside the co_await expression is destroyed twice by GCC 12.
  auto job = [text = std::move(text)] { return process_sitemap_sync(text); };
  auto outcome = co_await async::spawn_blocking(std::move(job));
  // A failure of the pool job itself becomes the join error text. Parse errors arrive unchanged
  // inside the outcome.
  if (!outcome) co_return std::unexpected(fmt::format(SITEMAP_JOIN_ERROR, outcome.error()));
  co_return std::move(*outcome);
}

}  // namespace crawler
