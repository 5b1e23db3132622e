// Batch scrape and crawl jobs over the local API, as a client sees them: POST
// answers at once, GET shows the job so far, DELETE cancels it.
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixture/held.hpp"
#include "fixture/server.hpp"
#include "json/json.hpp"
#include "support/process.hpp"
#include "support/socket.hpp"

namespace {

using json::ordered_json;
using testsupport::ChildProcess;
using testsupport::run_program;

constexpr std::string_view NOT_FOUND = R"({"success":false,"code":"JOB_NOT_FOUND","error":"Job not found."})";
constexpr std::string_view CANCELLED = R"({"success":true,"status":"cancelled"})";
// fast_page fills "{}" with a sentence holding the page's path, so each document's markdown names
// the page it came from.
constexpr std::string_view PAGE =
    "<!doctype html><html><head><title>Fast</title></head><body><main><h1>Fast page</h1><p>{}</p></main></body></html>";

std::string fast_page(const std::string& path) {
  std::string page(PAGE);
  // Only the first "{}" is replaced, and PAGE holds just one.
  return page.replace(page.find("{}"), 2, path + " answered at once.");
}

// One `tidewrack-local serve --allow-private` and the fixture site it scrapes.
class JobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() /
            ("tw-jobs-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(home_);
    // Pages under /held/ wait until held_ is released, while pages under /fast/ answer at once.
    site_.route_prefix("GET", "/held/", held_.handler());
    site_.route_prefix("GET", "/fast/", [](fixture::Request r) -> boost::asio::awaitable<fixture::Response> {
      co_return fixture::Response::text(fast_page(r.path()), "text/html; charset=utf-8");
    });
    // A port that was free a moment ago: the banner cannot report a system-chosen one.
    port_ = testsupport::Socket::listen_loopback().local_port();
    // The cloud is off and the API and web addresses point at loopback, so no test request leaves
    // the machine.
    testsupport::EnvOverrides env{{"TIDEWRACK_LOCAL_HOME", home_.string()},
                                  {"HOME", home_.string()},
                                  {"TIDEWRACK_CLI_CREDENTIALS", (home_ / "credentials.json").string()},
                                  {"TIDEWRACK_API_URL", "http://127.0.0.1:9"},
                                  {"TIDEWRACK_WEB_URL", "http://127.0.0.1:9"},
                                  {"TIDEWRACK_CLOUD", "off"}};
    server_ = std::make_unique<ChildProcess>(std::vector<std::string>{TW_PROGRAM, "--browser", "never", "serve",
                                                                      "--allow-private", "--port",
                                                                      std::to_string(port_)},
                                             env);
    ASSERT_TRUE(server_->wait_for_stderr_line("tidewrack-local listening on ")) << server_->stderr_so_far();
  }
  // The held pages are released before the server is stopped, so no fetch is still waiting on
  // them.
  void TearDown() override {
    held_.release();
    server_.reset();
    std::filesystem::remove_all(home_);
  }

