/*
 * Records the first standard-output write failure, from any thread, and at the end turns it into a
 * nonzero exit status with a message on standard error.
 */
#include "commands/output.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

namespace commands::output {

namespace {

std::atomic<int> first_error{0};

void keep(int error) {
  int none = 0;
  // The exchange stores only while the value is still zero, so the first failure wins; an errno of
  // 0 is kept as EIO, so a failure never reads as none.
  first_error.compare_exchange_strong(none, error != 0 ? error : EIO);
}

}  // namespace

void write(std::string_view text) {
  if (text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) keep(errno);
}

std::uint8_t checked_status(std::uint8_t status) {
  if (std::fflush(stdout) != 0) keep(errno);
  if (std::ferror(stdout)) keep(EIO);  // a failed write of some other part of the program
  const int error = first_error.load();
  if (error == 0) return status;
  if (error != EPIPE) {
    const std::string message = fmt::format(WRITE_FAILED, std::generic_category().message(error));
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fflush(stderr);
  }
  return status != 0 ? status : 1;
}

}  // namespace commands::output
