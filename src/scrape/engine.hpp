#pragma once
// The one scrape engine of a process: the fetcher, the browser pool when a Chrome
// was found, the bound on concurrent HTML work, and the idle memory trimmer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "async/sync.hpp"
#include "browser/pool.hpp"
#include "documents/dispatch.hpp"
#include "fetch/fetch.hpp"
#include "app/run.hpp"
#include "scrape/errors.hpp"
#include "scrape/options.hpp"
#include "scrape/pipeline.hpp"
#include "constants.hpp"
#include "url/url.hpp"

namespace scrape {

struct HtmlParts;

// "Mozilla/5.0 (...) Chrome/141.0.0.0 Safari/537.36 TidewrackLocal/0.1.1 (+<local engine page>)"
std::string default_user_agent();

// HTML jobs allowed at once for an answer of sysconf(_SC_NPROCESSORS_ONLN):
// the answer itself, or 4 when it failed (negative) or said 0.
std::size_t html_permits_for(long online_cpus);

class Engine {
 public:
  // Builds the engine. `user_agent` is used as given, an empty one included; none
  // means default_user_agent(). Chrome is searched for unless `mode` is Never
  // (`chrome_install_paths` replaces the fixed list in tests); not finding one is
  // not an error. Fails only when the HTTP client cannot be built.
  static std::expected<std::shared_ptr<Engine>, std::string> create(
      std::optional<std::string> user_agent, bool allow_private, BrowserMode mode,
      std::span<const std::string_view> chrome_install_paths = CHROME_INSTALL_PATHS);

  Engine(fetch::Fetcher fetcher, std::shared_ptr<browser::BrowserPool> browser, std::size_t html_permits,
         BrowserMode mode);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Every Trim period: when no scrape runs and one has ended since the last trim,
  // hands free memory back to the system on the blocking pool. Never returns; stop
  // it by cancelling its task.
  static asio::awaitable<void> trim_memory_when_idle(std::shared_ptr<Engine> engine);
  static asio::awaitable<void> trim_memory_when_idle(std::shared_ptr<Engine> engine,
                                                     std::chrono::milliseconds period,
                                                     std::function<void()> release);
  // One trimmer cycle after its sleep; true when `release` ran.
  static asio::awaitable<bool> trim_cycle(std::shared_ptr<Engine> engine, std::function<void()> release);

  // Closes the browser when there is a pool; never fails.
  asio::awaitable<void> shutdown();

  // --- The scrape pipeline (scrape/pipeline.cpp) ----------------------------------
  // Keep the engine alive while these run: they use its fetcher, pool and permits.

  // One URL to a scrape document: rendered first or fetched (following up to three
  // meta refreshes), documents converted, plain text passed through, HTML processed
  // and, where the page needs it and a browser can help, rendered again.
  asio::awaitable<std::expected<ScrapeDocument, ScrapeError>> scrape(std::string url, ScrapeOptions options);

  struct WithLinks {
    ScrapeDocument document;
    std::vector<std::string> links;  // the page's link URLs, in order
  };
  // A scrape that also gives the page's links; "links" stays in the document only
  // when it was asked for.
  asio::awaitable<std::expected<WithLinks, ScrapeError>> scrape_with_links(std::string url, ScrapeOptions options);

  struct RenderedPage {
    ScrapeDocument document;
    std::string markdown;  // also when markdown was not asked for
  };
  // Renders in the browser and processes the page; NO_BROWSER without a pool.
  asio::awaitable<std::expected<RenderedPage, ScrapeError>> render_with_markdown(
      url::Url url, ScrapeOptions options, std::vector<Format> formats, std::chrono::milliseconds wait,
      std::chrono::milliseconds time_limit, bool screenshot);
  asio::awaitable<std::expected<ScrapeDocument, ScrapeError>> render_document(url::Url url, ScrapeOptions options,
                                                                              std::vector<Format> formats,
                                                                              std::chrono::milliseconds wait,
                                                                              std::chrono::milliseconds time_limit,
                                                                              bool screenshot);
  // process_html on the blocking pool under one HTML permit.
  asio::awaitable<std::expected<HtmlParts, ScrapeError>> html_parts(std::string html, url::Url base,
                                                                    ScrapeOptions options, std::vector<Format> formats);

  fetch::Fetcher fetcher;
  std::shared_ptr<browser::BrowserPool> browser;  // empty in mode Never or without a Chrome
  std::atomic<std::uint64_t> active{0};           // scrapes running now
  async::Semaphore html_permits;
  BrowserMode mode;
  std::atomic<bool> touched{false};  // a scrape ended since the last trim
  // The PDF and office libraries the document conversion calls. Tests put fakes in.
  documents::Backends documents;
};

}  // namespace scrape
