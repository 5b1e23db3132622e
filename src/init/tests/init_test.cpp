// init::run against a temp home: which tools it looks at, how it edits their
// JSON and TOML files, backups, links, dry runs and its report lines.
#include "init/init.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// The executable path the tests register unless they pass their own; ENTRY_ONLY and BLOCK spell it
// out literally, so a change here means changing them too.
const std::string EXE = "/opt/tw/tidewrack-local";
// The whole Cursor file expected when it starts absent, blank or unreadable: two-space indent,
// command before args, args as an array of one, and a final line feed.
const std::string ENTRY_ONLY =
    "{\n  \"mcpServers\": {\n    \"tidewrack\": {\n      \"command\": \"/opt/tw/tidewrack-local\",\n"
    "      \"args\": [\n        \"mcp\"\n      ]\n    }\n  }\n}\n";
// The Codex section, ending in one line feed; the TOML cases build on it by appending it or
// cutting its last character.
const std::string BLOCK = "[mcp_servers.tidewrack]\ncommand = \"/opt/tw/tidewrack-local\"\nargs = [\"mcp\"]\n";

// Fills InitOptions in field order (agents, home, executable, dry_run); dry_run is false by
// default, so most calls really write files.
init::Report run_for(const TempDir& home, std::vector<std::string> agents, bool dry_run = false,
                     fs::path executable = EXE) {
  return init::run({std::move(agents), home.path(), std::move(executable), dry_run});
}

// Lets expected report lines be written as a braced list that compares with Report::lines.
std::vector<std::string> lines(std::initializer_list<std::string> l) { return l; }

// `pattern` with its "{}" replaced by the path.
std::string fmt_path(std::string pattern, const fs::path& path) {
  // Only the first "{}" is replaced; a pattern without one, such as "already set up", comes back
  // unchanged.
  if (auto at = pattern.find("{}"); at != std::string::npos) pattern.replace(at, 2, path.string());
  return pattern;
}

// fs::status follows links, so for a linked configuration this gives the mode of the file it
// points to.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions(); }

TEST(Init, TargetsAreTheSixToolsInOrder) {
  // This order is the report order, and the indexes 1 (claude-desktop) and 5 (codex) below depend
  // on it.
  EXPECT_EQ(init::target_names(),
            (std::vector<std::string>{"claude-code", "claude-desktop", "cursor", "windsurf", "gemini", "codex"}));
  EXPECT_EQ(init::targets()[1].config_file, "Library/Application Support/Claude/claude_desktop_config.json");
  EXPECT_FALSE(init::targets()[5].servers_key.has_value());
}

TEST(Init, LooksOnlyAtFoundOrChosenTools) {
  TempDir home;
  // With no detection folder and no chosen agents there is no line at all, and the home folder
  // stays empty.
  EXPECT_TRUE(run_for(home, {}).lines.empty());
  EXPECT_TRUE(fs::is_empty(home.path()));

  fs::create_directories(home / ".codex");
  fs::create_directories(home / ".cursor");
  fs::create_directories(home / "Library/Application Support/Claude");
  // The folders were made as codex, cursor, claude, yet the lines come in table order: desktop,
  // cursor, codex.
  auto report = run_for(home, {}, /*dry_run=*/true);
  EXPECT_EQ(report.lines,
            lines({"  Claude desktop: would be added in " + (home / "Library/Application Support/Claude/"
                                                                    "claude_desktop_config.json").string(),
                   "  Cursor: would be added in " + (home / ".cursor/mcp.json").string(),
                   "  Codex: would be added in " + (home / ".codex/config.toml").string()}));
  // Chosen tools need no detection folder; others are passed over even when found.
  EXPECT_EQ(run_for(home, {"gemini"}, true).lines,
            lines({"  Gemini CLI: would be added in " + (home / ".gemini/settings.json").string()}));
}

