#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace files {

namespace fs = std::filesystem;

namespace {

std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

// The file that a write through `path` ends up in: links resolved one hop at a
// time (relative targets against the link's folder), at most 40 hops as the
// kernel allows.
std::expected<fs::path, std::string> final_target(fs::path path) {
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    fs::path next = fs::read_symlink(path, ec);
    if (ec) return std::unexpected(ec.message());
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return std::unexpected(os_error(ELOOP));
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<void, std::string> replace_atomically(const fs::path& path, std::string_view bytes,
                                                    std::optional<mode_t> mode) {
  auto target = final_target(path);
  if (!target) return std::unexpected(target.error());

  std::optional<mode_t> keep;
  struct stat old {};
  if (!mode && ::stat(target->c_str(), &old) == 0) keep = old.st_mode & 07777;
  // Private until the content and mode are final; a new file without a given
  // mode takes the usual 0666 less the umask.
  const mode_t create_mode = mode ? *mode : (keep ? 0600 : 0666);

  static std::atomic<unsigned> counter{0};
  const fs::path folder = target->parent_path();
  const std::string name = target->filename().string();
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder / fmt::format(".{}.tmp-{}-{}", name, ::getpid(), counter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (fd < 0 && errno != EEXIST) return std::unexpected(os_error(errno));
  }
  if (fd < 0) return std::unexpected(os_error(EEXIST));

  int err = 0;
  if (!write_all(fd, bytes)) err = errno;
  if (!err && keep && ::fchmod(fd, *keep) != 0) err = errno;
  if (!err && mode && ::fchmod(fd, *mode) != 0) err = errno;
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), target->c_str()) != 0) err = errno;
  if (err) {
    ::unlink(temp.c_str());
    return std::unexpected(os_error(err));
  }
  // The rename itself reaches the disk with the folder.
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::optional<std::string> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

}  // namespace files
