#pragma once
// Starting Chrome with its DevTools pipe on fds 3 and 4, watching it and ending it.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cdp/connection.hpp"

namespace cdp {

// The switches this client always passes, without their leading "--", before the caller's.
std::vector<std::string> standard_switches();

// How much of Chrome's standard error is kept for error texts; the rest is read and dropped.
inline constexpr std::size_t STDERR_KEPT = 64 * 1024;

struct LaunchOptions {
  std::string executable;
  // Each passed as "--" + switch, after standard_switches().
  std::vector<std::string> switches;
  // How long Chrome may take to answer its first command.
  std::chrono::milliseconds start_timeout{20000};
  Connection::Options connection;
};

// A running Chrome: its process group, its DevTools connection, the watch on its exit.
class Browser {
 public:
  // Starts the program and waits until it answers Browser.getVersion. The failure text is
  // what the program wrote to standard error, or how it ended when it wrote nothing.
  // Fork from a thread that lives as long as the browser should: Chrome is killed when
  // that thread ends.
  static asio::awaitable<std::expected<std::unique_ptr<Browser>, std::string>> launch(LaunchOptions options);

  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;
  // Kills the process group and reaps the program if that has not happened yet.
  ~Browser();

  const std::shared_ptr<Connection>& connection() const { return connection_; }
  pid_t pid() const;
  // The first STDERR_KEPT bytes of standard error so far.
  std::string stderr_text() const;

  // True when the program exited within `timeout` (it is reaped then).
  asio::awaitable<bool> wait_exit(std::chrono::milliseconds timeout);
  // SIGKILL to the whole process group, then waits for the program and reaps it.
  asio::awaitable<void> kill();

  struct Process;
  explicit Browser(std::shared_ptr<Process> process, std::shared_ptr<Connection> connection);

 private:
  std::shared_ptr<Process> process_;
  std::shared_ptr<Connection> connection_;
};

}  // namespace cdp
