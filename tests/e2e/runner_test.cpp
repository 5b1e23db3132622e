// The runner frame: what it builds for each command before the command's body.
#include <gtest/gtest.h>

#include "fixture/server.hpp"
#include "support/process.hpp"

namespace {

// Each call puts the program path and "--browser never" before the given arguments.
testsupport::ProgramResult tw(std::vector<std::string> args, const testsupport::EnvOverrides& env = {}) {
  args.insert(args.begin(), {TW_PROGRAM, "--browser", "never"});
  return testsupport::run_program(args, env);
}

// Each command gets a user agent holding a newline, from the environment for crawl and map and
// from the flag for scrape. Each must exit 1 with empty stdout before any request reaches the
// site.
TEST(RunnerFrame, EngineErrorsStopTheCommand) {
  fixture::Server site;
  const struct {
    std::vector<std::string> args;
    testsupport::EnvOverrides env;
  } cases[] = {
      {{"crawl", site.url("/")}, {{"TIDEWRACK_LOCAL_USER_AGENT", "a\nb"}}},
      {{"map", site.url("/")}, {{"TIDEWRACK_LOCAL_USER_AGENT", "a\nb"}}},
      {{"scrape", "--user-agent", "a\nb", site.url("/")}, {}},
  };
  for (const auto& c : cases) {
    auto r = tw(c.args, c.env);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("could not build HTTP client: ")) << r.err;
    // The only newline in stderr must be its last character, so the error is one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
  EXPECT_TRUE(site.log().empty());
}

}  // namespace
