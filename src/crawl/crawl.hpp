#pragma once
// Walks a site from a start URL: robots.txt, sitemaps, a queue of in-scope URLs,
// page scrapes with bounded concurrency and an optional delay, and links followed
// to a maximum depth. Every page scraped is reported as soon as it is done.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "crawl/options.hpp"
#include "crawl/robots.hpp"
#include "scrape/errors.hpp"
#include "url/url.hpp"

namespace scrape {
class Engine;
}

namespace crawl {

// One page's scrape document, shared rather than copied between the outcome and
// whoever keeps it from the callback.
using PageDocument = std::shared_ptr<const nlohmann::ordered_json>;

struct CrawlOutcome {
  std::vector<PageDocument> pages;             // completion order
  std::vector<nlohmann::ordered_json> errors;  // {"url", "code", "error"}, completion order
  std::vector<std::string> robots_blocked;     // full URL texts, in the order met
};

// Called on the crawl's own task for every page scraped successfully, before its
// links are queued and before it joins the outcome. Must not wait.
using OnPage = std::function<void(const PageDocument&)>;

// What the loop uses of the engine and of time; tests put fakes in.
struct CrawlServices {
  struct Page {
    nlohmann::ordered_json document;
    std::vector<std::string> links;  // absolute URL texts in page order
  };
  std::function<boost::asio::awaitable<Robots>(url::Url start)> load_robots;
  std::function<boost::asio::awaitable<std::vector<std::string>>(url::Url start, std::vector<std::string> robots_sitemaps,
                                                                 std::uint64_t max)>
      sitemap_urls;
  std::function<boost::asio::awaitable<std::expected<Page, scrape::ScrapeError>>(std::string url,
                                                                                scrape::ScrapeOptions options)>
      scrape_with_links;
  std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)> sleep;
};

// The engine's fetcher for robots.txt and sitemaps, its scrape_with_links for
// pages, and a steady timer for the delay.
CrawlServices engine_services(std::shared_ptr<scrape::Engine> engine);

// Fails only before anything is fetched: BAD_REQUEST for a start URL that does
// not parse or a path pattern that does not compile. Cancelling it cancels the
// page scrapes in flight and waits for them to unwind.
boost::asio::awaitable<std::expected<CrawlOutcome, scrape::ScrapeError>> crawl(std::shared_ptr<scrape::Engine> engine,
                                                                               std::string start_url,
                                                                               CrawlOptions options, OnPage on_page);
boost::asio::awaitable<std::expected<CrawlOutcome, scrape::ScrapeError>> crawl_with(CrawlServices services,
                                                                                    std::string start_url,
                                                                                    CrawlOptions options,
                                                                                    OnPage on_page);

// The settings the loop derives from the options and robots.txt.
std::uint64_t effective_limit(std::uint64_t limit);
// `delay` milliseconds (saturating), else the robots Crawl-delay clamped to 0..30 s.
std::optional<std::chrono::nanoseconds> effective_delay(const CrawlOptions& options, const Robots& robots);
// 1 whenever a delay exists, else maxConcurrency (8 when absent) clamped to 1..64.
std::uint64_t effective_concurrency(const CrawlOptions& options, bool has_delay);

// Every control character (C0, DEL, C1) becomes one space; White_Space is then
// trimmed from both ends.
std::string one_line(std::string_view text);
// one_line as a JSON string literal (invalid UTF-8 replaced); "\"\"" should that fail.
std::string yaml_string(std::string_view text);

}  // namespace crawl
