// The fetcher against the fixture server on 127.0.0.1: body cap, redirects,
// resolver and proxies, retry, TLS, time limits and request headers.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "fetch/fetch.hpp"
#include "fixture/server.hpp"
#include "fixture/tls.hpp"
#include "fixture/web_routes.hpp"

namespace {

namespace asio = boost::asio;
using fetch::FetchError;
using fetch::FetchOptions;
using fetch::FetchResult;
using Outcome = std::expected<FetchResult, FetchError>;

// Turns an outcome into an optional error so EXPECT_EQ can compare whole FetchError values; a
// success compares unequal to any expected error.
std::optional<FetchError> error_of(const Outcome& outcome) {
  if (outcome) return std::nullopt;
  return outcome.error();
}

// The tests expect a body of exactly CAP bytes to succeed and CAP + 1 bytes to fail with TooLarge,
// so this must equal the fetcher's body cap.
constexpr std::size_t CAP = 33554432;

net::IpAddress loopback() { return net::Ipv4::from_octets(127, 0, 0, 1); }

// Test names: everything below resolves only through this table.
std::expected<std::vector<net::IpAddress>, std::string> test_lookup(const std::string& host) {
  if (host == "loopback-only.test" || host == "other.test") return std::vector<net::IpAddress>{loopback()};
  if (host == "mixed.test") return std::vector<net::IpAddress>{net::Ipv4::from_octets(169, 254, 1, 1), loopback()};
  if (host == "proxied.test") return std::vector<net::IpAddress>{};
  return std::unexpected(std::string("Name or service not known"));
}

// Every proxy variable and REQUEST_METHOD is cleared first so the runner's own environment cannot
// change a row. The destructor unsets only the variables this object set.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                             "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
      ::unsetenv(name);
    }
    for (const auto& [k, v] : vars_) ::setenv(k.c_str(), v.c_str(), 1);
  }
  ~ScopedEnv() {
    for (const auto& [k, v] : vars_) ::unsetenv(k.c_str());
  }

 private:
  std::map<std::string, std::string> vars_;
};

class FetchNetwork : public ::testing::Test {
 protected:
  // allow_private defaults to true because the fixture server listens on loopback. test_lookup
  // replaces the system resolver, so no test name ever leaves the process.
  fetch::Fetcher make(std::string user_agent = "tidewrack-test", bool allow_private = true,
                      std::optional<std::string> ca_file = std::nullopt) {
    auto f = fetch::Fetcher::create(std::move(user_agent), allow_private, std::move(ca_file), test_lookup);
    EXPECT_TRUE(f) << f.error();
    return std::move(*f);
  }

  // io_.run() returns once the fetch and all its work are done. restart() is needed before the
  // next run(). future.get() hands back the outcome or rethrows an exception from the coroutine.
  Outcome get(const fetch::Fetcher& fetcher, const std::string& target, FetchOptions options = {}) {
    auto parsed = url::parse(target);
    EXPECT_TRUE(parsed) << target;
    auto future = asio::co_spawn(io_, fetcher.fetch(*parsed, std::move(options)), asio::use_future);
    io_.run();
    io_.restart();
    return future.get();
  }

  // Counts every header whose name matches without regard to case, so duplicates that a single
  // header() lookup would hide still show up.
  static std::size_t count(const fixture::Headers& headers, std::string_view name) {
    std::size_t n = 0;
    for (const auto& [k, v] : headers) n += text_equal_ci(k, name);
    return n;
  }
  static bool text_equal_ci(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  }

  asio::io_context io_;
  fixture::Server server_;
};

// The cap is checked at its exact boundary for a sized body, a chunked body and a gzip body. In
// gzip mode the decoded body is the one that must be CAP bytes long.
TEST_F(FetchNetwork, BodyCapHoldsForEveryWayABodyArrives) {
  fixture::add_bytes(server_);
  auto fetcher = make();
  for (std::string mode : {"length", "chunked", "gzip"}) {
    auto whole = get(fetcher, server_.url("/bytes/" + std::to_string(CAP) + "?mode=" + mode));
    ASSERT_TRUE(whole) << mode;
    EXPECT_EQ(whole->body.size(), CAP) << mode;
    auto over = get(fetcher, server_.url("/bytes/" + std::to_string(CAP + 1) + "?mode=" + mode));
    ASSERT_FALSE(over) << mode;
    EXPECT_EQ(over.error(), FetchError(FetchError::TooLarge{})) << mode;
  }
}

