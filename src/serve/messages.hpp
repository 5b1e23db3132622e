/*
 * Holds the fixed texts of the local API server as inline constexpr string views, so every
 * translation unit shares one definition of each. The error codes and their messages pair up in
 * the JSON error body, as job_not_found does with JOB_NOT_FOUND and its message. Texts containing
 * {} are fmt format strings: callers fill each placeholder, so its count must match the arguments
 * passed. The rest are content types, body size limits, health answer fields and start-up banner
 * lines.
 */
#pragma once
// Every fixed text the local API server writes itself: error codes and messages,
// plain-text body answers, the banner and its cloud lines. Each text lives here once.
#include <cstdint>
#include <string_view>

namespace serve::messages {

// Error codes of the JSON error body.
inline constexpr std::string_view HOST_NOT_ALLOWED = "HOST_NOT_ALLOWED";
// Each code is sent next to its matching message below; changing a code's text changes what
// clients match on.
inline constexpr std::string_view UNAUTHORIZED = "UNAUTHORIZED";
inline constexpr std::string_view BAD_REQUEST = "BAD_REQUEST";
inline constexpr std::string_view JOB_NOT_FOUND = "JOB_NOT_FOUND";
inline constexpr std::string_view NOT_FOUND = "NOT_FOUND";
inline constexpr std::string_view CLOUD_ONLY = "CLOUD_ONLY";
inline constexpr std::string_view CROSS_SITE_REQUEST = "CROSS_SITE_REQUEST";
inline constexpr std::string_view PAYLOAD_TOO_LARGE = "PAYLOAD_TOO_LARGE";
inline constexpr std::string_view CLOUD_ERROR = "CLOUD_ERROR";
inline constexpr std::string_view INTERNAL_ERROR = "INTERNAL_ERROR";

// Messages of the error body.
inline constexpr std::string_view HOST_NOT_ALLOWED_MESSAGE =
    "Tidewrack Local only answers requests addressed to this machine. Start it with --allowed-host to accept another "
    "name.";
inline constexpr std::string_view UNAUTHORIZED_MESSAGE = "Missing or wrong token. Send 'Authorization: Bearer <token>'.";
inline constexpr std::string_view NOT_JSON_MESSAGE = "Send the request body as application/json.";
// The {} receives the JSON parser's own error text.
inline constexpr std::string_view INVALID_JSON_MESSAGE = "Invalid JSON: {}";
inline constexpr std::string_view URL_REQUIRED_MESSAGE = "The 'url' field is required.";
inline constexpr std::string_view INVALID_OPTIONS_MESSAGE = "Invalid options: {}";
// Takes the field name and is meant to be placed inside INVALID_OPTIONS_MESSAGE's placeholder.
inline constexpr std::string_view DUPLICATE_FIELD = "duplicate field `{}`";
inline constexpr std::string_view URLS_REQUIRED_MESSAGE = "The 'urls' field needs at least one URL.";
inline constexpr std::string_view JOB_NOT_FOUND_MESSAGE = "Job not found.";
inline constexpr std::string_view JOB_ID_FAILED_MESSAGE =
    "Tidewrack Local could not make a job id: the system's random source failed.";
inline constexpr std::string_view NOT_FOUND_MESSAGE =
    "Tidewrack Local serves the Tidewrack v2 API. Use /v2/scrape, /v2/map, /v2/crawl or /v2/batch/scrape.";
inline constexpr std::string_view DOT_SEGMENT_MESSAGE = "The path may not contain '.' or '..' segments.";
// The {} is the name of the route being refused.
inline constexpr std::string_view CLOUD_ONLY_MESSAGE =
    "{} runs on Tidewrack cloud, and TIDEWRACK_CLOUD is set so that it is not passed on. Unset TIDEWRACK_CLOUD, or set "
    "it to auto, to pass these requests on.";
inline constexpr std::string_view CROSS_SITE_MESSAGE =
    "Tidewrack Local does not pass requests from web pages on to Tidewrack cloud. Call it from a script, an SDK or a "
    "command-line tool.";
// The {} is filled with FORWARD_BODY_LIMIT_MB, so the figure shown matches the byte limit.
inline constexpr std::string_view PAYLOAD_TOO_LARGE_MESSAGE =
    "The request body could not be read, or is larger than the {} MB Tidewrack Local passes on to Tidewrack cloud.";
// The CLOUD_ERROR messages are the cloud client's own (cloud/constants.hpp).

// Where the cloud lives, named in the CLOUD_ONLY answer's "cloud" member.
inline constexpr std::string_view CLOUD_WEB_URL = "https://tidewrack.dev";
inline constexpr std::string_view CLOUD_DOCS_URL = "https://docs.tidewrack.dev";

// Plain-text answers of the HTTP layer itself.
inline constexpr std::string_view PLAIN_TEXT = "text/plain; charset=utf-8";
// Used as the content type of the hand-built job status answer, so that answer must stay valid
// JSON.
inline constexpr std::string_view JSON_TYPE = "application/json";
// Sent as plain text when a body is larger than its limit; BODY_UNREADABLE carries the read error
// instead.
inline constexpr std::string_view BODY_TOO_LONG = "Failed to buffer the request body: length limit exceeded";
inline constexpr std::string_view BODY_UNREADABLE = "Failed to buffer the request body: {}";
inline constexpr std::string_view INVALID_JOB_ID = "Invalid job id in the path.";

// Body limits: JSON routes, and what the pass-through reads.
inline constexpr std::uint64_t JSON_BODY_LIMIT = 2'097'152;
// 64 × 1,048,576 bytes, the limit the pass-through reads; the 2,097,152-byte JSON limit above is 2
// × 1,048,576.
inline constexpr std::uint64_t FORWARD_BODY_LIMIT = 67'108'864;
// Kept apart from the byte count for the message; changing one without the other makes the message
// misstate the limit.
inline constexpr unsigned FORWARD_BODY_LIMIT_MB = 64;

// Health answer.
inline constexpr std::string_view HEALTH_ENGINE = "tidewrack-local";
// Reported in the health answer next to HEALTH_ENGINE.
inline constexpr std::string_view VERSION = "0.1.1";

// Start-up texts.
inline constexpr std::string_view REFUSE_WITHOUT_TOKEN =
    "Refusing to listen on {} without a token. Anyone who can reach that address could use it. Pass --token <secret> "
    "(or TIDEWRACK_LOCAL_TOKEN), or bind to 127.0.0.1.";
// The first {} is the address and the second the error text.
inline constexpr std::string_view COULD_NOT_LISTEN = "could not listen on {}: {}";
inline constexpr std::string_view SERVER_ERROR = "server error: {}";
inline constexpr std::string_view LISTENING = "tidewrack-local listening on http://{}";
// One of these three lines is printed at start-up, matching the cloud setting in force: off,
// search only, or automatic.
inline constexpr std::string_view CLOUD_OFF_LINE =
    "Tidewrack cloud is off (TIDEWRACK_CLOUD). Every request stays on this machine.";
inline constexpr std::string_view CLOUD_SEARCH_LINE =
    "Search is passed on to Tidewrack cloud. Everything else stays on this machine.";
inline constexpr std::string_view CLOUD_AUTO_LINE =
    "Scrape, crawl and map run here. Search, data providers and pages this machine cannot load go to Tidewrack cloud. "
    "TIDEWRACK_CLOUD=off keeps everything local.";
// The {} is the --host value that failed to parse as an IP address.
inline constexpr std::string_view HOST_NOT_IP = "--host must be an IP address, got '{}'";

}  // namespace serve::messages
