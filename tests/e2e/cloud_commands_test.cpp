// search, find-tools and data as a user runs them, against a fake cloud on
// loopback: the requests they send, what they print and what they refuse.
#include <gtest/gtest.h>

#include "fixture/server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using testsupport::EnvOverrides;
using testsupport::ProgramResult;
using testsupport::TempDir;

// Each test gets a fresh fake cloud and an empty home folder, and tw points the program at both.
class CloudCommands : public testing::Test {
 protected:
  fixture::Server cloud;
  TempDir home;
  // Body that both routes answer with; tests change it between runs, and the route lambda reads it
  // through this on every request, so the new value is used.
  std::string answer = R"({"success":true,"data":[1]})";

  CloudCommands() {
    for (const char* path : {"/v2/search", "/v2/scrape"}) {
      cloud.route("POST", path, [this](fixture::Request) -> boost::asio::awaitable<fixture::Response> {
        co_return fixture::Response::text(answer, "application/json");
      });
    }
  }
  // emplace keeps a key that is already present, so a value the caller passes, such as
  // TIDEWRACK_API_URL for another server, wins over these defaults; home, local home and the
  // credentials file all point into the temporary folder.
  ProgramResult tw(std::vector<std::string> args, EnvOverrides env = {}) {
    args.insert(args.begin(), TW_PROGRAM);
    env.emplace("TIDEWRACK_API_URL", cloud.url("/"));
    env.emplace("HOME", home.path().string());
    env.emplace("TIDEWRACK_LOCAL_HOME", (home / "tw").string());
    env.emplace("TIDEWRACK_CLI_CREDENTIALS", (home / "credentials.json").string());
    return testsupport::run_program(args, env);
  }
};

TEST_F(CloudCommands, SendTheirRequestsAndPrintTheAnswer) {
  // Every request body must end with this origin field, after the command's own fields.
  const std::string origin = R"(,"origin":"cli@local-0.1.1"})";
  // The cases fix how limits are sent: search sends 0 as 1, 500 as 50 and no -l as 5, while
  // find-tools passes 500 through unchanged inside its options; data sends --options as given, or
  // {} without it. Only the data cases, which have an API key, carry an Authorization header, and
  // TIDEWRACK_CLOUD=search still lets all three commands through.
  const struct {
    std::vector<std::string> args;
    EnvOverrides env;
    std::string path;
    std::string body;
    std::optional<std::string> authorization;
  } cases[] = {
      {{"search", "q", "-l", "0"}, {}, "/v2/search", R"({"query":"q","limit":1)" + origin, std::nullopt},
      {{"search", "q", "-l", "7"}, {}, "/v2/search", R"({"query":"q","limit":7)" + origin, std::nullopt},
      {{"search", "q", "--limit", "500"}, {{"TIDEWRACK_CLOUD", "search"}}, "/v2/search",
       R"({"query":"q","limit":50)" + origin, std::nullopt},
      {{"search", "q"}, {}, "/v2/search", R"({"query":"q","limit":5)" + origin, std::nullopt},
      {{"find-tools", "q", "-l", "500"}, {{"TIDEWRACK_CLOUD", "search"}}, "/v2/scrape",
       R"({"vaultmere":[{"provider":"tidewrack","capability":"find-tools","options":{"query":"q","limit":500}}])" +
           origin,
       std::nullopt},
      {{"data", "p", "c", "--options", "[1,2]"}, {{"TIDEWRACK_API_KEY", "key"}, {"TIDEWRACK_CLOUD", "search"}},
       "/v2/scrape", R"({"vaultmere":[{"provider":"p","capability":"c","options":[1,2]}])" + origin, "Bearer key"},
      {{"data", "p", "c"}, {{"TIDEWRACK_API_KEY", "key"}}, "/v2/scrape",
       R"({"vaultmere":[{"provider":"p","capability":"c","options":{}}])" + origin, "Bearer key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Clearing the log lets each case see only its own single request.
    cloud.clear_log();
    auto r = tw(c.args, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    // The cloud's object is printed on one line with "source":"tidewrack-cloud" added after its
    // own keys.
    EXPECT_EQ(r.out, "{\"success\":true,\"data\":[1],\"source\":\"tidewrack-cloud\"}\n");
    EXPECT_EQ(r.err, "");
    auto log = cloud.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].target, c.path);
    EXPECT_EQ(log[0].body, c.body);
    // nullopt here means the header must be absent.
    EXPECT_EQ(log[0].header("Authorization"), c.authorization);
  }
}

