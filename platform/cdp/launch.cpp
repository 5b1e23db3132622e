/*
 * Starts the browser as a child in its own process group. Its DevTools pipes become fds 3 and 4,
 * standard error goes to a pipe, and fds 0 and 1 go to /dev/null. Browser::Process holds the
 * child's pid, a pidfd and the read end of that pipe, shared with two coroutines on one strand:
 * watch_exit kills the group and reaps the child, then closes `exited`; drain_stderr keeps the
 * first STDERR_KEPT bytes, then closes `stderr_done`. launch races Browser.getVersion against the
 * exit. On any failure it closes the connection, kills and reaps the child, and builds the error
 * text from standard error.
 */
#include "cdp/launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "cdp/queue.hpp"

// GCC 12 warns falsely about Asio's aligned coroutine-frame allocation once awaitable
// operators are in play.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

extern char** environ;

namespace cdp {

namespace {

// How long a failed launch waits for standard error to reach its end, so output written just
// before the child died still reaches the failure text.
constexpr std::chrono::seconds STDERR_GRACE{2};

// Owns one descriptor (-1 when empty) and closes it when destroyed, so every early co_return in
// launch closes the pipe ends made so far. A move leaves the source at -1.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // Hands the number to a new owner without closing it.
  int release() { return std::exchange(fd, -1); }
};

// Reads errno when called, so it must run right after the call that failed.
std::string system_error_text(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// Writes "could not execute the program (errno N)" with async-signal-safe calls only.
void report_exec_failure(int error) {
  char text[64] = "could not execute the program (errno ";
  std::size_t n = std::strlen(text);
  char digits[12];
  int d = 0;
  // Collects digits least significant first, then copies them back in reverse: errno 13 gives
  // '3','1', then "13)". The 37-byte prefix, at most 11 digits and ")\n" fit in the 64 bytes.
  do {
    digits[d++] = static_cast<char>('0' + error % 10);
    error /= 10;
  } while (error > 0 && d < 11);
  while (d > 0) text[n++] = digits[--d];
  text[n++] = ')';
  text[n++] = '\n';
  [[maybe_unused]] auto ignored = ::write(2, text, n);
}

}  // namespace

std::vector<std::string> standard_switches() {
  return {"remote-debugging-pipe",      "no-first-run",           "disable-background-networking",
          "disable-component-update",   "disable-sync",           "disable-default-apps",
          "disable-extensions",         "disable-domain-reliability", "metrics-recording-only",
          "password-store=basic"};
}

// Shared by Browser and both watch coroutines. `mu` guards err_text, reaped and ending, which are
// written on the strand and read from anywhere.
struct Browser::Process {
  Process(asio::any_io_executor ex, pid_t p, int pidfd_fd, int err_fd)
      : pid(p),
        strand(asio::make_strand(ex)),
        pidfd(strand, pidfd_fd),
        err(strand, err_fd),
        exited(ex),
        stderr_done(ex) {}

  pid_t pid;
  asio::strand<asio::any_io_executor> strand;
  asio::posix::stream_descriptor pidfd;
  asio::posix::stream_descriptor err;

  std::mutex mu;
  std::string err_text;
  bool reaped = false;
  std::string ending;  // how the program ended, once reaped
  // Neither queue ever gets an item: closing one is the signal, and next() then returns empty to
  // every waiter.
  Queue<bool> exited;        // closed once reaped
  Queue<bool> stderr_done;   // closed at the end of standard error

  bool is_reaped() {
    std::lock_guard lock(mu);
    return reaped;
  }

