#include "cloud/cloud.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "cloud/constants.hpp"
#include "text/text.hpp"

namespace cloud {

namespace {

// A variable that is set, valid UTF-8 and not blank.
std::optional<std::string> usable_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string_view v(value);
  if (!text::is_valid_utf8(v) || text::trim(v).empty()) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::optional<CloudMode> parse_cloud_mode(std::string_view input) {
  const std::string word = text::ascii_lower(text::trim(input));
  for (std::string_view w : {"0", "no", "off", "none", "false", "disable", "disabled"}) {
    if (word == w) return CloudMode::Off;
  }
  for (std::string_view w : {"search", "search-only"}) {
    if (word == w) return CloudMode::Search;
  }
  for (std::string_view w : {"1", "on", "yes", "auto", "true", "enable", "enabled", "fallback"}) {
    if (word == w) return CloudMode::Auto;
  }
  return std::nullopt;
}

void warn_unknown_mode(std::string_view input) {
  static std::atomic<bool> warned{false};
  if (warned.exchange(true)) return;
  fmt::print(stderr, "{}\n", fmt::format(fmt::runtime(UNKNOWN_MODE_WARNING), input));
  std::fflush(stderr);
}

Cloud Cloud::from_env() {
  Cloud c;
  c.base_url = usable_env("TIDEWRACK_API_URL").value_or(std::string(DEFAULT_API_URL));
  while (c.base_url.ends_with('/')) c.base_url.pop_back();
  if (auto word = usable_env("TIDEWRACK_CLOUD")) {
    std::string_view trimmed = text::trim(*word);
    if (auto mode = parse_cloud_mode(trimmed)) {
      c.mode = *mode;
    } else {
      c.mode = CloudMode::Off;
      warn_unknown_mode(trimmed);
    }
  }
  c.origin = std::string(CLI_ORIGIN);
  return c;
}

Cloud Cloud::with_origin(std::string_view input) const {
  std::string label;
  for (char ch : input) {
    if (label.size() == ORIGIN_MAX_CHARS) break;
    if (ch >= '!' && ch <= '~') label.push_back(ch);
  }
  Cloud c = *this;
  if (!label.empty()) c.origin = std::move(label);
  return c;
}

Cloud Cloud::with_surface(Surface surface) const {
  Cloud c = *this;
  c.origin = std::string(surface == Surface::Mcp ? MCP_ORIGIN : SERVE_ORIGIN);
  return c;
}

}  // namespace cloud
