#pragma once
// Fixed texts of the browser subsystem, each written once.
#include <cstddef>
#include <string_view>

namespace browser {

// Refusals of the browser's network guard; the placeholder is the host name as the browser sent it.
inline constexpr std::string_view GUARD_NOT_A_HOST = "'{}' is not a host Tidewrack Local may reach";
inline constexpr std::string_view GUARD_RESOLVES_TO_NOTHING = "'{}' does not resolve to any address";
inline constexpr std::string_view GUARD_RESOLVES_TO_LINK_LOCAL =
    "'{}' resolves to a link-local or metadata address, which is never reachable";
inline constexpr std::string_view GUARD_RESOLVES_TO_PRIVATE =
    "'{}' resolves to a private address; private targets are off";

}  // namespace browser

namespace browser {

// Errors of a render, each with the client's or the system's text in its place.
inline constexpr std::string_view PROFILE_FAILED = "could not create a browser profile: {}";
inline constexpr std::string_view GUARD_START_FAILED = "could not start the browser's network guard: {}";
inline constexpr std::string_view NOT_RUNNING = "browser is not running";
inline constexpr std::string_view TAB_FAILED = "could not open a tab: {}";
inline constexpr std::string_view RENDER_TIMED_OUT = "the page did not finish loading in time";
inline constexpr std::string_view USER_AGENT_FAILED = "could not set the user agent: {}";
inline constexpr std::string_view NAVIGATION_FAILED = "navigation failed: {}";
inline constexpr std::string_view READ_FAILED = "could not read the page: {}";
inline constexpr std::string_view CHROME_START_FAILED = "could not start Chrome at {}: {}";
inline constexpr std::string_view CHROME_NO_SANDBOX =
    "Chrome at {} could not start its sandbox, which usually means a container or system policy blocks user "
    "namespaces. In Docker, run the container with a seccomp profile that allows them; the Tidewrack Local README "
    "shows one. On Ubuntu 23.10 or newer, allow user namespaces for Chrome. Tidewrack Local does not run Chrome "
    "without its sandbox.";
// What Chrome writes when its sandbox cannot start.
inline constexpr std::string_view SANDBOX_MARK = "No usable sandbox";
// Characters of Chrome's own error text kept in CHROME_START_FAILED.
inline constexpr std::size_t START_ERROR_CHARS = 300;

}  // namespace browser
