// The job table and the two routes every job shares: status (GET) and cancel (DELETE).
#include "serve/jobs.hpp"

#include <sys/random.h>

#include <cerrno>
#include <exception>

#include <boost/asio/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "serve/handlers.hpp"
#include "serve/http.hpp"
#include "serve/messages.hpp"

namespace serve {

namespace {

// Fills all 16 bytes from getrandom, looping because one call may return fewer bytes than asked;
// an interrupted call is retried, and any other error returns false so make_job_id yields no id.
bool system_random(unsigned char (&bytes)[16]) {
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

// The shared 404 for status and cancel, given both for an unknown id and for one already dropped
// as expired.
Answer job_not_found() { return error_response(404, messages::JOB_NOT_FOUND, messages::JOB_NOT_FOUND_MESSAGE); }

// Clamped at zero so a job whose creation time is later than the table clock's `now` counts as
// brand new and is never expired early.
std::chrono::steady_clock::duration age_of(const Job& job, std::chrono::steady_clock::time_point now) {
  auto age = now - job.created;
  return age < std::chrono::steady_clock::duration::zero() ? std::chrono::steady_clock::duration::zero() : age;
}

}  // namespace

std::optional<std::string> make_job_id(const RandomSource& random) {
  unsigned char bytes[16];
  if (!(random ? random(bytes) : system_random(bytes))) return std::nullopt;
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC variant
  static constexpr char HEX[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  // Hyphens go before bytes 4, 6, 8 and 10, giving groups of 8-4-4-4-12 hex digits: 32 digits plus
  // 4 hyphens is the 36 reserved above.
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(HEX[bytes[i] >> 4]);
    id.push_back(HEX[bytes[i] & 0x0F]);
  }
  return id;
}

// Lock order is table lock (held by the caller) then each job's lock, the same order new_job and
// find_job use. The abort handle is swapped for an empty one before cancel so it fires at most
// once; erasing only drops the table's shared_ptr, so a task still holding the job keeps the
// record alive.
void drop_expired(JobTable& table) {
  const auto now = table.now();
  for (auto it = table.jobs.begin(); it != table.jobs.end();) {
    bool expired = false;
    {
      std::lock_guard job_lock(it->second->lock);
      if (age_of(*it->second, now) >= JOB_LIFETIME) {
        expired = true;
        auto abort = std::exchange(it->second->abort, async::AbortHandle{});
        abort.cancel();
      }
    }
    it = expired ? table.jobs.erase(it) : std::next(it);
  }
}

// The id is made before the table lock is taken; when it fails, the 500 is returned and the table
// is left untouched. Expired jobs are pruned on every insert and lookup rather than by a timer.
std::expected<NewJob, Answer> new_job(AppState& state, std::uint64_t total) {
  auto id = make_job_id(state.jobs.random);
  if (!id) return std::unexpected(error_response(500, messages::INTERNAL_ERROR, messages::JOB_ID_FAILED_MESSAGE));
  auto job = std::make_shared<Job>();
  job->created = state.jobs.now();
  job->total = total;
  std::lock_guard table_lock(state.jobs.lock);
  drop_expired(state.jobs);
  state.jobs.jobs.emplace(*id, job);
  return NewJob{std::move(*id), std::move(job)};
}

// Pruning first means a job aged 3600 s or more answers 404 even if no insert has run since it
// expired.
std::shared_ptr<Job> find_job(AppState& state, std::string_view id) {
  std::lock_guard table_lock(state.jobs.lock);
  drop_expired(state.jobs);
  auto it = state.jobs.jobs.find(std::string(id));
  return it == state.jobs.jobs.end() ? nullptr : it->second;
}

// Example: age 10.5 s leaves 3589.5 s, reported as 3589; any age of 3600 s or more reports 0.
std::uint64_t expires_in_seconds(std::chrono::steady_clock::duration age) {
  if (age < std::chrono::steady_clock::duration::zero()) age = std::chrono::steady_clock::duration::zero();
  auto left = std::chrono::duration_cast<std::chrono::steady_clock::duration>(JOB_LIFETIME) - age;
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // Truncation is rounding down for a positive duration.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(left).count());
}

// Every trailing slash is stripped, so "/v2/crawl//" with id "x" gives "/v2/crawl/x".
std::string job_url(const Headers& headers, std::string_view path, std::string_view id) {
  std::string_view host = headers.visible("host").value_or("127.0.0.1");
  while (path.ends_with('/')) path.remove_suffix(1);
  return fmt::format("http://{}{}/{}", host, path, id);
}

// Only the path part of the request target goes into the URL.
Answer job_created(const Headers& headers, std::string_view uri, std::string_view id) {
  json::ordered_json body = json::ordered_json::object();
  body["success"] = true;
  body["id"] = id;
  body["url"] = job_url(headers, split_target(uri).path, id);
  return json_answer(200, body);
}

// The handle is stored under the job lock, the same lock job_cancel and drop_expired use to take
// it out, so a cancel either finds the stored handle or has already changed the status that makes
// this call cancel it.
void start_job(Job& job, asio::any_io_executor executor, asio::awaitable<void> task) {
  auto handle = async::spawn_abortable(std::move(executor), std::move(task));
  std::lock_guard job_lock(job.lock);
  // A DELETE that came between the insert and now found no handle to fire.
  if (job.status != JOB_SCRAPING) {
    handle.cancel();
    return;
  }
  job.abort = std::move(handle);
}

// Unwraps one strand layer, so the job's task is no longer serialized with the connection's
// handlers; any other executor is returned as is.
asio::awaitable<asio::any_io_executor> job_executor() {
  asio::any_io_executor ex = co_await asio::this_coro::executor;
  // A task on the connection's strand would queue behind that connection.
  if (auto* strand = ex.target<asio::strand<asio::any_io_executor>>()) co_return strand->get_inner_executor();
  co_return ex;
}

// With `count_total`, total follows the document count: the third document sets total to 3.
bool add_document_text(Job& job, std::shared_ptr<const std::string> text, bool count_total) {
  std::lock_guard job_lock(job.lock);
  if (job.status != JOB_SCRAPING) return false;
  job.data.push_back(std::move(text));
  if (count_total) job.total = job.data.size();
  return true;
}

// The JSON is dumped before add_document_text takes the lock, so serialization never happens while
// it is held.
bool add_document(Job& job, const json::ordered_json& document, bool count_total) {
  return add_document_text(job, std::make_shared<const std::string>(json::dump(document)), count_total);
}

bool add_error(Job& job, json::ordered_json record) {
  std::lock_guard job_lock(job.lock);
  if (job.status != JOB_SCRAPING) return false;
  job.errors.push_back(std::move(record));
  return true;
}

// Only the first finish, and only one before any cancel, takes effect. Without `errors`, the
// records gathered by add_error are kept.
bool finish_job(Job& job, std::string_view status, std::optional<std::vector<json::ordered_json>> errors,
                bool count_total) {
  std::lock_guard job_lock(job.lock);
  if (job.status != JOB_SCRAPING) return false;
  if (errors) job.errors = std::move(*errors);
  if (count_total) job.total = job.data.size();
  job.status = status;
  return true;
}

// Rethrows only to inspect the type; an exception that is not a system_error, or one with any
// other code, is not a cancel.
bool is_cancelled(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// Reports total as the larger of total and the document count, so completed never exceeds it:
// total 5 with 7 documents reports 7. The raw age may be negative; expires_in_seconds clamps it.
Answer job_status(std::shared_ptr<AppState> state, std::string id) {
  auto job = find_job(*state, id);
  if (!job) return job_not_found();
  // A snapshot under the lock: scalars, the small error records and the document
  // pointers; the documents themselves are never copied while it is held.
  std::string_view status;
  std::uint64_t total = 0;
  std::chrono::steady_clock::duration age{};
  std::vector<json::ordered_json> errors;
  std::vector<std::shared_ptr<const std::string>> data;
  {
    const auto now = state->jobs.now();
    std::lock_guard job_lock(job->lock);
    status = job->status;
    total = job->total;
    age = now - job->created;
    errors = job->errors;
    data = job->data;
  }
  // Written out by hand, byte for byte the dump of the same object.
  std::string body = fmt::format(R"({{"success":true,"status":"{}","total":{},"completed":{},"creditsUsed":0,)"
                                 R"("expiresInSeconds":{},"errors":[)",
                                 status, std::max<std::uint64_t>(total, data.size()), data.size(),
                                 expires_in_seconds(age));
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) body.push_back(',');
    body += json::dump(errors[i]);
  }
  body += R"(],"data":[)";
  // One extra byte per document covers its comma and 2 cover the closing "]}", so the body is
  // grown once before the documents are appended.
  std::size_t size = body.size() + 2;
  for (const auto& d : data) size += d->size() + 1;
  body.reserve(size);
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i > 0) body.push_back(',');
    body += *data[i];
  }
  body += "]}";
  return Answer{200, std::string(messages::JSON_TYPE), std::move(body), {}};
}

// Answers 200 "cancelled" for any existing job; only a job still scraping has its task cancelled
// and its status changed, so completed and failed jobs keep their status and a repeated cancel
// changes nothing.
Answer job_cancel(std::shared_ptr<AppState> state, std::string id) {
  auto job = find_job(*state, id);
  if (!job) return job_not_found();
  {
    std::lock_guard job_lock(job->lock);
    if (job->status == JOB_SCRAPING) {
      auto abort = std::exchange(job->abort, async::AbortHandle{});
      abort.cancel();
      job->status = JOB_CANCELLED;
    }
  }
  json::ordered_json body = json::ordered_json::object();
  body["success"] = true;
  body["status"] = JOB_CANCELLED;
  return json_answer(200, body);
}

}  // namespace serve
