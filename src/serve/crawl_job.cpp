// POST /v2/crawl: a crawl of a site as a job; each page lands in the job as soon
// as it is scraped, failed pages once the crawl has returned.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "crawl/crawl.hpp"
#include "crawl/options.hpp"
#include "serve/handlers.hpp"
#include "serve/jobs.hpp"

namespace serve {

namespace {

asio::awaitable<void> crawl_task(std::shared_ptr<scrape::Engine> engine, std::shared_ptr<Job> job, std::string url,
                                 crawl::CrawlOptions options) {
  try {
    crawl::OnPage on_page = [job](const crawl::PageDocument& document) { add_document(*job, *document, true); };
    auto outcome = co_await crawl::crawl(std::move(engine), std::move(url), std::move(options), std::move(on_page));
    if (outcome) {
      // The outcome's pages are already in the job; robots refusals are not reported.
      finish_job(*job, JOB_COMPLETED, std::move(outcome->errors), true);
    } else {
      json::ordered_json record = json::ordered_json::object();
      record["error"] = outcome.error().message;
      record["code"] = outcome.error().code;
      std::vector<json::ordered_json> errors;
      errors.push_back(std::move(record));
      finish_job(*job, JOB_FAILED, std::move(errors));
    }
  } catch (...) {
    // A cancel leaves the status to whoever cancelled.
    if (!is_cancelled(std::current_exception())) finish_job(*job, JOB_COMPLETED, std::nullopt, true);
  }
}

}  // namespace

asio::awaitable<Answer> crawl_handler(std::shared_ptr<AppState> state, std::string uri, Headers headers,
                                      std::string body) {
  auto parsed = json_body(headers, body);
  if (!parsed) co_return std::move(parsed.error());
  auto url = required_url(*parsed);
  if (!url) co_return std::move(url.error());
  // "maxDepth" is a second name for "maxDiscoveryDepth", whatever its value.
  if (parsed->contains("maxDepth") && !parsed->contains("maxDiscoveryDepth")) {
    json::ordered_json depth = (*parsed)["maxDepth"];
    (*parsed)["maxDiscoveryDepth"] = std::move(depth);
  }
  auto options = crawl::read_crawl_options(*parsed);
  if (!options) co_return invalid_options(options.error());
  auto made = new_job(*state, 0);
  if (!made) co_return std::move(made.error());
  auto& [id, job] = *made;
  auto executor = co_await job_executor();
  start_job(*job, executor, crawl_task(state->engine, job, std::move(*url), std::move(*options)));
  co_return job_created(headers, uri, id);
}

}  // namespace serve
