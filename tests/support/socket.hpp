#pragma once
// The test's side of a loopback TCP connection, with plain blocking calls: for tests that speak
// raw bytes to a server of ours. Reads (and accept) give up after 60 s, so a hung server fails
// the test instead of stalling the run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

// A loopback port that was free a moment ago, for programs that must be told their port.
std::uint16_t free_loopback_port(bool v6 = false);

class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  // Connected to 127.0.0.1:port; invalid when refused.
  static Socket connect_loopback(std::uint16_t port);
  // A listener on 127.0.0.1 (or ::1) at a port the system picks; invalid when that fails.
  static Socket listen_loopback(bool v6 = false);

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::uint16_t local_port() const;
  Socket accept() const;

  bool send_all(std::string_view data) const;
  // Up to n bytes; fewer when the peer closes first.
  std::string read_exactly(std::size_t n) const;
  std::string read_to_end() const;
  void shutdown_write() const;

 private:
  void limit_waits() const;
  int fd_;
};

}  // namespace testsupport
