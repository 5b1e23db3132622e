// The map command: one map of the site, printed as one JSON line.
#include <cstdio>

#include <fmt/format.h>

#include "commands/commands.hpp"
#include "crawl/map.hpp"
#include "json/json.hpp"
#include "scrape/engine.hpp"

namespace commands {

boost::asio::awaitable<std::uint8_t> map(cli::Map command, EnginePtr engine) {
  crawl::MapOptions options = crawl::MapOptions::defaults();
  options.search = std::move(command.search);
  options.limit = command.limit;
  auto links = co_await crawl::map(engine, std::move(command.url), std::move(options));
  co_await engine->shutdown();
  if (!links) {
    fmt::print(stderr, "{}\n", links.error().message);
    co_return 1;
  }
  json::ordered_json result = json::ordered_json::object();
  result["success"] = true;
  result["links"] = std::move(*links);
  fmt::print("{}\n", json::dump(result));
  co_return 0;
}

}  // namespace commands
