// `tidewrack-local serve` as a user runs it: start-up checks and banner, the
// gate, routes and answers through curl, and the shutdown on a signal.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "fixture/server.hpp"
#include "serve_fixture.hpp"
#include "json/json.hpp"
#include "support/process.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using testsupport::ChildProcess;
using testsupport::EnvOverrides;
using testsupport::run_program;

// Expected second banner line for the run that keeps the test's default environment; the run that
// removes TIDEWRACK_CLOUD expects AUTO_LINE instead.
constexpr std::string_view OFF_LINE = "Tidewrack cloud is off (TIDEWRACK_CLOUD). Every request stays on this machine.";
constexpr std::string_view AUTO_LINE =
    "Scrape, crawl and map run here. Search, data providers and pages this machine cannot load go to Tidewrack cloud. "
    "TIDEWRACK_CLOUD=off keeps everything local.";

// Probes for a usable ::1 by opening an IPv6 acceptor and binding it to port 0. Bind is skipped if
// open already failed, and any error in either step gives false. The acceptor closes when it
// leaves scope, so the probe holds no port.
bool has_ipv6_loopback() {
  asio::io_context io;
  boost::system::error_code ec;
  tcp::acceptor a(io);
  a.open(tcp::v6(), ec);
  if (!ec) a.bind(tcp::endpoint(asio::ip::make_address("::1"), 0), ec);
  return !ec;
}

using serve_e2e::free_port;
using serve_e2e::ServeTest;

// Served by the fixture site. Scrape looks for the paragraph in the markdown and for the title in
// the metadata.
constexpr std::string_view PAGE =
    "<!doctype html><html><head><title>Fixture page</title></head><body><main><h1>Hello</h1>"
    "<p>Some words for the page.</p></main></body></html>";

// Runs twice. The off run is stopped with SIGTERM and the other with SIGINT, so each signal leads
// to a clean exit with code 0.
TEST_F(ServeTest, BannerHealthAndSignal) {
  for (bool off : {true, false}) {
    auto port = free_port();
    auto server = start({"--port", std::to_string(port)}, off ? EnvOverrides{} : EnvOverrides{{"TIDEWRACK_CLOUD", std::nullopt}});
    auto [status, body] = curl({url(port, "/health")});
    EXPECT_EQ(status, "200");
    EXPECT_EQ(body, R"({"status":"ok","engine":"tidewrack-local","version":"0.1.1"})");
    // With the body sent to /dev/null and -w printing only the Content-Type value, exact equality
    // means the header carries no charset or other parameter.
    auto type = run_program({"curl", "-sS", "-o", "/dev/null", "-w", "%{content_type}", url(port, "/health")});
    EXPECT_EQ(type.out, "application/json");
    // -I sends HEAD. Ending on the blank line after the headers means no body bytes follow.
    auto head = run_program({"curl", "-sS", "-I", url(port, "/health")});
    EXPECT_TRUE(head.out.starts_with("HTTP/1.1 200 ")) << head.out;
    EXPECT_TRUE(head.out.ends_with("\r\n\r\n")) << head.out;

    server->signal(off ? SIGTERM : SIGINT);
    auto done = server->wait();
    EXPECT_EQ(done.status, 0) << done.err;
    // stderr is compared whole after the process has ended: the two banner lines must be all it
    // ever wrote, so the shutdown itself prints nothing.
    EXPECT_EQ(done.err, "tidewrack-local listening on http://127.0.0.1:" + std::to_string(port) + "\n" +
                            std::string(off ? OFF_LINE : AUTO_LINE) + "\n");
  }
}

