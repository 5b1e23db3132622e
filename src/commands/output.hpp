#pragma once
// Standard output of the commands, with every write checked: a full disk or a
// closed pipe must not end as a silent success.
#include <cstdint>
#include <string_view>

namespace commands::output {

inline constexpr char WRITE_FAILED[] = "could not write the output: {}\n";

// Writes to standard output; the first failure is kept for `checked_status`, which
// the runner calls once, after the command.
void write(std::string_view text);

// Flushes standard output and gives the status to exit with: `status` when every
// write went through, else at least 1, after "could not write the output: ..." on
// standard error (nothing for a closed pipe, whose reader has gone).
std::uint8_t checked_status(std::uint8_t status);

}  // namespace commands::output
