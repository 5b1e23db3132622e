// The bridge transport: connection set-up, peer check, frames and the default folder.
#include "local_bridge.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "support.hpp"
#include "texts.hpp"

namespace lumivane_mcp {
namespace {

using testing::FakePeer;
using testing::TempDir;

// The frame limit in bytes, line feed included, that the frame tests probe at and just below.
constexpr std::size_t LIMIT = local_bridge::LIMIT;

BridgeError error_of(std::string_view text) { return BridgeError{std::string(text)}; }

// A bridge folder whose bridge.sock path has exactly `bytes` bytes.
std::string folder_for_socket_path(const TempDir& tmp, std::size_t bytes) {
  // Fixed bytes are the temporary path, "/", "bridge.sock" and the "/" before it; for a 6-byte
  // temporary path that is 19, so 103 bytes takes 84 padding characters. `bytes` must be at least
  // this sum.
  const std::size_t fixed = tmp.path().size() + 1 + texts::SOCKET_FILE.size() + 1;
  std::string folder = tmp.path() + "/" + std::string(bytes - fixed, 'a');
  std::filesystem::create_directory(folder);
  return folder;
}

// The socket path length is the only thing that changes between rows: 103 bytes gets an answer,
// 104 is refused and the peer never sees a connection.
TEST(LocalBridgeConnection, SocketPathLengthDecidesBeforeAnyConnect) {
  struct Row {
    std::size_t path_bytes;
    std::optional<std::string_view> error;
  };
  for (const Row& row : {Row{103, std::nullopt}, Row{104, texts::PATH_TOO_LONG}}) {
    SCOPED_TRACE(row.path_bytes);
    TempDir tmp;
    std::string folder = folder_for_socket_path(tmp, row.path_bytes);
    ASSERT_EQ(local_bridge::join(folder, texts::SOCKET_FILE).size(), row.path_bytes);
    FakePeer peer(local_bridge::join(folder, texts::SOCKET_FILE), "{\"ok\":1}\n");
    auto answer = local_bridge::request("{}", folder);
    if (row.error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), error_of(*row.error));
      EXPECT_EQ(peer.connections(), 0);
    } else {
      ASSERT_TRUE(answer) << answer.error().message;
      // The returned payload no longer has the peer's line feed.
      EXPECT_EQ(*answer, "{\"ok\":1}");
      EXPECT_EQ(peer.requests(), std::vector<std::string>{"{}"});
    }
  }
}

// A fresh temporary folder has no bridge.sock.
TEST(LocalBridgeConnection, MissingSocketAsksToOpenTheApp) {
  TempDir tmp;
  auto answer = local_bridge::request("{}", tmp.path());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), error_of(texts::NOT_RUNNING));
}

// The pair starts non-blocking, so the check proves configure clears O_NONBLOCK and sets 15-second
// receive and send time-outs.
TEST(LocalBridgeConnection, ConfigureMakesSocketBlockingWithTimeouts) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  local_bridge::configure(fds[0]);
  EXPECT_EQ(::fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
  for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    timeval tv{};
    socklen_t len = sizeof tv;
    ASSERT_EQ(::getsockopt(fds[0], SOL_SOCKET, option, &tv, &len), 0);
    EXPECT_EQ(tv.tv_sec, 15);
    EXPECT_EQ(tv.tv_usec, 0);
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

// A listener of uid 65534 in a forked child, made of raw system calls only (the test
// process has threads). It reports how many bytes it read through `report`.
pid_t start_foreign_listener(const std::string& socket_path, int ready, int report) {
  // The address is built before fork, so the child only has to make raw system calls.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Groups and gid are dropped before the uid, because once the uid is no longer root the gid can
  // no longer change. Exit codes 2 to 5 name the step that failed.
  if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
    ::_exit(2);
  }
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 1) != 0) ::_exit(3);
  char c = 'r';
  // The ready byte is sent after listen, so the test never connects before the socket exists.
  if (::write(ready, &c, 1) != 1) ::_exit(4);
  int conn = ::accept(s, nullptr, nullptr);
  long total = 0;
  char buffer[4096];
  // Counts every byte until the client closes; the test expects zero.
  for (ssize_t n; (n = ::read(conn, buffer, sizeof buffer)) > 0;) total += n;
  if (::write(report, &total, sizeof total) != sizeof total) ::_exit(5);
  ::_exit(0);
}

TEST(LocalBridgeConnection, ListenerOfAnotherUserGetsNoBytes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as uid 65534";
  TempDir tmp;
  // Lets uid 65534 create its socket inside the root-owned folder.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0);
  int ready[2], report[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(report), 0);
  pid_t child = start_foreign_listener(tmp / "bridge.sock", ready[1], report[1]);
  ASSERT_GT(child, 0);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the listener did not start";

  // The payload holds a key, so any byte reaching the listener would show in its count.
  auto answer = local_bridge::request("{\"key\":\"secret\"}", tmp.path());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), error_of(texts::OTHER_USER));

  // Starts at -1 so a missing report cannot pass for zero bytes.
  long received = -1;
  EXPECT_EQ(::read(report[0], &received, sizeof received), static_cast<ssize_t>(sizeof received));
  EXPECT_EQ(received, 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], report[0], report[1]}) ::close(fd);
}

