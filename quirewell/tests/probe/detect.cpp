// quirewell-probe detect FILE: the format recognised from the file's bytes alone.
#include <cstdio>

#include "input.hpp"
#include "probe.hpp"

namespace {

// Exactly one argument is accepted, and any other count prints usage with status 2. A file that
// cannot be read gives status 1, and read_file has already printed why.
int run(std::span<const std::string_view> args) {
  if (args.size() != 1) {
    std::fputs("usage: quirewell-probe detect FILE\n", stderr);
    return 2;
  }
  const auto bytes = probe::read_file(args[0]);
  if (!bytes) return 1;
  const auto format = quirewell::format_from_bytes(*bytes);
  // Bytes that match no known format print "none" and still exit with status 0.
  const std::string_view name = format ? probe::format_name(*format) : "none";
  std::printf("%.*s\n", static_cast<int>(name.size()), name.data());
  return 0;
}

const probe::Command reg{"detect", "detect FILE", run};

}  // namespace
