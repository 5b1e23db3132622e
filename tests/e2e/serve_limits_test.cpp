// The serve port's connection limits, with the limits shortened through the test
// seam: stalled heads and bodies and idle connections are closed without an
// answer, HTTP/2 gets GOAWAY, and a long answer is never cut.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "fixture/server.hpp"
#include "serve_fixture.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using serve_e2e::free_port;
using testsupport::ChildProcess;

// Long enough never to fire during a test.
constexpr int LONG_MS = 600'000;

std::string limits(int head_ms, int body_ms, int idle_ms) {
  return std::to_string(head_ms) + "," + std::to_string(body_ms) + "," + std::to_string(idle_ms);
}

// A blocking loopback client. Reads give up after a minute, so a server that never
// closes fails the test instead of hanging it.
class Client {
 public:
  explicit Client(unsigned short port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    timeval tv{60, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
  std::string read_until(std::string_view marker) {
    boost::system::error_code ec;
    const auto n = asio::read_until(socket_, asio::dynamic_buffer(buffer_), marker, ec);
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
  }
  // Everything until the server closes; `closed` says whether it did (and did not
  // merely stop sending within the read time-out).
  std::string read_to_end(bool& closed) {
    boost::system::error_code ec;
    asio::read(socket_, asio::dynamic_buffer(buffer_), ec);
    closed = ec == asio::error::eof || ec == asio::error::connection_reset;
    return std::exchange(buffer_, {});
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  std::string buffer_;
};

std::size_t open_descriptors(int pid) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

class ServeLimitsTest : public serve_e2e::ServeTest {
 protected:
  std::unique_ptr<ChildProcess> start_with(unsigned short port, const std::string& seam,
                                           std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    return start(args, {{"TIDEWRACK_SERVE_TEST_LIMITS_MS", seam}});
  }
};

constexpr std::string_view HEALTH = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Each row holds one limit short and the others long, so the close shows which fired.
TEST_F(ServeLimitsTest, StalledAndIdleConnectionsAreClosed) {
  struct Row {
    const char* name;
    std::string seam;
    std::string first;       // sent at once
    bool answer_first;       // `first` is a whole request whose answer comes before the close
  };
  const Row rows[] = {
      {"half a head, head limit", limits(300, LONG_MS, LONG_MS), "GET /health HTTP/1.1\r\nHost: 127.0", false},
      {"half a body, body gap limit", limits(LONG_MS, 300, LONG_MS),
       "POST /v2/scrape HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n{\"url\":",
       false},
      {"silent after an answer, idle limit", limits(LONG_MS, LONG_MS, 300), std::string(HEALTH), true},
      {"nothing at all, head limit from the accept", limits(300, LONG_MS, LONG_MS), "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto port = free_port();
    auto server = start_with(port, row.seam);
    Client c(port);
    if (!row.first.empty()) c.send(row.first);
    if (row.answer_first) {
      EXPECT_TRUE(c.read_until("\"version\"").starts_with("HTTP/1.1 200 OK\r\n"));
    }
    bool closed = false;
    const auto rest = c.read_to_end(closed);
    EXPECT_TRUE(closed);
    if (!row.answer_first) {
      EXPECT_EQ(rest, "") << "closed without an answer";
    }
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait().status, 0);
  }
}

// The short idle limit does not close a connection in the middle of its head, and
// a short head limit leaves a keep-alive connection that has gone quiet alone.
TEST_F(ServeLimitsTest, EachLimitCoversItsOwnPhase) {
  auto port = free_port();
  auto server = start_with(port, limits(LONG_MS, LONG_MS, 200));
  Client c(port);
  c.send("GET /health HTTP/1.1\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  c.send("Host: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(c.read_until("\"version\"").starts_with("HTTP/1.1 200 OK\r\n"));
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait().status, 0);

  auto port2 = free_port();
  auto server2 = start_with(port2, limits(1000, 1000, LONG_MS));
  Client k(port2);
  k.send(HEALTH);
  EXPECT_TRUE(k.read_until("\"version\"").starts_with("HTTP/1.1 200 OK\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  k.send(HEALTH);
  // What is read now begins with the tail of the first answer's body.
  EXPECT_NE(k.read_until("\"version\"").find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  server2->signal(SIGTERM);
  EXPECT_EQ(server2->wait().status, 0);
}

// Frames as (type, payload) until the server closes.
struct Frame {
  std::uint8_t type;
  std::string payload;
};
std::vector<Frame> frames_of(std::string_view bytes) {
  std::vector<Frame> out;
  while (bytes.size() >= 9) {
    const std::size_t length = (std::size_t(std::uint8_t(bytes[0])) << 16) | (std::size_t(std::uint8_t(bytes[1])) << 8) |
                               std::uint8_t(bytes[2]);
    if (bytes.size() < 9 + length) break;
    out.push_back({std::uint8_t(bytes[3]), std::string(bytes.substr(9, length))});
    bytes.remove_prefix(9 + length);
  }
  return out;
}

TEST_F(ServeLimitsTest, Http2WithoutStreamsGetsGoaway) {
  const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  const std::string empty_settings("\x00\x00\x00\x04\x00\x00\x00\x00\x00", 9);
  {
    // Idle limit: a whole preface, then nothing.
    auto port = free_port();
    auto server = start_with(port, limits(LONG_MS, LONG_MS, 300));
    Client c(port);
    c.send(preface + empty_settings);
    bool closed = false;
    auto frames = frames_of(c.read_to_end(closed));
    EXPECT_TRUE(closed);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().type, 0x7) << "the last frame is GOAWAY";
    ASSERT_EQ(frames.back().payload.size(), 8u);
    EXPECT_EQ(frames.back().payload.substr(4), std::string(4, '\0')) << "NO_ERROR";
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait().status, 0);
  }
  {
    // Head limit: half a preface is not HTTP/2 yet and ends without a byte.
    auto port = free_port();
    auto server = start_with(port, limits(300, LONG_MS, LONG_MS));
    Client c(port);
    c.send(preface.substr(0, 10));
    bool closed = false;
    EXPECT_EQ(c.read_to_end(closed), "");
    EXPECT_TRUE(closed);
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait().status, 0);
  }
}

constexpr std::string_view PAGE =
    "<!doctype html><html><head><title>Slow page</title></head><body><main><h1>Hello</h1>"
    "<p>Some words for the page.</p></main></body></html>";

// A scrape that outlasts every limit still gets its answer.
TEST_F(ServeLimitsTest, LongAnswersAreNeverCut) {
  auto released = std::make_shared<std::atomic<bool>>(false);
  fixture::Server site;
  site.route("GET", "/slow", serve_e2e::held_back(released, std::string(PAGE)));
  auto port = free_port();
  auto server = start_with(port, limits(500, 500, 500), {"--allow-private"});
  ChildProcess client({"curl", "-sS", "-i", "-H", "Content-Type: application/json", "--data",
                       R"({"url":")" + site.url("/slow") + R"("})", url(port, "/v2/scrape")});
  ASSERT_TRUE(site.wait_for_requests(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  released->store(true);
  auto answer = client.wait();
  EXPECT_TRUE(answer.out.starts_with("HTTP/1.1 200 ")) << answer.out << answer.err;
  EXPECT_NE(answer.out.find(R"({"success":true,"data":{)"), std::string::npos);
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait().status, 0);
}

// Many clients that never finish their heads neither starve the server nor stay.
TEST_F(ServeLimitsTest, ManyHalfOpenConnectionsAreReleased) {
  constexpr std::size_t CONNECTIONS = 3000;
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < 2 * CONNECTIONS + 200) {
    GTEST_SKIP() << "the descriptor limit (" << lim.rlim_max << ") is too low for " << CONNECTIONS << " connections";
  }
  const rlimit saved = lim;
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 4 * CONNECTIONS);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);  // the server inherits it

  auto port = free_port();
  auto server = start_with(port, limits(4000, LONG_MS, LONG_MS));
  const auto baseline = open_descriptors(server->pid());
  {
    asio::io_context io;
    std::vector<tcp::socket> held;
    held.reserve(CONNECTIONS);
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
    for (std::size_t i = 0; i < CONNECTIONS; ++i) {
      held.emplace_back(io);
      held.back().connect(at);
      asio::write(held.back(), asio::buffer(std::string_view("GET /health HTTP/1.1\r\nHo")));
    }
    auto [status, body] = curl({url(port, "/health")});
    EXPECT_EQ(status, "200") << body;
    // Once the head limit has passed, the server holds none of them while the
    // clients still keep their ends open (a few descriptors of slack for anything
    // the server opens lazily).
    const std::size_t released = baseline + 8;
    std::size_t now = 0;
    for (int i = 0; i < 600; ++i) {
      now = open_descriptors(server->pid());
      if (now <= released) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_LE(now, released);
  }
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait().status, 0);
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
