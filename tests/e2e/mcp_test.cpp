// `tidewrack-local mcp` as an AI client starts it, with a fake `npx` first on
// PATH: the fake records what it was given, talks to the local API from inside,
// answers one line on the lent standard streams and exits as the row asks.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture/server.hpp"
#include "support/process.hpp"
#include "support/socket.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::EnvOverrides;
using testsupport::ProgramResult;
using testsupport::run_program;
using testsupport::TempDir;

// Records its arguments, environment, start state and the health answer, runs
// the row's extra requests, then answers "pong:<line>" and ends as FAKE_EXIT says.
// The status file is copied first and with builtins only: the shell blocks
// signals for a while around each child it waits for.
constexpr std::string_view FAKE_NPX = R"(#!/bin/sh
while IFS= read -r l; do printf '%s\n' "$l"; done < /proc/$$/status > "$FAKE_DIR/status"
printf '%s\n' "$@" > "$FAKE_DIR/args"
tr '\0' '\n' < /proc/$$/environ > "$FAKE_DIR/environ"
ls -l /proc/$$/fd/ > "$FAKE_DIR/fds"
curl -s "$TIDEWRACK_API_URL/health" > "$FAKE_DIR/health"
if [ -n "$FAKE_REQUESTS" ]; then . "$FAKE_REQUESTS"; fi
read line
printf 'pong:%s\n' "$line"
if [ "$FAKE_EXIT" = TERM ]; then kill -TERM $$; fi
exit "${FAKE_EXIT:-0}"
)";

// Requests made from inside the fake; each file holds the body, a line feed and the status.
constexpr std::string_view GATE_REQUESTS = R"(
ask() { out="$1"; shift; curl -s -w '\n%{http_code}' "$@" > "$FAKE_DIR/$out"; }
ask evil -H 'Host: evil.test' "$TIDEWRACK_API_URL/health"
ask bearer -H 'Authorization: Bearer x' "$TIDEWRACK_API_URL/health"
ask scrape -X POST -H 'Content-Type: application/json' -d "{\"url\":\"$FAKE_PAGE\"}" "$TIDEWRACK_API_URL/v2/scrape"
ask search -X POST -H 'Content-Type: application/json' -H 'Authorization: Bearer ck' -d '{"query":"tides"}' "$TIDEWRACK_API_URL/v2/search"
)";

// Starts `mcp` with a fake npx first on PATH, then reads what the fake left in the record folder:
// its arguments, environment, signal state, open descriptors, the local API's health answer and
// the results of scripted requests. McpTest::env builds each run's environment from fixed
// overrides plus a row's extras, run_mcp feeds "ping" on standard input, and the helpers above
// parse the record files. Tests run the command per row and check the exit status, the fake's pong
// line and the records. handed_port and expect_port_closed show the local API stopped listening
// once mcp exited.
const std::string NODE_SENTENCE =
    "The MCP server needs Node.js 22 or newer, and `npx` was not found on this machine. Install Node.js from "
    "https://nodejs.org and try again.\n";

