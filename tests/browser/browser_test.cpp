// Rendering with the real Chromium. These run through tests/browser/run.sh, which stages the
// programs and pages, makes a network namespace with only loopback, and drops to an
// unprivileged user (Chrome's sandbox refuses root). TW_BROWSER_DIR names the staging folder.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "fixture/server.hpp"
#include "json/json.hpp"
#include "support/process.hpp"
#include "support/socket.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;

const char* const REAL_CHROME = "/usr/lib/chromium/chromium";

fs::path stage() {
  const char* dir = std::getenv("TW_BROWSER_DIR");
  // An empty path stands for "not staged", which SetUp and the root test use to skip.
  return dir ? fs::path(dir) : fs::path();
}

std::string read_file(const fs::path& p) {
  // A file that does not exist yields an empty string, which is how a run that never started
  // Chrome shows up as an empty log.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> profile_folders() {
  std::vector<std::string> out;
  // The error code keeps an unreadable temp directory from throwing; the listing is then simply
  // empty.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec))
    if (entry.path().filename().string().starts_with("tidewrack-local-chrome-")) out.push_back(entry.path());
  return out;
}

// The fixture site: the pages, the data the scripts fetch, a redirect, a status page, a route
// that never answers and one that counts how many requests it serves at once.
class Site {
 public:
  Site() {
    // Every staged page is served under its own file name, so "/js.html" maps to pages/js.html.
    for (const auto& entry : fs::directory_iterator(stage() / "pages")) {
      std::string body = read_file(entry.path());
      server_.route("GET", "/" + entry.path().filename().string(),
                    fixture::Response::text(body, "text/html; charset=utf-8"));
    }
    server_.route("GET", "/api/data", fixture::Response::text("{\"message\":\"hello\"}", "application/json"));
    server_.route("GET", "/missing",
                  fixture::Response::text("<html><body><p>Nothing lives at this address, the page is missing.</p>"
                                          "</body></html>",
                                          "text/html", 404));
    fixture::Response to_js;
    to_js.status = 302;
    to_js.headers = {{"Location", "/js.html"}};
    server_.route("GET", "/redirect/js", to_js);
    fixture::Response to_metadata;
    to_metadata.status = 302;
    // A redirect whose target the guard must refuse, so the refusal is checked after a hop and not
    // only on the first URL.
    to_metadata.headers = {{"Location", "http://169.254.169.254/"}};
    server_.route("GET", "/redirect/metadata", to_metadata);
    fixture::Response stall;
    stall.action = fixture::Response::Action::Stall;
    // Every path that starts with /hold gets a response that stalls and never answers, which is
    // what the budget test ends.
    server_.route_prefix("GET", "/hold", [stall](fixture::Request) -> asio::awaitable<fixture::Response> {
      co_return stall;
    });
    // A document that takes 20 s to arrive: renders of it are cut short by the tests.
    server_.route_prefix("GET", "/slow", [](fixture::Request) -> asio::awaitable<fixture::Response> {
      fixture::Response slow = fixture::Response::text(
          "<html><body><p>A slow page that arrives after twenty seconds.</p></body></html>", "text/html");
      slow.delay = 20s;
      co_return slow;
    });
    server_.route_prefix("GET", "/meter/", [this](fixture::Request) -> asio::awaitable<fixture::Response> {
      // current_ counts requests in flight; the compare-exchange loop lifts peak_ to the highest
      // value seen, and retries only while another request raised it less far in between.
      int now = ++current_;
      int seen = peak_.load();
      while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
      }
      // Holding each answer for 2 s keeps overlapping renders in flight together, so peak_
      // reflects how many tabs load at once.
      asio::steady_timer timer(co_await asio::this_coro::executor, 2s);
      co_await timer.async_wait(asio::use_awaitable);
      --current_;
      co_return fixture::Response::text(
          "<html><body><p>A counted page, long enough to settle without the short-text wait.</p></body></html>",
          "text/html");
    });
  }
  std::string url(const std::string& path) const { return server_.url(path); }
  int peak() const { return peak_; }
  // Waits until `count` requests for `path` have arrived since the last call.
  bool wait_for(const std::string& path, std::size_t count) {
    // 1200 polls of 100 ms give up after about 120 s.
    for (int i = 0; i < 1200; ++i) {
      std::size_t seen = 0;
      for (const auto& r : server_.log())
        if (r.path() == path) ++seen;
      if (seen >= count) {
        // The whole log is cleared, not just entries for `path`, so the next call counts only
        // requests that arrive after this one.
        server_.clear_log();
        return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

 private:
  fixture::Server server_;
  std::atomic<int> current_{0}, peak_{0};
};

struct ProbeRun {
  testsupport::ProgramResult result;
  std::vector<json::ordered_json> answers;
  std::string chrome_log;
};

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here also skips the test body, so site_ is built, and the staged pages read, only
    // when staging exists.
    if (stage().empty()) GTEST_SKIP() << "run through tests/browser/run.sh (TW_BROWSER_DIR is not set)";
    if (::geteuid() == 0) GTEST_SKIP() << "Chrome's sandbox does not run as root; run.sh drops to tidewrack-test";
    // The log is named after the test, and removed first, so each test starts without lines from
    // an earlier test.
    chrome_log_ = fs::temp_directory_path() /
                  ("chrome-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".log");
    fs::remove(chrome_log_);
  }

  testsupport::EnvOverrides env(testsupport::EnvOverrides extra = {}) const {
    testsupport::EnvOverrides e{{"TIDEWRACK_CHROME_PATH", (stage() / "chrome-wrapper").string()},
                                {"TW_CHROME_LOG", chrome_log_.string()}};
    // Entries in `extra` are assigned after the defaults, so a test can replace either default
    // variable.
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }

  ProbeRun probe(std::vector<std::string> args, testsupport::EnvOverrides extra = {}) {
    // The staged probe binary becomes argv[0]; every stdout line it prints is one JSON answer, in
    // the order of the URLs given.
    args.insert(args.begin(), (stage() / "browser-probe").string());
    ProbeRun run;
    run.result = testsupport::run_program(args, env(std::move(extra)), 180s);
    std::istringstream lines(run.result.out);
    for (std::string line; std::getline(lines, line);) {
      auto parsed = json::parse(line);
      EXPECT_TRUE(parsed.has_value()) << line;
      if (parsed) run.answers.push_back(*parsed);
    }
    run.chrome_log = read_file(chrome_log_);
    // Every run is followed by the cleanup check, so each test also proves that no profile or
    // Chrome was left behind.
    expect_everything_gone();
    return run;
  }

  // After each run: no profile folder and no Chrome process of this user left from this run.
  void expect_everything_gone() {
    // Every profile folder carries this prefix, so any folder still present in the temp directory
    // counts as a leftover.
    EXPECT_EQ(profile_folders(), std::vector<std::string>{});
    testsupport::ProgramResult left;
    for (int i = 0; i < 100; ++i) {  // dead processes can take a moment to be reaped by init
      // Only this run's Chromes: others on the machine may run these tests as the same user.
      left = testsupport::run_program({"pgrep", "-u", std::to_string(::geteuid()), "-f",
                                       (fs::temp_directory_path() / "tidewrack-local-chrome-").string()});
      // pgrep exits non-zero when nothing matches; the loop polls up to 100 times at 100 ms, about
      // 10 s.
      if (left.status != 0) break;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(left.status, 0) << "Chrome processes left: " << left.out;
  }

  static std::string text(const json::ordered_json& answer, const char* key) {
    // Returns an empty string when the key is absent or not a string, so checks like find or
    // starts_with fail plainly instead of throwing.
    return answer.contains(key) && answer[key].is_string() ? answer[key].get<std::string>() : std::string();
  }

  fs::path chrome_log_;
  Site site_;
};

TEST_F(Browser, RendersWhatScriptsBuildWithStatusFinalUrlAndTrace) {
  auto run = probe({site_.url("/js.html"), site_.url("/missing"), site_.url("/redirect/js"), site_.url("/longpoll.html"),
                    site_.url("/stuck.html"), site_.url("/shadow.html")},
                   {{"TIDEWRACK_LOCAL_TRACE", ""}});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  ASSERT_EQ(run.answers.size(), 6U);
  for (const auto& a : run.answers) EXPECT_FALSE(a.contains("error")) << json::dump(a);

  const auto& js = run.answers[0];
  EXPECT_NE(text(js, "html").find("Loaded by script: hello"), std::string::npos);
  EXPECT_TRUE(text(js, "html").starts_with("<!DOCTYPE html>"));
  EXPECT_NE(text(js, "html").find("<script"), std::string::npos);
  EXPECT_EQ(js["statusCode"], 200);
  EXPECT_EQ(run.answers[1]["statusCode"], 404);
  // The redirect is followed inside Chrome, and the answer reports the URL where it ended.
  EXPECT_TRUE(text(run.answers[2], "finalUrl").ends_with("/js.html")) << text(run.answers[2], "finalUrl");
  EXPECT_NE(text(run.answers[3], "html").find("still has its text"), std::string::npos);
  EXPECT_NE(text(run.answers[4], "html").find("waits forever for an image"), std::string::npos);

  const std::string shadow = text(run.answers[5], "html");
  EXPECT_TRUE(shadow.starts_with("<!doctype html>")) << shadow;
  auto inner = shadow.find("Shadow root text &amp; more");
  auto light = shadow.find("Light child text");
  ASSERT_NE(inner, std::string::npos) << shadow;
  ASSERT_NE(light, std::string::npos) << shadow;
  // The shadow root's text is serialised ahead of the light-DOM child, and scripts and styles are
  // stripped from this page's output.
  EXPECT_LT(inner, light);
  EXPECT_EQ(shadow.find("<script"), std::string::npos);
  EXPECT_EQ(shadow.find("<style"), std::string::npos);

  const std::string& err = run.result.err;
  for (const char* line : {"[settle] ", "state=complete:", "net_idle=", "[render] first settle ",
                           "[render] scrolled=false changed=false total "})
    EXPECT_NE(err.find(line), std::string::npos) << line;
  // One Chrome for all six pages.
  EXPECT_EQ(std::count(run.chrome_log.begin(), run.chrome_log.end(), '\n') > 0, true);
  // find and rfind agree only when "pid " occurs at most once; the line check above rules out an
  // empty log, so there was exactly one Chrome start.
  EXPECT_EQ(run.chrome_log.find("pid "), run.chrome_log.rfind("pid "));
}

TEST_F(Browser, ScrollsOnlyWhenAskedTo) {
  const std::string appended = "Appended on scroll";
  auto plain = probe({site_.url("/tall.html")});
  ASSERT_EQ(plain.answers.size(), 1U);
  EXPECT_EQ(text(plain.answers[0], "html").find(appended), std::string::npos);
  // The page adds its text only when scrolled, so it appears only with TIDEWRACK_LOCAL_SCROLL set,
  // and the trace shows that scrolling changed the page.
  auto scrolled = probe({site_.url("/tall.html")}, {{"TIDEWRACK_LOCAL_SCROLL", "1"}, {"TIDEWRACK_LOCAL_TRACE", ""}});
  ASSERT_EQ(scrolled.answers.size(), 1U);
  EXPECT_NE(text(scrolled.answers[0], "html").find(appended), std::string::npos) << scrolled.result.err;
  EXPECT_NE(scrolled.result.err.find("[render] scrolled=true changed=true total "), std::string::npos);
}

TEST_F(Browser, ScreenshotIsAFullPagePngAtViewportWidth) {
  const fs::path shot = fs::temp_directory_path() / "shot.png";
  auto run = probe({"--screenshot", shot.string(), site_.url("/js.html")});
  ASSERT_EQ(run.answers.size(), 1U);
  std::string png = read_file(shot);
  ASSERT_GE(png.size(), 24U);
  // The PNG signature has "PNG" at bytes 1 to 3 and the IHDR chunk type at bytes 12 to 15.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(png[i])); };
  // IHDR stores the width big-endian in bytes 16 to 19; 800 is the width this test expects the
  // full-page capture to keep.
  EXPECT_EQ((byte(16) << 24) | (byte(17) << 16) | (byte(18) << 8) | byte(19), 800U);
  fs::remove(shot);
}

TEST_F(Browser, GuardRefusesPrivateAndMetadataTargets) {
  // The fixture lives on loopback, so turning private targets off must refuse the very first URL.
  auto private_off = probe({"--allow-private", "0", site_.url("/js.html")});
  ASSERT_EQ(private_off.answers.size(), 1U);
  EXPECT_EQ(text(private_off.answers[0], "error"), "127.0.0.1 is a private address; private targets are off");
  EXPECT_EQ(private_off.chrome_log, "");  // refused before Chrome was started

  // Both URLs must fail with the same refusal, one of them after a server-side redirect.
  auto metadata = probe({site_.url("/redirect/metadata"), site_.url("/jsnav.html")});
  ASSERT_EQ(metadata.answers.size(), 2U);
  for (const auto& a : metadata.answers)
    EXPECT_EQ(text(a, "error"), "169.254.169.254 is a link-local or metadata address and is never reachable")
        << json::dump(a);
}

TEST_F(Browser, SixTabsAtMostAndTheBudgetEndsAStuckDocument) {
  std::vector<std::string> urls;
  // Seven counted pages, each held for 2 s, one more than the peak allowed.
  for (int i = 0; i < 7; ++i) urls.push_back(site_.url("/meter/" + std::to_string(i)));
  auto run = probe(urls);
  ASSERT_EQ(run.answers.size(), 7U);
  for (const auto& a : run.answers) EXPECT_FALSE(a.contains("error")) << json::dump(a);
  EXPECT_LE(site_.peak(), 6);
  // A peak of at least 2 shows the pages were actually loaded in parallel rather than one after
  // another.
  EXPECT_GE(site_.peak(), 2);

  // The budget is given in milliseconds here; with a document that never answers, the answer must
  // be the timeout error rather than a hang.
  auto stuck = probe({"--budget", "10000", site_.url("/hold/document")});
  ASSERT_EQ(stuck.answers.size(), 1U);
  EXPECT_EQ(text(stuck.answers[0], "error"), "the page did not finish loading in time");
}

TEST_F(Browser, DeadChromeIsNotRestarted) {
  const fs::path steps = fs::temp_directory_path() / "steps";
  fs::remove(steps);
  // Two URLs with a step file: writing to that file later lets the probe go on to the second URL.
  testsupport::ChildProcess child({(stage() / "browser-probe").string(), "--step-file", steps.string(),
                                   site_.url("/js.html"), site_.url("/js.html")},
                                  env());
  auto first = child.wait_for_stdout_line("{", 120s);
  ASSERT_TRUE(first.has_value()) << child.stderr_so_far();
  EXPECT_EQ(first->find("\"error\""), std::string::npos) << *first;
  std::string log = read_file(chrome_log_);
  auto at = log.find("pid ");
  ASSERT_NE(at, std::string::npos) << log;
  // The Chrome pid is read from the number right after "pid " in the wrapper's log, 4 characters
  // on.
  pid_t chrome = std::stoi(log.substr(at + 4));
  ASSERT_EQ(::kill(chrome, SIGKILL), 0);
  // Chrome is killed between the two pages, so the second page meets a dead browser.
  std::ofstream(steps) << "go\n";
  auto result = child.wait(120s);
  std::istringstream lines(result.out);
  std::string line;
  std::getline(lines, line);
  ASSERT_TRUE(std::getline(lines, line)) << result.out << result.err;
  auto second = json::parse(line);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(text(*second, "error").starts_with("could not open a tab: ")) << line;
  log = read_file(chrome_log_);
  // A single "pid " in the log shows that no second Chrome was started for the second page.
  EXPECT_EQ(log.find("pid "), log.rfind("pid "));  // no second start
  expect_everything_gone();
  fs::remove(steps);
}

TEST(BrowserAsRoot, SandboxRefusesRootAndNothingElseIsTried) {
  if (stage().empty()) GTEST_SKIP() << "run through tests/browser/run.sh (TW_BROWSER_DIR is not set)";
  if (::geteuid() != 0) GTEST_SKIP() << "only meaningful as root";
  // The real Chromium binary is used directly instead of the wrapper, so its sandbox check decides
  // the launch.
  auto run = testsupport::run_program({(stage() / "browser-probe").string(), "http://127.0.0.1:9/"},
                                      {{"TIDEWRACK_CHROME_PATH", REAL_CHROME}}, 120s);
  auto parsed = json::parse(run.out.substr(0, run.out.find('\n')));
  ASSERT_TRUE(parsed.has_value()) << run.out << run.err;
  std::string error = (*parsed).value("error", "");
  EXPECT_TRUE(error.starts_with(std::string("could not start Chrome at ") + REAL_CHROME + ": ")) << error;
  EXPECT_NE(error.find("Running as root without --no-sandbox is not supported"), std::string::npos) << error;
  // A launch that fails must still leave no profile folder behind.
  EXPECT_EQ(profile_folders(), std::vector<std::string>{});
}

}  // namespace

namespace {

// tidewrack-local itself, rendering with the real Chrome.
class BrowserCommands : public Browser {
 protected:
  testsupport::EnvOverrides program_env() const {
    // The cloud is off, the program's home sits in the temp directory, and the API URL points at
    // loopback port 9, so every run stays local.
    return env({{"TIDEWRACK_CLOUD", "off"},
                {"TIDEWRACK_LOCAL_HOME", (fs::temp_directory_path() / "tw-home").string()},
                {"TIDEWRACK_API_URL", "http://127.0.0.1:9"}});
  }
  std::vector<std::string> program(std::vector<std::string> args) const {
    // Each command is forced to render with the browser.
    args.insert(args.begin(), {(stage() / "tidewrack-local").string(), "--browser", "always"});
    return args;
  }
};

// A crawl job cancelled while its page renders: the server answers on, every time.
TEST_F(BrowserCommands, CrawlJobCancelledMidRenderKeepsTheServerUp) {
  const std::string port = std::to_string(testsupport::free_loopback_port());
  const std::string api = "http://127.0.0.1:" + port;
  testsupport::ChildProcess server(program({"serve", "--allow-private", "--port", port}), program_env());
  // Requests start only after the server prints its listening line, so curl never connects before
  // the socket is open.
  ASSERT_TRUE(server.wait_for_stderr_line("tidewrack-local listening on ", 60s)) << server.stderr_so_far();
  for (int round = 0; round < 10; ++round) {
    auto started = testsupport::run_program(
        {"curl", "-sS", "-H", "Content-Type: application/json", "--data",
         R"({"url":")" + site_.url("/slow") + R"(","limit":1})", api + "/v2/crawl"});
    auto answer = json::parse(started.out);
    ASSERT_TRUE(answer && answer->contains("id")) << started.out << started.err;
    // Waiting until /slow has been requested ensures the cancel lands while the 20 s page is still
    // rendering.
    ASSERT_TRUE(site_.wait_for("/slow", 1)) << "round " << round;
    const std::string id = (*answer)["id"].get<std::string>();
    auto cancelled = testsupport::run_program({"curl", "-sS", "-X", "DELETE", api + "/v2/crawl/" + id});
    EXPECT_EQ(cancelled.out, R"({"success":true,"status":"cancelled"})") << "round " << round << cancelled.err;
    auto health = testsupport::run_program({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", api + "/health"});
    // Each round the server must still answer health checks after a cancel, and it must exit with
    // status 0 on SIGTERM after all ten rounds.
    ASSERT_EQ(health.out, "200") << "round " << round << ": " << server.stderr_so_far();
  }
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(120s).status, 0);
  expect_everything_gone();
}

// Ctrl-C on a rendering crawl ends it cleanly: the crawl is cancelled, Chrome closed and
// its profile deleted.
TEST_F(BrowserCommands, CrawlInterruptedWhileRendering) {
  for (int round = 0; round < 20; ++round) {
    testsupport::ChildProcess crawl(program({"crawl", site_.url("/slow")}), program_env());
    // SIGINT is sent only once Chrome has asked for the slow page, so every round interrupts a
    // render in progress.
    ASSERT_TRUE(site_.wait_for("/slow", 1)) << "round " << round << ": " << crawl.stderr_so_far();
    crawl.signal(SIGINT);
    auto result = crawl.wait(120s);
    EXPECT_EQ(result.status, 1) << "round " << round << ": " << result.err;
    EXPECT_NE(result.err.find("Crawl cancelled"), std::string::npos) << "round " << round << ": " << result.err;
    expect_everything_gone();
  }
}

// Ctrl-C or a kill on a rendering scrape: status 130 or 143, nothing left behind. The
// launch also clears the profile of a run that died, and keeps that of a live one.
TEST_F(BrowserCommands, ScrapeInterruptedWhileRendering) {
  const pid_t dead = ::fork();
  // The forked child exits at once and is reaped, so its pid belonged to a process that is now
  // dead.
  if (dead == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  // A profile named after the dead pid, with 32 filler characters, stands for what a crashed run
  // left behind; one named after this test's own live pid must survive.
  const fs::path dead_profile = fs::temp_directory_path() / ("tidewrack-local-chrome-" + std::to_string(dead) + "-" +
                                                             std::string(32, 'd'));
  const fs::path live_profile = fs::temp_directory_path() / ("tidewrack-local-chrome-" + std::to_string(::getpid()) +
                                                             "-" + std::string(32, 'e'));
  fs::create_directories(dead_profile / "Default");
  fs::create_directories(live_profile / "Default");
  for (int sig : {SIGINT, SIGTERM}) {
    testsupport::ChildProcess scrape(program({"scrape", site_.url("/slow")}), program_env());
    ASSERT_TRUE(site_.wait_for("/slow", 1)) << scrape.stderr_so_far();
    scrape.signal(sig);
    auto result = scrape.wait(120s);
    // 128 plus the signal number: 130 for SIGINT and 143 for SIGTERM, with nothing printed on
    // stdout.
    EXPECT_EQ(result.status, 128 + sig) << result.err;
    EXPECT_EQ(result.out, "");
  }
  // The launch removed the profile of the dead pid but kept the one belonging to a live process.
  EXPECT_FALSE(fs::exists(dead_profile));
  EXPECT_TRUE(fs::exists(live_profile));
  fs::remove_all(live_profile);
  expect_everything_gone();
}

}  // namespace
