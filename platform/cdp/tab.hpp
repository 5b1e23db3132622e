#pragma once
// One browser tab driven over a flat DevTools session: opening, navigation with its status
// and final URL, script evaluation, the document's HTML, a full-page screenshot, closing.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cdp/connection.hpp"

namespace cdp {

// Width and height of every tab's emulated viewport in CSS pixels.
inline constexpr int VIEWPORT_WIDTH = 800;
inline constexpr int VIEWPORT_HEIGHT = 600;

class Tab {
 public:
  // Creates a target on "about:blank", attaches to it in flat mode and enables what the
  // tab's users rely on: Network, Page, lifecycle events and the 800 by 600 viewport.
  static asio::awaitable<std::expected<std::shared_ptr<Tab>, std::string>> open(std::shared_ptr<Connection> connection);

  const std::string& session_id() const { return session_; }
  const std::string& target_id() const { return target_; }
  Connection& connection() { return *connection_; }

  // A command on this tab's session.
  asio::awaitable<CallResult> call(std::string method, Json params = Json::object());
  std::shared_ptr<Events> subscribe(const std::string& method);

  // Page.navigate; a non-empty errorText is the failure. Otherwise done at the main frame's
  // "DOMContentLoaded" (or "load") of the new document, so pages that never finish loading
  // still come back.
  asio::awaitable<std::expected<void, std::string>> navigate(const std::string& url);
  // HTTP status of the last navigation's main response, when one was seen.
  std::optional<std::uint16_t> status();
  // The main frame's URL as last navigated (the unreachable URL on an error page).
  std::optional<std::string> current_url();

  // Runtime.evaluate by value: the value (null for undefined), or the exception's text.
  asio::awaitable<CallResult> evaluate(const std::string& expression);
  // The document's doctype, when it has one, then the document element's outer HTML.
  asio::awaitable<std::expected<std::string, std::string>> html();
  // A PNG of the whole page at scale 1.
  asio::awaitable<std::expected<std::vector<std::uint8_t>, std::string>> screenshot();
  // Page.close.
  asio::awaitable<std::expected<void, std::string>> close();

  Tab(std::shared_ptr<Connection> connection, std::string target, std::string session);

 private:
  void drain_navigations();

  std::shared_ptr<Connection> connection_;
  std::string target_;
  std::string session_;
  std::shared_ptr<Events> navigated_;
  std::shared_ptr<Events> responses_;
  std::optional<std::string> url_;
  std::string loader_;
  std::optional<std::uint16_t> status_;
};

// Standard base64 (padding optional, no line breaks); none on any other byte.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace cdp
