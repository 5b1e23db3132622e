// The job table on its own: ids, expiry with an injected clock, job URLs, the
// status body and cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "json/json.hpp"
#include "serve/handlers.hpp"
#include "serve/jobs.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An AppState whose clock the test moves by hand.
struct AgedState {
  std::shared_ptr<serve::AppState> state = std::make_shared<serve::AppState>();
  // The time point lives behind a shared_ptr so the clock lambda, which holds its own copy of the
  // pointer, sees every value the test writes through *now.
  std::shared_ptr<Clock::time_point> now = std::make_shared<Clock::time_point>(Clock::now());
  AgedState() {
    state->jobs.now = [now = now] { return *now; };
  }
};

// A task that waits until it is cancelled and says so.
asio::awaitable<void> wait_for_cancel(std::shared_ptr<bool> cancelled) {
  // An hour is far beyond any run_for in these tests, so the timer only ends early when the task
  // is cancelled; the aborted wait throws through use_awaitable and lands in the catch.
  asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
  try {
    co_await timer.async_wait(asio::use_awaitable);
  } catch (const boost::system::system_error&) {
    *cancelled = true;
  }
}

json::ordered_json body_of(const serve::Answer& answer) {
  auto parsed = json::parse(answer.body);
  // A parse failure is reported with the raw body and an empty object comes back, so the test goes
  // on and fails on the fields instead of crashing.
  EXPECT_TRUE(parsed) << answer.body;
  return parsed ? *parsed : json::ordered_json();
}

constexpr std::string_view NOT_FOUND = R"({"success":false,"code":"JOB_NOT_FOUND","error":"Job not found."})";

