/*
 * Rejects a command absent from this build: it stops any engine given, names the command and exits
 * with 1.
 */
#include <cstdio>

#include <fmt/format.h>

#include "commands/commands.hpp"
#include "scrape/engine.hpp"

namespace commands {

boost::asio::awaitable<std::uint8_t> not_available(const char* name, EnginePtr engine) {
  if (engine) co_await engine->shutdown();
  fmt::print(stderr, "the {} command is not available in this build yet\n", name);
  co_return 1;
}

}  // namespace commands