  std::string api(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

  // Status code and body.
  static std::pair<int, std::string> curl(std::vector<std::string> args) {
    // -w adds a newline and the status code after the body, which is then split off at the last
    // newline. "{...}\n200" gives 200 and "{...}". Without any newline, the status is 0 and curl's
    // stderr is returned instead.
    std::vector<std::string> argv{"curl", "-sS", "-o", "-", "-w", "\n%{http_code}"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run_program(argv);
    auto nl = r.out.rfind('\n');
    if (nl == std::string::npos) return {0, r.err};
    return {std::stoi(r.out.substr(nl + 1)), r.out.substr(0, nl)};
  }

  std::pair<int, std::string> post(std::string_view path, const std::string& body, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-H", "Content-Type: application/json", "--data-binary", body};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(api(path));
    return curl(args);
  }

  // Starts a job and returns its id.
  std::string start(std::string_view path, const ordered_json& body) {
    // A failed start is recorded with ADD_FAILURE and gives an empty id, so the test carries on
    // and its later checks fail rather than the test stopping here.
    auto [status, text] = post(path, json::dump(body));
    EXPECT_EQ(status, 200) << text;
    auto parsed = json::parse(text);
    if (!parsed || !parsed->contains("id")) {
      ADD_FAILURE() << text;
      return "";
    }
    return (*parsed)["id"].get<std::string>();
  }

  ordered_json get(std::string_view route, const std::string& id) {
    auto [status, text] = curl({api(std::string(route) + "/" + id)});
    EXPECT_EQ(status, 200) << text;
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed) << text;
    // An answer that does not parse gives an empty JSON value, so the caller's field checks fail
    // instead of reading nothing.
    return parsed ? *parsed : ordered_json();
  }

  // Polls until the job leaves "scraping" (or a minute has passed).
  ordered_json wait_done(const std::string& id, std::string_view route = "/v2/batch/scrape") {
    ordered_json body;
    // 3000 polls 20 ms apart make about a minute. Any status other than "scraping" ends the wait,
    // cancelled and failed included.
    for (int i = 0; i < 3000; ++i) {
      body = get(route, id);
      if (body["status"] != "scraping") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return body;
  }

  // Makes n fixture URLs numbered from 0: ("/held/", 3) gives /held/0, /held/1 and /held/2.
  std::vector<std::string> paths(std::string_view prefix, int n) const {
    std::vector<std::string> urls;
    for (int i = 0; i < n; ++i) urls.push_back(site_.url(std::string(prefix) + std::to_string(i)));
    return urls;
  }

  std::filesystem::path home_;
  fixture::Server site_;
  fixture::HeldPages held_;
  unsigned short port_ = 0;
  std::unique_ptr<ChildProcess> server_;
};

// Documents name the page they came from in their markdown.
bool from_page(const ordered_json& document, const std::string& path) {
  return document.value("markdown", "").find(path) != std::string::npos;
}

TEST_F(JobsTest, BatchLifecycle) {
  auto urls = paths("/held/", 3);
  // All three pages are held, so the job stays at 0 completed until the release.
  auto [status, text] = post("/v2/batch/scrape", json::dump(ordered_json{{"urls", urls}}));
  ASSERT_EQ(status, 200) << text;
  auto answer = *json::parse(text);
  // The answer has exactly three members, and the dump below fixes their order as success, id,
  // url.
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer.begin().key(), "success");
  EXPECT_EQ(answer["success"], true);
  std::string id = answer["id"];
  // 36 characters of lower-case hex and dashes, with '4' at index 14: the text form of a version-4
  // UUID.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  for (char c : id) EXPECT_TRUE(c == '-' || std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'));
  EXPECT_EQ(answer["url"], api("/v2/batch/scrape/" + id));
  EXPECT_EQ(json::dump(answer), R"({"success":true,"id":")" + id + R"(","url":")" + api("/v2/batch/scrape/") + id + "\"}");

  // The url in the answer follows the request's Host header, so a client that uses localhost is
  // given a localhost status URL.
  auto [_, local] = post("/v2/batch/scrape", json::dump(ordered_json{{"urls", {site_.url("/fast/x")}}}),
                         {"-H", "Host: localhost:" + std::to_string(port_)});
  EXPECT_TRUE(json::parse(local)->at("url").get<std::string>().starts_with("http://localhost:" + std::to_string(port_) +
                                                                          "/v2/batch/scrape/"))
      << local;

  auto [code, before] = curl({api("/v2/batch/scrape/" + id)});
  EXPECT_EQ(code, 200);
  // expiresInSeconds may drop from 3600 to 3599 between the job's creation and this poll.
  EXPECT_TRUE(before == R"({"success":true,"status":"scraping","total":3,"completed":0,"creditsUsed":0,"expiresInSeconds":3600,"errors":[],"data":[]})" ||
              before == R"({"success":true,"status":"scraping","total":3,"completed":0,"creditsUsed":0,"expiresInSeconds":3599,"errors":[],"data":[]})")
      << before;

