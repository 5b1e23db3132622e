#pragma once
// Starting the desktop app when the bridge does not answer. The app is the bundle that
// holds this program (<bundle>.app/Contents/MacOS/lumivane-mcp); only its fixed
// executable is started, never a path a caller could choose.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "local_bridge.hpp"

namespace lumivane_mcp {

class DesktopLauncher {
 public:
  // The real path of the running program (symbolic links resolved), if the system
  // tells it.
  static std::optional<std::string> own_executable();

  // `exe` without its last three components, when that ends in a folder whose
  // extension is exactly "app"; nothing otherwise.
  static std::optional<std::string> bundle_of(std::string_view exe);

  // Starts <bundle>/Contents/MacOS/Lumivane detached: its own session, standard streams
  // on /dev/null (ours carry the MCP stream), default SIGPIPE, empty signal mask. Does
  // not wait for the app; a reaper thread collects it when it ends.
  static std::expected<void, BridgeError> open(const std::string& bundle);
};

}  // namespace lumivane_mcp
