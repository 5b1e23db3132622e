// The HTTP/1.1 layer of the API server, in process, spoken to over raw loopback
// sockets so every byte on the wire can be checked.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "json/json.hpp"
#include "serve/serve.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Shutdown = asio::experimental::channel<void(boost::system::error_code)>;

// serve_on on 127.0.0.1 port 0, stopped through a one-shot channel.
class TestServer {
 public:
  // Binding the listener to port 0 here, before serve_on starts, lets the system pick a free port
  // and makes it known to clients at once, so no test races the server's start to connect.
  explicit TestServer(serve::ServeConfig config = {}) {
    runtime_ = std::move(*async::Runtime::build());
    auto ex = runtime_->executor();
    tcp::acceptor listener(ex, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port_ = listener.local_endpoint().port();
    config.addr = listener.local_endpoint();
    // Capacity 1 lets the single try_send in stop() succeed even when the receiver in `wait` is
    // not yet suspended.
    shutdown_ = std::make_shared<Shutdown>(ex, 1);
    // serve_on takes this awaitable as its stop signal, so the server runs until one value arrives
    // on the channel; the error code received is ignored.
    auto wait = [](std::shared_ptr<Shutdown> ch) -> asio::awaitable<void> {
      co_await ch->async_receive(asio::as_tuple(asio::use_awaitable));
    };
    // The future yields serve_on's result; the shutdown test expects nullopt after a clean stop.
    result_ = asio::co_spawn(ex, serve::serve_on(std::move(listener), nullptr, std::move(config), wait(shutdown_)),
                             asio::use_future);
  }
  ~TestServer() {
    // stop() consumes the future through get(), so after an explicit stop the future is no longer
    // valid and the destructor does not stop twice.
    if (result_.valid()) stop();
  }

  // Posts the send onto the runtime's executor instead of calling the channel from the test
  // thread, then blocks until serve_on has returned.
  std::optional<std::string> stop() {
    asio::post(runtime_->executor(), [ch = shutdown_] { ch->try_send(boost::system::error_code{}); });
    return result_.get();
  }
  unsigned short port() const { return port_; }

 private:
  // Declared first so it is destroyed last, after the future and the channel that hang off its
  // executor.
  std::unique_ptr<async::Runtime> runtime_;
  unsigned short port_ = 0;
  std::shared_ptr<Shutdown> shutdown_;
  std::future<std::optional<std::string>> result_;
};

// A blocking client socket.
class Client {
 public:
  // io_ is declared before socket_ so it exists when socket_ is built from it; it is never run,
  // because only blocking calls are made.
  explicit Client(unsigned short port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
  // Everything until the server closes.
  std::string read_all() {
    std::string out;
    boost::system::error_code ec;
    // The read ends on any error, normally end of file when the server closes; the error is
    // dropped and whatever arrived is returned.
    asio::read(socket_, asio::dynamic_buffer(out), ec);
    return out;
  }
  // Reads until `marker` has arrived `count` times, then the `tail` bytes more.
  std::string read_until(std::string_view marker) {
    // Bytes are kept in buffer_ across calls, and the returned copy holds everything read so far,
    // including any bytes that arrived after `marker`.
    boost::system::error_code ec;
    asio::read_until(socket_, asio::dynamic_buffer(buffer_), marker, ec);
    return buffer_;
  }
  std::string& buffer() { return buffer_; }
  tcp::socket& socket() { return socket_; }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  std::string buffer_;
};

std::string request(std::string_view method, std::string_view target, std::string_view extra = "",
                    std::string_view body = "") {
  // Host: localhost is always sent because the server refuses a missing or foreign Host; `extra`
  // must carry its own trailing CRLF for each header.
  std::string r = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n";
  r += extra;
  // Content-Length is written only for a non-empty body, so an empty body produces a request with
  // no length header at all.
  if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "\r\n";
  r += body;
  return r;
}

struct Reply {
  std::string head;  // status line and headers
  std::string body;
};

// Splits one answer with a Content-Length off the front of `bytes`.
Reply take_reply(std::string& bytes, bool expect_body = true) {
  // The head keeps the first CRLF of the blank line, so every header line in it, the last one
  // included, ends in CRLF and can be found as "\r\n" + header + "\r\n".
  auto end = bytes.find("\r\n\r\n");
  EXPECT_NE(end, std::string::npos) << bytes;
  Reply r;
  r.head = bytes.substr(0, end + 2);
  std::size_t length = 0;
  auto at = r.head.find("Content-Length: ");
  // 16 is the length of "Content-Length: "; stoul stops at the CR, so "Content-Length: 61\r\n"
  // gives 61. Only that exact spelling is matched.
  if (at != std::string::npos) length = std::stoul(r.head.substr(at + 16));
  // A HEAD answer announces the GET body's length but sends no body, so its length is forced to 0
  // to leave the next answer in place.
  if (!expect_body) length = 0;
  r.body = bytes.substr(end + 4, length);
  // Erasing the consumed answer lets pipelined answers be taken one after another from the same
  // string.
  bytes.erase(0, end + 4 + length);
  return r;
}

int count(std::string_view hay, std::string_view needle) {
  int n = 0;
  // Searching again from at + 1 counts overlapping matches as well.
  for (auto at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

std::string exchange(unsigned short port, const std::string& bytes) {
  Client c(port);
  c.send(bytes);
  return c.read_all();
}

TEST(ServeHttp, HealthAndHead) {
  TestServer server;
  Client c(server.port());
  // HEAD then GET on one connection: the HEAD answer carries no body bytes.
  c.send(request("HEAD", "/health") + request("GET", "/health", "Connection: close\r\n"));
  std::string bytes = c.read_all();
  auto head = take_reply(bytes, false);
  auto get = take_reply(bytes);
  EXPECT_TRUE(head.head.starts_with("HTTP/1.1 200 OK\r\n")) << head.head;
  EXPECT_TRUE(get.head.starts_with("HTTP/1.1 200 OK\r\n")) << get.head;
  EXPECT_EQ(get.body, R"({"status":"ok","engine":"tidewrack-local","version":"0.1.1"})");
  EXPECT_NE(get.head.find("Content-Type: application/json\r\n"), std::string::npos);
  // The HEAD answer must announce exactly the length the GET body really has.
  EXPECT_NE(head.head.find("Content-Length: " + std::to_string(get.body.size())), std::string::npos);
  // Nothing may follow the two answers, so the HEAD answer sent no body bytes.
  EXPECT_EQ(bytes, "");
}

TEST(ServeHttp, MethodsAndFallback) {
  serve::ServeConfig config;
  config.cloud.mode = cloud::CloudMode::Off;  // the fallback answers without a cloud
  TestServer server(std::move(config));
  struct Row {
    std::string method, target;
    std::string status_line;
    std::string header;  // expected header line, or a body prefix after "body:"
  };
  const Row rows[] = {
      {"GET", "/v2/scrape", "HTTP/1.1 405 Method Not Allowed", "Allow: POST"},
      {"DELETE", "/health", "HTTP/1.1 405 Method Not Allowed", "Allow: GET, HEAD"},
      {"PUT", "/v2/crawl/x", "HTTP/1.1 405 Method Not Allowed", "Allow: GET, HEAD, DELETE"},
      {"GET", "/v1/scrape", "HTTP/1.1 404 Not Found",
       R"(body:{"success":false,"code":"NOT_FOUND","error":"Tidewrack Local serves the Tidewrack v2 API. Use /v2/scrape, /v2/map, /v2/crawl or /v2/batch/scrape."})"},
      {"OPTIONS", "*", "HTTP/1.1 404 Not Found", R"(body:{"success":false,"code":"NOT_FOUND")"},
      {"POST", "/v2/scrape/", "HTTP/1.1 501 Not Implemented",
       R"(body:{"success":false,"code":"CLOUD_ONLY","error":"/v2/scrape/ runs on Tidewrack cloud)"},
      {"GET", "http://elsewhere.test/health", "HTTP/1.1 200 OK", R"(body:{"status":"ok")"},
      {"GET", "/v2/crawl/abc", "HTTP/1.1 404 Not Found",
       R"(body:{"success":false,"code":"JOB_NOT_FOUND","error":"Job not found."})"},
      {"GET", "/v2/batch/scrape/%FF", "HTTP/1.1 400 Bad Request", "body:Invalid job id in the path."},
  };
  for (const auto& row : rows) {
    // Each row uses a fresh connection that the server closes, so read_all returns exactly one
    // answer.
    std::string bytes = exchange(server.port(), request(row.method, row.target, "Connection: close\r\n"));
    auto reply = take_reply(bytes);
    // The status line is checked together with its CRLF so that a longer status text cannot pass
    // as a prefix match.
    EXPECT_TRUE(reply.head.starts_with(row.status_line + "\r\n")) << row.method << " " << row.target << "\n" << reply.head;
    if (row.header.starts_with("body:")) {
      EXPECT_TRUE(reply.body.starts_with(row.header.substr(5))) << row.target << "\n" << reply.body;
    } else {
      EXPECT_NE(reply.head.find("\r\n" + row.header + "\r\n"), std::string::npos) << reply.head;
      // A 405 answer carries only the Allow header and an empty body.
      EXPECT_EQ(reply.body, "");
    }
  }
}

TEST(ServeHttp, GateComesFirst) {
  serve::ServeConfig config;
  config.token = "s3cret";
  TestServer server(config);
  // This request carries a foreign Host and no token and gets 403 rather than 401, which shows the
  // Host check runs before the token check.
  auto refused = exchange(server.port(), "GET /health HTTP/1.1\r\nHost: evil.test\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 403 ")) << refused;
  auto no_token = exchange(server.port(), request("GET", "/health", "Connection: close\r\n"));
  EXPECT_TRUE(no_token.starts_with("HTTP/1.1 401 ")) << no_token;
  // The lower-case "bearer" scheme is accepted.
  auto with_token = exchange(server.port(), request("GET", "/health", "Authorization: bearer s3cret\r\nConnection: close\r\n"));
  EXPECT_TRUE(with_token.starts_with("HTTP/1.1 200 ")) << with_token;
  // A missing Host header is refused like a wrong one.
  auto no_host = exchange(server.port(), "GET /health HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(no_host.starts_with("HTTP/1.1 403 ")) << no_host;
}

TEST(ServeHttp, BodyLimits) {
  TestServer server;
  // One byte more than the largest body the later block shows is accepted.
  const std::string too_long(2'097'153, 'x');
  const std::string plain_413 = "Failed to buffer the request body: length limit exceeded";

  // Content-Length over the limit under Expect: answered at once, no 100 Continue.
  {
    Client c(server.port());
    // Only the head is sent, announcing one byte over the limit; the server must answer 413 from
    // the header alone and close, or read_all would never finish.
    c.send("POST /v2/scrape HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 2097153\r\n"
           "Expect: 100-continue\r\n\r\n");
    std::string bytes = c.read_all();
    EXPECT_TRUE(bytes.starts_with("HTTP/1.1 413 ")) << bytes.substr(0, 200);
    auto reply = take_reply(bytes);
    EXPECT_EQ(reply.body, plain_413);
    EXPECT_NE(reply.head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(reply.head.find("Connection: close\r\n"), std::string::npos);
  }
  // The same length sent whole, and sent chunked.
  {
    std::string bytes = exchange(server.port(), request("POST", "/v2/scrape", "Content-Type: application/json\r\n", too_long));
    auto reply = take_reply(bytes);
    EXPECT_TRUE(reply.head.starts_with("HTTP/1.1 413 ")) << reply.head;
    EXPECT_EQ(reply.body, plain_413);
    // The unread surplus body is never parsed as a further request: a single answer, then the
    // close.
    EXPECT_EQ(bytes, "");
  }
  {
    std::string chunked = "POST /v2/scrape HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n";
    // 2097153 bytes in 65536-byte pieces give 32 chunks of size "10000" and a last chunk of size
    // "1", so the limit is crossed only while chunks are being read.
    for (std::size_t at = 0; at < too_long.size(); at += 65536) {
      auto piece = too_long.substr(at, 65536);
      chunked += fmt::format("{:x}\r\n", piece.size()) + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    std::string bytes = exchange(server.port(), chunked);
    auto reply = take_reply(bytes);
    EXPECT_TRUE(reply.head.starts_with("HTTP/1.1 413 ")) << reply.head;
    EXPECT_EQ(reply.body, plain_413);
  }
  // Exactly the limit is read; then the content type is looked at.
  {
    // With a body of exactly the limit, the size check passes and the answer is decided by the
    // content type instead, here 415.
    std::string bytes = exchange(server.port(), request("POST", "/v2/scrape", "Content-Type: text/plain\r\nConnection: close\r\n",
                                                        std::string(2'097'152, 'x')));
    auto reply = take_reply(bytes);
    EXPECT_TRUE(reply.head.starts_with("HTTP/1.1 415 ")) << reply.head;
    EXPECT_EQ(reply.body, R"({"success":false,"code":"BAD_REQUEST","error":"Send the request body as application/json."})");
  }
  // Under the limit with Expect: the client gets 100 Continue, then the answer.
  {
    Client c(server.port());
    c.send("POST /v2/scrape HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
           "Expect: 100-continue\r\nConnection: close\r\n\r\n");
    // The 100 Continue interim answer must arrive before any body is sent; the test waits for it
    // alone.
    c.read_until("\r\n\r\n");
    EXPECT_EQ(c.buffer(), "HTTP/1.1 100 Continue\r\n\r\n");
    c.send("{}");
    std::string rest = c.read_all();
    EXPECT_TRUE(rest.starts_with("HTTP/1.1 400 ")) << rest;
    // "{}" parses, so the error comes from field validation, not from JSON parsing.
    EXPECT_NE(rest.find("The 'url' field is required."), std::string::npos);
  }
}

TEST(ServeHttp, BadBodies) {
  TestServer server;
  struct Row {
    std::string content_type, body;
    unsigned status;
    std::string error_prefix;
  };
  const Row rows[] = {
      {"application/json", "", 400, "Invalid JSON: "},
      {"application/json", std::string(100000, '['), 400, "Invalid JSON: "},
      {"Application/JSON; charset=utf-8", R"({"url":"   "})", 400, "The 'url' field is required."},
      {"application/jsonp", R"({"url":5})", 400, "The 'url' field is required."},
      {"application/json", R"({"timeout":"x"})", 400, "The 'url' field is required."},
      {"application/json", R"({"url":"u","timeout":1,"timeout":2})", 400, "Invalid options: "},
  };
  for (const auto& row : rows) {
    std::string bytes = exchange(server.port(), request("POST", "/v2/scrape",
                                                        "Content-Type: " + row.content_type + "\r\nConnection: close\r\n",
                                                        row.body.empty() ? std::string_view() : row.body));
    auto reply = take_reply(bytes);
    EXPECT_TRUE(reply.head.starts_with("HTTP/1.1 " + std::to_string(row.status) + " ")) << reply.head;
    auto parsed = json::parse(reply.body);
    ASSERT_TRUE(parsed) << reply.body;
    EXPECT_EQ(parsed->at("code"), "BAD_REQUEST");
    EXPECT_TRUE(parsed->at("error").get<std::string>().starts_with(row.error_prefix)) << reply.body;
  }
}

TEST(ServeHttp, UnreadBodyIsNeverARequest) {
  TestServer server;
  // A 405 whose body is itself a whole request: one answer, then the connection closes.
  std::string inner = "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n";
  // The POST to a GET-only route is refused with 405 before its body is read; the body is itself a
  // complete GET request.
  std::string bytes = exchange(server.port(), request("POST", "/health", "", inner));
  // Exactly one status line proves the body was discarded with the connection rather than served
  // as a second request.
  EXPECT_EQ(count(bytes, "HTTP/1.1 "), 1) << bytes;
  EXPECT_TRUE(bytes.starts_with("HTTP/1.1 405 ")) << bytes;
  EXPECT_NE(bytes.find("Connection: close\r\n"), std::string::npos);
}

TEST(ServeHttp, ShutdownClosesIdleConnections) {
  TestServer server;
  Client idle(server.port());
  idle.send(request("GET", "/health"));
  // Waiting for the end of the health body means the whole answer has arrived and the connection
  // is idle under keep-alive.
  idle.read_until("\"version\":\"0.1.1\"}");
  EXPECT_TRUE(idle.buffer().starts_with("HTTP/1.1 200 ")) << idle.buffer();
  auto port = server.port();
  EXPECT_EQ(server.stop(), std::nullopt);
  // The idle keep-alive connection was closed, and the port no longer accepts.
  EXPECT_EQ(idle.read_all(), "");
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  // The port was read before stop(), because after shutdown the listener is gone and the connect
  // must fail.
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  EXPECT_TRUE(ec) << "a new connection was accepted after the shutdown";
}

}  // namespace