  // Reaps through the pidfd, so a recycled process id can never be waited for by mistake.
  bool try_reap() {
    siginfo_t info{};
    // With WNOHANG, a child that has not ended yet gives 0 with si_pid 0. ECHILD counts as done,
    // so the watch stops; any other error returns false and the watch waits again.
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.native_handle()), &info,
                 WEXITED | WNOHANG) != 0)
      return errno == ECHILD;
    if (info.si_pid == 0) return false;
    std::lock_guard lock(mu);
    reaped = true;
    // si_status is the exit status for a normal exit and the signal number otherwise.
    if (info.si_code == CLD_EXITED)
      ending = fmt::format("it exited with status {}", info.si_status);
    else
      ending = fmt::format("it was killed by signal {}", info.si_status);
    return true;
  }

  // The pidfd turns readable when the child ends. An error on the wait, such as cancellation or a
  // closed descriptor, stops the loop, and `exited` is closed on every path out.
  static asio::awaitable<void> watch_exit(std::shared_ptr<Process> self) {
    for (;;) {
      boost::system::error_code ec;
      co_await self->pidfd.async_wait(asio::posix::stream_descriptor::wait_read,
                                      asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      // The program has ended but is not reaped yet, so its process group id cannot have been given to
      // anyone else: helpers it leaves behind go with it and stop writing into its profile.
      ::kill(-self->pid, SIGKILL);
      if (self->try_reap()) break;
    }
    self->exited.close();
  }

  // Keeps reading after STDERR_KEPT is reached, so the child never blocks on a full pipe. Reading
  // stops at end of file or on error.
  static asio::awaitable<void> drain_stderr(std::shared_ptr<Process> self) {
    std::vector<char> chunk(16 * 1024);
    for (;;) {
      boost::system::error_code ec;
      std::size_t n =
          co_await self->err.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      std::lock_guard lock(self->mu);
      // With 65,000 bytes kept and STDERR_KEPT at 65,536, room is 536; once the limit is reached,
      // room is 0 and chunks are read and dropped.
      std::size_t room = STDERR_KEPT - std::min(STDERR_KEPT, self->err_text.size());
      self->err_text.append(chunk.data(), std::min(room, n));
    }
    self->stderr_done.close();
  }

  // Sends nothing after reaping, since the group id may then belong to another process.
  void kill_group() {
    if (!is_reaped()) ::kill(-pid, SIGKILL);
  }
};

Browser::Browser(std::shared_ptr<Process> process, std::shared_ptr<Connection> connection)
    : process_(std::move(process)), connection_(std::move(connection)) {}

Browser::~Browser() {
  // The exit watch reaps the program once it is gone; nothing here blocks.
  if (connection_) connection_->close();
  if (process_) process_->kill_group();
}

pid_t Browser::pid() const { return process_->pid; }

std::string Browser::stderr_text() const {
  std::lock_guard lock(process_->mu);
  return process_->err_text;
}

// The result comes from the reaped flag and not from timed_out, so an end without a reap still
// gives false.
asio::awaitable<bool> Browser::wait_exit(std::chrono::milliseconds timeout) {
  bool timed_out = false;
  co_await process_->exited.next_for(timeout, timed_out);
  co_return process_->is_reaped();
}

// Returns only once watch_exit has closed `exited`.
asio::awaitable<void> Browser::kill() {
  process_->kill_group();
  co_await process_->exited.next();
}