TEST_F(ServeTest, StartUpRefusals) {
  auto port = std::to_string(free_port());
  const std::string refusal =
      " without a token. Anyone who can reach that address could use it. Pass --token <secret> (or "
      "TIDEWRACK_LOCAL_TOKEN), or bind to 127.0.0.1.\n";
  struct Row {
    std::vector<std::string> args;
    EnvOverrides env;
    std::string err;
  };
  const Row rows[] = {
      {{"--host", "0.0.0.0"}, {}, "Refusing to listen on 0.0.0.0:" + port + refusal},
      {{"--host", "0.0.0.0"}, {{"TIDEWRACK_LOCAL_TOKEN", ""}}, "Refusing to listen on 0.0.0.0:" + port + refusal},
      {{"--host", "::ffff:127.0.0.1"}, {}, "Refusing to listen on [::ffff:127.0.0.1]:" + port + refusal},
      {{"--host", "LOCALHOST"}, {}, "--host must be an IP address, got 'LOCALHOST'\n"},
      {{"--host", "[::1]"}, {}, "--host must be an IP address, got '[::1]'\n"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> argv{TW_PROGRAM, "--browser", "never", "serve", "--port", port};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    auto r = run_program(argv, env(row.env));
    // Names the failing row by its last argument.
    EXPECT_EQ(r.status, 1) << row.args.back();
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.out, "");
  }
  // An engine that cannot be built.
  auto ua = run_program({TW_PROGRAM, "--browser", "never", "serve", "--port", port, "--user-agent", "a\nb"}, env());
  // A newline in the user agent makes the HTTP client fail to build. Only the prefix is fixed,
  // since the rest of the message comes from below.
  EXPECT_EQ(ua.status, 1);
  EXPECT_TRUE(ua.err.starts_with("could not build HTTP client: ")) << ua.err;
  // A busy port.
  asio::io_context io;
  // Binding to port 0 lets the kernel pick a port. The acceptor stays open for the rest of the
  // test, so serve's own bind on that port fails.
  tcp::acceptor busy(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto busy_port = std::to_string(busy.local_endpoint().port());
  auto r = run_program({TW_PROGRAM, "--browser", "never", "serve", "--port", busy_port}, env());
  EXPECT_EQ(r.status, 1);
  // Only the prefix is checked because the system's error text follows the colon.
  EXPECT_TRUE(r.err.starts_with("could not listen on 127.0.0.1:" + busy_port + ": ")) << r.err;
}

TEST_F(ServeTest, LoopbackAddressesNeedNoToken) {
  struct Row {
    std::string host, shown;
  };
  std::vector<Row> rows = {{"127.0.0.2", "127.0.0.2"}, {"localhost", "127.0.0.1"}};
  if (has_ipv6_loopback()) {
    rows.push_back({"::1", "[::1]"});
  } else {
    std::fprintf(stderr, "no IPv6 loopback on this machine: the ::1 row is skipped\n");
  }
  for (const auto& row : rows) {
    // The free port is found on the same address family the server will bind.
    auto port = free_port(row.host == "::1" ? "::1" : "127.0.0.1");
    auto server = start({"--host", row.host, "--port", std::to_string(port)});
    EXPECT_NE(server->stderr_so_far().find("listening on http://" + row.shown + ":" + std::to_string(port) + "\n"),
              std::string::npos)
        << server->stderr_so_far();
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait().status, 0) << row.host;
  }
  // With --port 0 the banner shows the requested 0, not a port chosen by the kernel.
  auto server = start({"--port", "0"});
  EXPECT_NE(server->stderr_so_far().find("listening on http://127.0.0.1:0\n"), std::string::npos);
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait().status, 0);
}

TEST_F(ServeTest, Gate) {
  auto port = free_port();
  const std::string p = std::to_string(port);
  auto server = start({"--host", "127.0.0.2", "--port", p, "--allowed-host", "fe80::1", "--allowed-host", "Example.TEST"});
  const std::string health = url(port, "/health", "127.0.0.2");
  struct Row {
    std::string host;
    std::string status;
  };
  const Row rows[] = {
      {"Host: evil.test", "403"}, {"Host: ::1", "403"},          {"Host:", "403"},
      {"Host: LOCALHOST", "200"}, {"Host: localhost:3002", "200"}, {"Host: 127.0.0.1:80", "200"},
      {"Host: [::1]", "200"},     {"Host: [::1]:3002", "200"},     {"Host: [fe80::1", "200"},
      {"Host: example.test:9", "200"}, {"Host: 127.0.0.2:" + p, "200"},
  };
  for (const auto& row : rows) {
    auto [status, body] = curl({"-H", row.host, health});
    EXPECT_EQ(status, row.status) << row.host;
    // Only refused rows check the body. Allowed rows get the health answer.
    if (row.status == "403") {
      EXPECT_EQ(body,
                R"({"success":false,"code":"HOST_NOT_ALLOWED","error":"Tidewrack Local only answers requests addressed to this machine. Start it with --allowed-host to accept another name."})");
    }
  }
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait().status, 0);

  auto token_port = free_port();
  // The token gate accepts exactly "Bearer" or "bearer" followed by one space and the token.
  // Uppercase BEARER, a double space or a wrong token gives 401. A foreign Host with no token
  // gives 403, not 401, so the host check decides first.
  auto guarded = start({"--port", std::to_string(token_port), "--token", "s3cret"});
  const std::string unauthorized =
      R"({"success":false,"code":"UNAUTHORIZED","error":"Missing or wrong token. Send 'Authorization: Bearer <token>'."})";
  struct TokenRow {
    std::vector<std::string> headers;
    std::string status;
  };
  const TokenRow token_rows[] = {
      {{}, "401"},
      {{"-H", "Authorization: BEARER s3cret"}, "401"},
      {{"-H", "Authorization: Bearer  s3cret"}, "401"},
      {{"-H", "Authorization: Bearer wrong"}, "401"},
      {{"-H", "Authorization: Bearer s3cret"}, "200"},
      {{"-H", "Authorization: bearer s3cret"}, "200"},
      {{"-H", "Host: evil.test"}, "403"},
  };
  for (const auto& row : token_rows) {
    std::vector<std::string> args = row.headers;
    args.push_back(url(token_port, "/health"));
    auto [status, body] = curl(args);
    // Rows with no headers are labelled "(none)".
    EXPECT_EQ(status, row.status) << (row.headers.empty() ? "(none)" : row.headers.back());
    if (row.status == "401") {
      EXPECT_EQ(body, unauthorized);
    }
  }
  guarded->signal(SIGTERM);
  EXPECT_EQ(guarded->wait().status, 0);
}

