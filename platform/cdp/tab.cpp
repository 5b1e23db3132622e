/*
 * Drives one page of the browser through a DevTools session that shares the browser's Connection.
 * open creates a blank target and attaches to it in flattened mode. It subscribes to frame
 * navigations and responses before enabling the Network and Page domains, then fixes the viewport.
 * Every later command carries the tab's session id. navigate waits for the lifecycle events of its
 * own loader, while status and current_url read the subscribed queues without waiting. html,
 * evaluate and screenshot unpack answers into plain values, with base64_decode turning screenshot
 * data into bytes.
 */
#include "cdp/tab.hpp"


namespace cdp {

namespace {

// Gives an empty string both for a missing key and for a value that is not a string, so callers
// cannot tell those cases from an empty value.
std::string text_of(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The doctype as the HTML serialiser writes it.
std::string doctype_text(const Json& node) {
  // With nodeName "html" and no ids this gives "<!DOCTYPE html>"; with only a system id S it gives
  // "<!DOCTYPE html SYSTEM \"S\">".
  std::string out = "<!DOCTYPE " + text_of(node, "nodeName");
  std::string public_id = text_of(node, "publicId");
  std::string system_id = text_of(node, "systemId");
  if (!public_id.empty()) out += " PUBLIC \"" + public_id + "\"";
  if (!system_id.empty()) out += (public_id.empty() ? " SYSTEM \"" : " \"") + system_id + "\"";
  return out + ">";
}

}  // namespace

Tab::Tab(std::shared_ptr<Connection> connection, std::string target, std::string session)
    : connection_(std::move(connection)), target_(std::move(target)), session_(std::move(session)) {}

asio::awaitable<std::expected<std::shared_ptr<Tab>, std::string>> Tab::open(std::shared_ptr<Connection> connection) {
  // Parameters are built outside the co_await expressions: GCC 12 cannot keep string
  // literals of a braced initializer in a coroutine frame.
  Json blank = Json::object();
  blank["url"] = std::string("about:blank");
  // Sent without a session id, so it goes to the browser itself.
  auto created = co_await connection->call("Target.createTarget", std::move(blank));
  if (!created) co_return std::unexpected(created.error());
  std::string target = text_of(*created, "targetId");
  Json attach = Json::object();
  attach["targetId"] = target;
  // Flattened mode makes the page's answers and events arrive on this same connection tagged with
  // the session id, which call and subscribe rely on.
  attach["flatten"] = true;
  auto attached = co_await connection->call("Target.attachToTarget", std::move(attach));
  if (!attached) co_return std::unexpected(attached.error());
  auto tab = std::make_shared<Tab>(connection, target, text_of(*attached, "sessionId"));
  // Subscribed before the domains are enabled, so no navigation or response event is missed.
  tab->navigated_ = tab->subscribe("Page.frameNavigated");
  tab->responses_ = tab->subscribe("Network.responseReceived");

  std::vector<std::pair<std::string, Json>> setup;
  setup.emplace_back("Network.enable", Json::object());
  setup.emplace_back("Page.enable", Json::object());
  Json lifecycle = Json::object();
  lifecycle["enabled"] = true;
  setup.emplace_back("Page.setLifecycleEventsEnabled", std::move(lifecycle));
  Json viewport = Json::object();
  viewport["width"] = VIEWPORT_WIDTH;
  viewport["height"] = VIEWPORT_HEIGHT;
  viewport["deviceScaleFactor"] = 0;
  viewport["mobile"] = false;
  setup.emplace_back("Emulation.setDeviceMetricsOverride", std::move(viewport));
  // The commands run one after another, and the first failure ends open with its error.
  for (const auto& [method, params] : setup) {
    auto done = co_await tab->call(method, params);
    if (!done) co_return std::unexpected(done.error());
  }
  co_return tab;
}

asio::awaitable<CallResult> Tab::call(std::string method, Json params) {
  co_return co_await connection_->call(std::move(method), std::move(params), session_);
}

std::shared_ptr<Events> Tab::subscribe(const std::string& method) { return connection_->subscribe(session_, method); }

asio::awaitable<std::expected<void, std::string>> Tab::navigate(const std::string& url) {
  // Subscribed before the command, so no lifecycle event can slip past.
  auto lifecycle = subscribe("Page.lifecycleEvent");
  Json target = Json::object();
  target["url"] = url;
  auto answer = co_await call("Page.navigate", std::move(target));
  if (!answer) co_return std::unexpected(answer.error());
  // The command can succeed while the navigation itself fails; errorText then carries the reason.
  if (std::string error = text_of(*answer, "errorText"); !error.empty()) co_return std::unexpected(error);
  std::string frame = text_of(*answer, "frameId");
  std::string loader = text_of(*answer, "loaderId");
  if (loader.empty()) co_return std::expected<void, std::string>{};  // a move within the document
  // status() will now accept only responses whose requestId equals this loader id, and the code
  // from the last navigation is cleared.
  loader_ = loader;
  status_.reset();
  for (;;) {
    auto event = co_await lifecycle->next();
    if (!event) co_return std::unexpected(std::string(CONNECTION_CLOSED));
    // Events from other frames or earlier loaders are skipped.
    if (text_of(*event, "frameId") != frame || text_of(*event, "loaderId") != loader) continue;
    std::string name = text_of(*event, "name");
    // Either of the two events counts as loaded.
    if (name == "DOMContentLoaded" || name == "load") co_return std::expected<void, std::string>{};
  }
}

// Never waits: it drains every queued response, and the last matching one wins. Events read before
// any navigation are dropped, and codes outside 0 to 65535 are ignored.
std::optional<std::uint16_t> Tab::status() {
  while (auto event = responses_->try_pop()) {
    if (loader_.empty() || text_of(*event, "requestId") != loader_) continue;
    auto response = event->find("response");
    if (response == event->end() || !response->is_object()) continue;
    auto code = response->find("status");
    if (code == response->end() || !code->is_number()) continue;
    double value = code->get<double>();
    if (value >= 0 && value <= 65535) status_ = static_cast<std::uint16_t>(value);
  }
  return status_;
}

// Only the top frame, which has no parentId, counts. For an error page, unreachableUrl gives the
// address that failed to load, and the last event wins.
void Tab::drain_navigations() {
  while (auto event = navigated_->try_pop()) {
    auto frame = event->find("frame");
    if (frame == event->end() || !frame->is_object() || frame->contains("parentId")) continue;
    std::string unreachable = text_of(*frame, "unreachableUrl");
    url_ = unreachable.empty() ? text_of(*frame, "url") : unreachable;
  }
}

std::optional<std::string> Tab::current_url() {
  drain_navigations();
  return url_;
}

// Because of returnByValue the value arrives inside result.value. A thrown exception gives its
// description, then the exception text, then a fixed message. A result with no value gives a null
// Json.
asio::awaitable<CallResult> Tab::evaluate(const std::string& expression) {
  Json params = Json::object();
  params["expression"] = expression;
  params["returnByValue"] = true;
  auto answer = co_await call("Runtime.evaluate", std::move(params));
  if (!answer) co_return answer;
  if (auto thrown = answer->find("exceptionDetails"); thrown != answer->end()) {
    std::string text;
    if (auto exception = thrown->find("exception"); exception != thrown->end() && exception->is_object())
      text = text_of(*exception, "description");
    if (text.empty()) text = text_of(*thrown, "text");
    co_return std::unexpected(text.empty() ? std::string("the script threw") : text);
  }
  auto result = answer->find("result");
  if (result == answer->end() || !result->is_object()) co_return Json();
  auto value = result->find("value");
  if (value == result->end()) co_return Json();
  co_return std::move(*value);
}

// Depth 1 returns only the document's direct children: the first doctype node (type 10) and the
// first element (type 1). With no element, only the doctype text is returned, which may be empty.
asio::awaitable<std::expected<std::string, std::string>> Tab::html() {
  Json depth = Json::object();
  depth["depth"] = 1;
  auto document = co_await call("DOM.getDocument", std::move(depth));
  if (!document) co_return std::unexpected(document.error());
  const Json& root = (*document)["root"];
  std::string doctype;
  std::optional<std::int64_t> element;
  if (auto children = root.find("children"); children != root.end() && children->is_array()) {
    for (const Json& child : *children) {
      auto type = child.value("nodeType", 0);
      if (type == 10 && doctype.empty()) doctype = doctype_text(child);
      if (type == 1 && !element) element = child.value("nodeId", std::int64_t{0});
    }
  }
  if (!element) co_return doctype;
  Json node = Json::object();
  node["nodeId"] = *element;
  auto outer = co_await call("DOM.getOuterHTML", std::move(node));
  if (!outer) co_return std::unexpected(outer.error());
  co_return doctype + text_of(*outer, "outerHTML");
}

asio::awaitable<std::expected<std::vector<std::uint8_t>, std::string>> Tab::screenshot() {
  auto metrics = co_await call("Page.getLayoutMetrics");
  if (!metrics) co_return std::unexpected(metrics.error());
  // cssContentSize is used when the answer has it, else contentSize.
  const char* key = metrics->contains("cssContentSize") ? "cssContentSize" : "contentSize";
  const Json& size = (*metrics)[key];
  double width = size.value("width", 0.0);
  double height = size.value("height", 0.0);
  if (width <= 0 || height <= 0) co_return std::unexpected(std::string("the page has no size"));
  Json clip = Json::object();
  clip["x"] = 0;
  clip["y"] = 0;
  clip["width"] = width;
  clip["height"] = height;
  // The clip covers the whole content at scale 1, and captureBeyondViewport includes the parts
  // outside the viewport.
  clip["scale"] = 1;
  Json params = Json::object();
  params["format"] = std::string("png");
  params["captureBeyondViewport"] = true;
  params["clip"] = std::move(clip);
  auto shot = co_await call("Page.captureScreenshot", std::move(params));
  if (!shot) co_return std::unexpected(shot.error());
  auto bytes = base64_decode(text_of(*shot, "data"));
  if (!bytes) co_return std::unexpected(std::string("the screenshot is not valid base64"));
  co_return std::move(*bytes);
}

asio::awaitable<std::expected<void, std::string>> Tab::close() {
  auto done = co_await call("Page.close");
  if (!done) co_return std::unexpected(done.error());
  co_return std::expected<void, std::string>{};
}

// Accepts only the standard alphabet; any other character, such as whitespace or an '=' before the
// end, gives no result. Trailing '=' are all stripped first.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // One leftover character holds only 6 bits, less than one byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // Ten characters give two full groups (6 bytes), plus 2 left over: their 12 bits shifted right
  // by 4 give a seventh byte. Three left over give 18 bits, which yield two bytes through the
  // shifts by 10 and by 2.
  if (count == 2) out.push_back(static_cast<std::uint8_t>(bits >> 4));
  if (count == 3) {
    out.push_back(static_cast<std::uint8_t>(bits >> 10));
    out.push_back(static_cast<std::uint8_t>(bits >> 2));
  }
  return out;
}

}  // namespace cdp

