#pragma once
// The transport to the Lumivane desktop app: a Unix-domain stream socket in the bridge
// folder, one request line and one answer line per connection. Plain blocking calls
// with per-call time-outs; the JSON inside a frame is the caller's business.
#include <sys/un.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace lumivane_mcp {

// The one error of the program: a single text, which is also its description.
struct BridgeError {
  std::string message;
  const std::string& description() const { return message; }
  bool operator==(const BridgeError&) const = default;
};

namespace local_bridge {

// Largest frame, in bytes, either way (the line feed not counted).
inline constexpr std::size_t LIMIT = 8'388'608;
// Send and receive time-out of every bridge socket, per system call.
inline constexpr int TIMEOUT_SECONDS = 15;
// Longest socket path in bytes, kept the same on every system so that a folder that
// works on one works on all.
inline constexpr std::size_t MAX_PATH_BYTES = 103;

// Default bridge folder: ${XDG_DATA_HOME:-$HOME/.local/share}/Lumivane/MCP. XDG_DATA_HOME
// counts only when non-empty and absolute; without HOME, the passwd entry's home serves.
std::string directory();

// `folder` + "/" + `name` (no doubled slash).
std::string join(std::string_view folder, std::string_view name);

// Address record for a socket path of at most MAX_PATH_BYTES bytes.
std::expected<sockaddr_un, BridgeError> address(std::string_view path);

// Blocking mode and the send and receive time-outs. Results are not checked: a socket
// that refuses them still works, only without the bound.
void configure(int fd);

// Writes `payload` and one line feed, all of it.
std::expected<void, BridgeError> write_frame(std::string_view payload, int fd);

// Reads up to the first line feed and returns the bytes before it; any bytes after it
// are dropped.
std::expected<std::string, BridgeError> read_frame(int fd);

// One exchange on a fresh connection to `directory`/bridge.sock.
std::expected<std::string, BridgeError> request(std::string_view payload, std::string_view directory);

}  // namespace local_bridge
}  // namespace lumivane_mcp
