/*
 * Tests BrowserPool without a real Chrome. One test covers the initial state of six free tab
 * permits and no browser, a render the guard refuses, which takes no permit and starts nothing,
 * and shutdown run twice. The other replaces the backend and checks that render passes its
 * arguments in and its page out unchanged.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "browser/pool.hpp"

namespace {

using std::chrono::milliseconds;

std::unique_ptr<async::Runtime> one_worker_runtime() {
  // One worker thread and two blocking threads.
  auto runtime = async::Runtime::build({.worker_threads = 1, .blocking_threads = 2});
  EXPECT_TRUE(runtime.has_value());
  return std::move(*runtime);
}

TEST(BrowserPool, BuiltEmptyAndShutsDownWithoutABrowser) {
  auto runtime = one_worker_runtime();
  browser::BrowserPool pool("/opt/chrome", "agent", false);
  EXPECT_EQ(pool.chrome_path(), "/opt/chrome");
  EXPECT_EQ(pool.user_agent(), "agent");
  EXPECT_FALSE(pool.allow_private());
  EXPECT_EQ(pool.tabs().available_permits(), 6U);
  EXPECT_FALSE(pool.launched());

  // A refused target fails with the guard's words before any permit is taken or Chrome starts.
  auto rendered = runtime->block_on(pool.render("http://127.0.0.1/", milliseconds(0), milliseconds(10000), false));
  ASSERT_FALSE(rendered.has_value());
  EXPECT_NE(rendered.error().find("private"), std::string::npos) << rendered.error();
  EXPECT_EQ(pool.tabs().available_permits(), 6U);
  EXPECT_FALSE(pool.launched());
  runtime->block_on(pool.shutdown());
  // With no browser, a second shutdown is harmless.
  runtime->block_on(pool.shutdown());
  // The mutex is free again after each shutdown.
  EXPECT_TRUE(pool.mutex().try_lock().has_value());
}

TEST(BrowserPool, RenderGoesThroughTheBackend) {
  auto runtime = one_worker_runtime();
  browser::BrowserPool pool("/nowhere/chrome", "ua", true);
  // The backend echoes wait into the HTML, so "<p>5</p>" shows that the 5 ms reached it.
  pool.set_backend([](browser::BrowserPool&, std::string url, milliseconds wait,
                      milliseconds, bool screenshot) -> asio::awaitable<browser::BrowserPool::RenderResult> {
    browser::Rendered page;
    page.html = "<p>" + std::to_string(wait.count()) + "</p>";
    page.final_url = url + "#done";
    page.status = 201;
    if (screenshot) page.screenshot = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'};
    co_return page;
  });
  auto page = runtime->block_on(
      pool.render("http://a.test/", milliseconds(5), milliseconds(100), true));
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->html, "<p>5</p>");
  EXPECT_EQ(page->final_url, "http://a.test/#done");
  EXPECT_EQ(page->status, 201);
  // Four bytes, present only because screenshot was requested.
  EXPECT_EQ(page->screenshot->size(), 4U);
}

}  // namespace
