// browser-probe: renders pages through the browser pool, for tests (not installed).
//   browser-probe [--allow-private 0|1] [--wait MS] [--budget MS] [--screenshot FILE] [--stdin] [URL...]
// URLs on the command line render at once, side by side; with --stdin one URL per line is
// rendered after the other, each answer printed as soon as it is there. Every answer is one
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
  bool from_stdin = false;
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

asio::awaitable<int> run(Settings s) {
  auto chrome = scrape::find_chrome();
  if (!chrome) {
    std::cerr << "browser-probe: no Chrome found\n";
    co_return 1;
  }
  browser::BrowserPool pool(*chrome, "TidewrackProbe/1.0", s.allow_private);
  if (s.from_stdin) {
    std::string url;
    while (std::getline(std::cin, url)) {
      if (url.empty()) continue;
      auto result = co_await pool.render(url, s.wait, s.budget, !s.screenshot_file.empty());
      std::cout << answer(url, result, s) << std::endl;
    }
  } else {
    using Task = std::function<asio::awaitable<browser::BrowserPool::RenderResult>()>;
    std::vector<Task> tasks;
    for (const auto& url : s.urls)
      tasks.push_back([&pool, url, &s]() { return pool.render(url, s.wait, s.budget, !s.screenshot_file.empty()); });
    auto results = co_await async::run_bounded(tasks.size(), std::move(tasks));
    for (std::size_t i = 0; i < results.size(); ++i) std::cout << answer(s.urls[i], results[i], s) << std::endl;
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
    else if (arg == "--stdin") s.from_stdin = true;
    else s.urls.push_back(arg);
  }
  auto runtime = async::Runtime::build();
  if (!runtime) {
    std::cerr << "browser-probe: " << runtime.error() << "\n";
    return 1;
  }
  return (*runtime)->block_on(run(std::move(s)));
}
