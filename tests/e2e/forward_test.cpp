// Requests passed on by `tidewrack-local serve` to a fake cloud on loopback:
// refusals by cloud mode, path and web-page origin; what the cloud receives;
// what comes back, sign-in hints included; failures of the cloud.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture/server.hpp"
#include "support/process.hpp"
#include "support/socket.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::EnvOverrides;
using testsupport::run_program;

// Bodies are compared byte for byte, so these strings must match the server's JSON exactly, key
// order included.
constexpr std::string_view DOT_SEGMENT =
    R"({"success":false,"code":"BAD_REQUEST","error":"The path may not contain '.' or '..' segments."})";
constexpr std::string_view CROSS_SITE =
    R"({"success":false,"code":"CROSS_SITE_REQUEST","error":"Tidewrack Local does not pass requests from web pages on to Tidewrack cloud. Call it from a script, an SDK or a command-line tool."})";
constexpr std::string_view CLOUD_ONLY_SEARCH =
    R"({"success":false,"code":"CLOUD_ONLY","error":"/v2/search runs on Tidewrack cloud, and TIDEWRACK_CLOUD is set so that it is not passed on. Unset TIDEWRACK_CLOUD, or set it to auto, to pass these requests on.","cloud":{"url":"https://tidewrack.dev","docs":"https://docs.tidewrack.dev"}})";
// Starts with a space because the server places it straight after the sentence it keeps from the
// cloud's error.
constexpr std::string_view LOGIN_SENTENCE =
    " Run `tidewrack-local login` to create one or sign in. It is one step in the browser and the key is saved for "
    "you, then the same call works.";

unsigned short free_port() { return testsupport::free_loopback_port(); }

// Reads the file as raw bytes; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The status and the content type are curl's -w output as text, so "404" is compared as a string.
struct Reply {
  std::string status;
  std::string content_type;
  std::string body;
  std::string head;  // the answer's status line and headers
};

class ForwardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temp home is named after the process id and the test name, so each test has its own
    // credentials, install id and written files.
    home_ = fs::temp_directory_path() /
            ("tw-forward-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(home_);
    // The fake cloud answers every request with the scripted reply.
    cloud_.route_prefix("*", "/", [this](fixture::Request) -> boost::asio::awaitable<fixture::Response> {
      // The handler runs on the fixture server's thread while the test calls answer_next, so both
      // take mu_; co_return copies next_ while the lock is held.
      std::lock_guard lock(mu_);
      co_return next_;
    });
  }
  void TearDown() override { fs::remove_all(home_); }

  // Sets the reply for every later request, until it is called again.
  void answer_next(fixture::Response response) {
    std::lock_guard lock(mu_);
    next_ = std::move(response);
  }

  // Starts the server with the cloud mode and further settings of the row.
  std::unique_ptr<ChildProcess> start(std::string mode, EnvOverrides extra = {}, std::vector<std::string> args = {},
                                      std::string api_url = "") {
    // Each start takes a new port and stores it in port_, which curl() reads, so requests go to
    // the most recently started server.
    port_ = free_port();
    // All state goes under home_, and the cloud and web addresses point at the fixture. Any API
    // key or local token is removed from the inherited environment, so only the row's own settings
    // decide what is sent.
    EnvOverrides env{{"TIDEWRACK_LOCAL_HOME", home_.string()},
                     {"TIDEWRACK_CLI_CREDENTIALS", (home_ / "credentials.json").string()},
                     {"HOME", home_.string()},
                     {"TIDEWRACK_API_URL", api_url.empty() ? cloud_.url("") : api_url},
                     {"TIDEWRACK_WEB_URL", cloud_.url("")},
                     {"TIDEWRACK_API_KEY", std::nullopt},
                     {"TIDEWRACK_LOCAL_TOKEN", std::nullopt},
                     {"TIDEWRACK_CLOUD", std::move(mode)}};
    // env is indexed with [], so entries from extra replace these defaults name by name.
    for (auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> argv{TW_PROGRAM, "--browser", "never", "serve", "--port", std::to_string(port_)};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = std::make_unique<ChildProcess>(argv, env);
    // Waits for the listening banner before any request is sent. EXPECT is used because gtest's
    // ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(child->wait_for_stderr_line("tidewrack-local listening on ")) << child->stderr_so_far();
    return child;
  }

  // curl to the server: `path` may carry a query; `args` come before the URL.
  Reply curl(std::string_view path, std::vector<std::string> args = {}) const {
    const fs::path head = home_ / "head.txt";
    // -D writes the status line and headers to a file, and -o - keeps the body on stdout. -w then
    // adds two lines, the status code and the content type. --path-as-is keeps curl from resolving
    // dot segments itself.
    std::vector<std::string> argv{"curl", "-sS", "--path-as-is", "-D", head.string(), "-o", "-",
                                  "-w", "\n%{http_code}\n%{content_type}"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("http://127.0.0.1:" + std::to_string(port_) + std::string(path));
    auto r = run_program(argv);
    Reply reply;
    // The output is split from its end, so newlines inside the body stay where they are. For
    // "abc\n200\napplication/json", last is 7 and before is 3, which gives the body "abc", the
    // status "200" and the content type after index 8.
    auto last = r.out.rfind('\n');
    auto before = r.out.rfind('\n', last - 1);
    reply.content_type = r.out.substr(last + 1);
    reply.status = r.out.substr(before + 1, last - before - 1);
    reply.body = r.out.substr(0, before);
    reply.head = read_file(head);
    return reply;
  }

  // Writes the bytes unchanged, truncating any old file, so large or binary bodies can be sent
  // with curl's @file.
  fs::path write(std::string name, std::string bytes) const {
    fs::path path = home_ / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }

  fs::path home_;
  fixture::Server cloud_;
  unsigned short port_ = 0;
  std::mutex mu_;
  // Until answer_next is called, the fake cloud answers with a plain JSON success.
  fixture::Response next_ = fixture::Response::text(R"({"success":true})", "application/json");
};

// curl arguments that mark the body as JSON; with() adds more arguments after them.
const std::vector<std::string> JSON = {"-H", "Content-Type: application/json"};

// Returns a with b appended; a is taken by value, so the caller's vector is left unchanged.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(ForwardTest, CloudModesDecideWhatIsPassedOn) {
  const std::string vaultmere = R"({"vaultmere":{"a":1}})";
  {
    // With the cloud off, search is refused with 501 and the CLOUD_ONLY text, and every other path
    // is unknown.
    auto server = start("off");
    auto r = curl("/v2/search", with(JSON, {"--data", R"({"query":"x"})"}));
    EXPECT_EQ(r.status, "501");
    EXPECT_EQ(r.body, CLOUD_ONLY_SEARCH);
    for (std::string path : {"/", "/v1/scrape"}) {
      auto nf = curl(path);
      EXPECT_EQ(nf.status, "404") << path;
      EXPECT_NE(nf.body.find(R"("code":"NOT_FOUND")"), std::string::npos) << nf.body;
    }
  }
  {
    auto server = start("search");
    struct Row {
      std::string method, path, status;
    };
    // In search mode only /v2/search and the paths below it are passed on. /v2/searching shares
    // the characters but not the segment, so it gets 501 like the other /v2 paths, and /v1 is not
    // a route at all.
    const Row rows[] = {{"POST", "/v2/search", "200"},   {"GET", "/v2/search/status", "200"},
                        {"POST", "/v2/extract", "501"},  {"POST", "/v2/searching", "501"},
                        {"POST", "/v2/scrape", "501"},   {"GET", "/v1/scrape", "404"}};
    for (const auto& row : rows) {
      // The log is cleared for each row, so the size check counts only that row's request.
      cloud_.clear_log();
      auto r = curl(row.path, with(JSON, {"-X", row.method, "--data", vaultmere}));
      EXPECT_EQ(r.status, row.status) << row.path << " " << r.body;
      EXPECT_EQ(cloud_.log().size(), row.status == "200" ? 1u : 0u) << row.path;
      if (row.status == "200") {
        EXPECT_EQ(cloud_.log()[0].method, row.method);
        EXPECT_EQ(cloud_.log()[0].target, row.path);
      }
      if (row.status == "501") {
        EXPECT_NE(r.body.find(R"("code":"CLOUD_ONLY","error":")" + row.path + " runs on"), std::string::npos) << r.body;
      }
    }
  }
  {
    auto server = start("auto");
    cloud_.clear_log();
    // In auto mode scrape is passed on, and the cloud's target shows the ?x=1 query dropped.
    auto r = curl("/v2/scrape?x=1", with(JSON, {"--data-binary", vaultmere}));
    EXPECT_EQ(r.status, "200") << r.body;
    EXPECT_EQ(r.body, R"({"success":true})");
    ASSERT_EQ(cloud_.log().size(), 1u);
    EXPECT_EQ(cloud_.log()[0].method, "POST");
    EXPECT_EQ(cloud_.log()[0].target, "/v2/scrape");
    EXPECT_EQ(cloud_.log()[0].body, vaultmere);
    // The root stays unknown even when everything else is passed on.
    EXPECT_EQ(curl("/").status, "404");
  }
}

TEST_F(ForwardTest, DotSegmentsAreRefusedBeforeTheMode) {
  // Literal "..", percent-encoded dots in mixed case, ".." before an encoded slash, and "." before
  // an encoded backslash. In off mode search would be 501, so the 400 here shows that the dot
  // check runs before the mode.
  const std::vector<std::string> refused = {"/v2/search/../scrape", "/v2/search/%2E%2e/x", "/v2/search/..%2Fx",
                                            "/v2/search/.%5cx"};
  for (std::string mode : {"off", "search"}) {
    auto server = start(mode);
    cloud_.clear_log();
    for (const auto& path : refused) {
      auto r = curl(path);
      EXPECT_EQ(r.status, "400") << mode << " " << path;
      EXPECT_EQ(r.body, DOT_SEGMENT) << path;
    }
    // curl never sends a backslash as it stands: a raw request does.
    auto socket = testsupport::Socket::connect_loopback(port_);
    ASSERT_TRUE(socket.valid());
    // Backslashes are taken as separators, so "\..\" is refused like "/../".
    socket.send_all("GET /v2/search\\..\\x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    auto raw = socket.read_to_end();
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 400 ")) << raw;
    EXPECT_TRUE(raw.ends_with(DOT_SEGMENT)) << raw;
    // Neither the curl requests nor the raw request reached the cloud.
    EXPECT_TRUE(cloud_.log().empty());
    if (mode == "search") {
      // A ".." inside the query and a segment of three dots are not dot segments, so they are
      // passed on with the target unchanged.
      for (std::string path : {"/v2/search?q=..", "/v2/search/.../x"}) {
        auto r = curl(path);
        EXPECT_EQ(r.status, "200") << path;
        ASSERT_FALSE(cloud_.log().empty());
        EXPECT_EQ(cloud_.log().back().target, path);
      }
    }
  }
}

TEST_F(ForwardTest, RequestsFromWebPagesAreRefused) {
  auto server = start("auto");
  const std::vector<std::string> text = {"-H", "Content-Type: text/plain", "--data", "x"};
  struct Row {
    std::string name;
    std::vector<std::string> args;
    bool relayed;
  };
  // OPTIONS, a cross-site Sec-Fetch-Site and an Origin header each refuse a text body. " None " is
  // still read as none, so the value is trimmed and compared without case. A JSON body goes on
  // despite both page markers; browsers send a cross-origin JSON POST only after an OPTIONS
  // preflight, and the first row refuses that preflight.
  const Row rows[] = {
      {"OPTIONS", {"-X", "OPTIONS"}, false},
      {"cross-site text", with(text, {"-H", "Sec-Fetch-Site: cross-site"}), false},
      {"none, spaced and upper-case", with(text, {"-H", "Sec-Fetch-Site:  None "}), true},
      {"origin", with(text, {"-H", "Origin: https://x.test"}), false},
      {"json from a page", with(JSON, {"--data", "{}", "-H", "Sec-Fetch-Site: cross-site", "-H", "Origin: https://x.test"}),
       true},
  };
  for (const auto& row : rows) {
    cloud_.clear_log();
    auto r = curl("/v2/search", row.args);
    EXPECT_EQ(r.status, row.relayed ? "200" : "403") << row.name;
    if (!row.relayed) {
      EXPECT_EQ(r.body, CROSS_SITE) << row.name;
    }
    EXPECT_EQ(cloud_.log().size(), row.relayed ? 1u : 0u) << row.name;
  }
  // The refusal comes from the head, before the over-long body would be read.
  auto big = write("big.txt", std::string(67'108'865, 'a'));
  cloud_.clear_log();
  auto r = curl("/v2/search", {"-H", "Content-Type: text/plain", "-H", "Sec-Fetch-Site: cross-site", "--data-binary",
                               "@" + big.string()});
  EXPECT_EQ(r.status, "403");
  EXPECT_TRUE(cloud_.log().empty());
}

TEST_F(ForwardTest, WhatTheCloudReceives) {
  auto server = start("auto");
  // Built with an explicit length because the literal holds NUL bytes, where the plain char*
  // constructor would stop.
  const std::string binary("a\0b\0\xff\r\n", 7);
  auto file = write("binary.bin", binary);
  // The request carries a percent-encoded query, a binary content type and a cookie; the checks
  // below show which of them the cloud gets.
  auto r = curl("/v2/search?q=a%20b", {"-H", "Content-Type: application/octet-stream", "-H", "Cookie: s=1",
                                       "--data-binary", "@" + file.string()});
  ASSERT_EQ(r.status, "200") << r.body;
  ASSERT_EQ(cloud_.log().size(), 1u);
  auto got = cloud_.log()[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/v2/search?q=a%20b");
  EXPECT_EQ(got.body, binary);
  EXPECT_EQ(got.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(got.header("x-origin"), "tidewrack-local@local-0.1.1");
  // The install id is kept in home_ as 36 characters, the length of a UUID written out, and the
  // same text is sent in x-tidewrack-install.
  const std::string id = read_file(home_ / "install-id");
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(got.header("x-tidewrack-install"), id);
  // The client's cookie is dropped, and with no key configured no Authorization is added.
  EXPECT_EQ(got.header("Cookie"), std::nullopt);
  EXPECT_EQ(got.header("Authorization"), std::nullopt);

  cloud_.clear_log();
  // An unknown method is passed on as it is. A client x-origin of "my tool" arrives as "mytool",
  // so the client's value is kept with its space removed. A request without a body carries no
  // Content-Type.
  curl("/v2/search", {"-X", "PURGE", "-H", "x-origin: my tool"});
  // An absolute-form request target arrives at the cloud as path and query only, without the other
  // host.
  curl("/v2/search", {"--request-target", "http://other.test/v2/search?q=1"});
  auto log = cloud_.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "PURGE");
  EXPECT_EQ(log[0].header("x-origin"), "mytool");
  EXPECT_EQ(log[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(log[1].target, "/v2/search?q=1");
}

TEST_F(ForwardTest, WhichKeyGoesToTheCloud) {
  struct Row {
    std::string name;
    EnvOverrides env;
    std::vector<std::string> args;
    std::string client_auth;
    std::optional<std::string> sent;
  };
  // A client bearer key goes on as sent, an empty one is dropped and a lower-case scheme is sent
  // as "Bearer". TIDEWRACK_API_KEY replaces the client's key. With --token, the client's bearer is
  // the local server token and is not passed on.
  const Row rows[] = {
      {"client key", {}, {}, "Bearer ck", "Bearer ck"},
      {"empty client key", {}, {}, "Bearer ", std::nullopt},
      {"lower-case scheme", {}, {}, "bearer ck", "Bearer ck"},
      {"cloud key wins", {{"TIDEWRACK_API_KEY", "k"}}, {}, "Bearer ck", "Bearer k"},
      {"server token", {}, {"--token", "t"}, "Bearer t", std::nullopt},
  };
  for (const auto& row : rows) {
    // Each row starts its own server because the environment and the arguments change from row to
    // row.
    auto server = start("auto", row.env, row.args);
    cloud_.clear_log();
    auto r = curl("/v2/search", with(JSON, {"--data", "{}", "-H", "Authorization: " + row.client_auth}));
    EXPECT_EQ(r.status, "200") << row.name << " " << r.body;
    ASSERT_EQ(cloud_.log().size(), 1u) << row.name;
    EXPECT_EQ(cloud_.log()[0].header("Authorization"), row.sent) << row.name;
  }
}

TEST_F(ForwardTest, AnswersAreRelayedWithSignInHints) {
  auto server = start("auto");
  // Status, content type and body come back from the cloud unchanged, but the cloud's extra header
  // X-Cloud does not.
  fixture::Response odd = fixture::Response::text("odd body", "text/x-odd", 418);
  odd.headers.emplace_back("X-Cloud", "1");
  answer_next(odd);
  auto r = curl("/v2/search", JSON);
  EXPECT_EQ(r.status, "418");
  EXPECT_EQ(r.content_type, "text/x-odd");
  EXPECT_EQ(r.body, "odd body");
  EXPECT_EQ(r.head.find("X-Cloud"), std::string::npos) << r.head;

  // A Response built without text() carries no content type, and the answer then goes out as
  // application/octet-stream.
  fixture::Response untyped;
  untyped.body = "raw";
  answer_next(untyped);
  r = curl("/v2/search", JSON);
  EXPECT_EQ(r.content_type, "application/octet-stream");
  EXPECT_EQ(r.body, "raw");

  struct Row {
    unsigned status;
    std::string cloud_body;
    std::string relayed;
  };
  // For a JSON 401, the error keeps its first sentence and the rest is replaced by LOGIN_SENTENCE,
  // while other members such as "x" stay. For a 403 with signupUrl, a login line follows a blank
  // line. For a 402 naming Vaultmere providers, the error is replaced. A 429, with its spacing,
  // and a 401 that is not JSON go back byte for byte.
  const Row rows[] = {
      {401, R"({"error":"Sign in first.  then authenticate with X","x":1})",
       R"({"error":"Sign in first.)" + std::string(LOGIN_SENTENCE) + R"(","x":1})"},
      {403, R"({"signupUrl":"https://x.test/s","error":"Create a key at https://x.test/s"})",
       R"({"signupUrl":"https://x.test/s","error":"Create a key at https://x.test/s\n\nOr run `tidewrack-local login`, which signs you in and saves the key for you."})"},
      {402, R"({"error":"Vaultmere providers need an API key"})",
       R"({"error":"Vaultmere data providers need a free Tidewrack account.)" + std::string(LOGIN_SENTENCE) + R"("})"},
      {429, R"({ "error" : "slow down" })", R"({ "error" : "slow down" })"},
      {401, "Sign in first", "Sign in first"},
  };
  for (const auto& row : rows) {
    answer_next(fixture::Response::text(row.cloud_body, "application/json", row.status));
    r = curl("/v2/search", JSON);
    EXPECT_EQ(r.status, std::to_string(row.status));
    EXPECT_EQ(r.content_type, "application/json");
    EXPECT_EQ(r.body, row.relayed);
  }
}

TEST_F(ForwardTest, KeyedAnswersGoOnByteForByte) {
  // With a cloud key set, the same 401 body that the hints test rewrote goes back unchanged.
  auto server = start("auto", {{"TIDEWRACK_API_KEY", "k"}});
  const std::string body = R"({"error":"Sign in first.  then authenticate with X"})";
  answer_next(fixture::Response::text(body, "application/json", 401));
  auto r = curl("/v2/search", JSON);
  EXPECT_EQ(r.status, "401");
  EXPECT_EQ(r.body, body);
}

TEST_F(ForwardTest, CloudFailuresAndBodyLimit) {
  std::string gone_url;
  {
    // The fixture server is destroyed when the block ends, so gone_url names a port of a server
    // that no longer exists, and the relay reports it as CLOUD_ERROR.
    fixture::Server gone;
    gone_url = gone.url("");
  }
  {
    auto server = start("auto", {}, {}, gone_url);
    auto r = curl("/v2/search", JSON);
    EXPECT_EQ(r.status, "502");
    EXPECT_TRUE(r.body.starts_with(R"({"success":false,"code":"CLOUD_ERROR","error":"Could not reach Tidewrack cloud: )"))
        << r.body;
  }
  auto server = start("auto");
  // The cloud promises 100 bytes and sends 10; the relay answers 502 rather than passing on a
  // partial body.
  fixture::Response short_answer = fixture::Response::text("0123456789", "application/json");
  short_answer.content_length = 100;
  answer_next(short_answer);
  auto r = curl("/v2/search", JSON);
  EXPECT_EQ(r.status, "502");
  EXPECT_TRUE(
      r.body.starts_with(R"({"success":false,"code":"CLOUD_ERROR","error":"Tidewrack cloud's answer was cut short: )"))
      << r.body;

  // A small valid reply is set, so the exact-size request below gets a normal answer.
  answer_next(fixture::Response::text("{}", "application/json"));
  cloud_.clear_log();
  // 67,108,863 letters plus two quotes make 67,108,865 bytes, one byte over 64 MiB, so the body is
  // refused with 413 and nothing reaches the cloud.
  auto over = write("over.json", "\"" + std::string(67'108'863, 'a') + "\"");
  r = curl("/v2/search", with(JSON, {"--data-binary", "@" + over.string()}));
  EXPECT_EQ(r.status, "413");
  EXPECT_EQ(r.body,
            R"({"success":false,"code":"PAYLOAD_TOO_LARGE","error":"The request body could not be read, or is larger than the 64 MB Tidewrack Local passes on to Tidewrack cloud."})");
  EXPECT_TRUE(cloud_.log().empty());
  fs::remove(over);

  // 67,108,862 letters plus two quotes make exactly 67,108,864 bytes, the largest body passed on
  // in full.
  auto exact = write("exact.json", "\"" + std::string(67'108'862, 'a') + "\"");
  r = curl("/v2/search", with(JSON, {"--data-binary", "@" + exact.string()}));
  EXPECT_EQ(r.status, "200");
  ASSERT_EQ(cloud_.log().size(), 1u);
  EXPECT_EQ(cloud_.log()[0].body.size(), 67'108'864u);
}

}  // namespace
