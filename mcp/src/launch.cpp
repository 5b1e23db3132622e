/*
 * Finds and starts the desktop app bundle that contains the running program. own_executable reads
 * the kernel's link to the running file, and bundle_of walks three folders up from it and checks
 * the extension. open then spawns the bundle's fixed executable, detached from this process's
 * streams and signal settings, and leaves a thread to reap it.
 */
#include "launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "texts.hpp"

extern char** environ;

namespace lumivane_mcp {

std::optional<std::string> DesktopLauncher::own_executable() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    // A result that fills the whole buffer may be truncated, so the buffer doubles and the read is
    // repeated.
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> DesktopLauncher::bundle_of(std::string_view exe) {
  std::filesystem::path bundle(exe);
  // For /x/Foo.app/Contents/MacOS/lumivane-mcp the three steps drop lumivane-mcp, MacOS and
  // Contents, leaving /x/Foo.app.
  for (int i = 0; i < 3; ++i) bundle = bundle.parent_path();
  // path::extension() gives nothing for a name that is only ".app".
  if (bundle.extension() != texts::BUNDLE_EXTENSION) return std::nullopt;
  return bundle.string();
}

std::expected<void, BridgeError> DesktopLauncher::open(const std::string& bundle) {
  const std::string program = (std::filesystem::path(bundle) / texts::APP_EXECUTABLE).string();

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  for (int fd = 0; fd <= 2; ++fd) {
    ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  sigset_t defaults, empty;
  ::sigemptyset(&defaults);
  ::sigaddset(&defaults, SIGPIPE);  // we ignore it; the app must not inherit that
  ::sigemptyset(&empty);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setsigmask(&attr, &empty);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // posix_spawn takes non-const char*, so the path is copied into a writable, zero-terminated
  // buffer.
  std::vector<char> arg0(program.begin(), program.end());
  arg0.push_back('\0');
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself rather than setting errno, hence strerror(rc).
  if (rc != 0) {
    return std::unexpected(
        BridgeError{std::string(texts::CANNOT_OPEN_APP) + bundle + ": " + std::strerror(rc)});
  }
  // Without a wait the ended child would stay a zombie; retrying on EINTR keeps a signal from
  // cutting the wait short.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace lumivane_mcp