  held_.release();
  auto done = wait_done(id);
  EXPECT_EQ(done["status"], "completed");
  EXPECT_EQ(done["total"], 3);
  EXPECT_EQ(done["completed"], 3);
  EXPECT_EQ(done["errors"], ordered_json::array());
  ASSERT_EQ(done["data"].size(), 3u);
  for (int i = 0; i < 3; ++i) {
    std::string path = "/held/" + std::to_string(i);
    // Each held page gives exactly one document, in whatever order the fetches finished.
    EXPECT_EQ(std::ranges::count_if(done["data"], [&](const ordered_json& d) { return from_page(d, path); }), 1) << path;
  }
}

TEST_F(JobsTest, BatchRequestsRefused) {
  const std::string url = site_.url("/fast/never");
  constexpr std::string_view URLS = R"({"success":false,"code":"BAD_REQUEST","error":"The 'urls' field needs at least one URL."})";
  struct Row {
    std::string body;
    int status;
    std::string answer_start;
  };
  // An empty list, a missing field, a non-array and a list without any string all give the urls
  // message, even with a bad timeout. Only when there is a usable URL is the timeout checked, with
  // "Invalid options".
  const Row rows[] = {
      {R"({"urls":[]})", 400, std::string(URLS)},
      {R"({"formats":["markdown"]})", 400, std::string(URLS)},
      {R"({"urls":"x"})", 400, std::string(URLS)},
      {R"({"urls":[1,null,{}]})", 400, std::string(URLS)},
      {R"({"urls":[1],"timeout":"x"})", 400, std::string(URLS)},
      {R"({"urls":[")" + url + R"("],"timeout":"x"})", 400,
       R"({"success":false,"code":"BAD_REQUEST","error":"Invalid options: )"},
  };
  for (const auto& row : rows) {
    auto [status, text] = post("/v2/batch/scrape", row.body);
    EXPECT_EQ(status, row.status) << row.body;
    EXPECT_TRUE(text.starts_with(row.answer_start)) << row.body << " -> " << text;
  }
  // A body that is not sent as JSON is refused with 415.
  auto [status, text] = curl({"-H", "Content-Type: text/plain", "--data", R"({"urls":[")" + url + "\"]}",
                              api("/v2/batch/scrape")});
  EXPECT_EQ(status, 415) << text;
  // Nothing of it reached the site, and no job was left behind.
  EXPECT_TRUE(site_.log().empty());
}

