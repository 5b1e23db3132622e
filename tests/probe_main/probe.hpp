#pragma once
// The test-only probes of the libraries: each capability registers one subcommand from its
// own file,
//   static const probe::Command reg{"name", "usage line", run};
// and the shared main() dispatches on the first argument.
#include <span>
#include <string_view>

namespace probe {

// Runs one subcommand with the arguments after its name; the return value is the exit status.
using Run = int (*)(std::span<const std::string_view> args);

struct Command {
  Command(std::string_view name, std::string_view usage, Run run);
};

}  // namespace probe
