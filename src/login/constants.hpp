#pragma once
// Fixed texts and settings of the browser sign-in, each once. "{}" marks where
// fmt fills a value in.
#include <chrono>
#include <string_view>

namespace login {

// The product's web site, when TIDEWRACK_WEB_URL names none.
inline constexpr std::string_view DEFAULT_WEB_URL = "https://tidewrack.dev";
inline constexpr std::string_view LINK = "{}/cli-auth?code_challenge={}#session_id={}";
inline constexpr std::string_view STATUS_PATH = "/api/auth/cli/status";

inline constexpr std::chrono::seconds STATUS_TIMEOUT{10};
inline constexpr std::chrono::milliseconds POLL_INTERVAL{2000};
inline constexpr std::chrono::seconds WAIT_LIMIT{600};
// Random bytes behind the session id and the code verifier, each.
inline constexpr std::size_t RANDOM_BYTES = 32;

// The system command that opens a link in the user's browser.
inline constexpr const char* OPEN_COMMAND = "xdg-open";

// Failures.
inline constexpr std::string_view NO_RANDOM = "no secure random source: {}";
inline constexpr std::string_view UNREACHABLE = "could not reach {}: {}";
inline constexpr std::string_view SERVER_ANSWERED = "server answered {}";
inline constexpr std::string_view REFUSED = "sign-in was refused: {}";
inline constexpr std::string_view UNREADABLE = "unreadable reply: {}";
inline constexpr std::string_view NOT_IN_TIME = "sign-in was not finished in time";
inline constexpr std::string_view NO_HTTP_CLIENT = "could not start the HTTP client: {}";
inline constexpr std::string_view NO_HOME = "no home directory to save the login in";
inline constexpr std::string_view PATH_ERROR = "{}: {}";

// What the login command prints.
inline constexpr std::string_view SIGN_IN = "Sign in to Tidewrack:";
inline constexpr std::string_view LINK_LINE = "  {}";
inline constexpr std::string_view OPEN_IT = "Open that link in your browser. Waiting for you to finish...";
inline constexpr std::string_view BROWSER_OPENS = "Your browser should open now. Waiting for you to finish...";
inline constexpr std::string_view NOT_SAVED = "Signed in, but could not save the login: {}";
inline constexpr std::string_view SAVED_FOR_TEAM = "Signed in to {}. Login saved to {}.";
inline constexpr std::string_view SAVED = "Signed in. Login saved to {}.";

}  // namespace login
