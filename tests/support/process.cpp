/*
 * Starts a program with fork and exec, with /dev/null as input, standard output and error going to
 * pipes, and a filtered environment. Two reader threads append each pipe's bytes to a Stream under
 * mu_ and notify cv_, which wait_for_line sleeps on. reap polls wait4 for the exit status and peak
 * RSS, and kills the child with SIGKILL once the deadline passes. wait() and the destructor both
 * reap the child before joining the readers, so a caller can wait for lines or send signals in
 * between.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace {

// Entries without '=' are dropped, and TIDEWRACK_ variables are removed before the overrides
// apply, where nullopt erases a name. The map sorts the result by name.
std::vector<std::string> build_environment(const EnvOverrides& overrides) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    if (name.rfind("TIDEWRACK_", 0) == 0) continue;
    vars[name] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : overrides) {
    if (value)
      vars[name] = *value;
    else
      vars.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// Reads until end of file or an error, retrying EINTR. Setting closed and notifying lets waiters
// stop. The reader closes its own descriptor.
void read_all(int fd, std::mutex& mu, std::condition_variable& cv, std::string& data, bool& closed) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The lock is taken before checking n, so a waiter sees new data and the closed flag change
    // together.
    std::lock_guard lock(mu);
    if (n <= 0) {
      closed = true;
      cv.notify_all();
      break;
    }
    data.append(buf, static_cast<std::size_t>(n));
    cv.notify_all();
  }
  ::close(fd);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args, const EnvOverrides& env) {
  if (args.empty()) throw std::runtime_error("no program to run");
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the pipe ends from surviving exec in the child; only the dup2 copies on
  // descriptors 1 and 2 lose the flag and stay open.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    throw std::runtime_error("pipe failed");
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto env_strings = build_environment(env);
  std::vector<char*> envp;
  // envp points into env_strings, which is built before fork because the child may only make
  // async-signal-safe calls.
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  // fork rather than posix_spawn: a child started with vfork takes its parent's peak memory as
  // its own (the kernel records the shared memory's high-water mark at exec), and the peak RSS
  // that wait4 reports is part of the result. After the fork only async-signal-safe calls run.
  // A failed exec sends its errno through a close-on-exec pipe.
  int exec_pipe[2];
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    throw std::runtime_error("pipe failed");
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    // The child starts with default signal dispositions and no blocked signals, whatever the test set.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // sigaction fails for SIGKILL, SIGSTOP and unused numbers; the result is ignored.
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    // exec runs only if every redirection worked. Otherwise, or when exec fails, the errno of the
    // failing call goes to the parent.
    if (null_fd >= 0 && ::dup2(null_fd, 0) >= 0 && ::dup2(out_pipe[1], 1) >= 0 && ::dup2(err_pipe[1], 2) >= 0) {
      ::execvpe(argv[0], argv.data(), envp.data());
    }
    const int err = errno;
    // When exec succeeds, close-on-exec closes this pipe with nothing written, and the parent
    // reads end of file.
    [[maybe_unused]] auto written = ::write(exec_pipe[1], &err, sizeof err);
    ::_exit(127);
  }
  // errno is saved before the close calls can change it. Closing the parent's write ends lets the
  // readers see end of file once the child's copies close.
  const int fork_errno = errno;
  ::close(exec_pipe[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  int child_errno = 0;
  if (pid_ > 0) {
    ssize_t n = 0;
    do {
      n = ::read(exec_pipe[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    // A short read, such as 0 bytes at end of file after a successful exec, means no errno
    // arrived.
    if (n != static_cast<ssize_t>(sizeof child_errno)) child_errno = 0;
  }
  ::close(exec_pipe[0]);
  // The failed child has exited with 127 and is reaped here, so it does not linger, and reaped_
  // keeps signal() from reaching its pid.
  if (pid_ < 0 || child_errno != 0) {
    if (pid_ > 0) {
      int st = 0;
      while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
      }
    }
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    reaped_ = true;
    throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(pid_ < 0 ? fork_errno : child_errno));
  }
  // The threads capture this; the destructor and wait() join them before the object goes away.
  out_reader_ = std::thread([this, fd = out_pipe[0]] { read_all(fd, mu_, cv_, out_.data, out_.closed); });
  err_reader_ = std::thread([this, fd = err_pipe[0]] { read_all(fd, mu_, cv_, err_.data, err_.closed); });
}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    // The destructor kills and reaps a child still running, then joins the readers, which end only
    // when every holder of the pipes has closed them.
    signal(SIGKILL);
    bool timed_out = false;
    reap(std::chrono::seconds(30), timed_out);
  }
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

void ChildProcess::signal(int sig) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

void ChildProcess::reap(std::chrono::milliseconds timeout, bool& timed_out) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    struct rusage usage {};
    pid_t r = ::wait4(pid_, &st, WNOHANG, &usage);
    if (r == pid_) {
      // ru_maxrss is in kibibytes on Linux.
      peak_rss_kib_ = usage.ru_maxrss;
      // For example, a child killed by SIGKILL (9) gets 137. Without WUNTRACED a stopped child is
      // not reported, so -1 is left for other cases.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
      reaped_ = true;
      return;
    }
    // A wait4 error other than EINTR, such as ECHILD, ends the wait with status_ still -1.
    if (r < 0 && errno != EINTR) {
      reaped_ = true;
      return;
    }
    // The kill is sent once; polling continues every 2 ms until the killed child is reaped.
    if (std::chrono::steady_clock::now() >= deadline && !timed_out) {
      timed_out = true;
      ::kill(pid_, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

ProgramResult ChildProcess::wait(std::chrono::milliseconds timeout) {
  bool timed_out = false;
  if (!reaped_) reap(timeout, timed_out);
  // A grandchild may keep the pipes open; output is complete once both close.
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  ProgramResult r;
  r.status = status_;
  r.peak_rss_kib = peak_rss_kib_;
  std::lock_guard lock(mu_);
  r.out = out_.data;
  r.err = err_.data;
  // The note is added only when this call's own reap hit the time limit.
  if (timed_out) r.err += "\n[test support: killed after the time limit]\n";
  return r;
}

std::optional<std::string> ChildProcess::wait_for_line(const Stream& s, const std::string& prefix,
                                                       std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The whole buffer is scanned again on each wakeup. A last line without '\n' does not match
    // yet.
    std::size_t start = 0;
    for (;;) {
      auto nl = s.data.find('\n', start);
      if (nl == std::string::npos) break;
      std::string line = s.data.substr(start, nl - start);
      if (line.rfind(prefix, 0) == 0) return line;
      start = nl + 1;
    }
    // closed is checked after the scan, so a line that arrived just before the close is still
    // returned.
    if (s.closed) return std::nullopt;
    // Readers notify on each piece of data and on close. A spurious wakeup only causes another
    // scan.
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
  }
}

std::optional<std::string> ChildProcess::wait_for_stdout_line(const std::string& prefix,
                                                              std::chrono::milliseconds timeout) {
  return wait_for_line(out_, prefix, timeout);
}

std::optional<std::string> ChildProcess::wait_for_stderr_line(const std::string& prefix,
                                                              std::chrono::milliseconds timeout) {
  return wait_for_line(err_, prefix, timeout);
}

std::string ChildProcess::stdout_so_far() const {
  std::lock_guard lock(mu_);
  return out_.data;
}

std::string ChildProcess::stderr_so_far() const {
  std::lock_guard lock(mu_);
  return err_.data;
}

ProgramResult run_program(const std::vector<std::string>& args, const EnvOverrides& env,
                          std::chrono::milliseconds timeout) {
  // wait() reaps the child and joins the readers, so the destructor at return has nothing left to
  // wait for.
  ChildProcess child(args, env);
  return child.wait(timeout);
}

}  // namespace testsupport