TEST_F(FetchNetwork, ContentCodingsAreDecoded) {
  std::string original;
  // Builds a deterministic body of about 2000 varied lines, large enough that each coding really
  // compresses it.
  for (int i = 0; i < 2000; ++i) original += "line " + std::to_string(i * 7919 % 1000) + "\n";
  for (std::string coding : {"gzip", "deflate", "br", "zstd"}) {
    fixture::Response r;
    r.headers.emplace_back("Content-Encoding", coding);
    r.body = fixture::compress(original, coding);
    server_.route("GET", "/" + coding, r);
  }
  auto fetcher = make();
  for (std::string coding : {"gzip", "deflate", "br", "zstd"}) {
    auto got = get(fetcher, server_.url("/" + coding));
    ASSERT_TRUE(got) << coding;
    EXPECT_EQ(got->body, original) << coding;
  }
}

// An empty location leaves the Location header out, which gives a redirect status with nowhere to
// go.
fixture::Response redirect_to(std::string location, unsigned status = 302) {
  fixture::Response r;
  r.status = status;
  if (!location.empty()) r.headers.emplace_back("Location", std::move(location));
  return r;
}

TEST_F(FetchNetwork, RedirectsAreFollowedWithinTheLimitAndTheGuard) {
  fixture::add_redirect_chain(server_);
  server_.route("GET", "/to-metadata", redirect_to("http://169.254.169.254/latest/"));
  server_.route("GET", "/to-ftp", redirect_to("ftp://127.0.0.1/", 301));
  server_.route("GET", "/no-location", redirect_to(""));
  server_.route("GET", "/bad-location", redirect_to("http://[::1"));
  server_.route("GET", "/busy", fixture::Response::text("busy", "text/plain", 503));
  auto fetcher = make();

  // Ten hops plus the final page make 11 logged requests. The result's url is the last URL of the
  // chain, not the starting one.
  auto ten = get(fetcher, server_.url("/redirect/10"));
  ASSERT_TRUE(ten) << ten.error().get<FetchError::Failed>();
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "done");
  EXPECT_EQ(ten->url.href(), server_.url("/redirect/0"));
  EXPECT_EQ(server_.log().size(), 11u);

  // Eleven hops exceed the limit and come back as a Blocked refusal, not as Failed.
  EXPECT_EQ(error_of(get(fetcher, server_.url("/redirect/11"))), FetchError(FetchError::Blocked{"more than 10 redirects"}));
  EXPECT_EQ(error_of(get(fetcher, server_.url("/to-metadata"))),
            FetchError(FetchError::Blocked{"169.254.169.254 is a link-local or metadata address and is never reachable"}));
  EXPECT_EQ(error_of(get(fetcher, server_.url("/to-ftp"))),
            FetchError(FetchError::Blocked{"unsupported URL scheme 'ftp': only http and https are fetched"}));

  struct Row {
    std::string path;
    std::uint16_t status;
  };
  // A redirect without a usable Location, and error statuses such as 404 or 503, come back as
  // ordinary results. Each keeps its own URL and is not turned into an error.
  for (const Row& row : {Row{"/no-location", 302}, Row{"/bad-location", 302}, Row{"/missing", 404}, Row{"/busy", 503}}) {
    auto got = get(fetcher, server_.url(row.path));
    ASSERT_TRUE(got) << row.path;
    EXPECT_EQ(got->status, row.status) << row.path;
    EXPECT_EQ(got->url.href(), server_.url(row.path));
  }
}