TEST(Init, AddsTheEntryThenFindsItSetUp) {
  TempDir home;
  const fs::path config = home / ".cursor/mcp.json";
  // The first run makes both the folder and the file; there was nothing to back up.
  EXPECT_EQ(run_for(home, {"cursor"}).lines, lines({"  Cursor: added (" + config.string() + ")"}));
  EXPECT_EQ(read_file(config), ENTRY_ONLY);
  EXPECT_FALSE(fs::exists(home / ".cursor/mcp.json.tidewrack-bak"));

  // The second run finds an equal entry and writes nothing, so there is still no backup; a dry run
  // gives the same line.
  EXPECT_EQ(run_for(home, {"cursor"}).lines, lines({"  Cursor: already set up"}));
  EXPECT_FALSE(fs::exists(home / ".cursor/mcp.json.tidewrack-bak"));
  EXPECT_EQ(run_for(home, {"cursor"}, true).lines, lines({"  Cursor: already set up"}));
}

TEST(Init, EditsJsonConfigurations) {
  const struct {
    const char* name;
    std::string before;
    std::string line;    // after "  Cursor: "; "{}" is the path
    // Each case writes `before` to a fresh home, runs for cursor once, then checks the single
    // line, the file and the backup.
    std::string after;   // empty: the file is left as it was
  } cases[] = {
      {"keeps member order",
       R"({"theme":"dark","mcpServers":{"other":{"command":"x"}},"other":1})", "added ({})",
       "{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"x\"\n    },\n"
       "    \"tidewrack\": {\n      \"command\": \"/opt/tw/tidewrack-local\",\n      \"args\": [\n        \"mcp\"\n"
       "      ]\n    }\n  },\n  \"other\": 1\n}\n"},
      {"servers key appended", R"({"theme":"dark"})", "added ({})",
       "{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n    \"tidewrack\": {\n      \"command\": "
       "\"/opt/tw/tidewrack-local\",\n      \"args\": [\n        \"mcp\"\n      ]\n    }\n  }\n}\n"},
      {"extra env dropped in place",
       R"({"mcpServers":{"tidewrack":{"command":"/opt/tw/tidewrack-local","args":["mcp"],"env":{"A":"1"}},"z":{}}})",
       "updated ({})",
       "{\n  \"mcpServers\": {\n    \"tidewrack\": {\n      \"command\": \"/opt/tw/tidewrack-local\",\n"
       "      \"args\": [\n        \"mcp\"\n      ]\n    },\n    \"z\": {}\n  }\n}\n"},
      {"equal in another member order",
       R"({"mcpServers":{"tidewrack":{"args":["mcp"],"command":"/opt/tw/tidewrack-local"}}})", "already set up", ""},
      {"only white space", " \n\t\u00a0", "added ({})", ENTRY_ONLY},
      {"not UTF-8", "{\"mcpServers\":\xff}", "added ({})", ENTRY_ONLY},
      {"servers not an object", R"({"mcpServers":[]})",
       "skipped, 'mcpServers' is not an object; left untouched ({})", ""},
      {"top level array", "[1]", "skipped, the file's top level is not a JSON object; left untouched. ({})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const fs::path config = home / ".cursor/mcp.json";
    const fs::path backup = home / ".cursor/mcp.json.tidewrack-bak";
    write_file(config, c.before);
    auto report = run_for(home, {"cursor"});
    ASSERT_EQ(report.lines.size(), 1u);
    EXPECT_EQ(report.lines[0], "  Cursor: " + fmt_path(c.line, config));
    // Untouched means the same bytes and no backup; a changed file must have a backup that holds
    // exactly the old bytes.
    if (c.after.empty()) {
      EXPECT_EQ(read_file(config), c.before);
      EXPECT_FALSE(fs::exists(backup));
    } else {
      EXPECT_EQ(read_file(config), c.after);
      EXPECT_EQ(read_file(backup), c.before);
    }
  }
}

TEST(Init, InvalidJsonIsLeftAloneWithTheParserMessage) {
  TempDir home;
  const fs::path config = home / ".claude.json";
  write_file(config, "{\n  \"a\": ,\n}");
  auto report = run_for(home, {"claude-code"});
  ASSERT_EQ(report.lines.size(), 1u);
  const std::string& line = report.lines[0];
  // rfind(prefix, 0) == 0 checks that the line starts with the prefix.
  EXPECT_EQ(line.rfind("  Claude Code: skipped, the file is not valid JSON (", 0), 0u) << line;
  EXPECT_NE(line.find("line 2"), std::string::npos) << line;
  EXPECT_NE(line.find("column"), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with("); left untouched (" + config.string() + ")")) << line;
  EXPECT_EQ(read_file(config), "{\n  \"a\": ,\n}");
}

TEST(Init, AFailedBackupLeavesTheFileAsItWas) {
  TempDir home;
  const fs::path config = home / ".cursor/mcp.json";
  write_file(config, "{}");
  // A non-empty folder in the backup's place makes the backup fail; the file must still read "{}",
  // so the backup comes before any write.
  fs::create_directories(home / ".cursor/mcp.json.tidewrack-bak/inside");
  auto report = run_for(home, {"cursor"});
  ASSERT_EQ(report.lines.size(), 1u);
  const std::string prefix = "  Cursor: could not write " + config.string() + " (could not back up " +
                             config.string() + ": ";
  EXPECT_EQ(report.lines[0].rfind(prefix, 0), 0u) << report.lines[0];
  // The system's error text must follow the ": ", with more than the closing ")".
  EXPECT_GT(report.lines[0].size(), prefix.size() + 1);
  EXPECT_EQ(read_file(config), "{}");
}

TEST(Init, AFolderThatCannotBeMadeIsReported) {
  TempDir home;
  // A plain file named .cursor keeps the folder from being made; only the start of the line is
  // fixed, since the rest is the system's message.
  write_file(home / ".cursor", "a file where the folder should be");
  auto report = run_for(home, {"cursor"});
  ASSERT_EQ(report.lines.size(), 1u);
  EXPECT_EQ(report.lines[0].rfind("  Cursor: could not write " + (home / ".cursor/mcp.json").string() + " (", 0), 0u)
      << report.lines[0];
}

TEST(Init, ALinkedConfigurationKeepsItsLinkAndTheTargetsMode) {
  TempDir home;
  const fs::path real = home / "dotfiles/cursor.json";
  write_file(real, R"({"mcpServers":{}})");
  // 0640 is set on purpose, so a rewrite that reset the mode would be caught.
  fs::permissions(real, fs::perms(0640));
  fs::create_directories(home / ".cursor");
  // The link target is relative and resolves against .cursor.
  fs::create_symlink("../dotfiles/cursor.json", home / ".cursor/mcp.json");

  // The report names the link path, not the file behind it.
  EXPECT_EQ(run_for(home, {"cursor"}).lines, lines({"  Cursor: added (" + (home / ".cursor/mcp.json").string() + ")"}));
  EXPECT_TRUE(fs::is_symlink(home / ".cursor/mcp.json"));
  EXPECT_EQ(read_file(real), ENTRY_ONLY);
  EXPECT_EQ(mode_of(real), fs::perms(0640));
  // The backup sits beside the link, not beside the real file, and holds the linked content.
  EXPECT_EQ(read_file(home / ".cursor/mcp.json.tidewrack-bak"), R"({"mcpServers":{}})");
  // Nothing of the temp file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(home / "dotfiles"), fs::directory_iterator()), 1);
}

TEST(Init, DryRunWritesNothing) {
  TempDir home;
  fs::create_directories(home / ".gemini");
  write_file(home / ".gemini/settings.json", R"({"mcpServers":{"tidewrack":{"command":"old"}}})");
  // Cursor is chosen but absent; Gemini has a stale entry, which gives "would be updated".
  auto report = run_for(home, {"cursor", "gemini"}, true);
  EXPECT_EQ(report.lines, lines({"  Cursor: would be added in " + (home / ".cursor/mcp.json").string(),
                                 "  Gemini CLI: would be updated in " + (home / ".gemini/settings.json").string()}));
  // A dry run does not even make the missing folder.
  EXPECT_FALSE(fs::exists(home / ".cursor"));
  EXPECT_EQ(read_file(home / ".gemini/settings.json"), R"({"mcpServers":{"tidewrack":{"command":"old"}}})");
  EXPECT_FALSE(fs::exists(home / ".gemini/settings.json.tidewrack-bak"));
}

TEST(Init, EditsTheCodexTomlAsText) {
  const std::string old_section = "[mcp_servers.tidewrack]\ncommand = \"/old/path\"\nargs = [\"mcp\"]\n";
  const struct {
    const char* name;
    std::string before;
    // Doubles as the report word and the marker for an unchanged file.
    std::string word;   // "added", "updated" or "" for already set up
    std::string after;
  } cases[] = {
      {"empty", "", "added", BLOCK},
      {"one line without a line feed", "model = \"o3\"", "added", "model = \"o3\"\n\n" + BLOCK},
      {"ends with a line feed", "model = \"o3\"\n", "added", "model = \"o3\"\n\n" + BLOCK},
      {"section before another", "a = 1\n\n" + old_section + "\n\n\n[other]\nx = 1\n", "updated",
       "a = 1\n\n" + BLOCK + "\n[other]\nx = 1\n"},
      {"section at the end", "a = 1\n\n" + old_section + "env = { A = \"1\" }\n", "updated", "a = 1\n\n" + BLOCK},
      {"equal section", "a = 1\n\n" + BLOCK + "  \n\n[other]\n", "", ""},
      {"equal section without a final line feed", BLOCK.substr(0, BLOCK.size() - 1), "", ""},
      {"commented header", "# [mcp_servers.tidewrack]\n", "added", "# [mcp_servers.tidewrack]\n\n" + BLOCK},
      {"header in a value", "note = \"[mcp_servers.tidewrack]\"\n", "added",
       "note = \"[mcp_servers.tidewrack]\"\n\n" + BLOCK},
      {"indented header", "  " + old_section, "updated", "  " + BLOCK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const fs::path config = home / ".codex/config.toml";
    // The "empty" case writes no file at all, so it covers a missing config.toml.
    if (!c.before.empty()) write_file(config, c.before);
    auto report = run_for(home, {"codex"});
    ASSERT_EQ(report.lines.size(), 1u);
    if (c.word.empty()) {
      // In these cases the file must keep its bytes, trailing blanks and a missing final line feed
      // included.
      EXPECT_EQ(report.lines[0], "  Codex: already set up");
      EXPECT_EQ(read_file(config), c.before);
    } else {
      // Examples: a last line without a line feed gets one, then one blank line and the block; a
      // replaced section's extra env line is dropped; three blank lines before [other] shrink to
      // one; a commented or quoted header is not a section, but an indented one is.
      EXPECT_EQ(report.lines[0], "  Codex: " + c.word + " (" + config.string() + ")");
      EXPECT_EQ(read_file(config), c.after);
    }
  }
}

TEST(Init, ThePathIsWrittenAsTomlAndJsonStrings) {
  TempDir home;
  // The path holds a quote, a backslash, a line feed, a tab, the control byte 0x01 and the invalid
  // byte 0xff.
  run_for(home, {"codex", "cursor"}, false, "/a\"b\\c\nd\te\x01\xff");
  EXPECT_EQ(read_file(home / ".codex/config.toml"),
            "[mcp_servers.tidewrack]\ncommand = \"/a\\\"b\\\\c\\nd\\te\\u0001\xef\xbf\xbd\"\nargs = [\"mcp\"]\n");
  // The JSON file must hold the same escaped string.
  EXPECT_NE(read_file(home / ".cursor/mcp.json").find(R"("command": "/a\"b\\c\nd\te\u0001)"
                                                      "\xef\xbf\xbd\""),
            std::string::npos);
}

}  // namespace
