#pragma once
// The pieces of the scrape pipeline that are plain functions: the request URL, the
// browser warning of a page that needs scripts, and the last touches every scrape
// document gets. The pipeline itself runs on the Engine (scrape/engine.hpp).
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/run.hpp"
#include "scrape/errors.hpp"
#include "url/url.hpp"

namespace scrape {

// The result of one scrape: the requested outputs, "metadata" and at most one
// "warning", keys in insertion order.
using ScrapeDocument = nlohmann::ordered_json;

// What the browser retry of a fetched page that needs scripts came to.
struct RenderOutcome {
  struct NotTried {};
  struct Failed {
    std::string message;
  };
  struct LessText {};
  std::variant<NotTried, Failed, LessText> value;
};

// The text trimmed; "https://" goes in front when it holds no "://". BAD_REQUEST
// with the text as given when it does not parse.
std::expected<url::Url, ScrapeError> parse_url(std::string_view text);

// The warning for a fetched page that needs scripts, or none.
std::optional<std::string> browser_warning(BrowserMode mode, bool has_browser, const RenderOutcome& outcome);

// Sets sourceURL, url, statusCode, contentType (when given), engine and
// creditsUsed, in this order; a key already present keeps its place.
void finish_metadata(nlohmann::ordered_json& metadata, std::string_view source_url, std::string_view final_url,
                     std::uint16_t status, const std::optional<std::string>& content_type, std::string_view engine);

// Appends to the document's "warning" after one blank, or adds the key.
void add_warning(nlohmann::ordered_json& document, std::string_view text);

// Removes "links" from the document: its last key takes the place "links" had.
void remove_links(nlohmann::ordered_json& document);

// Milliseconds as a duration, saturating instead of overflowing.
std::chrono::milliseconds saturating_millis(std::uint64_t ms);

// Standard Base64 with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace scrape