// On a same-origin hop the caller's Authorization and Cookie are kept. On a cross-origin hop both
// are dropped while other caller headers stay. A Set-Cookie from a hop is never sent back.
TEST_F(FetchNetwork, CredentialsStayWithTheFirstOrigin) {
  std::string other = "http://other.test:" + std::to_string(server_.port());
  fixture::Response set_cookie = redirect_to("/landing");
  set_cookie.headers.emplace_back("Set-Cookie", "session=abc; Path=/");
  server_.route("GET", "/same", set_cookie);
  server_.route("GET", "/cross", redirect_to(other + "/landing"));
  server_.route("GET", "/landing", fixture::Response::text("ok"));
  auto fetcher = make();
  FetchOptions options;
  options.headers = {{"Authorization", "Bearer secret"}, {"Cookie", "k=v"}, {"X-Custom", "1"}};

  ASSERT_TRUE(get(fetcher, server_.url("/same"), options));
  auto log = server_.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].header("Authorization"), "Bearer secret");
  EXPECT_EQ(log[1].header("Cookie"), "k=v");  // the caller's, never the Set-Cookie
  EXPECT_EQ(count(log[1].headers, "Cookie"), 1u);

  server_.clear_log();
  auto cross = get(fetcher, server_.url("/cross"), options);
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->url.href(), other + "/landing");
  log = server_.log();
  ASSERT_EQ(log.size(), 2u);
  // The Host header carries the port because it is not the default port for http.
  EXPECT_EQ(log[1].header("Host"), "other.test:" + std::to_string(server_.port()));
  EXPECT_EQ(log[1].header("Authorization"), std::nullopt);
  EXPECT_EQ(log[1].header("Cookie"), std::nullopt);
  EXPECT_EQ(log[1].header("X-Custom"), "1");

  // Without a caller cookie, a cookie set on a hop is not sent back either.
  server_.clear_log();
  ASSERT_TRUE(get(fetcher, server_.url("/same")));
  EXPECT_EQ(server_.log().at(1).header("Cookie"), std::nullopt);
}

TEST_F(FetchNetwork, NamesConnectOnlyToAddressesTheGuardAllows) {
  server_.route("GET", "/", fixture::Response::text("hello"));
  std::string port = std::to_string(server_.port());

  // With private targets refused, a name that resolves only to loopback is blocked before any
  // connection, so the server sees nothing.
  auto strict = make("ua", false);
  EXPECT_EQ(error_of(get(strict, "http://loopback-only.test:" + port + "/")),
            FetchError(FetchError::Blocked{"loopback-only.test does not resolve to an address Tidewrack Local may reach"}));
  EXPECT_TRUE(server_.log().empty());

  auto open = make();
  auto got = get(open, "http://loopback-only.test:" + port + "/");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, "hello");
  EXPECT_EQ(server_.log().at(0).header("Host"), "loopback-only.test:" + port);

  // mixed.test succeeds because its link-local address is skipped and the loopback address is
  // used.
  auto mixed = get(open, "http://mixed.test:" + port + "/");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->status, 200);

  auto unknown = get(open, "http://unknown.test:" + port + "/");
  ASSERT_FALSE(unknown);
  ASSERT_TRUE(unknown.error().is<FetchError::Failed>());
  EXPECT_EQ(unknown.error().get<FetchError::Failed>()->text,
            "could not resolve 'unknown.test': Name or service not known");
}

TEST_F(FetchNetwork, ProxiesFromTheEnvironment) {
  fixture::Server proxy;
  proxy.route_prefix("GET", "http://", [](fixture::Request) -> asio::awaitable<fixture::Response> {
    co_return fixture::Response::text("via proxy");
  });
  std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  const std::string no_address = "proxied.test does not resolve to an address Tidewrack Local may reach";
  struct Row {
    std::map<std::string, std::string> env;
    bool proxied;
  };
  // HTTP_PROXY, http_proxy and ALL_PROXY each route plain http through the proxy. REQUEST_METHOD
  // being set, or a NO_PROXY entry for the host, makes the fetch go direct. Because proxied.test
  // has no address, a direct fetch shows up as the no-address refusal.
  const Row rows[] = {
      {{{"HTTP_PROXY", proxy_url}}, true},
      {{{"http_proxy", proxy_url}}, true},
      {{{"ALL_PROXY", proxy_url}}, true},
      {{{"HTTP_PROXY", proxy_url}, {"REQUEST_METHOD", "GET"}}, false},
      {{{"HTTP_PROXY", proxy_url}, {"NO_PROXY", "proxied.test"}}, false},
  };
  for (const Row& row : rows) {
    proxy.clear_log();
    // The fetcher is built inside the ScopedEnv scope because proxies are read only when the
    // client is built. The environment is already restored when the fetch runs.
    fetch::Fetcher fetcher = [&] {
      ScopedEnv env(row.env);
      return make();
    }();
    auto got = get(fetcher, "http://proxied.test/p");
    std::string what = row.env.begin()->first + (row.env.size() > 1 ? " + " + std::next(row.env.begin())->first : "");
    if (row.proxied) {
      ASSERT_TRUE(got) << what;
      EXPECT_EQ(got->body, "via proxy") << what;
      ASSERT_EQ(proxy.log().size(), 1u) << what;
      EXPECT_EQ(proxy.log()[0].target, "http://proxied.test/p") << what;
    } else {
      EXPECT_EQ(error_of(got), FetchError(FetchError::Blocked{no_address})) << what;
      EXPECT_TRUE(proxy.log().empty()) << what;
    }
  }
}

