/*
 * Awaits the engine's shutdown before printing anything, then writes the optional error to
 * standard error and returns 1, else 0.
 */
#include <cstdio>

#include <fmt/format.h>

#include "commands/commands.hpp"
#include "scrape/engine.hpp"

namespace commands {

boost::asio::awaitable<std::uint8_t> finish(EnginePtr engine, std::optional<std::string> error) {
  co_await engine->shutdown();
  if (!error) co_return 0;
  fmt::print(stderr, "{}\n", *error);
  co_return 1;
}

}  // namespace commands
