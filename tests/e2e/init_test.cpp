// `init` as a user runs it: the --agent check, the report with its heading,
// the Node.js hint and the closing text, against a temp HOME.
#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::EnvOverrides;
using testsupport::ProgramResult;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// The order in which init lists the known tools in its messages.
const std::string KNOWN = "claude-code, claude-desktop, cursor, windsurf, gemini, codex";

std::string closing() {
  // fs::canonical resolves the program path through links, so the expected text matches the path
  // init prints, however TW_PROGRAM is spelled.
  const std::string exe = fs::canonical(TW_PROGRAM).string();
  return "\nUse it from any app:\n  " + exe +
         " serve            # Tidewrack API on http://127.0.0.1:3002\n"
         "  TIDEWRACK_API_URL=http://127.0.0.1:3002   # then your existing Tidewrack SDK code runs locally\n"
         "\n"
         "What goes to Tidewrack cloud:\n"
         "  - your search queries (there is no search index on a laptop)\n"
         "  - the URL of a page that blocked this machine, so Tidewrack can fetch it for you\n"
         "  - Vaultmere data-provider calls, once you sign in\n"
         "  - a random install ID and the name of your AI tool, to count installs\n"
         "Pages that load fine here are never sent. TIDEWRACK_CLOUD=search keeps only search;\n"
         "TIDEWRACK_CLOUD=off turns the cloud off. TIDEWRACK_API_KEY uses your account.\n";
}

class InitCommand : public testing::Test {
 protected:
  TempDir home;
  // The fake npx only has to exist by that name in the PATH directory; its script does nothing.
  TempDir bin;  // holds a fake npx unless a test says otherwise

  InitCommand() { write_file(bin / "npx", "#!/bin/sh\n"); }

  // The program and "init" are put before the test's arguments. emplace does not replace an
  // existing key, so a test's own HOME or PATH, a nullopt that unsets it included, wins over these
  // defaults.
  ProgramResult init(std::vector<std::string> args, EnvOverrides env = {}) {
    args.insert(args.begin(), {TW_PROGRAM, "init"});
    env.emplace("HOME", home.path().string());
    env.emplace("PATH", bin.path().string());
    return testsupport::run_program(args, env);
  }
};

TEST_F(InitCommand, NothingFoundStillPrintsTheClosingText) {
  auto r = init({});
  EXPECT_EQ(r.status, 0) << r.err;
  // With no tool detected, init still exits 0, prints the known list and the closing text, and
  // writes nothing to stderr.
  EXPECT_EQ(r.out, "No supported AI tool found. Known: " + KNOWN + ".\n" + closing());
  EXPECT_EQ(r.err, "");
}

TEST_F(InitCommand, RefusesAnUnknownToolBeforeLookingAtAnything) {
  // The name check is case-sensitive: "cursor" passes and "Cursor" is refused. Only the first
  // unknown name is reported, so "nope" never appears.
  auto r = init({"--agent", "cursor", "--agent", "Cursor", "--agent", "nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Unknown tool 'Cursor'. Known: " + KNOWN + ".\n");
  // The refusal comes before any tool is set up, so the temp home stays empty.
  EXPECT_TRUE(fs::is_empty(home.path()));

  // The --agent name is valid here, so the failure comes from HOME alone.
  auto no_home = init({"--agent", "cursor"}, {{"HOME", std::nullopt}});
  EXPECT_EQ(no_home.status, 1);
  EXPECT_EQ(no_home.err, "HOME is not set.\n");
  EXPECT_EQ(no_home.out, "");
}

TEST_F(InitCommand, SetsUpATool) {
  const fs::path config = home / ".cursor/mcp.json";
  auto r = init({"--agent", "cursor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Tidewrack MCP server:\n  Cursor: added (" + config.string() + ")\n" + closing());
  // The config is written as JSON with two-space indents and a final newline; the command is the
  // canonical program path, run with the single argument "mcp".
  EXPECT_EQ(read_file(config), "{\n  \"mcpServers\": {\n    \"tidewrack\": {\n      \"command\": \"" +
                                   fs::canonical(TW_PROGRAM).string() +
                                   "\",\n      \"args\": [\n        \"mcp\"\n      ]\n    }\n  }\n}\n");

  // A second run finds the entry already there, reports it and leaves no backup file beside the
  // config.
  auto again = init({"--agent", "cursor"});
  EXPECT_EQ(again.out, "Tidewrack MCP server:\n  Cursor: already set up\n" + closing());
  EXPECT_FALSE(fs::exists(home / ".cursor/mcp.json.tidewrack-bak"));
}

TEST_F(InitCommand, HintsAtNodeWhenNpxIsNotOnPath) {
  const std::string hint = "  Needs Node.js 22 or newer, and `npx` was not found. Install it from https://nodejs.org.\n";
  // An existing ~/.codex makes Codex the detected tool, and npx is taken out of bin for the cases
  // below.
  fs::create_directories(home / ".codex");
  fs::remove(bin / "npx");
  TempDir cmd, dangling;
  write_file(cmd / "npx.cmd", "");
  fs::create_symlink(dangling / "gone", dangling / "npx");
  // An unset PATH, empty entries between two copies of bin, and a link named npx that points
  // nowhere all give the hint, so the link's target must exist. An npx.cmd in a later entry, after
  // directories that do not exist, counts as found.
  const struct {
    const char* name;
    std::optional<std::string> path;
    bool hint;
  } cases[] = {
      {"PATH unset", std::nullopt, true},
      {"no npx in any entry", bin.path().string() + "::" + bin.path().string(), true},
      {"a link to nothing", dangling.path().string(), true},
      {"npx.cmd further on", "/nonexistent:" + (home / "none").string() + ":" + cmd.path().string(), false},
  };
  // bin holds a file, just not npx, so its entries are searched but not matched.
  write_file(bin / "unrelated", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // --dry-run reports "would be added", and the check after the loop shows that no config was
    // written.
    auto r = init({"--dry-run"}, {{"PATH", c.path}});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string report =
        "Tidewrack MCP server:\n  Codex: would be added in " + (home / ".codex/config.toml").string() + "\n";
    EXPECT_EQ(r.out, report + (c.hint ? hint : "") + closing());
  }
  EXPECT_FALSE(fs::exists(home / ".codex/config.toml"));
}

}  // namespace