TEST_F(FetchNetwork, OneRetryAfterAFailedConnection) {
  server_.route("GET", "/flaky", [](fixture::Request req) -> asio::awaitable<fixture::Response> {
    fixture::Response r = fixture::Response::text("second time");
    // Only the first connection is reset. The retry must open a second connection, as the log's
    // connection numbers show.
    if (req.connection == 1) r.action = fixture::Response::Action::Reset;
    co_return r;
  });
  auto fetcher = make();
  auto got = get(fetcher, server_.url("/flaky"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, "second time");
  auto log = server_.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].connection, 1u);
  EXPECT_EQ(log[1].connection, 2u);

  // A loopback port nobody listens on.
  asio::ip::tcp::acceptor probe(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // Binding port 0 picks a free port. After close() nothing listens there, so the connection is
  // refused and both attempts end as Failed.
  auto closed_port = probe.local_endpoint().port();
  probe.close();
  auto refused = get(fetcher, "http://127.0.0.1:" + std::to_string(closed_port) + "/");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<FetchError::Failed>());
}

TEST_F(FetchNetwork, TlsVerifiesAgainstTrustedCertificatesOnly) {
  server_.route("GET", "/", fixture::Response::text("secure"));

  fixture::TlsFront self_signed(server_.port(), fixture::make_self_signed_identity());
  auto plain = make();
  auto refused = get(plain, self_signed.url("/"));
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().is<FetchError::Failed>());
  EXPECT_NE(refused.error().get<FetchError::Failed>()->text.find("certificate"), std::string::npos)
      << refused.error().get<FetchError::Failed>()->text;
  // A certificate failure is not retried, so the front sees exactly one connection.
  EXPECT_EQ(self_signed.connections(), 1u);  // not retried

  fixture::TestPki pki = fixture::make_test_pki();
  fixture::TlsFront trusted(server_.port(), pki.leaf);
  // The process id in the file name keeps test runs that happen at the same time from sharing one
  // CA file.
  auto ca_file = std::filesystem::path(::testing::TempDir()) / ("fetch-ca-" + std::to_string(::getpid()) + ".pem");
  std::ofstream(ca_file) << pki.ca_certificate_pem;
  auto with_ca = make("ua", true, ca_file.string());
  auto got = get(with_ca, trusted.url("/"));
  // The file is removed before the assertion so a failure does not leave it behind.
  std::filesystem::remove(ca_file);
  ASSERT_TRUE(got) << got.error().get<FetchError::Failed>()->text;
  EXPECT_EQ(got->body, "secure");
}

