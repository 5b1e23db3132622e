// The router's fallback: requests outside the route table go to the cloud
// service when the cloud mode allows it.
#include <fmt/format.h>

#include "cloud/constants.hpp"
#include "json/json.hpp"
#include "serve/handlers.hpp"
#include "serve/messages.hpp"
#include "text/text.hpp"

namespace serve {

namespace {

// The Content-Type of a relayed answer that named none.
constexpr std::string_view OCTET_STREAM = "application/octet-stream";

// The 501 answer for a path the cloud mode keeps local: the usual error members plus a "cloud"
// object pointing to the hosted service.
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

// An empty query still adds the "?": path "/v2/x" with query "" gives "/v2/x?".
std::string Request::path_and_query() const { return query ? path + "?" + *query : path; }

std::optional<Answer> forward_early(const AppState& state, const Request& request) {
  // Paths outside /v2/ are 404 before any cloud check, so they are never forwarded.
  if (!request.path.starts_with("/v2/")) {
    return error_response(404, messages::NOT_FOUND, messages::NOT_FOUND_MESSAGE);
  }
  // The same refusal runs again in pass_on, which scrape_handler also calls directly.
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

std::optional<Answer> forward_refusal(const AppState& state, std::string_view method, std::string_view path,
                                      const Headers& headers) {
  // Dot segments are refused before the cloud mode is consulted.
  if (cloud::has_dot_segment(path)) return error_response(400, messages::BAD_REQUEST, messages::DOT_SEGMENT_MESSAGE);
  const cloud::CloudMode mode = state.cloud.mode;
  // "/v2/search/x" counts as a search path; "/v2/searchx" does not.
  const bool search_path = path == "/v2/search" || path.starts_with("/v2/search/");
  // Off refuses every path; Search refuses all but search paths; any other mode goes on to the
  // cross-site checks.
  if (mode == cloud::CloudMode::Off || (mode == cloud::CloudMode::Search && !search_path)) return cloud_only(path);

  // A web page could make the browser call here and spend the user's key: what
  // a page cannot send without asking (OPTIONS preflights aside) is a JSON body.
  auto cross_site = [] { return error_response(403, messages::CROSS_SITE_REQUEST, messages::CROSS_SITE_MESSAGE); };
  // OPTIONS is refused before the JSON check, so a preflight never passes.
  if (method == "OPTIONS") return cross_site();
  // A JSON content type lets the request through whatever Sec-Fetch-Site or Origin say.
  if (is_json(headers)) return std::nullopt;
  if (auto site = headers.visible("Sec-Fetch-Site")) {
    const std::string word = text::ascii_lower(text::trim(*site));
    // "Cross-Site" lowers to "cross-site" and is refused; empty, "none" and "same-origin" go on to
    // the Origin check.
    if (!word.empty() && word != "none" && word != "same-origin") return cross_site();
  }
  // Any non-blank Origin is refused, even one naming this server.
  if (auto origin = headers.visible("Origin"); origin && !text::trim(*origin).empty()) return cross_site();
  return std::nullopt;
}

asio::awaitable<Answer> pass_on(std::shared_ptr<AppState> state, std::string method, std::string path_and_query,
                                Headers headers, std::string body) {
  // "/v2/search?q=a" gives "/v2/search"; with no "?", find returns npos and the whole string is
  // kept.
  const std::string path = path_and_query.substr(0, path_and_query.find('?'));
  if (auto refused = forward_refusal(*state, method, path, headers)) co_return std::move(*refused);

  // The caller's own key goes on only when this server has no token of its own
  // (else the header holds that token) and the surface allows it.
  std::optional<std::string> client_key;
  if (!state->token && state->forward_client_key) {
    // Only the prefixes "Bearer " and "bearer " are taken, both seven bytes long; "BEARER x" is
    // not, and a bare prefix gives no key.
    if (auto auth = headers.visible("Authorization"); auth && (auth->starts_with("Bearer ") || auth->starts_with("bearer "))) {
      std::string_view rest = auth->substr(7);
      if (!rest.empty()) client_key = std::string(rest);
    }
  }
  std::optional<std::string> content_type;
  if (auto type = headers.visible("Content-Type")) content_type = std::string(*type);
  std::optional<std::string> origin;
  if (auto given = headers.visible(cloud::ORIGIN_HEADER); given && !given->empty()) origin = std::string(*given);

  auto result = co_await state->cloud.forward(std::move(method), std::move(path_and_query), std::move(content_type),
                                              std::move(client_key), std::move(origin), std::move(body));
  // Out-of-range statuses become 502, whether the forward failed or succeeded.
  auto in_range = [](unsigned status) { return status >= 100 && status <= 999 ? status : 502u; };
  if (!result) co_return error_response(in_range(result.error().status), messages::CLOUD_ERROR, result.error().message);
  Answer answer;
  answer.status = in_range(result->status);
  // A missing or empty relayed type becomes application/octet-stream.
  answer.content_type = result->content_type && !result->content_type->empty() ? std::move(*result->content_type)
                                                                                  : std::string(OCTET_STREAM);
  // Only the status, type and body are relayed; answer.headers stays empty.
  answer.body = std::move(result->body);
  co_return answer;
}

}  // namespace serve
