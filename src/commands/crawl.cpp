// The crawl command: one crawl of the site raced against Ctrl-C, a progress line
// per page on standard error, then the whole result as one JSON line, or the
// pages as markdown files with an index on standard output.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <variant>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "async/blocking.hpp"
#include "commands/commands.hpp"
#include "commands/interrupt.hpp"
#include "commands/output.hpp"
#include "crawl/crawl.hpp"
#include "crawl/pages.hpp"
#include "crawler/constants.hpp"
#include "json/json.hpp"
#include "scrape/engine.hpp"
#include "scrape/constants.hpp"

namespace commands {

namespace asio = boost::asio;

namespace {

void write(std::FILE* stream, std::string_view text) {
  if (stream == stdout) {
    output::write(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
  }
}

crawl::CrawlOptions options_of(cli::Crawl& command) {
  crawl::CrawlOptions options = crawl::CrawlOptions::defaults();
  if (command.concurrency) options.max_concurrency = *command.concurrency;
  options.include_paths = std::move(command.include_paths);
  options.exclude_paths = std::move(command.exclude_paths);
  options.max_discovery_depth = command.max_depth;
  options.limit = command.limit;
  options.crawl_entire_domain = command.entire_domain;
  options.ignore_robots_txt = command.ignore_robots;
  return options;
}

// The crawl, or CANCELLED on the first SIGINT or SIGTERM; the loser is cancelled.
asio::awaitable<std::expected<crawl::CrawlOutcome, scrape::ScrapeError>> crawl_until_interrupted(
    EnginePtr engine, std::string url, crawl::CrawlOptions options, crawl::OnPage on_page) {
  auto crawling = crawl::crawl(std::move(engine), std::move(url), std::move(options), std::move(on_page));
  auto raced = co_await until_signalled(std::move(crawling));
  if (raced.index() == 0) co_return std::move(std::get<0>(raced));
  co_return std::unexpected(scrape::ScrapeError::of(scrape::CANCELLED, scrape::CRAWL_CANCELLED_MESSAGE));
}

// The result object as one line; the pages are dumped in place rather than
// copied into it.
std::string result_line(const crawl::CrawlOutcome& outcome, double elapsed) {
  json::ordered_json head = json::ordered_json::object();
  head["success"] = true;
  head["status"] = "completed";
  head["total"] = outcome.pages.size();
  head["completed"] = outcome.pages.size();
  head["creditsUsed"] = 0;
  head["elapsedSeconds"] = std::isfinite(elapsed) ? json::ordered_json(elapsed) : json::ordered_json(nullptr);
  head["errors"] = outcome.errors;
  head["robotsBlocked"] = outcome.robots_blocked;
  std::string line = json::dump(head);
  line.pop_back();  // the closing brace; "data" follows
  line += ",\"data\":[";
  for (std::size_t i = 0; i < outcome.pages.size(); ++i) {
    if (i > 0) line += ',';
    line += json::dump(*outcome.pages[i]);
  }
  line += "]}\n";
  return line;
}

}  // namespace

asio::awaitable<std::uint8_t> crawl(cli::Crawl command, EnginePtr engine) {
  crawl::CrawlOptions options = options_of(command);
  if (command.out) {
    // The folder is checked before the first fetch, not after the whole crawl.
    auto prepare = [folder = *command.out] { return crawl::prepare_folder(folder); };
    auto prepared = co_await async::spawn_blocking(std::move(prepare));
    std::optional<std::string> failure;
    if (!prepared)
      failure = prepared.error();
    else if (!*prepared)
      failure = prepared->error();
    if (failure) {
      co_await engine->shutdown();
      write(stderr, *failure + "\n");
      co_return 1;
    }
  }
  const auto started = std::chrono::steady_clock::now();
  // Touched only by the callback, which runs on the crawl's own task. A std::function
  // already, so that no converted temporary sits in the co_await below.
  std::uint64_t pages_done = 0;
  crawl::OnPage on_page = [&pages_done](const crawl::PageDocument&) {
    write(stderr, fmt::format(crawler::CRAWL_PROGRESS_LINE, ++pages_done));
  };
  auto result = co_await crawl_until_interrupted(engine, std::move(command.url), std::move(options), on_page);
  co_await engine->shutdown();
  if (!result) {
    write(stderr, result.error().message + "\n");
    co_return 1;
  }
  const std::chrono::duration<double> since = std::chrono::steady_clock::now() - started;
  const double elapsed = std::max(since.count(), 0.0);
  const crawl::CrawlOutcome& outcome = *result;

  if (!command.out) {
    write(stdout, result_line(outcome, elapsed));
    co_return 0;
  }
  auto index = co_await crawl::write_pages(*command.out, outcome.pages);
  if (!index) {
    write(stderr, index.error() + "\n");
    co_return 1;
  }
  const double pages = static_cast<double>(outcome.pages.size());
  write(stderr, fmt::format(crawler::CRAWL_SUMMARY_LINE, outcome.pages.size(), elapsed,
                            pages / std::max(elapsed, 0.001), outcome.errors.size(), outcome.robots_blocked.size(),
                            command.out->string()));
  std::string lines;
  for (const auto& line : *index) lines += line + "\n";
  write(stdout, lines);
  co_return 0;
}

}  // namespace commands
