// The map command: one map of the site, printed as one JSON line.
#include <cstdio>

#include <fmt/format.h>

#include "commands/commands.hpp"
#include "commands/interrupt.hpp"
#include "commands/output.hpp"
#include "crawl/map.hpp"
#include "json/json.hpp"
#include "scrape/engine.hpp"

namespace commands {

// Shutdown comes before the signal or error is examined, so every path below leaves the engine
// stopped.
boost::asio::awaitable<std::uint8_t> map(cli::Map command, EnginePtr engine) {
  crawl::MapOptions options = crawl::MapOptions::defaults();
  options.search = std::move(command.search);
  options.limit = command.limit;
  auto mapping = crawl::map(engine, std::move(command.url), std::move(options));
  auto mapped = co_await until_signalled(std::move(mapping));
  co_await engine->shutdown();
  // Alternative 1 holds the signal number: SIGTERM exits with 143, any other signal with 130.
  if (mapped.index() == 1) co_return signal_status(std::get<1>(mapped));
  auto& links = std::get<0>(mapped);
  if (!links) {
    fmt::print(stderr, "{}\n", links.error().message);
    co_return 1;
  }
  json::ordered_json result = json::ordered_json::object();
  result["success"] = true;
  result["links"] = std::move(*links);
  // Going through output::write means a short or failed write is kept and later turns the exit
  // status nonzero.
  output::write(json::dump(result) + "\n");
  co_return 0;
}

}  // namespace commands