std::string read_file(const fs::path& path) {
  // A file that cannot be opened gives an empty string, so a record the fake never wrote reads as
  // empty.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, std::string_view content, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // mode changes; an existing file is truncated.
  std::ofstream(path, std::ios::binary) << content;
  fs::permissions(path, perms);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A trailing line feed adds no empty last line.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The environment entries that start with "<name>=".
std::vector<std::string> entries(const std::string& environ_text, const std::string& name) {
  std::vector<std::string> out;
  for (auto& line : lines(environ_text))
    if (line.starts_with(name + "=")) out.push_back(line);
  return out;
}

// Body and status of one recorded request.
std::pair<std::string, std::string> recorded(const fs::path& file) {
  std::string text = read_file(file);
  auto nl = text.rfind('\n');
  // A file with no line feed, such as a missing one, gives the whole text as body and an empty
  // status.
  if (nl == std::string::npos) return {text, ""};
  return {text.substr(0, nl), text.substr(nl + 1)};
}

class McpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // bin goes first on PATH, and record is where FAKE_DIR points.
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "record");
    // owner_all makes the fake executable.
    write_file(dir_ / "bin" / "npx", FAKE_NPX, fs::perms::owner_all);
  }

  EnvOverrides env(const EnvOverrides& extra = {}) const {
    const char* path = std::getenv("PATH");
    // nullopt entries remove the variable, so a key or package set in the outer environment cannot
    // reach the run.
    EnvOverrides e{{"TIDEWRACK_LOCAL_HOME", (dir_ / "home").string()},
                   {"TIDEWRACK_CLI_CREDENTIALS", (dir_ / "home" / "credentials.json").string()},
                   {"HOME", (dir_ / "home").string()},
                   {"TIDEWRACK_API_KEY", std::nullopt},
                   {"TIDEWRACK_MCP_PACKAGE", std::nullopt},
                   {"TIDEWRACK_CLOUD", "off"},
                   {"PATH", (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
                   {"FAKE_DIR", (dir_ / "record").string()}};
    // A row's extras replace fixed entries by name: {"TIDEWRACK_CLOUD","search"} turns "off" into
    // "search".
    for (const auto& [k, v] : extra) e[k] = v;
    return e;
  }

  // Runs `mcp` with "ping" on its standard input.
  ProgramResult run_mcp(const EnvOverrides& extra = {}, std::vector<std::string> mcp_args = {}) const {
    // Under sh -c, $0 is the program and "$@" the extra mcp arguments, so they pass unsplit after
    // mcp.
    std::vector<std::string> argv{"sh", "-c", "printf 'ping\\n' | \"$0\" --browser never mcp \"$@\"", TW_PROGRAM};
    argv.insert(argv.end(), mcp_args.begin(), mcp_args.end());
    return run_program(argv, env(extra));
  }

  std::string record(std::string_view name) const { return read_file(dir_ / "record" / name); }

  // The port the fake was handed, after checking the address's form and that it came once.
  std::uint16_t handed_port() const {
    auto urls = entries(record("environ"), "TIDEWRACK_API_URL");
    EXPECT_EQ(urls.size(), 1u) << record("environ");
    // 0 marks a missing or malformed URL, which expect_port_closed then rejects.
    if (urls.empty()) return 0;
    std::smatch m;
    EXPECT_TRUE(std::regex_match(urls[0], m, std::regex("TIDEWRACK_API_URL=http://127\\.0\\.0\\.1:([1-9][0-9]*)")))
        << urls[0];
    return m.empty() ? 0 : static_cast<std::uint16_t>(std::stoi(m[1]));
  }

  void expect_port_closed(std::uint16_t port) const {
    // A zero port means handed_port already failed.
    ASSERT_NE(port, 0);
    // The local API must have stopped listening by the time mcp exits.
    EXPECT_FALSE(testsupport::Socket::connect_loopback(port).valid()) << port;
  }

  TempDir dir_;
};

TEST_F(McpTest, ServesThePackageOnTheClientsStreams) {
  fixture::Server cloud;
  // The second row points TIDEWRACK_API_URL at the cloud fixture, yet the fake still sees a single
  // loopback URL and the cloud gets no request, so the handed address replaces the caller's.
  const EnvOverrides rows[] = {{}, {{"TIDEWRACK_API_URL", cloud.url("")}}};
  for (const auto& row : rows) {
    // Cleared per row so each record comes from this run only.
    fs::remove_all(dir_ / "record");
    fs::create_directories(dir_ / "record");
    auto r = run_mcp(row);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "pong:ping\n");
    EXPECT_EQ(r.err, "");
    // npx receives -y and the package name, one per line.
    EXPECT_EQ(record("args"), "-y\ntidewrack-mcp\n");
    EXPECT_EQ(record("health"), R"({"status":"ok","engine":"tidewrack-local","version":"0.1.1"})");
    expect_port_closed(handed_port());

    // The child starts with nothing blocked, SIGPIPE at its default and no socket of ours.
    auto status = record("status");
    EXPECT_NE(status.find("SigBlk:\t0000000000000000\n"), std::string::npos) << status;
    std::smatch ign;
    ASSERT_TRUE(std::regex_search(status, ign, std::regex("SigIgn:\t([0-9a-f]+)")));
    // SigIgn numbers signals from bit 0, so bit 12 is signal 13, SIGPIPE on Linux, and it must not
    // be ignored.
    EXPECT_EQ(std::stoull(ign[1], nullptr, 16) & (1ull << 12), 0u) << ign[1];
    // No descriptor of the fake is a socket.
    EXPECT_EQ(record("fds").find("socket:["), std::string::npos) << record("fds");
  }
  EXPECT_TRUE(cloud.log().empty());
}

