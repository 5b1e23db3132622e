#pragma once
// What the end-to-end tests of `tidewrack-local serve` share: a free loopback port,
// and a fixture that starts the server with a private home and a fake cloud
// address, and speaks to it through curl.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "fixture/server.hpp"
#include "json/json.hpp"
#include "support/process.hpp"
#include "support/socket.hpp"

namespace serve_e2e {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using testsupport::ChildProcess;
using testsupport::EnvOverrides;
using testsupport::run_program;

// A loopback port that was free a moment ago (the banner cannot report a
// system-chosen port, so the test picks one).
inline unsigned short free_port(const char* ip = "127.0.0.1") {
  return testsupport::free_loopback_port(std::string_view(ip) == "::1");
}

// A fixture route that holds its page back until `released` is set.
inline fixture::Handler held_back(std::shared_ptr<std::atomic<bool>> released, std::string page) {
  return [released, page](fixture::Request) -> asio::awaitable<fixture::Response> {
    asio::steady_timer tick(co_await asio::this_coro::executor);
    while (!released->load()) {
      tick.expires_after(std::chrono::milliseconds(10));
      co_await tick.async_wait(asio::use_awaitable);
    }
    co_return fixture::Response::text(page, "text/html");
  };
}

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() /
            ("tw-serve-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(home_);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  // The environment of every run: cloud calls go to the fake cloud (or a closed
  // port), the install id into the temp folder.
  EnvOverrides env(EnvOverrides extra = {}) const {
    EnvOverrides e{{"TIDEWRACK_LOCAL_HOME", home_.string()},
                   {"TIDEWRACK_CLI_CREDENTIALS", (home_ / "credentials.json").string()},
                   {"HOME", home_.string()},
                   {"TIDEWRACK_API_URL", "http://127.0.0.1:" + std::to_string(cloud_port_)},
                   {"TIDEWRACK_WEB_URL", "http://127.0.0.1:" + std::to_string(cloud_port_)},
                   {"TIDEWRACK_API_KEY", std::nullopt},
                   {"TIDEWRACK_CLOUD", "off"}};
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }

  // Starts the server and waits for its two banner lines.
  std::unique_ptr<ChildProcess> start(std::vector<std::string> args, EnvOverrides extra = {}) {
    std::vector<std::string> argv{TW_PROGRAM, "--browser", "never", "serve"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = std::make_unique<ChildProcess>(argv, env(std::move(extra)));
    EXPECT_TRUE(child->wait_for_stderr_line("tidewrack-local listening on ")) << child->stderr_so_far();
    return child;
  }

  static std::string url(unsigned short port, std::string_view path, std::string_view host = "127.0.0.1") {
    return "http://" + std::string(host) + ":" + std::to_string(port) + std::string(path);
  }

  // curl's status code and body for a request.
  static std::pair<std::string, std::string> curl(std::vector<std::string> args) {
    std::vector<std::string> argv{"curl", "-sS", "-o", "-", "-w", "\n%{http_code}"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run_program(argv);
    auto nl = r.out.rfind('\n');
    return {r.out.substr(nl + 1), r.out.substr(0, nl)};
  }

  // A scrape request through curl: status and parsed body.
  static std::pair<std::string, json::ordered_json> post_scrape(unsigned short port, const std::string& body,
                                                               std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-H", "Content-Type: application/json", "--data", body};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url(port, "/v2/scrape"));
    auto [status, text] = curl(args);
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed) << text;
    return {status, parsed ? *parsed : json::ordered_json()};
  }

  std::filesystem::path home_;
  unsigned short cloud_port_ = free_port();
};

}  // namespace serve_e2e