TEST(JobTable, IdsAreVersion4Uuids) {
  serve::RandomSource ones = [](unsigned char (&b)[16]) {
    std::fill(std::begin(b), std::end(b), 0xFF);
    return true;
  };
  serve::RandomSource zeros = [](unsigned char (&b)[16]) {
    std::fill(std::begin(b), std::end(b), 0x00);
    return true;
  };
  // All ones and all zeros show the forced bits: the version character at index 14 is always 4,
  // and the variant byte becomes bf for 0xFF and 80 for 0x00, its top two bits set to 10.
  EXPECT_EQ(serve::make_job_id(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(serve::make_job_id(zeros), "00000000-0000-4000-8000-000000000000");
  // An empty source falls back to the system's random bytes, so two ids should differ and both
  // follow the 8-4-4-4-12 lowercase hex layout.
  auto a = serve::make_job_id({});
  auto b = serve::make_job_id({});
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->size(), 36u);
  EXPECT_EQ((*a)[14], '4');
  EXPECT_NE(std::string("89ab").find((*a)[19]), std::string::npos);
  for (char c : *a) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *a;
}

TEST(JobTable, ExpiresInSeconds) {
  struct Row {
    Clock::duration age;
    std::uint64_t left;
  };
  // The rows pin the rounding against a one-hour lifetime: 300 ms of age leaves 3599.7 s, shown as
  // 3599; 3599.5 s leaves half a second, shown as 0; a negative age clamps at 3600 and an age at
  // or past an hour clamps at 0.
  const Row rows[] = {{0s, 3600}, {300ms, 3599}, {3599500ms, 0}, {-5s, 3600}, {3600s, 0}, {5000s, 0}, {1s, 3599}};
  for (const auto& row : rows) {
    EXPECT_EQ(serve::expires_in_seconds(row.age), row.left) << row.age.count();
  }
}

TEST(JobTable, AgingThroughTheStatusAnswerAndExpiry) {
  AgedState aged;
  // The second argument is the job's total; the task is started and polled once so it sits in its
  // one-hour wait.
  auto made = serve::new_job(*aged.state, 3);
  ASSERT_TRUE(made);
  auto [id, job] = *made;
  asio::io_context io;
  auto cancelled = std::make_shared<bool>(false);
  serve::start_job(*job, io.get_executor(), wait_for_cancel(cancelled));
  io.poll();

  struct Row {
    Clock::duration age;
    std::uint64_t left;
  };
  for (const auto& row : {Row{0s, 3600}, Row{300ms, 3599}, Row{3599500ms, 0}, Row{-2s, 3600}}) {
    *aged.now = job->created + row.age;
    auto body = body_of(serve::job_status(aged.state, id));
    EXPECT_EQ(body["expiresInSeconds"], row.left);
  }
  EXPECT_FALSE(*cancelled);
  // At 3600 s the next look-up of any id removes the job and cancels its task.
  *aged.now = job->created + 3600s;
  // The expired job is removed by a look-up of an unrelated id, not only by a look-up of its own.
  EXPECT_EQ(serve::find_job(*aged.state, "another id"), nullptr);
  EXPECT_TRUE(aged.state->jobs.jobs.empty());
  // run_for gives the cancelled wait time to complete; the timer on its own would need an hour.
  io.run_for(5s);
  EXPECT_TRUE(*cancelled);
  EXPECT_EQ(serve::job_status(aged.state, id).body, NOT_FOUND);
}

TEST(JobTable, FailingRandomSourceMakesNoJob) {
  auto state = std::make_shared<serve::AppState>();
  // The source reports failure, so no id exists to put in the table and new_job must fail.
  state->jobs.random = [](unsigned char (&)[16]) { return false; };
  auto made = serve::new_job(*state, 1);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().status, 500u);
  EXPECT_EQ(made.error().body,
            R"({"success":false,"code":"INTERNAL_ERROR","error":"Tidewrack Local could not make a job id: the system's random source failed."})");
  EXPECT_TRUE(state->jobs.jobs.empty());

  // Through the batch route as well: the answer, and nothing left in the table.
  asio::io_context io;
  serve::Headers headers;
  headers.add("Content-Type", "application/json");
  std::optional<serve::Answer> answer;
  // The batch route has to fail the same way before any fetch, leaving no half-made job behind.
  asio::co_spawn(io, serve::batch_handler(state, "/v2/batch/scrape", headers, R"({"urls":["http://127.0.0.1:9/"]})"),
                 [&](std::exception_ptr e, serve::Answer a) {
                   EXPECT_FALSE(e);
                   answer = std::move(a);
                 });
  io.run();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500u);
  EXPECT_EQ(answer->body, made.error().body);
  EXPECT_TRUE(state->jobs.jobs.empty());
}

TEST(JobTable, JobUrl) {
  struct Row {
    std::optional<std::string> host;
    std::string path, url;
  };
  const Row rows[] = {
      {"127.0.0.1:3002", "/v2/crawl", "http://127.0.0.1:3002/v2/crawl/ID"},
      {"localhost:3002", "/v2/batch/scrape//", "http://localhost:3002/v2/batch/scrape/ID"},
      {std::nullopt, "/v2/crawl/", "http://127.0.0.1/v2/crawl/ID"},
      {"bad\x01host", "/v2/crawl", "http://127.0.0.1/v2/crawl/ID"},
      {"", "/v2/crawl", "http:///v2/crawl/ID"},
      {"a\tb", "/v2/crawl", "http://a\tb/v2/crawl/ID"},
  };
  for (const auto& row : rows) {
    serve::Headers headers;
    if (row.host) headers.add("Host", *row.host);
    EXPECT_EQ(serve::job_url(headers, row.path, "ID"), row.url);
  }
  serve::Headers local;
  local.add("host", "localhost:9");
  // job_created takes only the path of an absolute-form target, dropping scheme, authority and
  // query, and finds the Host header under a lower-case name.
  EXPECT_EQ(body_of(serve::job_created(local, "http://x/v2/crawl/?q=1", "ID"))["url"], "http://localhost:9/v2/crawl/ID");
}

TEST(JobTable, StatusBodyIsTheDumpOfTheSameObject) {
  AgedState aged;
  // The total is 1 but two documents arrive, so the body reports 2 both as total and as completed.
  auto [id, job] = *serve::new_job(*aged.state, 1);
  json::ordered_json doc1 = {{"markdown", "# One"}, {"metadata", {{"title", std::string("bad \xff utf8")}}}};
  json::ordered_json doc2 = {{"markdown", "Two \"quoted\""}};
  json::ordered_json err = {{"url", "http://x/"}, {"error", "boom"}, {"code", "FETCH_FAILED"}};
  serve::add_document(*job, doc1);
  serve::add_document(*job, doc2);
  serve::add_error(*job, err);
  *aged.now = job->created + 10s;

  json::ordered_json expected = json::ordered_json::object();
  expected["success"] = true;
  expected["status"] = "scraping";
  expected["total"] = 2;  // the larger of total and the documents
  expected["completed"] = 2;
  expected["creditsUsed"] = 0;
  // Ten seconds after creation: 3600 minus 10 gives 3590.
  expected["expiresInSeconds"] = 3590;
  expected["errors"] = json::ordered_json::array({err});
  expected["data"] = json::ordered_json::array({doc1, doc2});
  auto answer = serve::job_status(aged.state, id);
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.content_type, "application/json");
  // ordered_json keeps insertion order, so matching the dump of expected checks the key order and
  // that the invalid UTF-8 in doc1 is written exactly as dump writes it.
  EXPECT_EQ(answer.body, json::dump(expected));

  // Lookups are exact: the same id in upper case is another id.
  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(serve::job_status(aged.state, upper).body, NOT_FOUND);
  EXPECT_EQ(serve::job_cancel(aged.state, upper).status, 404u);
  EXPECT_EQ(serve::job_cancel(aged.state, upper).body, NOT_FOUND);
}

