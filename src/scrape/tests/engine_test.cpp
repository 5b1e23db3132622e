/*
 * Checks how scrape::Engine is assembled and how its idle memory trimmer behaves. Engines are
 * built with browser discovery steered through environment variables, so each test decides whether
 * a browser pool exists, and the user agent is checked on the wire against a local fixture server.
 * The trimmer works from two engine fields, active and touched. trim_cycle releases memory only
 * when no scrape is running and one has ended since the last trim, and trim_memory_when_idle
 * repeats that cycle until it is cancelled. The TrimCycles fixture swaps the allocator release for
 * a counter, so the effect of each cycle can be read directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <unistd.h>

#include "async/runtime.hpp"
#include "fixture/server.hpp"
#include "url/url.hpp"
#include "tests/env_var.hpp"
#include "scrape/engine.hpp"

namespace {

namespace fs = std::filesystem;
using scrape::Engine;

// One worker thread and two blocking threads: work handed to the blocking pool runs on a different
// thread from the coroutine, which ReleaseRunsOnTheBlockingPool relies on.
std::unique_ptr<async::Runtime> one_worker_runtime() {
  auto runtime = async::Runtime::build({.worker_threads = 1, .blocking_threads = 2});
  EXPECT_TRUE(runtime.has_value());
  return std::move(*runtime);
}

// An engine built with no Chrome anywhere, whatever this machine has installed.
std::shared_ptr<Engine> engine_without_chrome(BrowserMode mode = BrowserMode::Auto) {
  // Both guards stay alive across Engine::create, so discovery runs with the browser-path variable
  // and PATH unset. An absent user agent picks the default, and the second argument is true.
  EnvVar chrome("TIDEWRACK_CHROME_PATH", std::nullopt);
  EnvVar path("PATH", std::nullopt);
  auto engine = Engine::create(std::nullopt, true, mode, {});
  EXPECT_TRUE(engine.has_value()) << engine.error();
  return *engine;
}

TEST(EngineSetup, DefaultUserAgentAndHtmlPermits) {
  EXPECT_EQ(scrape::default_user_agent(),
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/141.0.0.0 Safari/537.36 TidewrackLocal/0.1.1 (+https://tidewrack.dev/local)");
  // Zero or negative core counts fall back to 4 permits, while positive counts are used as given,
  // so 3 gives 3 and 64 gives 64.
  EXPECT_EQ(scrape::html_permits_for(-1), 4U);
  EXPECT_EQ(scrape::html_permits_for(0), 4U);
  EXPECT_EQ(scrape::html_permits_for(3), 3U);
  EXPECT_EQ(scrape::html_permits_for(64), 64U);

  const auto engine = engine_without_chrome();
  // A fresh engine sizes its HTML permits from the online core count and has no running or ended
  // scrape. Under Auto with nothing discovered, it carries no browser pool.
  EXPECT_EQ(engine->html_permits.available_permits(), scrape::html_permits_for(::sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_EQ(engine->active.load(), 0U);
  EXPECT_FALSE(engine->touched.load());
  EXPECT_EQ(engine->mode, BrowserMode::Auto);
  EXPECT_EQ(engine->browser, nullptr);
}

TEST(EngineSetup, BrowserPoolFromDiscovery) {
  // The directory name carries the process id, so separate test processes use separate
  // directories. An empty file named chrome is enough for discovery to accept the path the
  // variable points at.
  const auto dir = fs::temp_directory_path() / ("tw-engine-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto chrome = (dir / "chrome").string();
  std::ofstream(chrome) << "";
  EnvVar chrome_path("TIDEWRACK_CHROME_PATH", chrome);
  EnvVar path("PATH", std::nullopt);

  // Mode never looks for nothing, even with the variable set.
  auto never = Engine::create("agent", true, BrowserMode::Never, {});
  ASSERT_TRUE(never.has_value()) << never.error();
  EXPECT_EQ((*never)->browser, nullptr);
  EXPECT_EQ((*never)->mode, BrowserMode::Never);

  // Auto and Always both build a pool from the discovered path. The pool carries the given agent
  // and the allow-private flag from the second argument (false here), has 6 tab permits and has
  // not launched at creation.
  for (const auto mode : {BrowserMode::Auto, BrowserMode::Always}) {
    auto engine = Engine::create("agent", false, mode, {});
    ASSERT_TRUE(engine.has_value()) << engine.error();
    ASSERT_NE((*engine)->browser, nullptr);
    EXPECT_EQ((*engine)->browser->chrome_path(), chrome);
    EXPECT_EQ((*engine)->browser->user_agent(), "agent");
    EXPECT_FALSE((*engine)->browser->allow_private());
    EXPECT_EQ((*engine)->browser->tabs().available_permits(), 6U);
    EXPECT_FALSE((*engine)->browser->launched());
  }

  // A newline in the user agent makes HTTP client construction fail, and create reports this as an
  // error with this prefix instead of returning an engine.
  auto bad = Engine::create("bad\nagent", true, BrowserMode::Auto, {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("could not build HTTP client: ")) << bad.error();
  fs::remove_all(dir);
}

// The user agent goes out as given, an empty one as an empty header.
TEST(EngineSetup, UserAgentOnTheWire) {
  fixture::Server server;
  server.route("GET", "/ua", fixture::Response::text("ok"));
  auto runtime = one_worker_runtime();
  // Each row pairs the agent passed to create with the header the server must see. An empty string
  // goes out as an empty header, no value sends the default, and anything else is sent verbatim.
  const std::pair<std::optional<std::string>, std::string> rows[] = {
      {std::string(), ""},
      {std::nullopt, scrape::default_user_agent()},
      {std::string("probe/1"), "probe/1"},
  };
  for (const auto& [given, sent] : rows) {
    SCOPED_TRACE(sent);
    // Clearing the log for each row keeps the single-request check below about this engine only.
    server.clear_log();
    auto engine = Engine::create(given, true, BrowserMode::Never, {});
    ASSERT_TRUE(engine.has_value()) << engine.error();
    auto target = url::parse(server.url("/ua"));
    ASSERT_TRUE(target.has_value());
    // Mode Never keeps the browser out, so the only request is the fetcher's.
    auto result = runtime->block_on((*engine)->fetcher.fetch(*target, {}));
    ASSERT_TRUE(result.has_value()) << fetch::to_string(result.error());
    const auto log = server.log();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0].header("User-Agent"), sent);
  }
}

TEST(EngineSetup, ShutdownWithAndWithoutPool) {
  auto runtime = one_worker_runtime();
  const auto without_pool = engine_without_chrome();
  // Shutdown must complete when the engine has no browser pool.
  runtime->block_on(without_pool->shutdown());

  // A pool for a path that does not exist works here because nothing launches it. The fetcher is
  // shared with the first engine.
  auto engine = std::make_shared<Engine>(without_pool->fetcher,
                                         std::make_shared<browser::BrowserPool>("/nowhere/chrome", "ua", true), 4,
                                         BrowserMode::Auto);
  runtime->block_on(engine->shutdown());
  // After shutdown the pool mutex must be free, so try_lock succeeds at once.
  EXPECT_TRUE(engine->browser->mutex().try_lock().has_value());
}

// One trimmer cycle at a time, with a counting release instead of the allocator.
class TrimCycles : public ::testing::Test {
 public:
  // Runs one trim_cycle to completion on the runtime and returns whether it released memory.
  bool cycle() {
    return runtime_->block_on(Engine::trim_cycle(engine_, [this] { release(); }));
  }
  // Counts the release and records which thread ran it. It then runs the optional hook, so a test
  // can make a scrape end, or a failure happen, in the middle of a release.
  void release() {
    ++trims_;
    release_thread_ = std::this_thread::get_id();
    if (during_release_) during_release_();
  }

  std::unique_ptr<async::Runtime> runtime_ = one_worker_runtime();
  std::shared_ptr<Engine> engine_ = engine_without_chrome();
  int trims_ = 0;
  std::thread::id release_thread_;
  std::function<void()> during_release_;
};

TEST_F(TrimCycles, OnlyWhenIdleAndTouched) {
  EXPECT_FALSE(cycle());  // nothing has ended yet
  EXPECT_EQ(trims_, 0);

  // A running scrape blocks trimming even after one has ended. touched must survive, so that the
  // trim happens once the count falls to zero.
  engine_->active = 1;
  engine_->touched = true;
  EXPECT_FALSE(cycle());
  EXPECT_EQ(trims_, 0);
  EXPECT_TRUE(engine_->touched.load());  // kept for when the scrape is over

  engine_->active = 0;
  // Idle and touched gives one trim, and touched is reset.
  EXPECT_TRUE(cycle());
  EXPECT_EQ(trims_, 1);
  EXPECT_FALSE(engine_->touched.load());

  EXPECT_FALSE(cycle());
  EXPECT_EQ(trims_, 1);

  // A scrape that ends while a trim runs makes one more trim next time.
  engine_->touched = true;
  // Setting touched from inside release produces a second trim, which shows the flag is cleared
  // before release runs. Clearing it afterwards would lose this end. The trims go 1, 2 (this
  // cycle), 3 (next cycle), then no more.
  during_release_ = [this] { engine_->touched = true; };
  EXPECT_TRUE(cycle());
  during_release_ = nullptr;
  EXPECT_TRUE(cycle());
  EXPECT_FALSE(cycle());
  EXPECT_EQ(trims_, 3);
}

TEST_F(TrimCycles, ReleaseRunsOnTheBlockingPool) {
  engine_->touched = true;
  // worker records the runtime's worker thread. release_thread_ must be set and differ from it,
  // which shows release was moved off the worker onto the blocking pool.
  std::thread::id worker;
  runtime_->block_on([](std::shared_ptr<Engine> engine, std::thread::id* worker,
                        TrimCycles* self) -> asio::awaitable<void> {
    *worker = std::this_thread::get_id();
    std::function<void()> release = [self] { self->release(); };  // named: g++ 12 destroys temporaries in co_await twice
    co_await Engine::trim_cycle(engine, std::move(release));
  }(engine_, &worker, this));
  EXPECT_EQ(trims_, 1);
  EXPECT_NE(release_thread_, std::thread::id());
  EXPECT_NE(release_thread_, worker);
}

TEST_F(TrimCycles, FailedReleaseIsIgnored) {
  engine_->touched = true;
  // An exception from release still counts as a trim: the cycle returns true and nothing escapes
  // block_on.
  during_release_ = [] { throw std::runtime_error("collection failed"); };
  EXPECT_TRUE(cycle());
  EXPECT_EQ(trims_, 1);
}

// The endless loop trims after a scrape ended and keeps going until cancelled.
TEST_F(TrimCycles, LoopTrimsUntilCancelled) {
  // trims is atomic because release runs on a blocking thread while this thread polls it.
  std::atomic<int> trims{0};
  engine_->touched = true;
  asio::cancellation_signal stop;
  std::atomic<bool> ended{false};
  // With a 1 ms interval, the loop trims soon after touched is set. Setting touched again after
  // the first trim yields exactly one more trim, so the count stays at 2 until cancellation.
  asio::co_spawn(runtime_->executor(),
                 Engine::trim_memory_when_idle(engine_, std::chrono::milliseconds(1), [&trims] { ++trims; }),
                 asio::bind_cancellation_slot(stop.slot(), [&ended](std::exception_ptr) { ended = true; }));
  while (trims.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  engine_->touched = true;
  while (trims.load() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(trims.load(), 2);
  // The signal is emitted from the runtime's own executor, not from this thread. Waiting for ended
  // keeps trims and stop alive until the coroutine has finished.
  asio::post(runtime_->executor(), [&stop] { stop.emit(asio::cancellation_type::terminal); });
  while (!ended.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace
