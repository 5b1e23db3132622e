/*
 * Builds the dump, parse and comparison rules declared in json/fwd.hpp on nlohmann's ordered_json.
 * Both dumps pass the replace error handler, so invalid UTF-8 becomes U+FFFD instead of throwing.
 * parse watches nesting from the parser callback and throws a private exception at the first
 * over-deep container, so that value is never built; that exception and every nlohmann exception
 * turn into the error string. equal_ignoring_order walks both values with an explicit stack of
 * node pairs rather than recursion.
 */
#include "json/json.hpp"

#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace json {

namespace {

// A distinct type thrown out of the parser callback so the depth refusal is caught on its own,
// apart from nlohmann's errors.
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
      // With max_depth 2, "[[[]]]" opens its third array at depth 2, and 2 >= 2 aborts the parse
      // here.
      throw TooDeep(fmt::format("nesting depth exceeds the limit of {}", max_depth));
    }
    // Returning true keeps every parsed value; false would drop it from the result.
    return true;
  };
  try {
    // Syntax errors throw nlohmann's parse_error, caught by the second handler.
    return ordered_json::parse(text.begin(), text.end(), check_depth);
  } catch (const TooDeep& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const nlohmann::ordered_json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

bool equal_ignoring_order(const ordered_json& a, const ordered_json& b) {
  // Pairs still to compare, starting from the roots; the pointers refer into a and b, which must
  // not change during the call.
  std::vector<std::pair<const ordered_json*, const ordered_json*>> todo{{&a, &b}};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    if (x->is_object() && y->is_object()) {
      // Equal sizes plus every key of x found in y means both objects have the same key set, since
      // keys are unique.
      if (x->size() != y->size()) return false;
      for (auto it = x->begin(); it != x->end(); ++it) {
        auto other = y->find(it.key());
        if (other == y->end()) return false;
        todo.emplace_back(&it.value(), &*other);
      }
    } else if (x->is_array() && y->is_array()) {
      if (x->size() != y->size()) return false;
      for (std::size_t i = 0; i < x->size(); ++i) todo.emplace_back(&(*x)[i], &(*y)[i]);
    } else if (x->is_structured() || y->is_structured() || *x != *y) {
      return false;
    }
  }
  return true;
}

}  // namespace json
