#pragma once
// Finding a Chrome (or Chromium, Edge, Brave) executable on this machine.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "constants.hpp"

namespace scrape {

// The first existing candidate: TIDEWRACK_CHROME_PATH, then `install_paths` in
// order, then each PATH directory with each known executable name. Only existence
// is checked (any kind of entry, links followed): whether it runs shows at launch.
std::optional<std::string> find_chrome(std::span<const std::string_view> install_paths = CHROME_INSTALL_PATHS);

}  // namespace scrape