// A GET on a POST-only route gets 405 with an Allow header and no body. A /v1 path gets 404
// pointing to the v2 routes. The trailing-slash scrape and a data-provider scrape both get 501
// CLOUD_ONLY, because the cloud is off.
TEST_F(ServeTest, RoutesThroughCurl) {
  auto port = free_port();
  auto server = start({"--port", std::to_string(port)});
  auto allow = run_program({"curl", "-sS", "-i", url(port, "/v2/scrape")});
  EXPECT_TRUE(allow.out.starts_with("HTTP/1.1 405 ")) << allow.out;
  EXPECT_NE(allow.out.find("\r\nAllow: POST\r\n"), std::string::npos);
  EXPECT_TRUE(allow.out.ends_with("\r\n\r\n"));
  auto [status, body] = curl({url(port, "/v1/scrape")});
  EXPECT_EQ(status, "404");
  EXPECT_EQ(body,
            R"({"success":false,"code":"NOT_FOUND","error":"Tidewrack Local serves the Tidewrack v2 API. Use /v2/scrape, /v2/map, /v2/crawl or /v2/batch/scrape."})");
  auto [s2, b2] = curl({"-X", "POST", url(port, "/v2/scrape/")});
  EXPECT_EQ(s2, "501");
  EXPECT_NE(b2.find(R"("code":"CLOUD_ONLY","error":"/v2/scrape/ runs on Tidewrack cloud)"), std::string::npos) << b2;
  // A data-provider scrape goes to the cloud, which is off here.
  auto [s3, b3] = curl({"-H", "Content-Type: application/json", "--data", R"({"vaultmere":{}})", url(port, "/v2/scrape")});
  EXPECT_EQ(s3, "501");
  EXPECT_NE(b3.find(R"("code":"CLOUD_ONLY","error":"/v2/scrape runs on Tidewrack cloud)"), std::string::npos) << b3;
  // Over the body limit under Expect: the answer comes without a 100 Continue.
  const auto big = home_ / "big.json";
  {
    std::FILE* f = std::fopen(big.c_str(), "wb");
    // 2,097,153 bytes is one byte more than 2 MiB (2,097,152), so the body just exceeds a limit of
    // that size.
    std::string bytes(2'097'153, ' ');
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // Two ways in: a Content-Length body under Expect: 100-continue, and a chunked body where the
  // empty "Expect:" header stops curl from sending its own Expect. The second case has no length
  // up front, so the limit must trip while the body is read.
  for (std::vector<std::string> extra : {std::vector<std::string>{"-H", "Expect: 100-continue"},
                                         std::vector<std::string>{"-H", "Expect:", "-H", "Transfer-Encoding: chunked"}}) {
    std::vector<std::string> argv{"curl", "-sS", "-i", "-H", "Content-Type: application/json", "--data-binary",
                                  "@" + big.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url(port, "/v2/scrape"));
    auto r = run_program(argv);
    EXPECT_TRUE(r.out.starts_with("HTTP/1.1 413 ")) << extra.back() << "\n" << r.out.substr(0, 300) << r.err;
    // The 413 body text ends the whole output.
    EXPECT_TRUE(r.out.ends_with("\r\n\r\nFailed to buffer the request body: length limit exceeded")) << r.out.substr(0, 300);
  }
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait().status, 0);
}

TEST_F(ServeTest, Scrape) {
  fixture::Server site;
  site.route("GET", "/page", fixture::Response::text(std::string(PAGE), "text/html; charset=utf-8"));
  auto port = free_port();
  auto server = start({"--port", std::to_string(port), "--allow-private"});
  auto [status, body] = post_scrape(port, R"({"url":")" + site.url("/page") + R"("})");
  EXPECT_EQ(status, "200") << body.dump();
  EXPECT_EQ(body.at("success"), true);
  ASSERT_TRUE(body.at("data").is_object());
  EXPECT_NE(body["data"]["markdown"].get<std::string>().find("Some words for the page."), std::string::npos);
  EXPECT_EQ(body["data"]["metadata"]["statusCode"], 200);
  EXPECT_EQ(body["data"]["metadata"]["title"], "Fixture page");
  // The first key of the parsed answer must be "success".
  EXPECT_EQ(std::string(body.begin().key()), "success");

  // The link-local refusal holds also with private targets allowed.
  auto [s2, b2] = post_scrape(port, R"({"url":"http://169.254.169.254/"})");
  EXPECT_EQ(s2, "403");
  EXPECT_EQ(b2.dump(),
            R"({"success":false,"code":"BLOCKED_TARGET","error":"169.254.169.254 is a link-local or metadata address and is never reachable"})");
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait().status, 0);

  auto public_port = free_port();
  // A second server without --allow-private refuses the same local page, naming 127.0.0.1.
  auto public_only = start({"--port", std::to_string(public_port)});
  auto [s3, b3] = post_scrape(public_port, R"({"url":")" + site.url("/page") + R"("})");
  EXPECT_EQ(s3, "403");
  EXPECT_EQ(b3.dump(),
            R"({"success":false,"code":"BLOCKED_TARGET","error":"127.0.0.1 is a private address; private targets are off"})");
  public_only->signal(SIGTERM);
  EXPECT_EQ(public_only->wait().status, 0);
}

// A page that refuses this machine goes to the cloud in mode auto, labelled with
// the calling tool.
TEST_F(ServeTest, ScrapeFallbackCarriesTheOrigin) {
  // One site plays both the page that answers 403 and the cloud's /v2/scrape endpoint, so the
  // fallback call shows up in its log.
  fixture::Server site;
  site.route("GET", "/refused", fixture::Response::text("<html><body>Forbidden</body></html>", "text/html", 403));
  site.route("POST", "/v2/scrape",
             fixture::Response::text(R"({"success":true,"data":{"markdown":"cloud"}})", "application/json"));
  // Set before start, so the server below sends its cloud calls to this site, which the log check
  // relies on.
  cloud_port_ = site.port();
  auto port = free_port();
  // A public-looking name through the site as an HTTP proxy: pages of this machine
  // are never offered to the cloud.
  const std::string page = "http://site.test/refused";
  // Keyed by the absolute URL, because a request through an HTTP proxy carries the full URL in its
  // request line.
  site.route("GET", page, fixture::Response::text("<html><body>Forbidden</body></html>", "text/html", 403));
  auto server = start({"--port", std::to_string(port), "--allow-private"},
                      {{"TIDEWRACK_CLOUD", "auto"}, {"HTTP_PROXY", site.url("")}});
  struct Row {
    std::string body;
    std::vector<std::string> headers;
    std::string origin;
  };
  // An x-origin request header wins over the body's "origin". A non-string origin with no header
  // falls back to the engine's own label.
  const Row rows[] = {
      {R"({"url":")" + page + R"(","origin":"api"})", {"-H", "x-origin: tool-x"}, "tool-x"},
      {R"({"url":")" + page + R"(","origin":5})", {}, "tidewrack-local@local-0.1.1"},
  };
  for (const auto& row : rows) {
    // Clearing the log gives each row only its own cloud call.
    site.clear_log();
    auto [status, body] = post_scrape(port, row.body, row.headers);
    EXPECT_EQ(status, "200") << body.dump();
    EXPECT_EQ(body["data"]["source"], "tidewrack-cloud") << body.dump();
    std::optional<std::string> seen;
    // Keeps the x-origin of the last cloud scrape. If none was seen, `seen` stays empty and the
    // comparison fails.
    for (const auto& r : site.log()) {
      if (r.method == "POST" && r.path() == "/v2/scrape") seen = r.header("x-origin");
    }
    EXPECT_EQ(seen, row.origin) << row.body;
  }
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait().status, 0);
}

// A request in flight when the signal comes still gets its answer, with
// Connection: close; idle connections are closed and the port stops accepting.
TEST_F(ServeTest, ShutdownDrainsRequestsInFlight) {
  // Repeated for SIGTERM and SIGINT on a fresh server each time.
  for (int sig : {SIGTERM, SIGINT}) {
    auto port = free_port();
    auto server = start({"--port", std::to_string(port)});
    asio::io_context io;
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
    tcp::socket idle(io), busy(io);
    idle.connect(at);
    busy.connect(at);
    asio::write(idle, asio::buffer(std::string("GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n")));
    std::string idle_bytes;
    // Reading up to the end of the health body leaves this connection idle and kept alive before
    // the signal.
    asio::read_until(idle, asio::dynamic_buffer(idle_bytes), "0.1.1\"}");

    // The server has read this head once it invites the body.
    asio::write(busy, asio::buffer(std::string("POST /v2/scrape HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
                                               "application/json\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n")));
    std::string busy_bytes;
    asio::read_until(busy, asio::dynamic_buffer(busy_bytes), "\r\n\r\n");
    // The 100 Continue proves the head was parsed, so this request counts as in flight while its
    // two body bytes are still unsent.
    ASSERT_EQ(busy_bytes, "HTTP/1.1 100 Continue\r\n\r\n");
    server->signal(sig);
    // The idle connection is closed by the server.
    boost::system::error_code ec;
    std::string rest;
    // Reads until the server closes. EOF with no bytes means the idle connection is dropped
    // without an answer.
    asio::read(idle, asio::dynamic_buffer(rest), ec);
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_EQ(rest, "");
    // The request in flight is answered, and its connection closes after it.
    asio::write(busy, asio::buffer(std::string("{}")));
    busy_bytes.clear();
    // Reading to the end also shows that the server closes this connection after the answer.
    asio::read(busy, asio::dynamic_buffer(busy_bytes), ec);
    EXPECT_TRUE(busy_bytes.starts_with("HTTP/1.1 400 ")) << busy_bytes;
    EXPECT_NE(busy_bytes.find("Connection: close\r\n"), std::string::npos) << busy_bytes;
    EXPECT_NE(busy_bytes.find("The 'url' field is required."), std::string::npos);
    auto done = server->wait();
    EXPECT_EQ(done.status, 0) << done.err;
    // After the process has exited, a new connect must fail.
    tcp::socket late(io);
    late.connect(at, ec);
    EXPECT_TRUE(ec) << "a connection was accepted after the shutdown";
  }
}

// A scrape in flight on a page that is held back: the signal lets it finish (200),
// closes the idle keep-alive connection, and the process ends with 0.
TEST_F(ServeTest, ShutdownWaitsForAScrapeInFlight) {
  for (int sig : {SIGTERM, SIGINT}) {
    // Shared with the held_back handler, which keeps the page from being sent until this turns
    // true.
    auto released = std::make_shared<std::atomic<bool>>(false);
    fixture::Server site;
    site.route("GET", "/slow", serve_e2e::held_back(released, std::string(PAGE)));
    auto port = free_port();
    auto server = start({"--port", std::to_string(port), "--allow-private"});
    asio::io_context io;
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
    tcp::socket idle(io);
    idle.connect(at);
    asio::write(idle, asio::buffer(std::string("GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n")));
    std::string idle_bytes;
    asio::read_until(idle, asio::dynamic_buffer(idle_bytes), "0.1.1\"}");

    ChildProcess client({"curl", "-sS", "-i", "-H", "Content-Type: application/json", "--data",
                         R"({"url":")" + site.url("/slow") + R"("})", url(port, "/v2/scrape")});
    // Waiting for the site to see the page request ensures the scrape is in flight before the
    // signal.
    ASSERT_TRUE(site.wait_for_requests(1));
    server->signal(sig);
    // The idle connection closes while the scrape still waits for its page.
    boost::system::error_code ec;
    std::string rest;
    // The idle connection must reach EOF while the page is still held, so closing idle connections
    // does not wait for the scrape.
    asio::read(idle, asio::dynamic_buffer(rest), ec);
    EXPECT_EQ(ec, asio::error::eof);
    // Releasing the page lets the scrape finish. The server then answers with Connection: close
    // and exits with code 0.
    released->store(true);
    auto answer = client.wait();
    EXPECT_TRUE(answer.out.starts_with("HTTP/1.1 200 ")) << answer.out << answer.err;
    EXPECT_NE(answer.out.find("Connection: close\r\n"), std::string::npos);
    EXPECT_NE(answer.out.find(R"({"success":true,"data":{)"), std::string::npos);
    auto done = server->wait();
    EXPECT_EQ(done.status, 0) << done.err;
    tcp::socket late(io);
    late.connect(at, ec);
    EXPECT_TRUE(ec) << "a connection was accepted after the shutdown";
  }
}

}  // namespace
