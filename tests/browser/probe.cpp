// browser-probe: renders pages through the browser pool, for tests (not installed).
//   browser-probe [--allow-private 0|1] [--wait MS] [--budget MS] [--screenshot FILE] [--step-file FILE] URL...
// The URLs render at once, side by side. With --step-file they render one after the other,
// each answer printed as soon as it is there, and the n-th URL (from 0) waits until FILE has n
// lines, so a test can act between renders. Every answer is one
// JSON line: {"url", "html", "finalUrl", "statusCode"} or {"url", "error"}. The pool is shut
// down before the program ends. Chrome is found as the program finds it (TIDEWRACK_CHROME_PATH
// first).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <atomic>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "async/async.hpp"
#include "browser/pool.hpp"
#include "json/json.hpp"
#include "scrape/chrome.hpp"

namespace {

using std::chrono::milliseconds;

struct Settings {
  bool allow_private = true;
  milliseconds wait{0};
  milliseconds budget{30000};
  std::string screenshot_file;
  std::string step_file;
  std::vector<std::string> urls;
};

std::string answer(const std::string& url, const browser::BrowserPool::RenderResult& result, const Settings& s) {
  json::ordered_json line = json::ordered_json::object();
  line["url"] = url;
  if (!result) {
    line["error"] = result.error();
    return json::dump(line);
  }
  line["html"] = result->html;
  line["finalUrl"] = result->final_url;
  if (result->status) line["statusCode"] = *result->status;
  if (result->screenshot && !s.screenshot_file.empty()) {
    std::ofstream out(s.screenshot_file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(result->screenshot->data()),
              static_cast<std::streamsize>(result->screenshot->size()));
    line["screenshotBytes"] = result->screenshot->size();
  }
  return json::dump(line);
}

std::size_t lines_in(const std::string& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

asio::awaitable<void> pause() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<int> run(Settings s) {
  auto chrome = scrape::find_chrome();
  if (!chrome) {
    std::cerr << "browser-probe: no Chrome found\n";
    co_return 1;
  }
  browser::BrowserPool pool(*chrome, "TidewrackProbe/1.0", s.allow_private);
  if (!s.step_file.empty()) {
    for (std::size_t i = 0; i < s.urls.size(); ++i) {
      const std::string& url = s.urls[i];
      while (lines_in(s.step_file) < i) co_await pause();
      auto result = co_await pool.render(url, s.wait, s.budget, !s.screenshot_file.empty());
      std::cout << answer(url, result, s) << std::endl;
    }
  } else {
    // Every render as a task of its own on the runtime; the last one to end rings.
    std::vector<std::optional<browser::BrowserPool::RenderResult>> results(s.urls.size());
    auto ex = co_await asio::this_coro::executor;
    asio::experimental::concurrent_channel<void(boost::system::error_code)> done(ex, 1);
    auto left = std::make_shared<std::atomic<std::size_t>>(s.urls.size());
    for (std::size_t i = 0; i < s.urls.size(); ++i) {
      auto one = [](browser::BrowserPool& p, const Settings& settings, std::size_t index,
                    std::optional<browser::BrowserPool::RenderResult>& out) -> asio::awaitable<void> {
        out = co_await p.render(settings.urls[index], settings.wait, settings.budget,
                                !settings.screenshot_file.empty());
      };
      asio::co_spawn(ex, one(pool, s, i, results[i]), [left, &done](std::exception_ptr e) {
        if (e) {
          try {
            std::rethrow_exception(e);
          } catch (const std::exception& x) {
            std::cerr << "browser-probe: render threw: " << x.what() << "\n";
          }
        }
        if (--*left == 0) done.try_send(boost::system::error_code{});
      });
    }
    co_await done.async_receive(asio::use_awaitable);
    for (std::size_t i = 0; i < results.size(); ++i) std::cout << answer(s.urls[i], *results[i], s) << std::endl;
  }
  co_await pool.shutdown();
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "browser-probe: " << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--allow-private") s.allow_private = value() != "0";
    else if (arg == "--wait") s.wait = milliseconds(std::stoll(value()));
    else if (arg == "--budget") s.budget = milliseconds(std::stoll(value()));
    else if (arg == "--screenshot") s.screenshot_file = value();
    else if (arg == "--step-file") s.step_file = value();
    else s.urls.push_back(arg);
  }
  auto runtime = async::Runtime::build();
  if (!runtime) {
    std::cerr << "browser-probe: " << runtime.error() << "\n";
    return 1;
  }
  return (*runtime)->block_on(run(std::move(s)));
}
