#pragma once
// Fixed texts of the browser subsystem, each written once.
#include <string_view>

namespace browser {

// Until real rendering is built in. It names no guard refusal, so callers report it
// as a failed render.
inline constexpr std::string_view RENDERING_UNAVAILABLE = "browser rendering is not available in this build yet";

}  // namespace browser
