/*
 * Looks for a browser executable by checking only that candidate paths exist. It tries the path in
 * the environment variable, then the given install paths, then every PATH directory joined with
 * each known executable name; the first path that stat accepts wins.
 */
#include "scrape/chrome.hpp"

#include <cstdlib>

#include <sys/stat.h>

namespace scrape {

namespace {

// stat follows links, so a dangling link counts as absent; any stat failure reads as not found.
bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::optional<std::string> find_chrome(std::span<const std::string_view> install_paths) {
  // A set variable that names a missing path falls through to the other searches instead of
  // failing.
  if (const char* configured = std::getenv(CHROME_PATH_VARIABLE)) {
    if (std::string path = configured; exists(path)) return path;
  }
  for (const auto candidate : install_paths) {
    if (std::string path(candidate); exists(path)) return path;
  }
  const char* search_path = std::getenv("PATH");
  if (search_path == nullptr) return std::nullopt;
  const std::string_view directories = search_path;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = directories.find(':', start);
    // end - start is this entry's length; with no colon left, npos as the count takes the rest.
    // "/usr/bin:/bin" gives "/usr/bin", then "/bin".
    const std::string_view directory = directories.substr(start, end == std::string_view::npos ? end : end - start);
    for (const auto name : CHROME_EXECUTABLE_NAMES) {
      // An empty PATH entry means the current directory: the bare name.
      std::string path(directory);
      // A slash is added only when missing, so "/bin/" and "/bin" build the same path.
      if (!path.empty() && path.back() != '/') path += '/';
      path += name;
      if (exists(path)) return path;
    }
    if (end == std::string_view::npos) break;
    // Skips the colon; a trailing colon yields one last, empty entry.
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace scrape
