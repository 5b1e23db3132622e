// The main() of the libraries' probes: prints what a library reads from a file, for tests and for people.
#include "probe.hpp"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#if defined(TIDEWRACK_MIMALLOC)
#include <mimalloc.h>
#endif

namespace probe {
namespace {

// A probe does one job and ends: its peak is what it costs, so the memory it frees is kept for
// reuse, not handed back and faulted in again. Handing it back made a conversion that frees one
// large list and builds the next touch fresh pages all the way: a page of a million drawing
// operators cost three times the time of half of it, not twice. The arena is committed address
// space, not memory in use (a page counts once touched); the decommit delay, an hour, is longer
// than a probe runs. The program, a server too, keeps the allocator's usual settings and its
// memory ceiling.
void configure_allocator_for_one_job() {
#if defined(TIDEWRACK_MIMALLOC)
  constexpr std::size_t ARENA_BYTES = std::size_t{1} << 30;
  constexpr long DECOMMIT_DELAY_MS = 3'600'000;
  mi_option_set(mi_option_decommit_delay, DECOMMIT_DELAY_MS);
  (void)mi_reserve_os_memory(ARENA_BYTES, /*commit=*/true, /*allow_large=*/false);
#endif
}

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
  probe::configure_allocator_for_one_job();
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
