/*
 * Crawls a site from a start URL: it parses the start and builds a scope, optionally loads
 * robots.txt and sitemap entries, then starts page scrapes from a first-in first-out queue up to a
 * concurrency bound and a page limit. Every outside effect (robots, sitemaps, scraping, sleeping)
 * goes through a CrawlServices table; crawl fills it from the engine, while crawl_with runs on any
 * table given. Each finished page goes to on_page as it arrives and into the outcome, along with
 * error records and URLs blocked by robots.txt.
 */
#include "crawl/crawl.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <limits>
#include <unordered_set>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/task_group.hpp"
#include "crawl/scope.hpp"
#include "crawl/sitemap.hpp"
#include "crawler/constants.hpp"
#include "json/json.hpp"
#include "scrape/engine.hpp"
#include "scrape/pipeline.hpp"
#include "text/text.hpp"

namespace crawl {

namespace {

using Json = nlohmann::ordered_json;
using Page = CrawlServices::Page;

// Overflow gives the largest value instead of wrapping, so a huge limit times the sitemap factor
// cannot turn into a small number.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
  return product;
}

// Milliseconds as nanoseconds; a value too large to represent stays the largest.
std::chrono::nanoseconds saturating_nanos(std::uint64_t ms) {
  // This is the largest millisecond count whose nanosecond value fits in int64, about 9.2e12;
  // anything above it saturates.
  constexpr auto max_ms = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000);
  if (ms > max_ms) return std::chrono::nanoseconds::max();
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

asio::awaitable<Robots> engine_robots(std::shared_ptr<scrape::Engine> engine, url::Url start) {
  co_return co_await load_robots(engine->fetcher, std::move(start));
}

asio::awaitable<std::vector<std::string>> engine_sitemaps(std::shared_ptr<scrape::Engine> engine, url::Url start,
                                                          std::vector<std::string> robots_sitemaps,
                                                          std::uint64_t max) {
  co_return co_await sitemap_urls(engine->fetcher, std::move(start), std::move(robots_sitemaps), max);
}

asio::awaitable<std::expected<Page, scrape::ScrapeError>> engine_page(std::shared_ptr<scrape::Engine> engine,
                                                                      std::string url,
                                                                      scrape::ScrapeOptions options) {
  auto scraped = co_await engine->scrape_with_links(std::move(url), std::move(options));
  if (!scraped) co_return std::unexpected(std::move(scraped.error()));
  co_return Page{std::move(scraped->document), std::move(scraped->links)};
}

asio::awaitable<void> timer_sleep(std::chrono::nanoseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// One page scrape as the loop runs it: it owns everything it reads.
struct PageResult {
  std::string url;  // as queued
  std::uint32_t depth = 0;
  std::expected<Page, scrape::ScrapeError> scraped;
};

// The delay is slept before each scrape, and any delay makes concurrency 1, so scrapes are spaced
// at least that far apart.
asio::awaitable<PageResult> scrape_page(std::shared_ptr<const CrawlServices> services,
                                        std::shared_ptr<const scrape::ScrapeOptions> options, std::string url,
                                        std::uint32_t depth, std::optional<std::chrono::nanoseconds> delay) {
  if (delay) co_await services->sleep(*delay);
  auto scraped = co_await services->scrape_with_links(url, *options);
  co_return PageResult{std::move(url), depth, std::move(scraped)};
}

Json error_record(const std::string& url, const scrape::ScrapeError& error) {
  Json record = Json::object();
  record["url"] = url;
  record["code"] = error.code;
  record["error"] = error.message;
  return record;
}

}  // namespace

// Each lambda captures the engine pointer by value, so the engine stays alive as long as any copy
// of these services.
CrawlServices engine_services(std::shared_ptr<scrape::Engine> engine) {
  CrawlServices services;
  services.load_robots = [engine](url::Url start) { return engine_robots(engine, std::move(start)); };
  services.sitemap_urls = [engine](url::Url start, std::vector<std::string> robots_sitemaps, std::uint64_t max) {
    return engine_sitemaps(engine, std::move(start), std::move(robots_sitemaps), max);
  };
  services.scrape_with_links = [engine](std::string url, scrape::ScrapeOptions options) {
    return engine_page(engine, std::move(url), std::move(options));
  };
  services.sleep = timer_sleep;
  return services;
}

std::uint64_t effective_limit(std::uint64_t limit) { return limit == 0 ? crawler::CRAWL_NO_LIMIT : limit; }

std::optional<std::chrono::nanoseconds> effective_delay(const CrawlOptions& options, const Robots& robots) {
  // An explicit delay overrides robots.txt, even a delay of 0, which still forces concurrency 1.
  if (options.delay) return saturating_nanos(*options.delay);
  if (!robots.crawl_delay) return std::nullopt;
  // Never negative or NaN here; +inf clamps like any other large value.
  const double seconds = std::clamp(static_cast<double>(*robots.crawl_delay), 0.0,
                                    crawler::CRAWL_MAX_ROBOTS_DELAY_SECONDS);
  // Example: a crawl delay of 1.5 seconds becomes 1500000000 ns; values above
  // CRAWL_MAX_ROBOTS_DELAY_SECONDS are cut to that cap.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

std::uint64_t effective_concurrency(const CrawlOptions& options, bool has_delay) {
  // The requested or default concurrency is clamped to between 1 and CRAWL_MAX_CONCURRENCY, so 0
  // becomes 1.
  if (has_delay) return 1;
  return std::clamp<std::uint64_t>(options.max_concurrency.value_or(crawler::CRAWL_DEFAULT_CONCURRENCY), 1,
                                   crawler::CRAWL_MAX_CONCURRENCY);
}

asio::awaitable<std::expected<CrawlOutcome, scrape::ScrapeError>> crawl(std::shared_ptr<scrape::Engine> engine,
                                                                        std::string start_url, CrawlOptions options,
                                                                        OnPage on_page) {
  co_return co_await crawl_with(engine_services(std::move(engine)), std::move(start_url), std::move(options),
                                std::move(on_page));
}

asio::awaitable<std::expected<CrawlOutcome, scrape::ScrapeError>> crawl_with(CrawlServices services_in,
                                                                             std::string start_url,
                                                                             CrawlOptions options,
                                                                             OnPage on_page) {
  auto start = scrape::parse_url(start_url);
  if (!start) co_return std::unexpected(std::move(start.error()));
  // The scope decides which URLs may be queued; an invalid scope fails the crawl before any fetch.
  auto scope = Scope::create(*start, options);
  if (!scope) co_return std::unexpected(std::move(scope.error()));

  const auto services = std::make_shared<const CrawlServices>(std::move(services_in));
  const auto scrape_options = std::make_shared<const scrape::ScrapeOptions>(options.scrape_options);
  const std::uint64_t limit = effective_limit(options.limit);
  const std::uint32_t max_depth = options.max_discovery_depth.value_or(crawler::CRAWL_NO_MAX_DEPTH);
  const bool sitemap_only = options.sitemap == crawler::SITEMAP_ONLY;

  Robots robots;
  if (!options.ignore_robots_txt) robots = co_await services->load_robots(*start);
  const auto delay = effective_delay(options, robots);
  const std::uint64_t concurrency = effective_concurrency(options, delay.has_value());

  // All of the crawl's state lives in this frame; the page scrapes only report.
  CrawlOutcome outcome;
  std::deque<std::pair<url::Url, std::uint32_t>> queue;
  std::unordered_set<std::string> seen;
  // Counts scrapes started and not failed; against the limit it caps the pages crawled, since a
  // failure gives its slot back.
  std::uint64_t scheduled = 0;

  // A URL is marked seen by its canonical form before the robots check, so a blocked URL is
  // reported once and never queued, however often it is linked.
  auto enqueue = [&](url::Url url, std::uint32_t depth) {
    std::string key = canonical(url);
    if (seen.contains(key)) return;
    seen.insert(std::move(key));
    std::string text = url.href();
    if (!robots.allowed(text)) {
      outcome.robots_blocked.push_back(std::move(text));
      return;
    }
    queue.emplace_back(std::move(url), depth);
  };
  auto enqueue_texts = [&](const std::vector<std::string>& texts, std::uint32_t depth) {
    for (const auto& text : texts) {
      auto url = url::parse(text);
      // Unparseable texts and URLs outside the scope are dropped without being marked seen.
      if (url && scope->allows(*url)) enqueue(std::move(*url), depth);
    }
  };

  // In sitemap-only mode the start page itself is not crawled, and links found on pages are never
  // followed.
  if (!sitemap_only && scope->allows(*start)) enqueue(*start, 0);
  if (options.sitemap != crawler::SITEMAP_SKIP) {
    // Up to limit times CRAWL_SITEMAP_FACTOR sitemap URLs are requested, and they enter at depth
    // 1.
    const auto max = saturating_mul(limit, crawler::CRAWL_SITEMAP_FACTOR);
    std::vector<std::string> listed = co_await services->sitemap_urls(*start, robots.sitemaps, max);
    enqueue_texts(listed, 1);
  }

  async::TaskGroup<PageResult> group(co_await asio::this_coro::executor);
  std::exception_ptr failure;
  try {
    for (;;) {
      while (group.in_flight() < concurrency && scheduled < limit && !queue.empty()) {
        auto [url, depth] = std::move(queue.front());
        queue.pop_front();
        ++scheduled;
        group.spawn(scrape_page(services, scrape_options, url.href(), depth, delay));
      }
      // With nothing running and nothing that can start, the crawl ends; URLs still queued after
      // the limit is reached are dropped.
      if (group.in_flight() == 0) break;

      PageResult done = co_await group.wait_any();
      if (!done.scraped) {
        // A failed page does not count against the limit.
        --scheduled;
        outcome.errors.push_back(error_record(done.url, done.scraped.error()));
        continue;
      }
      auto document = std::make_shared<const Json>(std::move(done.scraped->document));
      if (on_page) on_page(document);
      outcome.pages.push_back(std::move(document));
      // Links are queued only below max_depth, at the next depth: with a max depth of 2, a page at
      // depth 1 adds depth-2 links, and the links on those pages are ignored.
      if (done.depth < max_depth && !sitemap_only) enqueue_texts(done.scraped->links, done.depth + 1);
    }
  } catch (...) {
    // Any exception is held so the group can be joined before it propagates.
    failure = std::current_exception();
  }
  // No page scrape outlives the crawl, however it ends: after a cancel or a
  // failure the ones still in flight are cancelled and waited for.
  co_await asio::this_coro::reset_cancellation_state();
  co_await group.join();
  if (failure) std::rethrow_exception(failure);
  co_return outcome;
}

// Replaces each C0 or C1 control code point, newlines and tabs included, with a space and trims
// the ends: "a\nb\t" becomes "a b".
std::string one_line(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  std::size_t i = 0;
  while (i < input.size()) {
    std::size_t length = 0;
    const char32_t cp = text::decode_one(input.substr(i), length);
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    if (control) {
      out += ' ';
    } else {
      out.append(input.substr(i, length));
    }
    i += length;
  }
  return std::string(text::trim(out));
}

// The one-line text is quoted as a JSON string, which YAML also reads as a double-quoted scalar;
// if dumping throws, an empty quoted string is returned.
std::string yaml_string(std::string_view input) {
  try {
    return json::dump(Json(one_line(input)));
  } catch (...) {
    return "\"\"";
  }
}

}  // namespace crawl
