// Requests of the local API passed on to the cloud service, and the sign-in
// hint on the answers to requests that went without a key.
#include <utility>

#include <fmt/format.h>

#include "cloud/cloud.hpp"
#include "cloud/constants.hpp"
#include "http/http.hpp"
#include "json/json.hpp"
#include "text/text.hpp"

namespace cloud {

namespace {

// Accepts tab and bytes 0x20 to 0x7E only. A Content-Type with any other byte is not passed on,
// and out.content_type stays unset.
bool visible_ascii(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// The libcurl text of a failure, outermost first.
std::string curl_text(const http::Error& error) { return error.chain.empty() ? "" : error.chain.front().text; }

}  // namespace

// Rewrites the string "error" of a 401, 402, 403 or 429 JSON object answer so it points at the
// login command, and returns the body dumped again. It gives nullopt, so the body passes
// unchanged, for any other status, non-JSON, a non-object, a missing or non-string error, or no
// sign that a key is wanted.
std::optional<std::string> sign_in_hint(unsigned status, std::string_view body) {
  if (status != 401 && status != 402 && status != 403 && status != 429) return std::nullopt;
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto error = parsed->find("error");
  if (error == parsed->end() || !error->is_string()) return std::nullopt;
  const std::string& e = error->get_ref<const std::string&>();
  const std::string l = text::ascii_lower(e);
  auto mentions = [&](std::string_view phrase) { return l.find(phrase) != std::string::npos; };

  // A 401 always asks for a key. Other statuses need a sign-up URL field or one of these phrases
  // in the lower-cased error.
  const bool asks_for_key = status == 401 || parsed->contains("signup_url") || parsed->contains("signupUrl") ||
                            mentions("keyless") || mentions("api key") || mentions("unauthorized") ||
                            mentions("authenticate with");
  if (!asks_for_key) return std::nullopt;

  // ASCII lower-casing keeps byte positions, so a place in `l` is one in `e`.
  std::string base;
  // The text from "then authenticate with" on is cut off. For example, "Keyless limit reached,
  // then authenticate with X" becomes "Keyless limit reached,".
  if (auto p = l.find(HINT_THEN_AUTHENTICATE); p != std::string::npos) {
    base = text::trim_end(std::string_view(e).substr(0, p));
  } else {
    base = text::trim(e);
  }
  // An error naming both vaultmere and an API key is replaced whole by the fixed Vaultmere
  // sentence.
  if (mentions("vaultmere") && mentions("api key")) base = HINT_VAULTMERE_BASE;

  std::string hinted;
  // A base that already names the login command is kept as it is. One containing "http" gets the
  // login line as a new paragraph after it. Any other base gets the longer sentence appended.
  if (base.find(HINT_LOGIN) != std::string::npos) {
    hinted = std::move(base);
  } else if (base.find("http") != std::string::npos) {
    hinted = base + std::string(HINT_AFTER_LINK);
  } else {
    hinted = base + std::string(HINT_AFTER_TEXT);
  }
  *error = std::move(hinted);
  // Every other field of the body keeps its place and value; only "error" changes.
  return json::dump(*parsed);
}

boost::asio::awaitable<std::expected<Forwarded, CloudError>> Cloud::forward(
    std::string method, std::string path_and_query, std::optional<std::string> content_type,
    std::optional<std::string> client_key, std::optional<std::string> origin, std::string body) const {
  // A caller's origin is cleaned through with_origin (stripped and cut to length, as the tests
  // show). Without one, the client's own label is used.
  const std::string label = origin ? with_origin(*origin).origin : this->origin;

  // Only the path and query of the caller's target: its host never reaches the URL.
  auto [request, key_sent] = co_await request_for(std::move(method), std::move(path_and_query), label,
                                                  std::move(content_type), std::move(client_key), FORWARD_TIMEOUT);
  request.body = std::move(body);

  // Every no-answer failure carries status 502.
  auto unreachable = [](std::string_view why) {
    return std::unexpected(CloudError{fmt::format(fmt::runtime(UNREACHABLE), why), NO_ANSWER_STATUS});
  };
  if (!http) co_return unreachable(NO_HTTP_CLIENT);

  auto response = co_await http->perform(std::move(request));
  if (!response) {
    // An answer that started and then broke off is reported as cut short, not as unreachable.
    if (response.error().answer_started) {
      co_return std::unexpected(
          CloudError{fmt::format(fmt::runtime(CUT_SHORT), curl_text(response.error())), NO_ANSWER_STATUS});
    }
    co_return unreachable(curl_text(response.error()));
  }

  Forwarded out;
  out.status = response->status;
  if (const std::string* type = http::find_header(response->headers, "Content-Type"); type && visible_ascii(*type)) {
    out.content_type = *type;
  }
  out.body = std::move(response->body);
  // Only answers to requests sent without a key get the sign-in hint. With a key, the cloud's body
  // passes through as it came.
  if (!key_sent) {
    if (auto hinted = sign_in_hint(out.status, out.body)) out.body = std::move(*hinted);
  }
  co_return out;
}

}  // namespace cloud
