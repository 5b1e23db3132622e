// The init command: checks --agent, finds HOME and this program, lets init::run
// edit the AI tools' configuration, and prints its report with the closing text.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/commands.hpp"
#include "init/constants.hpp"
#include "init/init.hpp"
#include "text/text.hpp"

namespace commands {

namespace {

// Whether `npx` (or `npx.cmd`) is in a folder of PATH; an empty entry is the
// current folder. Only whether the name can be looked at counts.
bool npx_on_path() {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest = path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    for (const char* name : {"npx", "npx.cmd"}) {
      const std::filesystem::path candidate = std::filesystem::path(std::string(entry)) / name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0) return true;
    }
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

boost::asio::awaitable<std::uint8_t> init(cli::Init command) {
  const std::vector<std::string> names = init::target_names();
  const std::string known = fmt::format("{}", fmt::join(names, ", "));
  for (const std::string& agent : command.agents) {
    if (std::find(names.begin(), names.end(), agent) == names.end()) {
      fmt::print(stderr, "{}\n", fmt::format(fmt::runtime(init::UNKNOWN_TOOL), agent, known));
      co_return 1;
    }
  }
  const char* home = std::getenv("HOME");
  if (!home) {
    fmt::print(stderr, "{}\n", init::HOME_NOT_SET);
    co_return 1;
  }
  std::error_code ec;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    fmt::print(stderr, "{}\n", fmt::format(fmt::runtime(init::NO_EXECUTABLE), ec.message()));
    co_return 1;
  }

  init::InitOptions options{command.agents, home, executable, command.dry_run};
  const init::Report report = init::run(options);
  if (!report.lines.empty()) {
    fmt::print("{}\n", init::REPORT_HEADING);
    for (const std::string& line : report.lines) fmt::print("{}\n", line);
    if (!npx_on_path()) fmt::print("{}\n", init::NODE_HINT);
  } else {
    fmt::print("{}\n", fmt::format(fmt::runtime(init::NO_TOOL_FOUND), known));
  }
  fmt::print(fmt::runtime(init::CLOSING), text::decode_utf8_lossy(executable.native()));
  co_return 0;
}

}  // namespace commands
