#pragma once
// The command line of tidewrack-local: one global option and ten subcommands.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace cli {

inline constexpr const char* PROGRAM_NAME = "tidewrack-local";
inline constexpr const char* VERSION = "0.1.1";

struct Scrape {
  std::vector<std::string> urls;
  std::vector<std::string> format{"markdown"};
  bool full_page = false;
  bool markdown = false;
  std::uint64_t timeout = 30000;
  std::size_t concurrency = 16;
  bool public_only = false;
  std::optional<std::string> user_agent;
};

struct Crawl {
  std::string url;
  std::size_t limit = 100;
  std::optional<std::uint32_t> max_depth;
  bool entire_domain = false;
  std::vector<std::string> include_paths;
  std::vector<std::string> exclude_paths;
  std::optional<std::size_t> concurrency;
  std::optional<std::filesystem::path> out;
  bool ignore_robots = false;
  bool public_only = false;
};

struct Map {
  std::string url;
  std::optional<std::string> search;
  std::size_t limit = 5000;
};

struct Search {
  std::string query;
  std::uint32_t limit = 5;
};

struct FindTools {
  std::string query;
  std::uint32_t limit = 10;
};

struct Data {
  std::string provider;
  std::string capability;
  std::string options = "{}";
};

struct Login {
  bool no_browser = false;
};

struct Mcp {
  bool public_only = false;
};

struct Init {
  std::vector<std::string> agents;
  bool dry_run = false;
};

struct Serve {
  std::string host = "127.0.0.1";
  std::uint16_t port = 3002;
  std::optional<std::string> token;
  std::vector<std::string> allowed_hosts;
  bool allow_private = false;
  std::optional<std::string> user_agent;
};

using Command = std::variant<Scrape, Crawl, Map, Search, FindTools, Data, Login, Mcp, Init, Serve>;

// The subcommand's name as typed ("find-tools" for FindTools).
const char* command_name(const Command& command);

// Reads one environment variable: nullopt when unset, the text (maybe empty) when set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
std::optional<std::string> process_env(const std::string& name);

// How parsing ended when it produced no command: help or version (status 0,
// text for standard output) or a usage error (status 2, report for standard error).
struct ParseExit {
  int status = 2;
  std::string out;
  std::string err;
};

struct Cli {
  std::string browser = "auto";
  Command command;

  // Parses the arguments (args[0] is the program's path) with the environment
  // read through `env`. Never exits.
  static std::expected<Cli, ParseExit> try_parse(const std::vector<std::string>& args,
                                                 const EnvLookup& env = process_env);
  // The same on the process's arguments and environment; on help, version or a
  // usage error it prints and ends the process (status 0 or 2).
  static Cli parse(int argc, char** argv);
};

}  // namespace cli