asio::awaitable<std::expected<std::unique_ptr<Browser>, std::string>> Browser::launch(LaunchOptions options) {
  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  std::vector<std::string> args;
  args.push_back(options.executable);
  for (const auto& s : standard_switches()) args.push_back("--" + s);
  for (const auto& s : options.switches) args.push_back("--" + s);
  std::vector<char*> argv;
  // argv points into args, which live in this coroutine frame; the forked child sees its own copy
  // of them.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char** envp = environ;
  const char* path = options.executable.c_str();

  // O_CLOEXEC keeps every end out of the child's exec. Only the dup2 copies on fds 0 to 4, which
  // lose that flag, survive it.
  int commands[2], answers[2], errors[2];
  if (::pipe2(commands, O_CLOEXEC) != 0) co_return std::unexpected(system_error_text("pipe"));
  Fd command_read(commands[0]), command_write(commands[1]);
  if (::pipe2(answers, O_CLOEXEC) != 0) co_return std::unexpected(system_error_text("pipe"));
  Fd answer_read(answers[0]), answer_write(answers[1]);
  if (::pipe2(errors, O_CLOEXEC) != 0) co_return std::unexpected(system_error_text("pipe"));
  Fd error_read(errors[0]), error_write(errors[1]);
  Fd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (devnull.fd < 0) co_return std::unexpected(system_error_text("/dev/null"));

  // Writing to a pipe whose reader died must fail with EPIPE, not end this process.
  ::signal(SIGPIPE, SIG_IGN);

  // Taken before fork so the child can tell whether the parent died before PR_SET_PDEATHSIG took
  // effect.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) co_return std::unexpected(system_error_text("fork"));
  // The new process group lets kill(-pid) reach helpers the browser starts. The death signal ties
  // the child to the forking thread.
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // The signal mask and ignored signals, such as SIGPIPE above, would survive execve, so both
    // are reset to the defaults.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
    // Lift every end above the numbers it goes to, so no dup2 overwrites another end.
    int cmd = ::fcntl(command_read.fd, F_DUPFD, 10);
    int ans = ::fcntl(answer_write.fd, F_DUPFD, 10);
    int err = ::fcntl(error_write.fd, F_DUPFD, 10);
    int nul = ::fcntl(devnull.fd, F_DUPFD, 10);
    if (cmd < 0 || ans < 0 || err < 0 || nul < 0) ::_exit(127);
    // 0 and 1 read and write /dev/null, 2 is the standard error pipe, 3 takes commands and 4
    // carries answers.
    if (::dup2(nul, 0) < 0 || ::dup2(nul, 1) < 0 || ::dup2(err, 2) < 0 || ::dup2(cmd, 3) < 0 ||
        ::dup2(ans, 4) < 0)
      ::_exit(127);
    ::close_range(5, ~0U, 0);
    ::execve(path, argv.data(), envp);
    // Reaching here means execve failed; the message goes into the standard error pipe.
    report_exec_failure(errno);
    ::_exit(127);
  }
  // The parent drops the child's ends, so the answer and error pipes reach end of file once the
  // browser is gone.
  command_read.reset();
  answer_write.reset();
  error_write.reset();
  devnull.reset();

  // Without a pidfd there is no exit watch, so the child is killed and reaped here with a blocking
  // waitpid.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    std::string text = system_error_text("pidfd_open");
    ::kill(-pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    co_return std::unexpected(text);
  }
  ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  auto ex = co_await asio::this_coro::executor;
  // From here the Process, the Connection and then the Browser own every remaining descriptor and
  // the cleanup.
  auto process = std::make_shared<Process>(ex, pid, pidfd, error_read.release());
  asio::co_spawn(process->strand, Process::watch_exit(process), asio::detached);
  asio::co_spawn(process->strand, Process::drain_stderr(process), asio::detached);
  auto connection = Connection::start(ex, command_write.release(), answer_read.release(), options.connection);
  auto browser = std::make_unique<Browser>(process, connection);

  using namespace asio::experimental::awaitable_operators;
  // The call is built before the co_await: g++ 12 destroys temporaries in its arguments twice.
  auto version_call = connection->call("Browser.getVersion", Json::object(), {}, options.start_timeout);
  auto exited = process->exited.next();
  // The || operator cancels whichever operation loses.
  auto first = co_await (std::move(version_call) || std::move(exited));
  std::string failure;
  // A failed call leaves `failure` empty when the connection closed or the child was reaped, so
  // standard error explains it instead.
  if (first.index() == 0) {
    auto& version = std::get<0>(first);
    if (version) co_return browser;
    // A start_timeout of 20000 ms gives "no answer from it within 20s".
    if (!connection->is_closed() && !process->is_reaped())
      failure = fmt::format("no answer from it within {}s", options.start_timeout.count() / 1000.0);
  }
  connection->close();
  co_await browser->kill();
  bool timed_out = false;
  co_await process->stderr_done.next_for(STDERR_GRACE, timed_out);
  if (failure.empty()) {
    failure = browser->stderr_text();
    // Trailing newlines, carriage returns and spaces are trimmed, so the text ends cleanly.
    while (!failure.empty() && (failure.back() == '\n' || failure.back() == '\r' || failure.back() == ' '))
      failure.pop_back();
    if (failure.empty()) {
      std::lock_guard lock(process->mu);
      // Without any standard error output, the text says how the child ended.
      failure = process->ending;
    }
  }
  co_return std::unexpected(failure);
}

}  // namespace cdp
