#include "json/json.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace json {

namespace {

struct TooDeep : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

std::string dump(const ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string dump_pretty(const ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::expected<ordered_json, std::string> parse(std::string_view text, std::size_t max_depth) {
  // The callback sees each container's start with the depth of its parent, so a
  // start at depth `max_depth` would open level max_depth + 1.
  auto check_depth = [max_depth](int depth, nlohmann::ordered_json::parse_event_t event, ordered_json&) {
    if ((event == nlohmann::ordered_json::parse_event_t::object_start ||
         event == nlohmann::ordered_json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= max_depth) {
      throw TooDeep(fmt::format("nesting depth exceeds the limit of {}", max_depth));
    }
    return true;
  };
  try {
    return ordered_json::parse(text.begin(), text.end(), check_depth);
  } catch (const TooDeep& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const nlohmann::ordered_json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace json