// Closes both ends on destruction; close_theirs marks its end -1 so it is not closed twice.
struct SocketPair {
  int ours = -1, theirs = -1;
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    ours = fds[0];
    theirs = fds[1];
  }
  ~SocketPair() {
    if (ours >= 0) ::close(ours);
    if (theirs >= 0) ::close(theirs);
  }
  void close_theirs() {
    ::close(theirs);
    theirs = -1;
  }
};

TEST(LocalBridgeFrame, WritesPayloadJustUnderTheLimitWithLineFeed) {
  SocketPair pair;
  std::string received;
  // Drains concurrently because a frame of LIMIT bytes can outgrow the socket buffer and block the
  // writer.
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = ::read(pair.theirs, buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  });
  auto written = local_bridge::write_frame(std::string(LIMIT - 1, 'x'), pair.ours);
  ::shutdown(pair.ours, SHUT_WR);
  reader.join();
  ASSERT_TRUE(written) << written.error().message;
  ASSERT_EQ(received.size(), LIMIT);
  EXPECT_EQ(received.back(), '\n');
  EXPECT_EQ(received.find('\n'), LIMIT - 1);
}

// A payload of LIMIT bytes plus its line feed would pass the limit, so it is refused.
TEST(LocalBridgeFrame, RefusesPayloadAtTheLimitWritingNothing) {
  SocketPair pair;
  auto written = local_bridge::write_frame(std::string(LIMIT, 'x'), pair.ours);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), error_of(texts::TOO_LARGE));
  char c;
  // EAGAIN on a non-blocking receive proves not one byte was written.
  EXPECT_EQ(::recv(pair.theirs, &c, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN);
}

TEST(LocalBridgeFrame, PeerGoneWhileWritingFailsWithoutSignal) {
  ::signal(SIGPIPE, SIG_DFL);
  SocketPair pair;
  pair.close_theirs();
  auto written = local_bridge::write_frame(std::string(LIMIT - 1, 'x'), pair.ours);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), error_of(texts::CANNOT_SEND));
}

TEST(LocalBridgeFrame, ReadTable) {
  struct Row {
    const char* name;
    std::string sent;  // then the peer closes
    std::expected<std::string, BridgeError> expected;
  };
  const std::string just_under(LIMIT - 1, 'x');
  // The peer closes after each row's bytes: anything after the first line feed is ignored, a lone
  // line feed is an empty payload, LIMIT bytes without a line feed are too large, and end of
  // stream before a line feed counts as closed.
  const Row rows[] = {
      {"bytes after the line feed dropped", "{}\nxyz", "{}"},
      {"lone line feed", "\n", ""},
      {"largest payload", just_under + "\n", just_under},
      {"limit reached without line feed", std::string(LIMIT, 'x'), std::unexpected(error_of(texts::TOO_LARGE))},
      {"closed before line feed", "{}", std::unexpected(error_of(texts::CLOSED_OR_TIMED_OUT))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SocketPair pair;
    // Sends from another thread so large rows cannot block on a full socket buffer.
    std::thread writer([&] {
      testing::send_all(pair.theirs, row.sent);
      ::shutdown(pair.theirs, SHUT_WR);
    });
    auto payload = local_bridge::read_frame(pair.ours);
    writer.join();
    EXPECT_EQ(payload, row.expected);
  }
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied into a string because setenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // Restores the previous value, or unsets the variable if there was none.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LocalBridgeFolder, DefaultFolderTable) {
  // Read once, before any row changes HOME.
  const std::string passwd_home = ::getpwuid(::geteuid())->pw_dir;
  struct Row {
    std::optional<std::string> xdg, home;
    std::string expected;
  };
  // An absolute XDG_DATA_HOME is used as it stands; unset, empty or relative ones fall back to
  // HOME; an unset or empty HOME falls back to the passwd entry.
  const Row rows[] = {
      {"/x", "/h", "/x/Lumivane/MCP"},
      {std::nullopt, "/h", "/h/.local/share/Lumivane/MCP"},
      {"", "/h", "/h/.local/share/Lumivane/MCP"},
      {"relative/data", "/h", "/h/.local/share/Lumivane/MCP"},
      {std::nullopt, std::nullopt, passwd_home + "/.local/share/Lumivane/MCP"},
      {"", "", passwd_home + "/.local/share/Lumivane/MCP"},
  };
  for (const Row& row : rows) {
    // "(unset)" tells an unset variable apart from an empty one in failure output.
    SCOPED_TRACE(row.xdg.value_or("(unset)") + " / " + row.home.value_or("(unset)"));
    // Both overrides last for one row and are undone in reverse order at its end.
    ScopedEnv xdg("XDG_DATA_HOME", row.xdg);
    ScopedEnv home("HOME", row.home);
    EXPECT_EQ(local_bridge::directory(), row.expected);
  }
}

}  // namespace
}  // namespace lumivane_mcp