TEST_F(FetchNetwork, TimeLimitCoversTheWholeExchange) {
  fixture::Response stall;
  // The first chunk arrives at once and the second waits an hour. The 300 ms limit must fire while
  // the body is still being read, which shows the limit covers more than the wait for headers.
  stall.chunks = {"first", "never"};
  stall.chunk_delay = std::chrono::hours(1);
  server_.route("GET", "/stall", stall);
  server_.route("GET", "/", fixture::Response::text("quick"));
  auto fetcher = make();

  FetchOptions short_limit;
  short_limit.timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(error_of(get(fetcher, server_.url("/stall"), short_limit)), FetchError(FetchError::Timeout{}));

  server_.clear_log();
  FetchOptions zero;
  zero.timeout = std::chrono::milliseconds(0);
  // A zero limit ends the fetch as Timeout before any request reaches the server.
  EXPECT_EQ(error_of(get(fetcher, server_.url("/"), zero)), FetchError(FetchError::Timeout{}));
  EXPECT_TRUE(server_.log().empty());

  FetchOptions huge;
  // The largest possible duration is accepted and the fetch completes normally.
  huge.timeout = std::chrono::milliseconds::max();
  auto got = get(fetcher, server_.url("/"), huge);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, "quick");
}

TEST_F(FetchNetwork, CancellingAFetchEndsItsTransfer) {
  fixture::Response stall;
  stall.action = fixture::Response::Action::Stall;
  server_.route("GET", "/stall", stall);
  server_.route("GET", "/", fixture::Response::text("after"));
  auto fetcher = make();
  auto target = url::parse(server_.url("/stall")).value();
  // The || operator cancels whichever operation loses. Index 1 means the timer finished first and
  // the fetch was cancelled.
  auto race = [&]() -> asio::awaitable<bool> {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
    fetch::FetchOptions no_options;  // named: g++ 12 destroys braced temporaries in co_await twice
    auto fetch = fetcher.fetch(target, std::move(no_options));
    auto winner = co_await (std::move(fetch) || timer.async_wait(asio::use_awaitable));
    co_return winner.index() == 1;
  };
  auto future = asio::co_spawn(io_, race(), asio::use_future);
  io_.run();  // returns only when nothing of the cancelled transfer is left waiting
  io_.restart();
  EXPECT_TRUE(future.get());
  // The same fetcher must still work after the cancelled transfer.
  auto after = get(fetcher, server_.url("/"));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "after");
}

TEST_F(FetchNetwork, RequestHeaders) {
  server_.route("GET", "/", fixture::Response::text("ok"));
  auto fetcher = make("engine-agent");

  FetchOptions own_agent;
  // Caller headers replace the defaults regardless of name case: lower-case "accept" replaces the
  // default Accept, and each name is sent once.
  own_agent.headers = {{"User-Agent", "X"}, {"accept", "a/b"}};
  ASSERT_TRUE(get(fetcher, server_.url("/"), own_agent));
  auto sent = server_.log().at(0).headers;
  EXPECT_EQ(count(sent, "User-Agent"), 1u);
  EXPECT_EQ(server_.log()[0].header("User-Agent"), "X");
  EXPECT_EQ(count(sent, "Accept"), 1u);
  EXPECT_EQ(server_.log()[0].header("Accept"), "a/b");

  server_.clear_log();
  ASSERT_TRUE(get(fetcher, server_.url("/")));
  auto defaults = server_.log().at(0);
  EXPECT_EQ(defaults.header("User-Agent"), "engine-agent");
  EXPECT_EQ(defaults.header("Accept"),
            "text/html,application/xhtml+xml,application/xml;q=0.9,text/markdown;q=0.9,*/*;q=0.8");
  EXPECT_EQ(defaults.header("Accept-Language"), "en-US,en;q=0.9");
  EXPECT_EQ(defaults.header("Accept-Encoding"), "zstd,gzip,deflate,br");

  server_.clear_log();
  // An empty user agent is sent as an empty User-Agent header rather than being left out.
  auto empty_agent = make("");
  ASSERT_TRUE(get(empty_agent, server_.url("/")));
  EXPECT_EQ(server_.log().at(0).header("User-Agent"), "");

  // A newline in a value or a space in a name makes the fetch fail as Failed, and nothing reaches
  // the server.
  for (auto bad : {std::map<std::string, std::string>{{"X-Note", "a\nInjected: yes"}},
                   std::map<std::string, std::string>{{"Bad Name", "v"}}}) {
    server_.clear_log();
    FetchOptions options;
    options.headers = bad;
    auto got = get(fetcher, server_.url("/"), options);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is<FetchError::Failed>());
    EXPECT_TRUE(server_.log().empty());
  }
}

}  // namespace
