/*
 * Test helpers for the bridge tests. TempDir makes a unique folder under /tmp and removes it
 * recursively when it goes away. write_file creates files with an exact mode. FakePeer listens on
 * a Unix socket with its own thread, records one request line per connection and replies with a
 * settable answer. A pipe wakes that thread so the destructor can join it.
 */
#pragma once
// Test helpers: a temporary folder and an in-process bridge peer.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <ostream>
#include <vector>

#include "local_bridge.hpp"

namespace lumivane_mcp {
// This sits in BridgeError's namespace, so GoogleTest finds it by argument-dependent lookup and
// prints the message when an assertion on a BridgeError fails.
inline void PrintTo(const BridgeError& error, std::ostream* os) { *os << "BridgeError(" << error.message << ")"; }
}  // namespace lumivane_mcp

namespace lumivane_mcp::testing {

// A fresh folder under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so tmpl holds the created path afterwards.
    char tmpl[] = "/tmp/lmcp-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  // The error_code overload keeps the destructor from throwing when removal fails.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // This is plain text joining, e.g. tmp / "bridge.sock" gives the folder path plus
  // "/bridge.sock".
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes `content` to `path` with exactly `mode` (the umask does not apply).
inline void write_file(const std::string& path, const std::string& content, mode_t mode = 0600) {
  // open applies the umask to mode and leaves an existing file's mode alone, so the fchmod below
  // is what makes the mode exact in both cases.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  ::fchmod(fd, mode);
  // A short write counts as failure; there is no retry.
  if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    ::close(fd);
    throw std::runtime_error("cannot write " + path);
  }
  ::close(fd);
}

// Sends all of `bytes`, ignoring a peer that went away.
inline void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE, which would
    // kill the test process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    // Interrupted sends are retried. Any other error, or a zero return, ends the send silently.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// A bridge peer on a listening socket at `socket_path`: for each connection it reads
// the request line, records it, writes the answer bytes exactly as set and closes.
class FakePeer {
 public:
  explicit FakePeer(const std::string& socket_path, std::string answer = "{}\n") : answer_(std::move(answer)) {
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The length must be strictly below sun_path's size, so the zeroed addr{} leaves a terminating
    // zero byte.
    if (socket_path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long for the peer");
    std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) {
      throw std::runtime_error("cannot listen on " + socket_path);
    }
    // The read end of wake_ is polled next to the listening socket so the destructor can stop
    // run().
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    thread_ = std::thread([this] { run(); });
  }
  ~FakePeer() {
    // One byte on the wake pipe makes poll report fds[1], and run() returns; only then is it safe
    // to join and close the descriptors.
    char c = 'x';
    (void)!::write(wake_[1], &c, 1);
    thread_.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  void set_answer(std::string answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  // Counts accepted connections, including any that sent nothing before closing.
  int connections() const { return connections_.load(); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Serves one connection at a time on the peer thread, so requests are recorded in the order they
  // were accepted.
  void run() {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // A failed poll, such as one interrupted by a signal, is simply retried.
      if (::poll(fds, 2, -1) < 0) continue;
      // Wake-up is checked before accept, so a connection still pending at shutdown is not served.
      if (fds[1].revents != 0) return;
      int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      ++connections_;
      std::string line;
      char buffer[8192];
      // Reads until the first line feed, end of input or an error. Bytes after that line feed are
      // dropped, and a connection that closes without one records whatever arrived, possibly
      // nothing.
      for (;;) {
        ssize_t n = ::read(conn, buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
        if (auto lf = line.find('\n'); lf != std::string::npos) {
          line.resize(lf);
          break;
        }
      }
      // The answer is copied under the lock so that set_answer from the test thread cannot race
      // with the send.
      std::string answer;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(line);
        answer = answer_;
      }
      // The bytes are sent exactly as set, whether or not they end in a line feed or are valid
      // JSON.
      send_all(conn, answer);
      ::close(conn);
    }
  }

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::string answer_;
  std::vector<std::string> requests_;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace lumivane_mcp::testing