TEST_F(McpTest, PackageNameAndKey) {
  // The saved key carries spaces on both sides; the last row shows it arrives trimmed as c1.
  write_file(dir_ / "home" / "saved.json", R"({"apiKey":" c1 "})");
  struct Row {
    EnvOverrides env;
    std::string package;
    std::vector<std::string> key_entries;
  };
  // Empty, blank and non-UTF-8 package names fall back to tidewrack-mcp; others, even with a
  // leading or inner space, pass as one argument unchanged. A key from the environment passes
  // unchanged even when blank, and with no key and no saved file, no key entry appears.
  const Row rows[] = {
      {{}, "tidewrack-mcp", {}},
      {{{"TIDEWRACK_MCP_PACKAGE", ""}}, "tidewrack-mcp", {}},
      {{{"TIDEWRACK_MCP_PACKAGE", "   "}}, "tidewrack-mcp", {}},
      {{{"TIDEWRACK_MCP_PACKAGE", "\xFF"}}, "tidewrack-mcp", {}},
      {{{"TIDEWRACK_MCP_PACKAGE", " pkg"}}, " pkg", {}},
      {{{"TIDEWRACK_MCP_PACKAGE", "a b@1.2"}}, "a b@1.2", {}},
      {{{"TIDEWRACK_API_KEY", "   "}}, "tidewrack-mcp", {"TIDEWRACK_API_KEY=   "}},
      {{{"TIDEWRACK_API_KEY", "k"}}, "tidewrack-mcp", {"TIDEWRACK_API_KEY=k"}},
      {{{"TIDEWRACK_CLI_CREDENTIALS", (dir_ / "home" / "saved.json").string()}}, "tidewrack-mcp",
       {"TIDEWRACK_API_KEY=c1"}},
  };
  for (const auto& row : rows) {
    auto r = run_mcp(row.env);
    EXPECT_EQ(r.status, 0) << r.err;
    // The fake rewrites each record file on every run, so the rows need no cleanup between them.
    EXPECT_EQ(record("args"), "-y\n" + row.package + "\n") << row.package;
    EXPECT_EQ(entries(record("environ"), "TIDEWRACK_API_KEY"), row.key_entries) << row.package;
  }
}

TEST_F(McpTest, PackageEndingBadly) {
  struct Row {
    std::string exit;
    std::string err;
  };
  // Exit status 3, and a TERM signal the fake sends itself, each end mcp with status 1 and a line
  // naming how it ended.
  const Row rows[] = {
      {"3", "the Tidewrack MCP server stopped (exit status: 3)\n"},
      {"TERM", "the Tidewrack MCP server stopped (signal: 15 (SIGTERM))\n"},
  };
  for (const auto& row : rows) {
    auto r = run_mcp({{"FAKE_EXIT", row.exit}});
    EXPECT_EQ(r.status, 1);
    // The fake answers before it ends, so the client's line still comes through.
    EXPECT_EQ(r.out, "pong:ping\n");
    EXPECT_EQ(r.err, row.err);
    expect_port_closed(handed_port());
  }
}

