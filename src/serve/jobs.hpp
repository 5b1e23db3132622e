#pragma once
// Background jobs of the API server (batch scrapes and crawls): the job record,
// the job table's operations, and what job tasks use to feed their job.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "async/abort.hpp"
#include "json/json.hpp"
#include "serve/answers.hpp"
#include "serve/serve.hpp"

namespace scrape {
struct ScrapeError;
}

namespace serve {

inline constexpr std::string_view JOB_SCRAPING = "scraping";
inline constexpr std::string_view JOB_COMPLETED = "completed";
inline constexpr std::string_view JOB_FAILED = "failed";
inline constexpr std::string_view JOB_CANCELLED = "cancelled";

inline constexpr std::chrono::seconds JOB_LIFETIME{3600};

// One crawl or batch job. Every field is read and written under `lock`; no wait
// happens while it is held.
struct Job {
  std::mutex lock;
  // Each document's compact JSON text, made once outside the lock and shared with
  // every poll that has read it.
  std::vector<std::shared_ptr<const std::string>> data;
  std::vector<json::ordered_json> errors;
  std::chrono::steady_clock::time_point created;
  std::string_view status = JOB_SCRAPING;  // one of the four texts above
  std::uint64_t total = 0;
  async::AbortHandle abort;  // empty until the task starts; taken out by cancel and expiry
};

using NewJob = std::pair<std::string, std::shared_ptr<Job>>;

// A random version-4 UUID, lower-case and hyphenated; none when `random` fails.
std::optional<std::string> make_job_id(const RandomSource& random);

// Makes the id and the job, then inserts it (dropping expired jobs first). Fails
// with the 500 answer when no id can be made; no job exists then.
std::expected<NewJob, Answer> new_job(AppState& state, std::uint64_t total);
// The job of exactly that id, after dropping expired jobs.
std::shared_ptr<Job> find_job(AppState& state, std::string_view id);
// Called with the table lock held: removes every job of age 3600 s or more and
// cancels its task.
void drop_expired(JobTable& table);

// Whole seconds left of the lifetime at `age`, never below 0; a negative age counts as 0.
std::uint64_t expires_in_seconds(std::chrono::steady_clock::duration age);

// "http://{Host}{path without trailing /}/{id}"; "127.0.0.1" stands in for a Host
// that is absent or not visible ASCII.
std::string job_url(const Headers& headers, std::string_view path, std::string_view id);

// Starts the job's task on its own strand of `executor` and keeps its handle in
// the job. A job cancelled before the handle was stored has its task cancelled at once.
void start_job(Job& job, asio::any_io_executor executor, asio::awaitable<void> task);
// The executor job tasks run on: the handler's own, without a connection's strand.
asio::awaitable<asio::any_io_executor> job_executor();
// The POST answer: {"success":true,"id":...,"url":...}; `uri` is the request target.
Answer job_created(const Headers& headers, std::string_view uri, std::string_view id);

// What tasks change, each only while the job still reads "scraping". The document
// text is made before the lock is taken. `count_total` sets total to the number
// of documents (crawls). Each returns false when the job was no longer scraping.
bool add_document(Job& job, const json::ordered_json& document, bool count_total = false);
bool add_document_text(Job& job, std::shared_ptr<const std::string> text, bool count_total = false);
bool add_error(Job& job, json::ordered_json record);
// Sets the final status (and, with `errors`, replaces the error records).
bool finish_job(Job& job, std::string_view status, std::optional<std::vector<json::ordered_json>> errors = std::nullopt,
                bool count_total = false);

// The job's task ended on a cancel: true for operation_aborted, the way every
// cancelled wait of ours ends.
bool is_cancelled(const std::exception_ptr& error);

}  // namespace serve