TEST_F(JobsTest, BatchRecords) {
  // Non-strings are skipped; the same URL twice is scraped twice.
  const std::string a = site_.url("/fast/a"), b = site_.url("/fast/b");
  // 7 and true are dropped, while the URL given twice counts twice in total and is fetched twice.
  auto mixed = wait_done(start("/v2/batch/scrape", ordered_json::parse(R"({"urls":[7,")" + a + R"(",true,")" + a + "\"]}")));
  EXPECT_EQ(mixed["status"], "completed");
  EXPECT_EQ(mixed["total"], 2);
  EXPECT_EQ(mixed["completed"], 2);
  EXPECT_EQ(std::ranges::count_if(site_.log(), [](const fixture::Request& r) { return r.path() == "/fast/a"; }), 2);

  // An empty URL and a refused target become records; the others go on.
  auto records = wait_done(start("/v2/batch/scrape", {{"urls", {a, "", "http://169.254.169.254/", b}}}));
  // The empty URL and the link-local address each become an error record. total counts all four
  // URLs and completed only the two that were fetched.
  EXPECT_EQ(records["status"], "completed");
  EXPECT_EQ(records["total"], 4);
  EXPECT_EQ(records["completed"], 2);
  ASSERT_EQ(records["errors"].size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : records["errors"][0].items()) keys.push_back(key);
  // Batch error records keep the key order url, error, code.
  EXPECT_EQ(keys, (std::vector<std::string>{"url", "error", "code"}));
  // This record is the whole expected text for the link-local address, and find needs an exact
  // match.
  ordered_json blocked = {{"url", "http://169.254.169.254/"},
                          {"error", "169.254.169.254 is a link-local or metadata address and is never reachable"},
                          {"code", "BLOCKED_TARGET"}};
  EXPECT_NE(std::ranges::find(records["errors"], blocked), records["errors"].end()) << records["errors"];
  EXPECT_NE(std::ranges::find_if(records["errors"], [](const ordered_json& e) { return e["url"] == ""; }),
            records["errors"].end())
      << records["errors"];

  // One at a time: pages are asked for and land in list order.
  site_.clear_log();
  auto in_order = paths("/fast/order-", 5);
  // With one fetch at a time, the site log and the data list both follow the order of the URL
  // list.
  auto serial = wait_done(start("/v2/batch/scrape", {{"urls", in_order}, {"maxConcurrency", 1}}));
  ASSERT_EQ(serial["data"].size(), 5u);
  auto log = site_.log();
  ASSERT_EQ(log.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(log[i].path(), "/fast/order-" + std::to_string(i));
    EXPECT_TRUE(from_page(serial["data"][i], "/fast/order-" + std::to_string(i))) << i;
  }
}

TEST_F(JobsTest, BatchConcurrency) {
  struct Row {
    std::string value;  // JSON text of "maxConcurrency", empty for none
    std::size_t most;
  };
  // 0 is raised to 1 and 8 is used as given. A missing value, 8.0, -3 and the string "8" all fall
  // back to 16, so only a positive JSON integer changes the limit.
  const Row rows[] = {{"0", 1}, {"8", 8}, {"", 16}, {"8.0", 16}, {"-3", 16}, {"\"8\"", 16}};
  int round = 0;
  for (const auto& row : rows) {
    // Each round has its own held pages under a new prefix, so fetches from earlier rounds do not
    // count.
    fixture::HeldPages held;
    std::string prefix = "/round" + std::to_string(round++) + "/";
    site_.route_prefix("GET", prefix, held.handler());
    ordered_json body = {{"urls", paths(prefix, 20)}};
    if (!row.value.empty()) body["maxConcurrency"] = ordered_json::parse(row.value);
    auto id = start("/v2/batch/scrape", body);
    // Twenty URLs are held, so arrivals stop at the limit. Waiting for that many and then
    // releasing means high_water equals the limit, and it would be higher had more fetches run at
    // once.
    EXPECT_TRUE(held.wait_for_arrivals(row.most)) << row.value;
    held.release();
    auto done = wait_done(id);
    EXPECT_EQ(done["completed"], 20) << row.value;
    EXPECT_EQ(held.high_water(), row.most) << row.value;
  }
}

