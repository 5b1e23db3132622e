#pragma once
// The client of the Tidewrack cloud service: where it lives, which work may go
// there (the cloud mode) and how the calling program is labelled.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cloud {

// Which work may go to the cloud. The order is fixed: Off, Search, Auto.
enum class CloudMode : std::uint8_t { Off, Search, Auto };

// The mode a TIDEWRACK_CLOUD word names (trimmed, ASCII letters in any case);
// none for anything else, the empty text included.
std::optional<CloudMode> parse_cloud_mode(std::string_view text);

// The program surface that labels its calls.
enum class Surface : std::uint8_t { Mcp, Serve };

// Writes the unknown-mode warning to standard error, at most once per process.
void warn_unknown_mode(std::string_view text);

struct Cloud {
  std::string base_url;  // never ends with "/"
  std::string origin;    // sent as x-origin
  CloudMode mode = CloudMode::Auto;

  // Built from the environment; never fails.
  static Cloud from_env();
  // The same client labelled with the characters "!" to "~" of `text` (at most
  // 100 of them); unchanged when none remain.
  Cloud with_origin(std::string_view text) const;
  Cloud with_surface(Surface surface) const;
};

}  // namespace cloud
