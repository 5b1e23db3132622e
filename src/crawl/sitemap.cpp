/*
 * Gathers page URLs from a site's sitemaps breadth-first, fetching one sitemap at a time. The
 * queue starts with the robots.txt sitemaps in file order, followed by the conventional sitemap
 * path resolved against the start URL. Each queued URL is fetched at most once with a short
 * timeout and parsed by crawler::process_sitemap. Recurse instructions append nested sitemaps to
 * the queue, and every other instruction adds page URLs, without repeats, until max is reached.
 */
#include "crawl/sitemap.hpp"

#include <chrono>
#include <deque>
#include <unordered_set>

#include "crawler/constants.hpp"
#include "crawler/sitemap.hpp"
#include "fetch/fetch.hpp"

namespace crawl {

boost::asio::awaitable<std::vector<std::string>> sitemap_urls(fetch::Fetcher fetcher, url::Url start,
                                                              std::vector<std::string> robots_sitemaps,
                                                              std::uint64_t max) {
  std::deque<std::string> queue(std::make_move_iterator(robots_sitemaps.begin()),
                                std::make_move_iterator(robots_sitemaps.end()));
  // Resolved against the start URL. When resolution fails nothing is added, and a robots line
  // naming the same URL is dropped later as a repeat.
  if (auto conventional = url::parse(crawler::SITEMAP_DEFAULT_PATH, &start)) queue.push_back(conventional->href());
  std::unordered_set<std::string> visited;
  std::unordered_set<std::string> collected;
  std::vector<std::string> result;

  // With max 0 the loop never runs and nothing is fetched.
  while (!queue.empty() && visited.size() < crawler::SITEMAP_MAX_VISITS && result.size() < max) {
    std::string next = std::move(queue.front());
    queue.pop_front();
    // Counts against the visit limit from here on, whatever becomes of it.
    if (!visited.insert(next).second) continue;
    auto target = url::parse(next);
    if (!target) continue;
    fetch::FetchOptions options;
    options.timeout = std::chrono::milliseconds(crawler::SITEMAP_TIMEOUT_MS);
    auto response = co_await fetcher.fetch(std::move(*target), std::move(options));
    // A failed fetch or any status outside 200 to 299 just moves on to the next queued sitemap.
    if (!response || response->status < 200 || response->status > 299) continue;
    auto processed = co_await crawler::process_sitemap(response->text());
    if (!processed) continue;  // malformed, too deep, entity-bearing or another root: skipped silently
    for (auto& instruction : processed->instructions) {
      if (instruction.action == crawler::ACTION_RECURSE) {
        for (auto& url : instruction.urls) queue.push_back(std::move(url));
        continue;
      }
      for (auto& url : instruction.urls) {
        // This break leaves only the inner loop; the outer while then stops on its own
        // result.size() check.
        if (result.size() >= max) break;
        // Repeats are checked across all sitemaps, and a URL is moved into the result only when it
        // is new.
        if (collected.insert(url).second) result.push_back(std::move(url));
      }
    }
  }
  co_return result;
}

}  // namespace crawl