TEST_F(JobsTest, CancelKeepsWhatWasDone) {
  auto urls = paths("/fast/before-", 2);
  for (auto& u : paths("/held/", 2)) urls.push_back(u);
  // Two fast pages come first and two held ones follow, with a limit of two. The fast pages finish
  // and the held ones block, so the cancel lands at 2 of 4.
  auto id = start("/v2/batch/scrape", {{"urls", urls}, {"maxConcurrency", 2}});
  ASSERT_TRUE(held_.wait_for_arrivals(2));
  auto [code, cancelled] = curl({"-X", "DELETE", api("/v2/batch/scrape/" + id)});
  EXPECT_EQ(code, 200);
  EXPECT_EQ(cancelled, CANCELLED);
  auto after = get("/v2/batch/scrape", id);
  EXPECT_EQ(after["status"], "cancelled");
  EXPECT_EQ(after["completed"], 2);
  EXPECT_EQ(after["total"], 4);
  EXPECT_EQ(after["errors"], ordered_json::array());

  // The held pages come free; the job stays as it was.
  held_.release();
  // Polls over about 250 ms after the release still show the data from the cancel, so results from
  // pages that answer later are dropped.
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto later = get("/v2/batch/scrape", id);
    EXPECT_EQ(later["status"], "cancelled");
    EXPECT_EQ(later["data"], after["data"]);
    EXPECT_EQ(later["errors"], after["errors"]);
  }
  // A repeated DELETE gives the same answer as the first.
  EXPECT_EQ(curl({"-X", "DELETE", api("/v2/batch/scrape/" + id)}).second, CANCELLED);

  // A finished job keeps its status.
  auto done_id = start("/v2/batch/scrape", {{"urls", {site_.url("/fast/done")}}});
  EXPECT_EQ(wait_done(done_id)["status"], "completed");
  // DELETE on a finished job answers with the cancelled body, but the next check shows the job
  // keeps "completed".
  EXPECT_EQ(curl({"-X", "DELETE", api("/v2/batch/scrape/" + done_id)}).second, CANCELLED);
  EXPECT_EQ(get("/v2/batch/scrape", done_id)["status"], "completed");
}

TEST_F(JobsTest, OneTableExactIds) {
  auto id = start("/v2/batch/scrape", {{"urls", {site_.url("/fast/one")}}});
  // Batch and crawl jobs share one table, so a batch id can be read through the crawl route.
  auto through_crawl = wait_done(id, "/v2/crawl");
  EXPECT_EQ(through_crawl["status"], "completed");
  EXPECT_EQ(through_crawl["total"], 1);
  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Ids are matched exactly: the upper-case form of a real id and a well-formed id never issued
  // both give 404 on either route, for GET and DELETE.
  for (const auto& unknown : {upper, std::string("00000000-0000-4000-8000-000000000000")}) {
    for (std::string_view route : {"/v2/crawl/", "/v2/batch/scrape/"}) {
      for (std::string_view method : {"GET", "DELETE"}) {
        auto [code, text] = curl({"-X", std::string(method), api(std::string(route) + unknown)});
        EXPECT_EQ(code, 404) << method << " " << route << unknown;
        EXPECT_EQ(text, NOT_FOUND);
      }
    }
  }
}

// Many pollers and one cancel during a large batch: every answer is whole and
// consistent, and nothing is added after the cancel.
TEST_F(JobsTest, PollersAndACancel) {
  // The last quarter is held until after the cancel, so the batch is still running then.
  auto urls = paths("/fast/many-", 150);
  for (auto& u : paths("/held/many-", 50)) urls.push_back(u);
  // 150 fast pages and 50 held ones with up to 64 fetches at once keep the job busy while the
  // pollers run.
  auto id = start("/v2/batch/scrape", {{"urls", urls}, {"maxConcurrency", 64}});
  std::atomic<bool> cancelled{false};
  std::mutex lock;
  std::vector<std::string> faults;
  std::optional<ordered_json> first_after_cancel;
  // Each client polls eight times. On the canceller's fourth turn it deletes the job and reads it
  // back. Every other answer must be 200 JSON whose completed count equals its data length and
  // does not exceed its total.
  auto poll = [&](bool cancels) {
    for (int i = 0; i < 8; ++i) {
      if (cancels && i == 3) {
        EXPECT_EQ(curl({"-X", "DELETE", api("/v2/batch/scrape/" + id)}).second, CANCELLED);
        std::lock_guard guard(lock);
        first_after_cancel = get("/v2/batch/scrape", id);
        cancelled = true;
        continue;
      }
      auto [code, text] = curl({api("/v2/batch/scrape/" + id)});
      auto body = json::parse(text);
      std::lock_guard guard(lock);
      if (code != 200 || !body) {
        faults.push_back(text);
        continue;
      }
      const auto completed = (*body)["completed"].get<std::uint64_t>();
      // A poll must never show a count that differs from the data sent with it.
      if (completed != (*body)["data"].size() || (*body)["total"].get<std::uint64_t>() < completed) faults.push_back(text);
    }
  };
  std::vector<std::thread> clients;
  // Twenty pollers and one canceller run at once and are all joined before the results are
  // checked.
  for (int i = 0; i < 20; ++i) clients.emplace_back(poll, false);
  clients.emplace_back(poll, true);
  for (auto& c : clients) c.join();
  // gtest builds the message after << only when the check fails, so faults.front() is read only
  // when there is a fault.
  EXPECT_TRUE(faults.empty()) << faults.size() << " bad answers, first: " << faults.front().substr(0, 300);
  ASSERT_TRUE(first_after_cancel);
  // The held pages now answer. After 200 ms the data and errors must still be those read right
  // after the cancel.
  held_.release();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto last = get("/v2/batch/scrape", id);
  EXPECT_EQ(last["status"], "cancelled");
  EXPECT_EQ(last["data"], (*first_after_cancel)["data"]);
  EXPECT_EQ(last["errors"], (*first_after_cancel)["errors"]);
}

