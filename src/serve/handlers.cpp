// The answering routes: scrape, map, health, and the job routes' entry points.
#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "cloud/fallback.hpp"
#include "crawl/map.hpp"
#include "crawl/options.hpp"
#include "crawler/constants.hpp"
#include "json/json.hpp"
#include "scrape/constants.hpp"
#include "scrape/options.hpp"
#include "serve/handlers.hpp"
#include "serve/messages.hpp"

namespace serve {

namespace {

// The parsed body keeps one of two equal member names; an option given twice is
// a fault the caller should hear about rather than a silent choice.
std::optional<Answer> repeated_option(const json::ordered_json& body, std::string_view raw,
                                      std::span<const std::string_view> keys) {
  // Non-object bodies skip the check.
  if (!body.is_object()) return std::nullopt;
  // Names are taken in order of their second appearance, and only the first that is in keys is
  // reported. With {"x":1,"x":2,"formats":[],"formats":[]}, "x" is passed over and "formats" is
  // refused. Members outside keys may repeat freely.
  for (const auto& name : repeated_members(raw)) {
    if (std::ranges::find(keys, name) != keys.end()) {
      return invalid_options(fmt::format(fmt::runtime(messages::DUPLICATE_FIELD), name));
    }
  }
  return std::nullopt;
}

}  // namespace

Answer invalid_options(std::string_view description) {
  return error_response(400, messages::BAD_REQUEST, fmt::format(fmt::runtime(messages::INVALID_OPTIONS_MESSAGE), description));
}

std::expected<scrape::ScrapeOptions, Answer> body_options(const json::ordered_json& body, std::string_view raw) {
  // Values are read before repeats are checked, so a bad value is reported ahead of a repeated
  // key.
  auto options = scrape::read_options(body);
  if (!options) return std::unexpected(invalid_options(options.error()));
  // The seven scrape option keys whose repetition is refused.
  static constexpr std::string_view OPTION_KEYS[] = {
      scrape::KEY_FORMATS,  scrape::KEY_ONLY_MAIN_CONTENT, scrape::KEY_INCLUDE_TAGS, scrape::KEY_EXCLUDE_TAGS,
      scrape::KEY_TIMEOUT,  scrape::KEY_HEADERS,           scrape::KEY_WAIT_FOR,
  };
  if (auto refused = repeated_option(body, raw, OPTION_KEYS)) return std::unexpected(std::move(*refused));
  return std::move(*options);
}

std::optional<std::string> client_origin(const std::optional<std::string>& body_origin, const Headers& headers) {
  // "api" counts as no origin, so the x-origin header can supply one: body "api" with header "cli"
  // gives "cli", while body "sdk" gives "sdk" whatever the header says.
  if (body_origin && !body_origin->empty() && *body_origin != "api") return body_origin;
  if (auto header = headers.visible("x-origin"); header && !header->empty()) return std::string(*header);
  return std::nullopt;
}

Answer health() {
  json::ordered_json body = json::ordered_json::object();
  body["status"] = "ok";
  body["engine"] = messages::HEALTH_ENGINE;
  body["version"] = messages::VERSION;
  return json_answer(200, body);
}

asio::awaitable<Answer> scrape_handler(std::shared_ptr<AppState> state, Headers headers, std::string body) {
  auto parsed = json_body(headers, body);
  if (!parsed) co_return std::move(parsed.error());
  // Any object holding "vaultmere", whatever its value, is passed on whole to the cloud as POST
  // /v2/scrape with the original headers and raw body. This happens before url or options are
  // checked, so only pass_on's refusal applies.
  if (parsed->is_object() && parsed->contains("vaultmere")) {
    co_return co_await pass_on(std::move(state), "POST", "/v2/scrape", std::move(headers), std::move(body));
  }
  auto url = required_url(*parsed);
  if (!url) co_return std::move(url.error());
  std::optional<std::string> body_origin;
  // By this point required_url has proved the body is an object, so find is safe; a non-string
  // origin is ignored.
  if (auto it = parsed->find("origin"); it != parsed->end() && it->is_string()) body_origin = it->get<std::string>();
  auto options = body_options(*parsed, body);
  if (!options) co_return std::move(options.error());
  auto origin = client_origin(body_origin, headers);
  // Either way a copy of the shared cloud settings is used, so the shared state is left unchanged.
  cloud::Cloud cloud = origin ? state->cloud.with_origin(*origin) : state->cloud;
  auto document = co_await cloud::scrape_with_fallback(std::move(cloud), state->engine, std::move(*url), std::move(*options));
  if (!document) co_return scrape_error(document.error());
  json::ordered_json answer = json::ordered_json::object();
  answer["success"] = true;
  // The scraped document goes under "data" beside "success".
  answer["data"] = std::move(*document);
  co_return json_answer(200, answer);
}

asio::awaitable<Answer> map_handler(std::shared_ptr<AppState> state, Headers headers, std::string body) {
  auto parsed = json_body(headers, body);
  if (!parsed) co_return std::move(parsed.error());
  auto url = required_url(*parsed);
  if (!url) co_return std::move(url.error());
  // As with scrape, values are read before the four map keys are checked for repetition.
  auto options = crawl::read_map_options(*parsed);
  if (!options) co_return invalid_options(options.error());
  static constexpr std::string_view OPTION_KEYS[] = {
      crawler::KEY_SEARCH, crawler::KEY_LIMIT, crawler::KEY_INCLUDE_SUBDOMAINS, crawler::KEY_SITEMAP};
  if (auto refused = repeated_option(*parsed, body, OPTION_KEYS)) co_return std::move(*refused);
  auto links = co_await crawl::map(state->engine, std::move(*url), std::move(*options));
  if (!links) co_return scrape_error(links.error());
  json::ordered_json list = json::ordered_json::array();
  // Each link becomes {"url": link}, in the order map returned them.
  for (auto& link : *links) {
    json::ordered_json entry = json::ordered_json::object();
    entry["url"] = std::move(link);
    list.push_back(std::move(entry));
  }
  json::ordered_json answer = json::ordered_json::object();
  answer["success"] = true;
  answer["links"] = std::move(list);
  co_return json_answer(200, answer);
}

}  // namespace serve
