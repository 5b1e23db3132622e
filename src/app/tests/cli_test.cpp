/*
 * Tests the command-line parser and the runner's entry points, using helpers that prepend the
 * program name and answer environment lookups from a map instead of the process environment.
 * parse_ok, parse_exit and as<T> record an unexpected outcome as a test failure and then return a
 * default value, so one bad case does not stop the remaining checks. The tables cover defaults,
 * repeated and comma-split options, numeric ranges, environment fallbacks, usage errors with
 * status 2, and help or version text with status 0. The last tests drive main_with with a runtime
 * builder that fails, and check the "--" separator and the help texts.
 */
#include "app/cli.hpp"

#include <map>

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "app/run.hpp"

namespace {

using Env = std::map<std::string, std::string>;

// The inserted name fills args[0], as try_parse expects. A missing key gives nullopt and a present
// key gives its value even when empty, which is how these tests tell an unset variable from one
// that is set but empty.
std::expected<cli::Cli, cli::ParseExit> try_parse(std::vector<std::string> args, const Env& env) {
  args.insert(args.begin(), "tidewrack-local");
  return cli::Cli::try_parse(args, [&env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

// On failure it records the parser's error text and returns a Cli holding Login. The test keeps
// running, and any check against another alternative then fails through as<T> instead of aborting.
cli::Cli parse_ok(std::vector<std::string> args, const Env& env = {}) {
  auto r = try_parse(std::move(args), env);
  if (!r) ADD_FAILURE() << "parse failed: " << r.error().err;
  return r ? *r : cli::Cli{.command = cli::Login{}};
}

// The reverse of parse_ok: a successful parse is recorded as a failure, and the result is a
// default ParseExit with status 2 and empty texts, which the caller's own checks then judge.
cli::ParseExit parse_exit(std::vector<std::string> args, const Env& env = {}) {
  auto r = try_parse(std::move(args), env);
  if (r) {
    ADD_FAILURE() << "parse unexpectedly succeeded";
    return {};
  }
  return r.error();
}

// Returns a copy of alternative T, or a default-built T after a recorded failure when the command
// holds another alternative, so std::get is never reached with the wrong type.
template <class T>
T as(const cli::Cli& c) {
  EXPECT_TRUE(std::holds_alternative<T>(c.command));
  return std::holds_alternative<T>(c.command) ? std::get<T>(c.command) : T{};
}

using Formats = std::vector<std::string>;

// In the table, -f accepts comma-separated lists and repeats, appending in order: "html,links"
// followed by "screenshot" gives three formats. URLs and options may interleave, and a concurrency
// of 0 is stored as given. Numbers are decimal even with a leading zero, so "010" is 10, and the
// timeout takes the largest 64-bit value.
TEST(CliParse, ScrapeDefaultsAndValues) {
  auto s = as<cli::Scrape>(parse_ok({"scrape", "u"}));
  EXPECT_EQ(s.urls, Formats{"u"});
  EXPECT_EQ(s.format, Formats{"markdown"});
  EXPECT_EQ(s.timeout, 30000u);
  EXPECT_EQ(s.concurrency, 16u);
  EXPECT_FALSE(s.user_agent);
  EXPECT_FALSE(s.full_page || s.markdown || s.public_only);

  const struct {
    std::vector<std::string> args;
    Formats format;
    std::uint64_t timeout;
    std::size_t concurrency;
  } cases[] = {
      {{"scrape", "u", "-f", "html"}, {"html"}, 30000, 16},
      {{"scrape", "-f", "html,links", "u", "-f", "screenshot", "v"}, {"html", "links", "screenshot"}, 30000, 16},
      {{"scrape", "u", "-c", "0"}, {"markdown"}, 30000, 0},
      {{"scrape", "u", "--timeout", "010"}, {"markdown"}, 10, 16},
      {{"scrape", "u", "--timeout=18446744073709551615"}, {"markdown"}, 18446744073709551615ull, 16},
  };
  for (const auto& c : cases) {
    auto v = as<cli::Scrape>(parse_ok(c.args));
    EXPECT_EQ(v.format, c.format) << testing::PrintToString(c.args);
    EXPECT_EQ(v.timeout, c.timeout) << testing::PrintToString(c.args);
    EXPECT_EQ(v.concurrency, c.concurrency) << testing::PrintToString(c.args);
  }
  // The same interleaved line keeps both positionals, u and v, in the order given; the -f options
  // between them do not split the URL list.
  EXPECT_EQ(as<cli::Scrape>(parse_ok({"scrape", "-f", "html,links", "u", "-f", "screenshot", "v"})).urls,
            (Formats{"u", "v"}));
}

TEST(CliParse, OtherSubcommandDefaults) {
  auto c = as<cli::Crawl>(parse_ok({"crawl", "u"}));
  EXPECT_EQ(c.limit, 100u);
  // Without their options these fields stay unset rather than zero.
  EXPECT_FALSE(c.max_depth || c.concurrency || c.out);
  EXPECT_EQ(as<cli::Map>(parse_ok({"map", "u"})).limit, 5000u);
  EXPECT_EQ(as<cli::Search>(parse_ok({"search", "q"})).limit, 5u);
  EXPECT_EQ(as<cli::FindTools>(parse_ok({"find-tools", "q"})).limit, 10u);
  auto d = as<cli::Data>(parse_ok({"data", "p", "c"}));
  // With no third positional, the options field holds the text {}.
  EXPECT_EQ(d.provider + "/" + d.capability + "/" + d.options, "p/c/{}");
  auto s = as<cli::Serve>(parse_ok({"serve"}));
  EXPECT_EQ(s.host, "127.0.0.1");
  EXPECT_EQ(s.port, 3002);
  EXPECT_FALSE(s.token || s.user_agent || s.allow_private);
  EXPECT_EQ(as<cli::Init>(parse_ok({"init", "--agent", "a", "--agent", "b"})).agents, (Formats{"a", "b"}));
  EXPECT_EQ(as<cli::Serve>(parse_ok({"serve", "--allowed-host", "x", "--allowed-host", "y"})).allowed_hosts,
            (Formats{"x", "y"}));
  // The maximum depth accepts the full 32-bit range, 4294967295; one more is a usage error in
  // UsageErrorsAndHelp. Include patterns keep their text as given, so a leading ^ passes through.
  auto full = as<cli::Crawl>(parse_ok({"crawl", "u", "--max-depth", "4294967295", "-c", "2", "-o", "out/dir",
                                       "--include", "^/a", "--exclude", "b", "--ignore-robots"}));
  EXPECT_EQ(full.max_depth, 4294967295u);
  EXPECT_EQ(full.concurrency, 2u);
  EXPECT_EQ(full.out, std::filesystem::path("out/dir"));
  EXPECT_EQ(full.include_paths, Formats{"^/a"});
  EXPECT_TRUE(full.ignore_robots);
}

TEST(CliParse, EnvironmentVariables) {
  // An environment value is used only when its option is absent, so --token x overrides the
  // variable's t.
  EXPECT_EQ(as<cli::Serve>(parse_ok({"serve"}, {{"TIDEWRACK_LOCAL_TOKEN", "t"}})).token, "t");
  EXPECT_EQ(as<cli::Serve>(parse_ok({"serve", "--token", "x"}, {{"TIDEWRACK_LOCAL_TOKEN", "t"}})).token, "x");
  // Set but empty still counts.
  auto empty = as<cli::Serve>(parse_ok({"serve"}, {{"TIDEWRACK_LOCAL_TOKEN", ""}, {"TIDEWRACK_LOCAL_USER_AGENT", ""}}));
  EXPECT_EQ(empty.token, "");
  EXPECT_EQ(empty.user_agent, "");
  // Scrape reads the same user-agent variable, so a set but empty value reaches it as an empty
  // string, not as unset.
  EXPECT_EQ(as<cli::Scrape>(parse_ok({"scrape", "u"}, {{"TIDEWRACK_LOCAL_USER_AGENT", ""}})).user_agent, "");
  // The allow-private variable is read as a boolean: true sets the field and false leaves it off.
  EXPECT_TRUE(as<cli::Serve>(parse_ok({"serve"}, {{"TIDEWRACK_LOCAL_ALLOW_PRIVATE", "true"}})).allow_private);
  EXPECT_FALSE(as<cli::Serve>(parse_ok({"serve"}, {{"TIDEWRACK_LOCAL_ALLOW_PRIVATE", "false"}})).allow_private);
  // Only the chosen subcommand's variables are read.
  parse_ok({"scrape", "u"}, {{"TIDEWRACK_LOCAL_ALLOW_PRIVATE", "1"}});
  // For serve, "1" and an empty value are refused with status 2, while the scrape line above
  // ignored the same "1".
  EXPECT_EQ(parse_exit({"serve"}, {{"TIDEWRACK_LOCAL_ALLOW_PRIVATE", "1"}}).status, 2);
  EXPECT_EQ(parse_exit({"serve"}, {{"TIDEWRACK_LOCAL_ALLOW_PRIVATE", ""}}).status, 2);
}

// The global --browser option may stand before or after the subcommand. The variable is used only
// when the option is absent. The text is stored as given, in its original letter case and even
// when empty; it is checked later, by parse_browser_mode inside run.
TEST(CliParse, BrowserBeforeOrAfterTheSubcommand) {
  EXPECT_EQ(parse_ok({"scrape", "u"}).browser, "auto");
  EXPECT_EQ(parse_ok({"--browser", "never", "scrape", "u"}).browser, "never");
  EXPECT_EQ(parse_ok({"scrape", "u", "--browser", "never"}).browser, "never");
  EXPECT_EQ(parse_ok({"serve"}, {{"TIDEWRACK_LOCAL_BROWSER", "Always"}}).browser, "Always");
  EXPECT_EQ(parse_ok({"serve", "--browser", "off"}, {{"TIDEWRACK_LOCAL_BROWSER", "Always"}}).browser, "off");
  EXPECT_EQ(parse_ok({"init"}, {{"TIDEWRACK_LOCAL_BROWSER", ""}}).browser, "");
}

TEST(CliParse, UsageErrorsAndHelp) {
  // Each line must end with status 2, an empty standard output and a report on standard error. The
  // cases are a missing URL, a port above 65535, a negative limit, a repeated option or flag, hex
  // or space-padded numbers, a depth one past the 32-bit range, --version after a subcommand, an
  // unknown subcommand, an argument that is not UTF-8, help for an unknown subcommand, and flags
  // given a value.
  const std::vector<std::vector<std::string>> usage_errors = {
      {"scrape"},
      {"serve", "--port", "70000"},
      {"search", "q", "--limit", "-1"},
      {"scrape", "u", "--timeout", "1", "--timeout", "2"},
      {"scrape", "u", "--markdown", "--markdown"},
      {"scrape", "u", "--timeout", "0x10"},
      {"scrape", "u", "-c", " 5"},
      {"crawl", "u", "--max-depth", "4294967296"},
      {"scrape", "u", "--version"},
      {"nosuch"},
      {"scrape", "\xff"},
      {"help", "nosuch"},
      // Flags take no value, also none CLI11 would read as a boolean.
      {"scrape", "--markdown=false", "u"},
      {"scrape", "u", "--markdown=0"},
      {"scrape", "u", "--markdown=xyz"},
      {"scrape", "u", "--full-page=true"},
      {"scrape", "u", "--public-only=false"},
      {"crawl", "--ignore-robots=true", "u"},
      {"mcp", "--public-only=0"},
      {"serve", "--allow-private=1"},
      {"login", "--no-browser=yes"},
  };
  for (const auto& args : usage_errors) {
    auto e = parse_exit(args);
    EXPECT_EQ(e.status, 2) << testing::PrintToString(args);
    EXPECT_TRUE(e.out.empty()) << testing::PrintToString(args);
    EXPECT_FALSE(e.err.empty()) << testing::PrintToString(args);
  }
  // With no arguments the error carries the usage text. An empty browser variable changes the
  // outcome to a report without "Usage:", though an empty value is accepted when a subcommand
  // follows, as in the browser test above.
  auto none = parse_exit({});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("Usage:"), std::string::npos);
  auto missing = parse_exit({}, {{"TIDEWRACK_LOCAL_BROWSER", ""}});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err.find("Usage:"), std::string::npos) << missing.err;

  auto serve_help = parse_exit({"help", "serve"}, {{"TIDEWRACK_LOCAL_TOKEN", "abc"}});
  EXPECT_EQ(serve_help.status, 0);
  EXPECT_NE(serve_help.out.find("127.0.0.1"), std::string::npos);
  EXPECT_NE(serve_help.out.find("3002"), std::string::npos);
  EXPECT_NE(serve_help.out.find("TIDEWRACK_LOCAL_TOKEN=abc"), std::string::npos) << serve_help.out;
  EXPECT_NE(parse_exit({"scrape", "--help"}).out.find("<URLS>..."), std::string::npos);
  // The expected text is PROGRAM_NAME and VERSION joined by a space, followed by a newline.
  EXPECT_EQ(parse_exit({"-V"}).out, "tidewrack-local 0.1.1\n");
}

// Letter case is ignored and "off" means Never; empty text and near misses give nullopt.
TEST(BrowserModeParse, CaseInsensitiveWithOff) {
  const std::pair<const char*, std::optional<BrowserMode>> cases[] = {
      {"auto", BrowserMode::Auto}, {"ALWAYS", BrowserMode::Always}, {"Off", BrowserMode::Never},
      {"never", BrowserMode::Never}, {"maybe", std::nullopt},      {"", std::nullopt},
      {"alwayz", std::nullopt}};
  for (const auto& [text, mode] : cases) EXPECT_EQ(parse_browser_mode(text), mode) << text;
}

// The builder always fails, so main_with stops before any command runs. It returns status 1,
// writes the builder's message after a fixed prefix to standard error, and writes nothing to
// standard output.
TEST(MainEntry, RuntimeBuildFailureIsReportedWithStatusOne) {
  std::string arg0 = "tidewrack-local", arg1 = "serve";
  // The array ends with nullptr, as a real argv does, while argc counts only the two arguments.
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int status = main_with(2, argv, []() -> std::expected<std::unique_ptr<async::Runtime>, std::string> {
    return std::unexpected(std::string("Too many open files"));
  });
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "could not start the async runtime: Too many open files\n");
}

}  // namespace

