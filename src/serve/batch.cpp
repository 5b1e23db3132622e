// POST /v2/batch/scrape: one job that scrapes a list of URLs with one set of
// options, a bounded number at a time, straight on the local engine.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/run_bounded.hpp"
#include "scrape/engine.hpp"
#include "serve/handlers.hpp"
#include "serve/jobs.hpp"
#include "serve/messages.hpp"

namespace serve {

namespace {

constexpr std::size_t DEFAULT_BATCH_CONCURRENCY = 16;
constexpr std::size_t MAX_BATCH_CONCURRENCY = 128;

// The string items of "urls", untrimmed, duplicates kept; other items are skipped.
std::vector<std::string> batch_urls(const json::ordered_json& body) {
  std::vector<std::string> urls;
  if (!body.is_object()) return urls;
  auto it = body.find("urls");
  if (it == body.end() || !it->is_array()) return urls;
  for (const auto& item : *it) {
    if (item.is_string()) urls.push_back(item.get<std::string>());
  }
  return urls;
}

// A non-negative JSON integer (0 read as 1, capped at 128); anything else the default.
std::size_t batch_concurrency(const json::ordered_json& body) {
  if (!body.is_object()) return DEFAULT_BATCH_CONCURRENCY;
  auto it = body.find("maxConcurrency");
  if (it == body.end()) return DEFAULT_BATCH_CONCURRENCY;
  std::uint64_t n = 0;
  if (it->is_number_unsigned()) {
    n = it->get<std::uint64_t>();
  } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    n = static_cast<std::uint64_t>(it->get<std::int64_t>());
  } else {
    return DEFAULT_BATCH_CONCURRENCY;
  }
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(n, 1, MAX_BATCH_CONCURRENCY));
}

json::ordered_json url_error(const std::string& url, const scrape::ScrapeError& error) {
  json::ordered_json record = json::ordered_json::object();
  record["url"] = url;
  record["error"] = error.message;
  record["code"] = error.code;
  return record;
}

// One URL of the batch, recorded as soon as it finishes.
asio::awaitable<bool> scrape_one(std::shared_ptr<scrape::Engine> engine, std::shared_ptr<Job> job, std::string url,
                                 scrape::ScrapeOptions options) {
  auto result = co_await engine->scrape(url, std::move(options));
  if (result) {
    add_document(*job, *result);
  } else {
    add_error(*job, url_error(url, result.error()));
  }
  co_return true;
}

asio::awaitable<void> batch_task(std::shared_ptr<scrape::Engine> engine, std::shared_ptr<Job> job,
                                 std::vector<std::string> urls, scrape::ScrapeOptions options, std::size_t concurrency) {
  try {
    std::vector<std::function<asio::awaitable<bool>()>> scrapes;
    scrapes.reserve(urls.size());
    for (auto& url : urls) {
      scrapes.emplace_back([engine, job, url = std::move(url), options] { return scrape_one(engine, job, url, options); });
    }
    // Cancelling this task cancels the scrapes in flight; run_bounded starts them
    // in list order and the next one whenever one ends.
    co_await async::run_bounded(concurrency, std::move(scrapes));
    finish_job(*job, JOB_COMPLETED);
  } catch (...) {
    // A cancel leaves the status to whoever cancelled; anything else is a fault of
    // ours that must not leave the job scraping forever.
    if (!is_cancelled(std::current_exception())) finish_job(*job, JOB_COMPLETED);
  }
}

}  // namespace

asio::awaitable<Answer> batch_handler(std::shared_ptr<AppState> state, std::string uri, Headers headers,
                                      std::string body) {
  auto parsed = json_body(headers, body);
  if (!parsed) co_return std::move(parsed.error());
  auto urls = batch_urls(*parsed);
  if (urls.empty()) co_return error_response(400, messages::BAD_REQUEST, messages::URLS_REQUIRED_MESSAGE);
  const std::size_t concurrency = batch_concurrency(*parsed);
  auto options = body_options(*parsed, body);
  if (!options) co_return std::move(options.error());
  auto made = new_job(*state, urls.size());
  if (!made) co_return std::move(made.error());
  auto& [id, job] = *made;
  auto executor = co_await job_executor();
  start_job(*job, executor, batch_task(state->engine, job, std::move(urls), std::move(*options), concurrency));
  co_return job_created(headers, uri, id);
}

}  // namespace serve
