#pragma once
// The gate and the route handlers of the local API server. Each handler gets the
// shared state and what the route table gives it, and returns the answer.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "scrape/options.hpp"

#include "serve/answers.hpp"
#include "serve/serve.hpp"

namespace serve {

// The one middleware: the Host check, then the token check. None lets the request
// through; otherwise the refusal to send (its body is never read).
std::optional<Answer> gate(const AppState& state, const Headers& headers);

// The calling tool: the body's "origin" unless empty or "api", else a visible
// x-origin header, else none.
std::optional<std::string> client_origin(const std::optional<std::string>& body_origin, const Headers& headers);

// 400 BAD_REQUEST "Invalid options: {}" with the reader's message.
Answer invalid_options(std::string_view description);

// The scrape options of a JSON body (read from the whole body, other members
// ignored), or the 400 "Invalid options: {}" answer. `raw` is the body's text.
std::expected<scrape::ScrapeOptions, Answer> body_options(const json::ordered_json& body, std::string_view raw);

Answer health();
asio::awaitable<Answer> scrape_handler(std::shared_ptr<AppState> state, Headers headers, std::string body);
asio::awaitable<Answer> map_handler(std::shared_ptr<AppState> state, Headers headers, std::string body);
asio::awaitable<Answer> crawl_handler(std::shared_ptr<AppState> state, std::string uri, Headers headers, std::string body);
asio::awaitable<Answer> batch_handler(std::shared_ptr<AppState> state, std::string uri, Headers headers, std::string body);
Answer job_status(std::shared_ptr<AppState> state, std::string id);
Answer job_cancel(std::shared_ptr<AppState> state, std::string id);

// The router's fallback, in two halves around the body read: `forward_early`
// answers before any body byte is read (a path outside /v2/, a refusal);
// `forward_handler` runs with the body that was read.
std::optional<Answer> forward_early(const AppState& state, const Request& request);
asio::awaitable<Answer> forward_handler(std::shared_ptr<AppState> state, Request request, std::string body);
// The fallback's answer when its body cannot be read or is over its limit.
Answer forward_body_refused();

// None when the request may be passed on to the cloud, else the refusal.
std::optional<Answer> forward_refusal(const AppState& state, std::string_view method, std::string_view path,
                                      const Headers& headers);
// Refuses or forwards the request to the cloud and returns the answer for the client.
asio::awaitable<Answer> pass_on(std::shared_ptr<AppState> state, std::string method, std::string path_and_query,
                                Headers headers, std::string body);

}  // namespace serve
