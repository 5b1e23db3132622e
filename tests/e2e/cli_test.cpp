// tidewrack-local as a user runs it: statuses, streams, help and version.
#include <gtest/gtest.h>

#include "fixture/server.hpp"
#include "support/process.hpp"

namespace {

using testsupport::EnvOverrides;
using testsupport::ProgramResult;

// Puts the program path in front as argv[0], so callers pass only the arguments; with no overrides
// the environment is left as run_program sets it up.
ProgramResult tw(std::vector<std::string> args, const EnvOverrides& env = {}) {
  args.insert(args.begin(), TW_PROGRAM);
  return testsupport::run_program(args, env);
}

// With no arguments at all, the usage text goes to standard error, nothing goes to standard output
// and the status is 2.
TEST(ProgramCli, NoArgumentPrintsHelpOnStandardError) {
  auto r = tw({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
  // Setting TIDEWRACK_LOCAL_BROWSER, even to an empty string, changes that answer: still status 2
  // and nothing on standard output, but a message about the missing subcommand in place of the
  // usage text.
  for (const char* value : {"auto", ""}) {
    auto set = tw({}, {{"TIDEWRACK_LOCAL_BROWSER", value}});
    EXPECT_EQ(set.status, 2);
    EXPECT_EQ(set.out, "");
    EXPECT_EQ(set.err.find("Usage:"), std::string::npos) << set.err;
    EXPECT_NE(set.err.find("subcommand"), std::string::npos) << set.err;
  }
}

TEST(ProgramCli, HelpAndVersionGoToStandardOutput) {
  for (const char* flag : {"--version", "-V"}) {
    auto r = tw({flag});
    EXPECT_EQ(r.status, 0);
    // Both spellings print exactly the name, version and a newline, with nothing on standard
    // error.
    EXPECT_EQ(r.out, "tidewrack-local 0.1.1\n");
    EXPECT_EQ(r.err, "");
  }
  const std::vector<std::vector<std::string>> helps = {{"-h"}, {"help"}, {"help", "serve"}, {"serve", "--help"}};
  for (const auto& args : helps) {
    // The token is set so the serve help can be checked for showing it back as
    // TIDEWRACK_LOCAL_TOKEN=abc.
    auto r = tw(args, {{"TIDEWRACK_LOCAL_TOKEN", "abc"}});
    EXPECT_EQ(r.status, 0) << testing::PrintToString(args);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Usage:"), std::string::npos);
    // Only the two serve forms must mention the address, the port 3002 and the token.
    if (args.back() == "serve" || args.front() == "serve") {
      EXPECT_NE(r.out.find("127.0.0.1"), std::string::npos);
      EXPECT_NE(r.out.find("3002"), std::string::npos);
      EXPECT_NE(r.out.find("TIDEWRACK_LOCAL_TOKEN=abc"), std::string::npos) << r.out;
    }
  }
  // Help on an unknown topic is a usage error.
  EXPECT_EQ(tw({"help", "nosuch"}).status, 2);
}

TEST(ProgramCli, UsageErrorsEndWithStatusTwo) {
  const struct {
    std::vector<std::string> args;
    EnvOverrides env;
  } cases[] = {
      {{"scrape"}, {}},
      {{"serve", "--port", "70000"}, {}},
      {{"search", "q", "--limit", "-1"}, {}},
      {{"scrape", "u", "--timeout", "1", "--timeout", "2"}, {}},
      {{"scrape", "u", "--markdown", "--markdown"}, {}},
      {{"scrape", "u", "--timeout", "0x10"}, {}},
      {{"scrape", "u", "-c", " 5"}, {}},
      {{"crawl", "u", "--max-depth", "4294967296"}, {}},
      {{"scrape", "u", "--version"}, {}},
      {{"nosuch"}, {}},
      {{"scrape", "\xff"}, {}},
      {{"serve"}, {{"TIDEWRACK_LOCAL_ALLOW_PRIVATE", "1"}}},
      {{"serve"}, {{"TIDEWRACK_LOCAL_ALLOW_PRIVATE", ""}}},
  };
  // Every case must end with status 2, print nothing on standard output and explain itself on
  // standard error; among them are a port above 65535, a repeated option, hexadecimal and
  // space-padded numbers, 4294967296 (one past the 32-bit range), a byte that is not UTF-8 and
  // TIDEWRACK_LOCAL_ALLOW_PRIVATE set for serve.
  for (const auto& c : cases) {
    auto r = tw(c.args, c.env);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args) << r.err;
    EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
    EXPECT_NE(r.err, "") << testing::PrintToString(c.args);
  }
}

// A bad --browser value ends with status 1, not 2, and the message shows it lowercased ('Maybe'
// becomes 'maybe'); the empty site log shows that no request was made.
TEST(ProgramRunner, UnknownBrowserModeStopsBeforeAnyWork) {
  fixture::Server site;
  site.route("GET", "/", fixture::Response::text("<p>hi</p>", "text/html"));
  auto r = tw({"--browser", "Maybe", "scrape", site.url("/")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "--browser must be auto, never or always, got 'maybe'\n");
  EXPECT_TRUE(site.log().empty());

  const std::string empty_mode = "--browser must be auto, never or always, got ''\n";
  // A HOME with nothing in it, should init ever get past the check.
  auto flag = tw({"--browser", "", "init"}, {{"HOME", "/nonexistent"}});
  EXPECT_EQ(flag.status, 1);
  EXPECT_EQ(flag.err, empty_mode);
  // An empty TIDEWRACK_LOCAL_BROWSER gives the same status and message as an empty --browser flag.
  auto env = tw({"init"}, {{"TIDEWRACK_LOCAL_BROWSER", ""}, {"HOME", "/nonexistent"}});
  EXPECT_EQ(env.status, 1);
  EXPECT_EQ(env.err, empty_mode);
}

}  // namespace
