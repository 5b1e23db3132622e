#pragma once
// Fixed texts of the browser subsystem, each written once.
#include <string_view>

namespace browser {

// Until real rendering is built in. It names no guard refusal, so callers report it
// as a failed render.
inline constexpr std::string_view RENDERING_UNAVAILABLE = "browser rendering is not available in this build yet";

// Refusals of the browser's network guard; the placeholder is the host name as the browser sent it.
inline constexpr std::string_view GUARD_NOT_A_HOST = "'{}' is not a host Tidewrack Local may reach";
inline constexpr std::string_view GUARD_RESOLVES_TO_NOTHING = "'{}' does not resolve to any address";
inline constexpr std::string_view GUARD_RESOLVES_TO_LINK_LOCAL =
    "'{}' resolves to a link-local or metadata address, which is never reachable";
inline constexpr std::string_view GUARD_RESOLVES_TO_PRIVATE =
    "'{}' resolves to a private address; private targets are off";

}  // namespace browser
