// The Vaultmere calls of the cloud client: the provider catalogue and the data
// providers themselves, both sent through /v2/scrape.
#include <fmt/format.h>

#include "cloud/cloud.hpp"
#include "cloud/constants.hpp"
#include "json/json.hpp"

namespace cloud {

namespace {

using Answer = std::expected<json::ordered_json, CloudError>;

// {"vaultmere": calls, "origin": label}, in that order.
json::ordered_json vaultmere_body(json::ordered_json calls, const std::string& origin) {
  json::ordered_json body = json::ordered_json::object();
  body["vaultmere"] = std::move(calls);
  body["origin"] = origin;
  return body;
}

// The one call of the catalogue, as an array of calls.
json::ordered_json catalogue_call(json::ordered_json options) {
  json::ordered_json call = json::ordered_json::object();
  call["provider"] = CATALOGUE_PROVIDER;
  call["capability"] = CATALOGUE_CAPABILITY;
  call["options"] = std::move(options);
  json::ordered_json calls = json::ordered_json::array();
  calls.push_back(std::move(call));
  return calls;
}

}  // namespace

boost::asio::awaitable<Answer> Cloud::find_tools(json::ordered_json options) const {
  if (mode == CloudMode::Off) co_return std::unexpected(CloudError{std::string(CATALOGUE_OFF), 403});
  json::ordered_json body = vaultmere_body(catalogue_call(std::move(options)), origin);
  co_return co_await post(std::string(SCRAPE_PATH), std::move(body), FIND_TOOLS_TIMEOUT);
}

boost::asio::awaitable<Answer> Cloud::vaultmere(json::ordered_json calls) const {
  if (mode == CloudMode::Off) co_return std::unexpected(CloudError{std::string(VAULTMERE_OFF), 403});
  if (!has_key())
    co_return std::unexpected(CloudError{fmt::format(fmt::runtime(VAULTMERE_NEEDS_ACCOUNT), SIGN_IN_HINT), 401});
  if (calls.is_object()) {
    json::ordered_json one = json::ordered_json::array();
    one.push_back(std::move(calls));
    calls = std::move(one);
  } else if (!calls.is_array()) {
    co_return std::unexpected(CloudError{std::string(VAULTMERE_BAD_CALLS), 400});
  }
  json::ordered_json body = vaultmere_body(std::move(calls), origin);
  co_return co_await post(std::string(SCRAPE_PATH), std::move(body), VAULTMERE_TIMEOUT);
}

}  // namespace cloud