// A page of links, as the crawl tests' sites use them.
fixture::Handler links_page(std::vector<std::string> links) {
  // The handler copies the link list. Each page's heading includes its own path, so documents from
  // different pages differ.
  return [links](fixture::Request r) -> boost::asio::awaitable<fixture::Response> {
    std::string html = "<!doctype html><html><head><title>Links</title></head><body><main><h1>Page " + r.path() + "</h1>";
    for (const auto& link : links) html += "<p><a href=\"" + link + "\">" + link + "</a> is next.</p>";
    co_return fixture::Response::text(html + "</main></body></html>", "text/html; charset=utf-8");
  };
}

TEST_F(JobsTest, CrawlFeedsTheJobPageByPage) {
  fixture::HeldPages front, first, second;
  // The start page waits on front's hold. Its body is then replaced with links to /one, /two and
  // /bad, and the rest of the held response is kept.
  site_.route("GET", "/", [front](fixture::Request r) -> boost::asio::awaitable<fixture::Response> {
    auto held = co_await front.handler()(r);
    held.body = "<!doctype html><html><head><title>Start</title></head><body><main><h1>Start page</h1>"
                "<p><a href=\"/one\">one</a> <a href=\"/two\">two</a> <a href=\"/bad\">bad</a></p></main></body></html>";
    co_return held;
  });
  site_.route("GET", "/one", first.handler());
  site_.route("GET", "/two", second.handler());
  // /bad resets the connection, and that failure becomes the crawl's one error record.
  fixture::Response reset;
  reset.action = fixture::Response::Action::Reset;
  site_.route("GET", "/bad", reset);

  auto id = start("/v2/crawl", {{"url", site_.url("/")}});
  ASSERT_TRUE(front.wait_for_arrivals(1));
  // While the start page is held the total is 0, so the crawl counts a page only once it has been
  // fetched.
  EXPECT_EQ(get("/v2/crawl", id)["total"], 0);
  front.release();
  ASSERT_TRUE(first.wait_for_arrivals(1));
  ASSERT_TRUE(second.wait_for_arrivals(1));
  // The failing page has been asked for (and refused at once); its record waits for the end.
  for (int i = 0; i < 500 && std::ranges::none_of(site_.log(), [](const auto& r) { return r.path() == "/bad"; }); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // After /bad shows in the log, or the wait of up to five seconds runs out, the crawl gets a
  // further 100 ms before it is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto running = get("/v2/crawl", id);
  EXPECT_EQ(running["status"], "scraping");
  EXPECT_EQ(running["errors"], ordered_json::array());
  // Only the start page has finished: /one and /two are held, and /bad's failure is not yet
  // counted in total or errors.
  EXPECT_EQ(running["total"], 1);
  EXPECT_EQ(running["completed"], 1);

  first.release();
  second.release();
  auto done = wait_done(id, "/v2/crawl");
  EXPECT_EQ(done["status"], "completed");
  EXPECT_EQ(done["total"], 3);
  EXPECT_EQ(done["completed"], 3);
  ASSERT_EQ(done["errors"].size(), 1u) << done["errors"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : done["errors"][0].items()) keys.push_back(key);
  // Crawl error records use the key order url, code, error, unlike batch records.
  EXPECT_EQ(keys, (std::vector<std::string>{"url", "code", "error"}));
  EXPECT_EQ(done["errors"][0]["url"], site_.url("/bad"));
}

TEST_F(JobsTest, CrawlsThatFailToStart) {
  struct Row {
    ordered_json body;
    std::string message_start;
  };
  // A bad URL and a bad path pattern are accepted at POST with an id; the job then ends as failed
  // with a single BAD_REQUEST record.
  const Row rows[] = {
      {{{"url", "http://["}}, "Invalid URL 'http://[': "},
      {{{"url", site_.url("/")}, {"includePaths", {"("}}}, "Invalid path pattern '(': "},
  };
  for (const auto& row : rows) {
    auto done = wait_done(start("/v2/crawl", row.body), "/v2/crawl");
    EXPECT_EQ(done["status"], "failed");
    EXPECT_EQ(done["total"], 0);
    EXPECT_EQ(done["completed"], 0);
    EXPECT_EQ(done["data"], ordered_json::array());
    ASSERT_EQ(done["errors"].size(), 1u);
    // The dumped record starts with its "error" key.
    EXPECT_EQ(json::dump(done["errors"][0]).substr(0, 10), R"({"error":")");
    EXPECT_TRUE(done["errors"][0]["error"].get<std::string>().starts_with(row.message_start)) << done["errors"];
    EXPECT_EQ(done["errors"][0]["code"], "BAD_REQUEST");
  }
  // A limit given as a string, and a url of blanks, are refused at POST with 400 instead.
  auto [status, text] = post("/v2/crawl", json::dump(ordered_json{{"url", site_.url("/")}, {"limit", "3"}}));
  EXPECT_EQ(status, 400);
  EXPECT_TRUE(text.starts_with(R"({"success":false,"code":"BAD_REQUEST","error":"Invalid options: )")) << text;
  auto [blank, blank_text] = post("/v2/crawl", R"({"url":"  "})");
  EXPECT_EQ(blank, 400);
  EXPECT_EQ(blank_text, R"({"success":false,"code":"BAD_REQUEST","error":"The 'url' field is required."})");
  // None of these crawls fetched anything from the site.
  EXPECT_TRUE(site_.log().empty());
}

TEST_F(JobsTest, CrawlDepthRobotsAndCancel) {
  // The site is a chain: / to c1, c2, c3 and then the held page /held/c4.
  site_.route("GET", "/", links_page({"/c1"}));
  site_.route("GET", "/c1", links_page({"/c2"}));
  site_.route("GET", "/c2", links_page({"/c3"}));
  site_.route("GET", "/c3", links_page({"/held/c4"}));
  struct Row {
    std::string depth;  // JSON members beside "url"
    std::size_t pages;
  };
  // maxDepth 0 keeps only the start page. Adding maxDiscoveryDepth 2 gives 3 pages, as maxDepth 2
  // does (/, c1, c2).
  const Row rows[] = {{R"("maxDepth":0)", 1}, {R"("maxDepth":0,"maxDiscoveryDepth":2)", 3}, {R"("maxDepth":2)", 3}};
  for (const auto& row : rows) {
    auto body = ordered_json::parse(R"({"url":")" + site_.url("/") + "\"," + row.depth + "}");
    auto done = wait_done(start("/v2/crawl", body), "/v2/crawl");
    EXPECT_EQ(done["status"], "completed") << row.depth;
    EXPECT_EQ(done["completed"], row.pages) << row.depth;
  }

  // Unlimited depth reaches the held page; a cancel there keeps the four pages before it.
  auto id = start("/v2/crawl", ordered_json::parse(R"({"url":")" + site_.url("/") + R"(","maxDepth":null})"));
  // A null maxDepth puts no limit on the depth, so the crawl reaches /held/c4. The four pages
  // completed before the cancel are /, c1, c2 and c3.
  ASSERT_TRUE(held_.wait_for_arrivals(1));
  EXPECT_EQ(curl({"-X", "DELETE", api("/v2/crawl/" + id)}).second, CANCELLED);
  held_.release();
  auto cancelled = get("/v2/crawl", id);
  EXPECT_EQ(cancelled["status"], "cancelled");
  EXPECT_EQ(cancelled["completed"], 4);
  EXPECT_EQ(cancelled["errors"], ordered_json::array());

  // robots.txt that refuses everything, and no sitemaps: nothing to crawl, nothing wrong.
  site_.route("GET", "/robots.txt", fixture::Response::text("User-agent: *\nDisallow: /\n"));
  // A robots.txt that disallows everything, with no sitemap, makes the crawl complete with no data
  // and no errors.
  auto refused = wait_done(start("/v2/crawl", {{"url", site_.url("/")}}), "/v2/crawl");
  EXPECT_EQ(refused["status"], "completed");
  EXPECT_EQ(refused["data"], ordered_json::array());
  EXPECT_EQ(refused["errors"], ordered_json::array());
}

}  // namespace

