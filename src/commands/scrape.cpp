// The scrape command: every URL through the local engine and the cloud fallback,
// a bounded number at a time, then one JSON record per URL (or the markdown).
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "async/run_bounded.hpp"
#include "cloud/fallback.hpp"
#include "commands/commands.hpp"
#include "commands/interrupt.hpp"
#include "commands/output.hpp"
#include "json/json.hpp"
#include "scrape/engine.hpp"

namespace commands {

namespace asio = boost::asio;

namespace {

// The record of one URL; a failure names the URL as typed.
asio::awaitable<json::ordered_json> scrape_one(cloud::Cloud cloud, EnginePtr engine, std::string url,
                                               scrape::ScrapeOptions options) {
  // The URL is passed by copy, not moved, because a failed record names it below.
  auto outcome = co_await cloud::scrape_with_fallback(std::move(cloud), std::move(engine), url, std::move(options));
  json::ordered_json record = json::ordered_json::object();
  // A failed record carries success false, the URL as typed, and the error's code and message; a
  // successful one holds only the scraped data.
  if (outcome) {
    record["success"] = true;
    record["data"] = std::move(*outcome);
  } else {
    record["success"] = false;
    record["url"] = std::move(url);
    record["code"] = outcome.error().code;
    record["error"] = outcome.error().message;
  }
  co_return record;
}

// Standard output goes through output::write so its failures reach checked_status; any other
// stream is written without a check.
void write(std::FILE* stream, std::string_view text) {
  if (stream == stdout)
    output::write(text);
  else
    std::fwrite(text.data(), 1, text.size(), stream);
}

// A string member of an object member, if both are there.
const std::string* string_at(const json::ordered_json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

void write_markdown(const json::ordered_json& record) {
  static const json::ordered_json no_data;
  auto data_it = record.find("data");
  const json::ordered_json& data = data_it != record.end() ? *data_it : no_data;
  // The warning goes to standard error, so piped output holds only markdown; without markdown, the
  // record's error text or a fixed note is reported instead.
  if (const std::string* warning = string_at(data, "warning")) write(stderr, fmt::format("warning: {}\n", *warning));
  if (const std::string* markdown = string_at(data, "markdown")) {
    write(stdout, *markdown);
    write(stdout, "\n\n");
  } else if (const std::string* error = string_at(record, "error")) {
    write(stderr, *error + "\n");
  } else {
    write(stderr, "no markdown produced\n");
  }
}

}  // namespace

asio::awaitable<std::uint8_t> scrape(cli::Scrape command, EnginePtr engine, cloud::Cloud cloud) {
  scrape::ScrapeOptions options = scrape::ScrapeOptions::defaults();
  // The default formats are dropped so only the requested ones are used; an empty request leaves
  // none.
  options.formats.clear();
  for (const std::string& name : command.format) options.formats.emplace_back(name);
  options.only_main_content = !command.full_page;
  options.timeout = command.timeout;

  std::vector<std::function<asio::awaitable<json::ordered_json>()>> tasks;
  tasks.reserve(command.urls.size());
  for (const std::string& url : command.urls)
    tasks.emplace_back([cloud, engine, url, options] { return scrape_one(cloud, engine, url, options); });
  auto scraping = async::run_bounded(command.concurrency, std::move(tasks));
  auto scraped = co_await until_signalled(std::move(scraping));

  co_await engine->shutdown();
  // A signal returns 130 or 143 without printing any record.
  if (scraped.index() == 1) co_return signal_status(std::get<1>(scraped));
  std::vector<json::ordered_json> records = std::move(std::get<0>(scraped));

  std::uint8_t status = 0;
  for (const auto& record : records) {
    // Any record without a boolean true success, such as a failed URL, makes the status 1 while
    // every record is still printed.
    if (record.value("success", false) != true) status = 1;
  }

  if (command.markdown) {
    for (const auto& record : records) write_markdown(record);
  } else if (records.size() == 1) {
    write(stdout, json::dump(records.front()) + "\n");
  } else {
    write(stdout, json::dump(json::ordered_json(std::move(records))) + "\n");
  }
  std::fflush(stderr);
  co_return status;
}

}  // namespace commands
