// `tidewrack-local serve` over cleartext HTTP/2 on the port that also serves
// HTTP/1.1: curl with prior knowledge against curl over HTTP/1.1, and a small
// libnghttp2 client for what curl cannot show (resets, GOAWAY, multiplexing).
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include "fixture/server.hpp"
#include "json/json.hpp"
#include "support/process.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using testsupport::ChildProcess;
using testsupport::EnvOverrides;
using testsupport::run_program;

unsigned short free_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What curl saw of one exchange.
struct Seen {
  std::string version, status, content_type, allow, body;
};

class Http2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() /
            ("tw-h2-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(home_);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  std::unique_ptr<ChildProcess> start(std::vector<std::string> args, EnvOverrides extra = {}) {
    EnvOverrides env{{"TIDEWRACK_LOCAL_HOME", home_.string()},
                     {"TIDEWRACK_CLI_CREDENTIALS", (home_ / "credentials.json").string()},
                     {"HOME", home_.string()},
                     {"TIDEWRACK_API_URL", "http://127.0.0.1:" + std::to_string(cloud_port_)},
                     {"TIDEWRACK_WEB_URL", "http://127.0.0.1:" + std::to_string(cloud_port_)},
                     {"TIDEWRACK_API_KEY", std::nullopt},
                     {"TIDEWRACK_CLOUD", "off"}};
    for (auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> argv{TW_PROGRAM, "--browser", "never", "serve"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = std::make_unique<ChildProcess>(argv, env);
    EXPECT_TRUE(child->wait_for_stderr_line("tidewrack-local listening on ")) << child->stderr_so_far();
    return child;
  }

  // One request through curl with the given protocol switch.
  Seen exchange(std::string_view protocol, std::vector<std::string> args) {
    const auto headers = home_ / "headers";
    const auto body = home_ / "body";
    std::vector<std::string> argv{"curl",          "-sS", std::string(protocol), "-D", headers.string(), "-o",
                                  body.string(), "-w",  "%{http_version} %{http_code}\n%{content_type}"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run_program(argv);
    Seen s;
    auto nl = r.out.find('\n');
    auto line = r.out.substr(0, nl);
    s.version = line.substr(0, line.find(' '));
    s.status = line.substr(line.find(' ') + 1);
    s.content_type = nl == std::string::npos ? "" : r.out.substr(nl + 1);
    std::istringstream in(read_file(headers));
    for (std::string h; std::getline(in, h);) {
      if (h.size() > 6 && (h.starts_with("Allow:") || h.starts_with("allow:"))) {
        s.allow = h.substr(7);
        if (s.allow.ends_with('\r')) s.allow.pop_back();
      }
    }
    s.body = read_file(body);
    return s;
  }

  static std::string url(unsigned short port, std::string_view path) {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
  }

  std::filesystem::path home_;
  unsigned short cloud_port_ = free_port();
};

constexpr std::string_view HEALTH = R"({"status":"ok","engine":"tidewrack-local","version":"0.1.1"})";

TEST_F(Http2Test, PrefaceChoosesTheProtocolOnOnePort) {
  auto port = free_port();
  auto server = start({"--port", std::to_string(port)});
  auto h2 = exchange("--http2-prior-knowledge", {url(port, "/health")});
  EXPECT_EQ(h2.version + " " + h2.status + " " + h2.content_type, "2 200 application/json");
  EXPECT_EQ(h2.body, HEALTH);
  auto head = exchange("--http2-prior-knowledge", {"-I", url(port, "/health")});
  EXPECT_EQ(head.version + " " + head.status, "2 200");
  EXPECT_EQ(head.body, "HTTP/2 200 \r\ncontent-type: application/json\r\ncontent-length: 60\r\n\r\n");
  for (std::string_view protocol : {"--http1.1", "--http2"}) {
    auto h1 = exchange(protocol, {url(port, "/health")});
    EXPECT_EQ(h1.version + " " + h1.status, "1.1 200") << protocol;
    EXPECT_EQ(h1.body, HEALTH);
  }
  // A whole request shorter than the preface is answered without waiting for more.
  asio::io_context io;
  tcp::socket raw(io);
  raw.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(raw, asio::buffer(std::string_view("GET / HTTP/1.0\r\n\r\n")));
  std::string answer;
  boost::system::error_code ec;
  asio::read(raw, asio::dynamic_buffer(answer), ec);
  EXPECT_TRUE(answer.starts_with("HTTP/1.0 403 ")) << answer;
  EXPECT_NE(answer.find("HOST_NOT_ALLOWED"), std::string::npos);
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait().status, 0);
}

TEST_F(Http2Test, SameAnswersOverBothProtocols) {
  auto port = free_port();
  auto token_port = free_port();
  auto server = start({"--port", std::to_string(port)});
  auto guarded = start({"--port", std::to_string(token_port), "--token", "s3cret"});
  const auto big = home_ / "big.json";
  std::ofstream(big, std::ios::binary) << std::string(2'097'153, ' ');
  const std::vector<std::string> json{"-H", "Content-Type: application/json"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::string p = std::to_string(port);
  struct Row {
    std::vector<std::string> args;
    std::string status;
    std::string body_part;  // a piece of the expected body
  };
  const Row rows[] = {
      {{url(port, "/v2/scrape")}, "405", ""},
      {{"-X", "DELETE", url(port, "/health")}, "405", ""},
      {{"-H", "Host: evil.test", url(port, "/health")}, "403", R"("code":"HOST_NOT_ALLOWED")"},
      {{"-H", "Host: localhost:" + p, url(port, "/health")}, "200", std::string(HEALTH)},
      {{"-H", "Host: [::1]:" + p, url(port, "/health")}, "200", std::string(HEALTH)},
      {{url(token_port, "/health")}, "401", R"("code":"UNAUTHORIZED")"},
      {{"-H", "Authorization: Bearer s3cret", url(token_port, "/health")}, "200", std::string(HEALTH)},
      {{"-H", "Content-Type: text/plain", "--data", "{}", url(port, "/v2/scrape")}, "415",
       "Send the request body as application/json."},
      {with(json, {"--data-binary", "", url(port, "/v2/scrape")}), "400", "Invalid JSON: "},
      {with(json, {"--data", R"({"url":"   "})", url(port, "/v2/scrape")}), "400", "The 'url' field is required."},
      {with(json, {"--data-binary", "@" + big.string(), url(port, "/v2/scrape")}), "413",
       "Failed to buffer the request body: length limit exceeded"},
      {{url(port, "/v1/scrape")}, "404", R"("code":"NOT_FOUND")"},
      {with(json, {"--data", "{}", url(port, "/v2/search")}), "501", R"("code":"CLOUD_ONLY")"},
  };
  for (const auto& row : rows) {
    const std::string what = row.args.back() + " " + row.args.front();
    auto h1 = exchange("--http1.1", row.args);
    auto h2 = exchange("--http2-prior-knowledge", row.args);
    EXPECT_EQ(h1.version, "1.1") << what;
    EXPECT_EQ(h2.version, "2") << what;
    EXPECT_EQ(h1.status, row.status) << what;
    EXPECT_EQ(h2.status, h1.status) << what;
    EXPECT_EQ(h2.content_type, h1.content_type) << what;
    EXPECT_EQ(h2.allow, h1.allow) << what;
    EXPECT_EQ(h2.body, h1.body) << what;
    EXPECT_NE(h1.body.find(row.body_part), std::string::npos) << what << ": " << h1.body;
  }
  EXPECT_EQ(exchange("--http2-prior-knowledge", rows[0].args).allow, "POST");
  EXPECT_EQ(exchange("--http2-prior-knowledge", rows[1].args).allow, "GET, HEAD");
  server->signal(SIGTERM);
  guarded->signal(SIGTERM);
  EXPECT_EQ(server->wait().status, 0);
  EXPECT_EQ(guarded->wait().status, 0);
}

}  // namespace
