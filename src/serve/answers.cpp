/*
 * Builds the answers that route handlers return and reads their JSON bodies. Headers looks names
 * up without regard to case, and is_json and json_body use its visible lookup to check and then
 * parse a body. required_url then pulls the target out of the parsed value. Every refusal goes
 * through error_response, so clients always get the same JSON error shape. Because the parser
 * keeps only one of two equal member names, repeated_members walks the raw text a second time to
 * find names given twice.
 */
#include "serve/answers.hpp"

#include <algorithm>

#include <set>

#include <fmt/format.h>

#include "json/json.hpp"
#include "scrape/errors.hpp"
#include "serve/messages.hpp"
#include "text/text.hpp"

namespace serve {

// Scans in arrival order, so when two headers share a name the earlier one wins.
const std::string* Headers::find(std::string_view name) const {
  for (const auto& h : items_) {
    if (text::equals_ascii_ci(h.name, name)) return &h.value;
  }
  return nullptr;
}

std::optional<std::string_view> Headers::visible(std::string_view name) const {
  const std::string* value = find(name);
  if (value == nullptr || !is_visible_ascii(*value)) return std::nullopt;
  return std::string_view(*value);
}

bool is_visible_ascii(std::string_view value) {
  for (unsigned char c : value) {
    // Bytes below 0x20 other than tab fail, as do 0x7F and every byte from 0x80 up, so any UTF-8
    // value outside ASCII makes the header read as absent.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

Answer json_answer(unsigned status, const json::ordered_json& value) {
  return Answer{status, std::string(messages::JSON_TYPE), json::dump(value), {}};
}

Answer plain_answer(unsigned status, std::string_view text) {
  return Answer{status, std::string(messages::PLAIN_TEXT), std::string(text), {}};
}

Answer error_response(unsigned status, std::string_view code, std::string_view message) {
  json::ordered_json body = json::ordered_json::object();
  body["success"] = false;
  body["code"] = code;
  body["error"] = message;
  return json_answer(status, body);
}

Answer scrape_error(const scrape::ScrapeError& error) {
  // Out-of-range statuses such as 0 or 1000 become 500, so the answer always carries a three-digit
  // status.
  const unsigned status = error.status >= 100 && error.status <= 999 ? error.status : 500;
  return error_response(status, error.code, error.message);
}

bool is_json(const Headers& headers) {
  auto value = headers.visible("content-type");
  // Lower-casing first lets "Application/JSON; charset=utf-8" pass.
  return value && text::ascii_lower(*value).starts_with("application/json");
}

std::expected<json::ordered_json, Answer> json_body(const Headers& headers, std::string_view body) {
  // The type is checked before parsing, so a valid JSON body sent as text/plain still gets 415.
  if (!is_json(headers)) return std::unexpected(error_response(415, messages::BAD_REQUEST, messages::NOT_JSON_MESSAGE));
  auto parsed = json::parse(body);
  if (!parsed) {
    return std::unexpected(
        error_response(400, messages::BAD_REQUEST, fmt::format(fmt::runtime(messages::INVALID_JSON_MESSAGE), parsed.error())));
  }
  return std::move(*parsed);
}

std::expected<std::string, Answer> required_url(const json::ordered_json& body) {
  if (body.is_object()) {
    auto it = body.find("url");
    if (it != body.end() && it->is_string()) {
      const auto& url = it->get_ref<const std::string&>();
      // Blank means empty after trimming: "  " is refused.
      if (!text::trim(url).empty()) return url;
    }
  }
  return std::unexpected(error_response(400, messages::BAD_REQUEST, messages::URL_REQUIRED_MESSAGE));
}

namespace {

// Walks the body once more, keeping the member names of the outermost object
// only; the parser itself keeps the last of two equal names silently.
class RepeatFinder : public nlohmann::json_sax<json::ordered_json> {
 public:
  std::vector<std::string> repeated;  // in order of their second appearance, each once

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    // Depth 1 is the outermost object; arrays count as levels too. insert fails on a second
    // appearance, and the vector search stops a third from adding the name again:
    // {"a":1,"b":2,"a":3,"a":4} yields ["a"].
    if (depth_ == 1 && !seen_.insert(name).second && std::find(repeated.begin(), repeated.end(), name) == repeated.end()) {
      repeated.push_back(name);
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  // Returning false stops the walk at the first syntax error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  int depth_ = 0;
  std::set<std::string> seen_;
};

}  // namespace

std::vector<std::string> repeated_members(std::string_view body) {
  RepeatFinder finder;
  // The parse result is dropped, so on malformed text the names found before the error are
  // returned.
  json::ordered_json::sax_parse(body.begin(), body.end(), &finder);
  return std::move(finder.repeated);
}

std::optional<std::string> first_repeated_member(std::string_view body) {
  auto repeated = repeated_members(body);
  if (repeated.empty()) return std::nullopt;
  return std::move(repeated.front());
}

}  // namespace serve
