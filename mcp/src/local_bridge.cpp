/*
 * Opens one connection per request to the bridge socket and exchanges a single newline-terminated
 * frame each way. request builds the socket path from the folder and connects with blocking calls
 * bounded by time-outs. It checks that the peer runs as our user, and only then writes the payload
 * and reads the answer. FdGuard closes the socket on every return, and directory resolves the
 * default folder from the environment or the passwd database.
 */
#include "local_bridge.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "texts.hpp"

namespace lumivane_mcp::local_bridge {

namespace {

std::unexpected<BridgeError> fail(std::string_view text) { return std::unexpected(BridgeError{std::string(text)}); }

// Closes the descriptor on every path out of a request.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() { ::close(fd_); }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string passwd_home() {
  // sysconf may give -1 when there is no fixed bound, hence the 16384-byte fallback; ERANGE means
  // the entry did not fit, so the buffer doubles until it does. An empty string comes back when no
  // entry exists.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  return found != nullptr && found->pw_dir != nullptr ? std::string(found->pw_dir) : std::string();
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // A failed query or a short credential record counts as a different user.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == ::geteuid();
}

}  // namespace

std::string directory() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    // HOME=/home/u with no usable XDG_DATA_HOME gives /home/u/.local/share, to which the folder
    // name is then joined.
    base = join(home != nullptr && home[0] != '\0' ? std::string(home) : passwd_home(), ".local/share");
  }
  return join(base, texts::FOLDER);
}

std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // join("a/", "b") and join("a", "b") both give "a/b"; an empty folder gives "/b".
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::expected<sockaddr_un, BridgeError> address(std::string_view path) {
  sockaddr_un addr{};
  static_assert(sizeof addr.sun_path > MAX_PATH_BYTES);
  if (path.size() > MAX_PATH_BYTES) return fail(texts::PATH_TOO_LONG);
  addr.sun_family = AF_UNIX;
  // No terminator is copied: addr was zero-filled and sun_path is longer than MAX_PATH_BYTES, so
  // the byte after the path is already zero.
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

void configure(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  // Clearing O_NONBLOCK makes reads and sends wait, so the time-outs set below are what bounds
  // them.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval timeout{TIMEOUT_SECONDS, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

std::expected<void, BridgeError> write_frame(std::string_view payload, int fd) {
  // A payload of LIMIT bytes or more is refused before anything is sent.
  if (payload.size() >= LIMIT) return fail(texts::TOO_LARGE);
  std::string frame;
  frame.reserve(payload.size() + 1);
  frame.append(payload);
  frame.push_back('\n');
  std::size_t sent = 0;
  while (sent < frame.size()) {
    // MSG_NOSIGNAL: a peer that hung up gives EPIPE, not a signal that ends us.
    ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(texts::CANNOT_SEND);
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::string, BridgeError> read_frame(int fd) {
  std::string payload;
  std::array<char, 8192> buffer{};
  for (;;) {
    if (payload.size() >= LIMIT) return fail(texts::TOO_LARGE);
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed before a line feed, and a time-out makes read return -1; both end
    // here.
    if (n <= 0) return fail(texts::CLOSED_OR_TIMED_OUT);
    const char* begin = buffer.data();
    const char* end = begin + n;
    const char* lf = static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(n)));
    if (lf != nullptr) {
      payload.append(begin, lf);
      return payload;
    }
    payload.append(begin, end);
  }
}

std::expected<std::string, BridgeError> request(std::string_view payload, std::string_view directory) {
  int raw = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (raw < 0) return fail(texts::CANNOT_CREATE_SOCKET);
  FdGuard fd(raw);
  configure(fd.get());

  const std::string path = join(directory, texts::SOCKET_FILE);
  auto addr = address(path);
  if (!addr) return std::unexpected(addr.error());
  // The length covers the family field, the path and its terminating zero.
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), len) != 0) return fail(texts::NOT_RUNNING);
  // Only a peer of our own user may see the key.
  if (!peer_is_us(fd.get())) return fail(texts::OTHER_USER);

  if (auto written = write_frame(payload, fd.get()); !written) return std::unexpected(written.error());
  return read_frame(fd.get());
}

}  // namespace lumivane_mcp::local_bridge
