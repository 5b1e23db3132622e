#pragma once
// Child processes for tests: run a program to its end and collect its output,
// or keep one running in the background and read its output as it comes.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Variables to set (a value) or remove (nullopt) on top of the test's own
// environment. Inherited TIDEWRACK_* variables are always removed first, so a
// developer's shell cannot change what a test sees.
using EnvOverrides = std::map<std::string, std::optional<std::string>>;

struct ProgramResult {
  int status = -1;  // exit status; 128 + signal number when killed by a signal
  std::string out;
  std::string err;
  long peak_rss_kib = 0;  // the child's peak resident set size (from wait4)
};

class ChildProcess {
 public:
  // Starts args[0] (searched in PATH when it has no "/") with the arguments;
  // standard input is /dev/null. Throws std::runtime_error when it cannot start.
  ChildProcess(const std::vector<std::string>& args, const EnvOverrides& env = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the process (SIGKILL) when it still runs, and reaps it.
  ~ChildProcess();

  int pid() const { return pid_; }
  void signal(int sig);
  // Waits for the process to end and for its output to close. Kills it with
  // SIGKILL after `timeout`; the result's err then ends with a note saying so.
  ProgramResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(120));

  // Waits until standard output holds a whole line that starts with `prefix`
  // and returns it (without the line feed); nullopt at end of output or timeout.
  std::optional<std::string> wait_for_stdout_line(const std::string& prefix,
                                                   std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::optional<std::string> wait_for_stderr_line(const std::string& prefix,
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // What has arrived so far.
  std::string stdout_so_far() const;
  std::string stderr_so_far() const;

 private:
  struct Stream {
    std::string data;
    bool closed = false;
  };
  std::optional<std::string> wait_for_line(const Stream& s, const std::string& prefix,
                                           std::chrono::milliseconds timeout);
  void reap(std::chrono::milliseconds timeout, bool& timed_out);

  int pid_ = -1;
  int status_ = -1;
  long peak_rss_kib_ = 0;
  bool reaped_ = false;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Stream out_, err_;
  std::thread out_reader_, err_reader_;
};

// Runs the program to its end: standard input /dev/null, the environment as
// above. Returns its status and both outputs.
ProgramResult run_program(const std::vector<std::string>& args, const EnvOverrides& env = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(120));

}  // namespace testsupport
