#pragma once
// Registers this program as the "tidewrack" MCP server in the configuration of
// the AI coding tools of the current user, one report line per tool.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace init {

// One supported AI tool. Paths are relative to the home folder.
struct Target {
  std::string_view id;           // the value --agent takes
  std::string_view label;        // shown in the report
  std::string_view config_file;  // the file edited
  std::string_view detect_dir;   // the tool counts as installed when this exists
  std::optional<std::string_view> servers_key;  // JSON member of the servers; none: TOML
};

// The six tools, in their fixed order.
std::span<const Target> targets();
// Their ids, in the same order.
std::vector<std::string> target_names();

struct InitOptions {
  std::vector<std::string> agents;  // ids to set up; empty: every tool found
  std::filesystem::path home;
  std::filesystem::path executable;
  bool dry_run = false;
};

// One line per tool looked at, in table order.
struct Report {
  std::vector<std::string> lines;
};

// Never fails as a whole: every problem is one tool's report line.
Report run(const InitOptions& options);

}  // namespace init
