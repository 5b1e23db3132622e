#pragma once
// Fixed texts of the cloud client, each once. "{}" marks where fmt fills a value in.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cloud {

// The cloud service's API base URL when neither the environment nor the
// credentials file names one.
inline constexpr std::string_view DEFAULT_API_URL = "https://api.tidewrack.dev";

// Origin labels by the program surface that built the client.
inline constexpr std::string_view CLI_ORIGIN = "cli@local-0.1.1";
inline constexpr std::string_view MCP_ORIGIN = "mcp-local@local-0.1.1";
inline constexpr std::string_view SERVE_ORIGIN = "tidewrack-local@local-0.1.1";
// Longest origin label taken from a client, in characters.
inline constexpr std::size_t ORIGIN_MAX_CHARS = 100;

inline constexpr std::string_view USER_AGENT = "tidewrack-local/0.1.1";
inline constexpr std::chrono::seconds CONNECT_TIMEOUT{10};
inline constexpr long MAX_REDIRECTS = 10;

// Where the install id and the credentials live.
inline constexpr std::string_view INSTALL_DIR_UNDER_HOME = ".config/tidewrack-local";
inline constexpr std::string_view INSTALL_ID_FILE = "install-id";
inline constexpr std::string_view CREDENTIALS_UNDER_HOME = "Library/Application Support/tidewrack-cli/credentials.json";

// Request headers.
inline constexpr std::string_view ORIGIN_HEADER = "x-origin";
inline constexpr std::string_view INSTALL_HEADER = "x-tidewrack-install";

inline constexpr std::string_view UNKNOWN_MODE_WARNING =
    "TIDEWRACK_CLOUD={} is not a setting Tidewrack Local knows (off, search or auto). The cloud stays off.";

// Failures of one call.
inline constexpr std::string_view UNREACHABLE = "Could not reach Tidewrack cloud: {}";
inline constexpr std::string_view NO_HTTP_CLIENT = "no HTTP client could be built";
inline constexpr std::string_view NOT_JSON = "Tidewrack cloud sent an answer that is not JSON";
inline constexpr std::string_view REQUEST_FAILED = "request failed";
inline constexpr std::string_view LOGIN_REJECTED =
    "Tidewrack rejected the saved login ({}). It may have been rotated or revoked. Run `tidewrack-local login` again, "
    "or update TIDEWRACK_API_KEY.";
inline constexpr std::string_view NEEDS_SIGN_IN = "Tidewrack cloud needs a sign-in for this ({}). {}{}";
inline constexpr std::string_view SIGN_IN_HINT = "Run `tidewrack-local login`, or set TIDEWRACK_API_KEY.";
inline constexpr std::string_view SIGN_UP_HINT = " Or sign up at {}";
inline constexpr std::string_view CLOUD_RETURNED = "Tidewrack cloud returned {}: {}";
inline constexpr std::string_view CUT_SHORT = "Tidewrack cloud's answer was cut short: {}";
// Status of a failure that got no answer from the cloud.
inline constexpr unsigned NO_ANSWER_STATUS = 502;

}  // namespace cloud

namespace cloud {

// The cloud fallback.
inline constexpr std::string_view SCRAPE_PATH = "/v2/scrape";
inline constexpr std::chrono::seconds SCRAPE_TIMEOUT{120};
inline constexpr std::string_view SOURCE_LOCAL = "local";
inline constexpr std::string_view SOURCE_CLOUD = "tidewrack-cloud";
inline constexpr std::string_view REFUSED_PAGE =
    "This site did not serve the page to this machine (status {}), so the content is missing or is a bot check.";
inline constexpr std::string_view CLOUD_FAILED_TOO = "{} Tidewrack cloud did not fetch it either. {}";
inline constexpr std::string_view CLOUD_WOULD_HELP = "{} Tidewrack cloud can fetch pages like this when TIDEWRACK_CLOUD is auto.";

// The cloud commands and the Vaultmere calls.
inline constexpr std::string_view SEARCH_PATH = "/v2/search";
inline constexpr std::chrono::seconds SEARCH_TIMEOUT{60};
inline constexpr std::chrono::seconds FIND_TOOLS_TIMEOUT{60};
inline constexpr std::chrono::seconds VAULTMERE_TIMEOUT{190};
inline constexpr std::uint32_t SEARCH_LIMIT_MIN = 1;
inline constexpr std::uint32_t SEARCH_LIMIT_MAX = 50;
inline constexpr std::string_view CATALOGUE_PROVIDER = "tidewrack";
inline constexpr std::string_view CATALOGUE_CAPABILITY = "find-tools";
inline constexpr std::string_view SEARCH_OFF =
    "Web search runs on Tidewrack cloud, and the cloud is turned off (TIDEWRACK_CLOUD=off).";
inline constexpr std::string_view CATALOGUE_OFF =
    "The Vaultmere catalogue lives on Tidewrack cloud, and the cloud is turned off (TIDEWRACK_CLOUD=off).";
inline constexpr std::string_view VAULTMERE_OFF =
    "Vaultmere data providers run on Tidewrack cloud, and the cloud is turned off (TIDEWRACK_CLOUD=off).";
inline constexpr std::string_view LOGIN_OFF =
    "`login` signs in to Tidewrack cloud, and the cloud is turned off (TIDEWRACK_CLOUD=off).";
inline constexpr std::string_view VAULTMERE_NEEDS_ACCOUNT =
    "Vaultmere data providers need a free Tidewrack account. {} The same call works after that.";
inline constexpr std::string_view VAULTMERE_BAD_CALLS =
    "'vaultmere' must be a call object or an array of them: {provider, capability, options}.";
inline constexpr std::string_view OPTIONS_NOT_JSON = "--options is not valid JSON: {}";

}  // namespace cloud

namespace cloud {

// Requests of the local API passed on to the cloud: the whole exchange is bounded.
inline constexpr std::chrono::milliseconds FORWARD_TIMEOUT{190000};

// The sign-in hint on answers to requests sent without a key.
inline constexpr std::string_view HINT_THEN_AUTHENTICATE = "then authenticate with";
inline constexpr std::string_view HINT_VAULTMERE_BASE = "Vaultmere data providers need a free Tidewrack account.";
inline constexpr std::string_view HINT_LOGIN = "tidewrack-local login";
inline constexpr std::string_view HINT_AFTER_LINK = "\n\nOr run `tidewrack-local login`, which signs you in and saves the key for you.";
inline constexpr std::string_view HINT_AFTER_TEXT =
    " Run `tidewrack-local login` to create one or sign in. It is one step in the browser and the key is saved for you, "
    "then the same call works.";

}  // namespace cloud
