// The main() of the libraries' probes: prints what a library reads from a file, for tests and for people.
#include "probe.hpp"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace probe {
namespace {

struct Entry {
  std::string_view usage;
  Run run;
};

std::map<std::string_view, Entry>& commands() {
  static std::map<std::string_view, Entry> table;
  return table;
}

}  // namespace

Command::Command(std::string_view name, std::string_view usage, Run run) { commands()[name] = Entry{usage, run}; }

}  // namespace probe

int main(int argc, char** argv) {
  const char* program = argc > 0 ? argv[0] : "probe";
  if (const char* slash = std::strrchr(program, '/')) program = slash + 1;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty()) {
    auto found = probe::commands().find(args.front());
    if (found != probe::commands().end()) {
      return found->second.run(std::span<const std::string_view>(args).subspan(1));
    }
  }
  std::fputs("usage:\n", stderr);
  for (const auto& [name, entry] : probe::commands()) {
    std::fprintf(stderr, "  %s %.*s\n", program, static_cast<int>(entry.usage.size()), entry.usage.data());
  }
  return 2;
}
