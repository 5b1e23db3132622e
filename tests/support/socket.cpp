/*
 * Wraps one socket descriptor, which the destructor closes and a move transfers. The factories
 * connect to or listen on loopback and return a default Socket when that fails. Each socket they
 * make gets a 60 s receive timeout, so a read in a hung test ends. free_loopback_port listens on a
 * port the kernel picks, reads its number and closes it again.
 */
#include "support/socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace testsupport {

// The moved-from object holds -1, so its destructor closes nothing.
Socket::Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  // The swap hands this object's old descriptor to `other`, which closes it when destroyed.
  std::swap(fd_, other.fd_);
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

Socket Socket::connect_loopback(std::uint16_t port) {
  Socket s(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure s is destroyed on return, closing the descriptor that socket() made.
  if (::connect(s.fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return Socket();
  s.limit_waits();
  return s;
}

Socket Socket::listen_loopback(bool v6) {
  Socket s(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0));
  sockaddr_storage storage{};
  socklen_t length;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *a;
  }
  // No port is set, so the kernel picks a free one, which local_port() reads. The backlog is 16.
  if (::bind(s.fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(s.fd_, 16) != 0) {
    return Socket();
  }
  s.limit_waits();
  return s;
}

std::uint16_t Socket::local_port() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length);
  return ntohs(storage.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

Socket Socket::accept() const {
  Socket s(::accept(fd_, nullptr, nullptr));
  s.limit_waits();
  return s;
}

bool Socket::send_all(std::string_view data) const {
  while (!data.empty()) {
    const auto n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    // MSG_NOSIGNAL makes a closed peer give an error instead of SIGPIPE. An error or a zero-byte
    // send returns false.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string Socket::read_exactly(std::size_t n) const {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const auto r = ::recv(fd_, out.data() + got, n - got, 0);
    // End of file, an error or the receive timeout stops early, and the result is then shorter
    // than n.
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

std::string Socket::read_to_end() const {
  std::string out;
  char buffer[65536];
  // Reads until the peer shuts down its side, an error occurs or the 60 s timeout passes.
  for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

void Socket::shutdown_write() const { ::shutdown(fd_, SHUT_WR); }

void Socket::limit_waits() const {
  if (fd_ < 0) return;
  // With SO_RCVTIMEO set, recv fails after 60 s without data instead of blocking for good.
  timeval limit{60, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// The listener closes on return, so the port is free again, but another process may take it before
// the test binds it.
std::uint16_t free_loopback_port(bool v6) { return Socket::listen_loopback(v6).local_port(); }

}  // namespace testsupport
