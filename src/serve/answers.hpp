#pragma once
// What the API server's handlers see of a request and give back, and the error
// answers and JSON body reading that every route shares.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/fwd.hpp"

namespace scrape {
struct ScrapeError;
}

namespace serve {

struct Header {
  std::string name;
  std::string value;
};

// Request headers in arrival order; names compare without regard to ASCII case.
class Headers {
 public:
  Headers() = default;
  explicit Headers(std::vector<Header> items) : items_(std::move(items)) {}

  void add(std::string name, std::string value) { items_.push_back({std::move(name), std::move(value)}); }
  // The first header of that name, if any.
  const std::string* find(std::string_view name) const;
  // The first header of that name when its value holds only visible ASCII
  // (0x20 to 0x7E) and tabs; none otherwise.
  std::optional<std::string_view> visible(std::string_view name) const;
  const std::vector<Header>& items() const { return items_; }

 private:
  std::vector<Header> items_;
};

// What the server knows of a request before its body is read. `path` and `query`
// come from the request target (origin or absolute form); `query` is none when
// the target has no "?".
struct Request {
  std::string method;
  std::string target;
  std::string path;
  std::optional<std::string> query;
  Headers headers;

  // The path followed by "?" and the query when there is one.
  std::string path_and_query() const;
};

// One answer of the server. `content_type` empty means no Content-Type header.
struct Answer {
  unsigned status = 200;
  std::string content_type;
  std::string body;
  std::vector<Header> headers;  // further headers, such as Allow
};

// True when every byte is visible ASCII (0x20 to 0x7E) or a tab.
bool is_visible_ascii(std::string_view value);

// {"success":false,"code":...,"error":...}, compact, application/json.
Answer error_response(unsigned status, std::string_view code, std::string_view message);
// A ScrapeError as an error answer; its status when in 100..999, else 500.
Answer scrape_error(const scrape::ScrapeError& error);
// 200 with the value written compactly as application/json.
Answer json_answer(unsigned status, const json::ordered_json& value);
// A plain-text answer of the HTTP layer itself.
Answer plain_answer(unsigned status, std::string_view text);

// Content-Type of visible ASCII whose lower-cased form begins with "application/json".
bool is_json(const Headers& headers);
// The parsed body (any JSON value), or the 415/400 answer.
std::expected<json::ordered_json, Answer> json_body(const Headers& headers, std::string_view body);
// The body's "url" when it is a string that is not blank; returned untrimmed.
std::expected<std::string, Answer> required_url(const json::ordered_json& body);
// The first member name that appears twice at the top level of an object body
// (the parsed value keeps only one of them). Only called on bodies that parsed.
std::optional<std::string> first_repeated_member(std::string_view body);
// Every member name that appears more than once at the top level, in the order
// of their second appearance, each once.
std::vector<std::string> repeated_members(std::string_view body);

}  // namespace serve