TEST_F(McpTest, StartFailures) {
  // empty holds no npx, and noexec holds one without an execute bit.
  fs::create_directories(dir_ / "empty");
  fs::create_directories(dir_ / "noexec");
  write_file(dir_ / "noexec" / "npx", FAKE_NPX, fs::perms::owner_read | fs::perms::owner_write);
  struct Row {
    EnvOverrides env;
    std::string err_prefix;
    bool whole = true;  // the message is the whole of standard error
  };
  // The user-agent row keeps bin on PATH, so its failure comes before npx would start.
  const Row rows[] = {
      {{{"PATH", (dir_ / "empty").string()}}, NODE_SENTENCE},
      {{{"PATH", (dir_ / "noexec").string()}}, "could not start the Tidewrack MCP server: Permission denied\n"},
      {{{"TIDEWRACK_LOCAL_USER_AGENT", "agent\nline"}}, "could not build HTTP client: ", false},
  };
  for (const auto& row : rows) {
    auto r = run_program({TW_PROGRAM, "--browser", "never", "mcp"}, env(row.env));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (row.whole) {
      EXPECT_EQ(r.err, row.err_prefix);
    } else {
      EXPECT_TRUE(r.err.starts_with(row.err_prefix)) << r.err;
      // The HTTP client error stays on one line, whatever reason follows the prefix.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // In every row the fake never ran.
    EXPECT_FALSE(fs::exists(dir_ / "record" / "args")) << r.err;
  }
}

TEST_F(McpTest, GateFromInsideThePackage) {
  // FAKE_REQUESTS makes the fake source this script after its health check.
  write_file(dir_ / "requests.sh", GATE_REQUESTS);
  auto r = run_mcp({{"FAKE_REQUESTS", (dir_ / "requests.sh").string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  auto [evil, evil_status] = recorded(dir_ / "record" / "evil");
  // Host evil.test is refused with 403, even from the process mcp started.
  EXPECT_EQ(evil_status, "403");
  EXPECT_EQ(evil,
            R"({"success":false,"code":"HOST_NOT_ALLOWED","error":"Tidewrack Local only answers requests addressed to this machine. Start it with --allowed-host to accept another name."})");
  // No token: a caller's bearer is neither needed nor checked.
  auto [bearer, bearer_status] = recorded(dir_ / "record" / "bearer");
  EXPECT_EQ(bearer_status, "200") << bearer;
}

TEST_F(McpTest, ScrapeAndSearchFromInsideThePackage) {
  fixture::Server site;
  // A loopback page for the scrape request to fetch through the local API.
  site.route("GET", "/page", fixture::Response::text("<html><head><title>Tides</title></head><body><p>High water at noon.</p></body></html>",
                                                     "text/html; charset=utf-8"));
  fixture::Server cloud;
  // Answers every method and path with success and empty data, so the search row succeeds whatever
  // it asks.
  cloud.route_prefix("*", "/", [](fixture::Request) -> boost::asio::awaitable<fixture::Response> {
    co_return fixture::Response::text(R"({"success":true,"data":[]})", "application/json");
  });
  write_file(dir_ / "requests.sh", GATE_REQUESTS);
  const EnvOverrides base{{"FAKE_REQUESTS", (dir_ / "requests.sh").string()}, {"FAKE_PAGE", site.url("/page")}};

  // Private targets allowed, cloud off.
  auto r = run_mcp(base);
  // FAKE_PAGE points the scrape at the loopback page, which the default run allows.
  EXPECT_EQ(r.status, 0) << r.err;
  auto [scraped, scraped_status] = recorded(dir_ / "record" / "scrape");
  EXPECT_EQ(scraped_status, "200") << scraped;
  EXPECT_TRUE(scraped.starts_with(R"({"success":true,)")) << scraped;

  // Public targets only.
  r = run_mcp(base, {"--public-only"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::tie(scraped, scraped_status) = recorded(dir_ / "record" / "scrape");
  EXPECT_EQ(scraped_status, "403") << scraped;
  EXPECT_NE(scraped.find(R"("code":"BLOCKED_TARGET")"), std::string::npos) << scraped;
  // The reason names the address and says private targets are off.
  EXPECT_NE(scraped.find(R"("error":"127.0.0.1 is a private address; private targets are off")"), std::string::npos)
      << scraped;

  // Search goes to the cloud labelled as the mcp surface, without the caller's key.
  EnvOverrides search = base;
  // Cloud search is turned on, with the API and web URLs pointing at the cloud fixture.
  search["TIDEWRACK_CLOUD"] = "search";
  search["TIDEWRACK_API_URL"] = cloud.url("");
  search["TIDEWRACK_WEB_URL"] = cloud.url("");
  r = run_mcp(search);
  EXPECT_EQ(r.status, 0) << r.err;
  auto [searched, searched_status] = recorded(dir_ / "record" / "search");
  EXPECT_EQ(searched_status, "200") << searched;
  bool seen = false;
  // The fake's own requests go to the local API, so the cloud log holds only what was forwarded;
  // only /v2/search entries are checked.
  for (const auto& request : cloud.log()) {
    if (request.path() != "/v2/search") continue;
    seen = true;
    EXPECT_EQ(request.header("x-origin"), "mcp-local@local-0.1.1");
    // The fake sent Bearer ck, yet no authorization header reaches the cloud.
    EXPECT_EQ(request.header("authorization"), std::nullopt);
  }
  // At least one search must have been forwarded.
  EXPECT_TRUE(seen);
}

}  // namespace