namespace {

// A value after "--" is a positional, even when it looks like a flag with a value.
TEST(CliParse, FlagLikeTextAfterTheSeparatorIsAPositional) {
  // --markdown before the separator is still read as a flag, so markdown is true and only the text
  // after "--" becomes a URL.
  auto parsed = try_parse({"scrape", "--markdown", "--", "--markdown=false"}, {});
  ASSERT_TRUE(parsed.has_value());
  const auto& scrape = std::get<cli::Scrape>(parsed->command);
  EXPECT_TRUE(scrape.markdown);
  EXPECT_EQ(scrape.urls, std::vector<std::string>{"--markdown=false"});
}

}  // namespace

namespace {

// Each row's texts must appear in that subcommand's help output, matched as substrings. The
// top-level help must also contain the data subcommand's description.
TEST(CliParse, EveryArgumentHasAHelpLine) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
      {"crawl", {"The page the crawl starts from"}},
      {"map", {"The site to map, by any of its pages", "Maximum URLs"}},
      {"search", {"What to search the web for", "Maximum results"}},
      {"find-tools", {"Maximum providers"}},
      {"data", {"The data provider, as find-tools names it", "The provider's capability to run"}},
      {"serve", {"Address to listen on", "Port to listen on"}},
  };
  for (const auto& [sub, texts] : rows) {
    auto help = parse_exit({"help", sub});
    EXPECT_EQ(help.status, 0);
    for (const auto& text : texts) EXPECT_NE(help.out.find(text), std::string::npos) << sub << ": " << help.out;
  }
  EXPECT_NE(parse_exit({"--help"}).out.find("Run a Vaultmere data provider"), std::string::npos);
}

}  // namespace