// With no TIDEWRACK_API_KEY set, data takes the apiKey from the credentials file as its bearer
// token.
TEST_F(CloudCommands, DataUsesTheSavedLogin) {
  testsupport::write_file(home / "credentials.json", R"({"apiKey":"saved"})");
  auto r = tw({"data", "p", "c"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(cloud.log().size(), 1u);
  EXPECT_EQ(cloud.log()[0].header("Authorization"), "Bearer saved");
}

TEST_F(CloudCommands, RefuseWithoutSending) {
  const std::string off = " turned off (TIDEWRACK_CLOUD=off).\n";
  // Each case must fail with status 1 before any request: the cloud turned off (" OFF " is read
  // the same as "off"), data with no key at all, and --options that is not JSON or is nested 300
  // deep; a TIDEWRACK_CLOUD of "bogus" does not hide the JSON error.
  const struct {
    std::vector<std::string> args;
    EnvOverrides env;
    std::string err;  // the whole of standard error, or its start when it ends with "…"
  } cases[] = {
      {{"search", "q"}, {{"TIDEWRACK_CLOUD", "off"}},
       "Web search runs on Tidewrack cloud, and the cloud is" + off},
      {{"find-tools", "q"}, {{"TIDEWRACK_CLOUD", " OFF "}},
       "The Vaultmere catalogue lives on Tidewrack cloud, and the cloud is" + off},
      {{"data", "p", "c"}, {{"TIDEWRACK_CLOUD", "off"}, {"TIDEWRACK_API_KEY", "k"}},
       "Vaultmere data providers run on Tidewrack cloud, and the cloud is" + off},
      {{"data", "p", "c"}, {},
       "Vaultmere data providers need a free Tidewrack account. Run `tidewrack-local login`, or set "
       "TIDEWRACK_API_KEY. The same call works after that.\n"},
      {{"data", "p", "c", "--options", "not json"}, {{"TIDEWRACK_API_KEY", "k"}, {"TIDEWRACK_CLOUD", "bogus"}},
       "--options is not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 2…"},
      {{"data", "p", "c", "--options", std::string(300, '[') + std::string(300, ']')},
       {{"TIDEWRACK_API_KEY", "k"}},
       "--options is not valid JSON: nesting depth exceeds…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto r = tw(c.args, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // A prefix check: rfind from position 0 can only match at the very start, and the newline
    // search demands a single line that ends in its newline.
    if (c.err.ends_with("…")) {
      EXPECT_EQ(r.err.rfind(c.err.substr(0, c.err.size() - std::string("…").size()), 0), 0u) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
  // Checked after every case, so none of the refused commands reached the cloud.
  EXPECT_TRUE(cloud.log().empty());
}

// A non-JSON answer fails with status 1; an array is printed as it came, with no source added; an
// object has its own source overwritten in place, keeping its position, and the escaped é is
// printed as raw UTF-8.
TEST_F(CloudCommands, ReportWhatTheCloudAnswered) {
  const struct {
    std::string answer;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"oops", 1, "", "Tidewrack cloud sent an answer that is not JSON\n"},
      {"[1]", 0, "[1]\n", ""},
      {R"({"source":"x","a":"\u00e9"})", 0, "{\"source\":\"tidewrack-cloud\",\"a\":\"\xc3\xa9\"}\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Changes what the fixture's routes answer for the next run.
    answer = c.answer;
    auto r = tw({"search", "q"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // An answer outside 2xx reaches the user in the client's own words.
  fixture::Server refusing;
  refusing.route("POST", "/v2/search", fixture::Response::text(R"({"error":"slow down"})", "application/json", 500));
  // This URL overrides tw's default, so the request goes to the refusing server, which answers
  // 500, and its error field reaches standard error after the status.
  auto r = tw({"search", "q"}, {{"TIDEWRACK_API_URL", refusing.url("")}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Tidewrack cloud returned 500: slow down\n");
}

}  // namespace
