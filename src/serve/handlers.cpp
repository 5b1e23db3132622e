// The answering routes: scrape, map, health, and the job routes' entry points.
#include <fmt/format.h>

#include "json/json.hpp"
#include "serve/handlers.hpp"
#include "serve/messages.hpp"

namespace serve {

namespace {

// Routes whose work comes with a later part of the server.
Answer not_built(std::string_view path) {
  return error_response(501, messages::NOT_IMPLEMENTED, fmt::format(fmt::runtime(messages::NOT_IMPLEMENTED_MESSAGE), path));
}

}  // namespace

std::optional<std::string> client_origin(const std::optional<std::string>& body_origin, const Headers& headers) {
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
  if (parsed->is_object() && parsed->contains("vaultmere")) {
    co_return co_await pass_on(std::move(state), "POST", "/v2/scrape", std::move(headers), std::move(body));
  }
  auto url = required_url(*parsed);
  if (!url) co_return std::move(url.error());
  co_return not_built("/v2/scrape");
}

asio::awaitable<Answer> map_handler(std::shared_ptr<AppState>, Headers headers, std::string body) {
  auto parsed = json_body(headers, body);
  if (!parsed) co_return std::move(parsed.error());
  auto url = required_url(*parsed);
  if (!url) co_return std::move(url.error());
  co_return not_built("/v2/map");
}

asio::awaitable<Answer> crawl_handler(std::shared_ptr<AppState>, std::string, Headers, std::string) {
  co_return not_built("/v2/crawl");
}

asio::awaitable<Answer> batch_handler(std::shared_ptr<AppState>, std::string, Headers, std::string) {
  co_return not_built("/v2/batch/scrape");
}

// The job table is empty until jobs can be started.
Answer job_status(std::shared_ptr<AppState>, std::string) {
  return error_response(404, messages::JOB_NOT_FOUND, messages::JOB_NOT_FOUND_MESSAGE);
}

Answer job_cancel(std::shared_ptr<AppState>, std::string) {
  return error_response(404, messages::JOB_NOT_FOUND, messages::JOB_NOT_FOUND_MESSAGE);
}

}  // namespace serve
