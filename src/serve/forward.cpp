// The router's fallback: requests outside the route table go to the cloud
// service when the cloud mode allows it.
#include <fmt/format.h>

#include "json/json.hpp"
#include "serve/handlers.hpp"
#include "serve/messages.hpp"

namespace serve {

namespace {

Answer cloud_only(std::string_view path) {
  json::ordered_json body = json::ordered_json::object();
  body["success"] = false;
  body["code"] = messages::CLOUD_ONLY;
  body["error"] = fmt::format(fmt::runtime(messages::CLOUD_ONLY_MESSAGE), path);
  json::ordered_json cloud = json::ordered_json::object();
  cloud["url"] = messages::CLOUD_WEB_URL;
  cloud["docs"] = messages::CLOUD_DOCS_URL;
  body["cloud"] = std::move(cloud);
  return json_answer(501, body);
}

}  // namespace

std::string Request::path_and_query() const { return query ? path + "?" + *query : path; }

std::optional<Answer> forward_early(const AppState& state, const Request& request) {
  if (!request.path.starts_with("/v2/")) {
    return error_response(404, messages::NOT_FOUND, messages::NOT_FOUND_MESSAGE);
  }
  return forward_refusal(state, request.method, request.path, request.headers);
}

asio::awaitable<Answer> forward_handler(std::shared_ptr<AppState> state, Request request, std::string body) {
  std::string path_and_query = request.path_and_query();
  co_return co_await pass_on(std::move(state), std::move(request.method), std::move(path_and_query),
                             std::move(request.headers), std::move(body));
}

Answer forward_body_refused() {
  return error_response(413, messages::PAYLOAD_TOO_LARGE,
                        fmt::format(fmt::runtime(messages::PAYLOAD_TOO_LARGE_MESSAGE), messages::FORWARD_BODY_LIMIT_MB));
}

// Until requests are passed on, every one gets the answer of the cloud mode off.
std::optional<Answer> forward_refusal(const AppState&, std::string_view, std::string_view path, const Headers&) {
  return cloud_only(path);
}

asio::awaitable<Answer> pass_on(std::shared_ptr<AppState> state, std::string method, std::string path_and_query,
                                Headers headers, std::string) {
  std::string_view path = std::string_view(path_and_query).substr(0, path_and_query.find('?'));
  if (auto refused = forward_refusal(*state, method, path, headers)) co_return std::move(*refused);
  co_return cloud_only(path);
}

}  // namespace serve
