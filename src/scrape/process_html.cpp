/*
 * Turns one HTML page into the requested scrape outputs. It parses the text into a DOM held by an
 * arena and reads metadata, plus links when asked, from the tree before any cleaning. It then
 * cleans the tree and renders markdown, cleaned HTML and the raw text. With only-main-content set,
 * the paragraph text left after cleaning is compared with the page's own, and a fresh parse is
 * cleaned more gently when too much was lost. Every helper failure is wrapped as PARSE_FAILED.
 */
#include "scrape/process_html.hpp"

#include <algorithm>
#include <memory>

#include "html/links.hpp"
#include "html/metadata.hpp"
#include "html/transform.hpp"

namespace scrape {
namespace {

ScrapeError parse_failed(std::string message) { return ScrapeError::of(PARSE_FAILED, std::move(message)); }

bool wants(std::span<const Format> formats, Format format) { return std::ranges::find(formats, format) != formats.end(); }

}  // namespace

std::expected<HtmlParts, ScrapeError> process_html(std::string page_text, const url::Url& page_url,
                                                   const ScrapeOptions& options, std::span<const Format> formats) {
  HtmlParts parts{nlohmann::ordered_json::object(), nlohmann::ordered_json::object(), {}};
  // The first cleaned document is dropped with its arena when a redo replaces it.
  auto arena = std::make_unique<dom::Arena>();
  dom::Node* doc = dom::parse_html(page_text, *arena);

  // Metadata and links are read here, before the tree is changed, so they see the whole page.
  auto metadata = html::extract_metadata_from_document(doc);
  if (!metadata) return std::unexpected(parse_failed(std::move(metadata.error().message)));
  for (auto& [key, value] : metadata->items()) parts.metadata[key] = std::move(value);

  if (wants(formats, Format::Links)) {
    auto links = html::extract_links(doc, page_url);
    if (!links) return std::unexpected(parse_failed(std::move(links.error().message)));
    parts.document["links"] = std::move(*links);
  }

  const bool only_main = options.only_main_content;
  std::uint64_t page_paragraphs = 0;
  if (only_main) {
    // Measured before any stripping, as the baseline that the cleaned result is checked against.
    page_paragraphs = paragraph_chars(doc);
    keep_content_headers(doc);
    strip_page_furniture(doc);
  }

  html::TransformHtmlOptions first_pass;
  first_pass.url = page_url.href();
  first_pass.include_tags = options.include_tags;
  first_pass.exclude_tags = options.exclude_tags;
  first_pass.only_main_content = only_main;
  auto cleaned = html::transform_document(doc, first_pass);
  if (!cleaned) return std::unexpected(parse_failed(std::move(cleaned.error().message)));
  dom::Node* result = *cleaned;

  const bool whole_page = options.include_tags.empty();
  // The only-main-content list can take the real content with it (pages that put their article
  // inside an element it drops); when most paragraph text is gone, clean again more gently.
  if (only_main && whole_page && page_paragraphs >= 2000 && 100 * paragraph_chars(result) < 35 * page_paragraphs) {
    // Example: 5000 bytes of paragraph text before cleaning and 1500 after gives 150000 < 175000,
    // so this branch runs; 1800 after gives 180000 and the first result stands. Pages under 2000
    // bytes never redo. The first tree was changed in place, so page_text is parsed again.
    auto redo_arena = std::make_unique<dom::Arena>();
    dom::Node* again = dom::parse_html(page_text, *redo_arena);
    keep_content_headers(again);
    strip_page_furniture(again);
    html::TransformHtmlOptions gentle = first_pass;
    gentle.only_main_content = false;
    for (std::string_view selector : REDO_EXCLUDE_SELECTORS) gentle.exclude_tags.emplace_back(selector);
    auto redone = html::transform_document(again, gentle);
    if (!redone) return std::unexpected(parse_failed(std::move(redone.error().message)));
    result = *redone;
    // result points into redo_arena, so the arena is kept; the assignment frees the first tree.
    arena = std::move(redo_arena);
  }

  if (only_main && whole_page) strip_link_lists_and_footers(result);

  // Always built, since HtmlParts carries the markdown even when it was not requested.
  parts.markdown = document_markdown(result);

  if (wants(formats, Format::Markdown)) parts.document["markdown"] = parts.markdown;
  if (wants(formats, Format::Html)) parts.document["html"] = dom::serialize_html(result);
  // Moved last, because the redo above still parses page_text.
  if (wants(formats, Format::RawHtml)) parts.document["rawHtml"] = std::move(page_text);
  return parts;
}

}  // namespace scrape
