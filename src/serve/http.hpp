#pragma once
// The HTTP side of the API server: the route table, the two phases every request
// goes through (head, then body), and the connection loop: HTTP/1.1 on Beast, or
// HTTP/2 when the client opens with its preface.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "serve/answers.hpp"
#include "serve/serve.hpp"

namespace serve {

enum class Route : std::uint8_t {
  Scrape,
  Map,
  Crawl,
  CrawlStatus,
  CrawlCancel,
  Batch,
  BatchStatus,
  BatchCancel,
  Health,
};

struct RouteMatch {
  enum class Kind : std::uint8_t { Found, WrongMethod, Fallback };
  Kind kind = Kind::Fallback;
  Route route = Route::Health;  // when found
  std::string_view allow;       // when the method is wrong: the Allow header
  std::string id;               // the {id} segment as it stands in the path
  bool head = false;            // a HEAD served by a GET route
};

// Matches a method and a raw path against the route table.
RouteMatch match_route(std::string_view method, std::string_view path);

struct Target {
  std::string path;
  std::optional<std::string> query;
};
// The path and query of a request target: origin form ("/p?q"), absolute form
// ("http://host/p?q", an empty path read as "/"); anything else is its own path.
Target split_target(std::string_view target);

// Percent-decodes a path segment ("%" without two hex digits stays as it is);
// none when the result is not UTF-8.
std::optional<std::string> decode_segment(std::string_view segment);

// What the head phase decided when it did not answer: the route and how much body
// it reads (0: none).
struct BodyPlan {
  RouteMatch match;
  std::uint64_t body_limit = 0;
  bool fallback = false;
};

// Head phase: gate, route match, 405, the fallback's early answers. Runs before
// any body byte is read.
std::variant<Answer, BodyPlan> plan_request(const AppState& state, const Request& request);
// The answer when the body is longer than the plan's limit or cannot be read.
Answer body_refused(const BodyPlan& plan, bool too_long, std::string_view reason);
// Body phase: the handler of the route with the body that was read.
asio::awaitable<Answer> answer_request(std::shared_ptr<AppState> state, Request request, BodyPlan plan,
                                       std::string body);

// Serves HTTP/1.1 and HTTP/2 on the listener until `shutdown` completes, then drains. The
// error text of a failed listener, without a prefix.
asio::awaitable<std::optional<std::string>> run_server(asio::ip::tcp::acceptor listener,
                                                       std::shared_ptr<AppState> state,
                                                       asio::awaitable<void> shutdown);

}  // namespace serve