TEST(JobTable, CancelChangesOnlyAScrapingJob) {
  AgedState aged;
  asio::io_context io;
  constexpr std::string_view CANCELLED = R"({"success":true,"status":"cancelled"})";

  auto [running_id, running] = *serve::new_job(*aged.state, 2);
  auto cancelled = std::make_shared<bool>(false);
  serve::start_job(*running, io.get_executor(), wait_for_cancel(cancelled));
  serve::add_document(*running, {{"n", 1}});
  for (int i = 0; i < 2; ++i) {
    // Cancelling twice gives the same 200 answer both times.
    auto answer = serve::job_cancel(aged.state, running_id);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, CANCELLED);
  }
  io.run_for(5s);
  EXPECT_TRUE(*cancelled);
  // Nothing a late task does changes the job any more.
  EXPECT_FALSE(serve::add_document(*running, {{"n", 2}}));
  EXPECT_FALSE(serve::add_error(*running, {{"url", ""}}));
  EXPECT_FALSE(serve::finish_job(*running, serve::JOB_COMPLETED));
  auto body = body_of(serve::job_status(aged.state, running_id));
  EXPECT_EQ(body["status"], "cancelled");
  // The document added before the cancel stays; nothing added afterwards is recorded.
  EXPECT_EQ(body["data"], json::ordered_json::array({{{"n", 1}}}));
  EXPECT_EQ(body["errors"], json::ordered_json::array());

  for (auto final_status : {serve::JOB_COMPLETED, serve::JOB_FAILED}) {
    auto [id, job] = *serve::new_job(*aged.state, 0);
    serve::finish_job(*job, final_status);
    // A finished job still answers a cancel with the success body, yet its status keeps the final
    // value.
    EXPECT_EQ(serve::job_cancel(aged.state, id).body, CANCELLED);
    EXPECT_EQ(body_of(serve::job_status(aged.state, id))["status"], final_status);
  }

  // A cancel that lands before the task's handle is stored still stops the task.
  auto [early_id, early] = *serve::new_job(*aged.state, 1);
  // The job is cancelled before start_job runs, and start_job must still see that and stop the
  // task.
  serve::job_cancel(aged.state, early_id);
  auto early_cancelled = std::make_shared<bool>(false);
  serve::start_job(*early, io.get_executor(), wait_for_cancel(early_cancelled));
  // The earlier run_for ran out of work and left the io_context stopped, so it must be restarted
  // before it can run again.
  io.restart();
  io.run_for(5s);
  EXPECT_TRUE(*early_cancelled);
}

}  // namespace