namespace {

// Request headers reach the page through every route that takes them, and the
// server stays up: the header map once was freed twice on its way to the fetch.
TEST_F(JobsTest, RequestHeadersReachThePage) {
  struct Row {
    std::string route;  // where the request goes
    ordered_json body;  // without the page address
    std::string url_key;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const ordered_json one{{"X-B", "ok"}};
  const ordered_json two{{"X-B", "ok"}, {"X-C", "d"}};
  // The single scrape is tried with one header and with two, and batch and crawl with two. The
  // crawl takes its headers inside scrapeOptions, with limit 1.
  const Row rows[] = {
      {"/v2/scrape", {{"headers", one}}, "url", {{"X-B", "ok"}}},
      {"/v2/scrape", {{"headers", two}}, "url", {{"X-B", "ok"}, {"X-C", "d"}}},
      {"/v2/batch/scrape", {{"headers", two}}, "urls", {{"X-B", "ok"}, {"X-C", "d"}}},
      {"/v2/crawl", {{"limit", 1}, {"scrapeOptions", {{"headers", two}}}}, "url", {{"X-B", "ok"}, {"X-C", "d"}}},
  };
  for (const auto& row : rows) {
    // Each route runs twenty rounds, each with a new page, and after each round the server must
    // still answer /health.
    for (int i = 0; i < 20; ++i) {
      site_.clear_log();
      const std::string page = site_.url("/fast/h" + std::to_string(i));
      ordered_json body = row.body;
      // Batch takes an array of URLs, and scrape and crawl take a single url string.
      body[row.url_key] = row.url_key == "urls" ? ordered_json::array({page}) : ordered_json(page);
      if (row.route == "/v2/scrape") {
        auto [status, text] = post(row.route, json::dump(body));
        ASSERT_EQ(status, 200) << row.route << " " << text;
      } else {
        auto done = wait_done(start(row.route, body), row.route);
        ASSERT_EQ(done["status"], "completed") << row.route << " " << done.dump();
      }
      std::optional<fixture::Request> seen;
      // The last /fast/ request in the log is the page fetch; requests to other paths are skipped.
      for (const auto& r : site_.log()) {
        if (r.path().starts_with("/fast/")) seen = r;
      }
      ASSERT_TRUE(seen) << row.route;
      for (const auto& [name, value] : row.headers) EXPECT_EQ(seen->header(name), value) << row.route << " " << name;
      ASSERT_EQ(curl({api("/health")}).first, 200) << row.route << " round " << i;
    }
  }
}

}  // namespace
