#pragma once
// The one asynchronous runtime of a process: worker threads running an Asio
// io_context (coroutines, sockets, timers) and a bounded pool for blocking work.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace asio = boost::asio;

namespace async {

// Blocking-pool size for a given answer of sysconf(_SC_NPROCESSORS_ONLN):
// max(4, n), and 4 when the call failed (negative) or answered 0.
std::size_t blocking_thread_cap(long online_cpus);
// One worker per logical CPU (std::thread::hardware_concurrency), 1 when unknown.
std::size_t default_worker_threads();

class Runtime {
 public:
  struct Options {
    std::size_t worker_threads = default_worker_threads();
    std::size_t blocking_threads = 4;
  };
  // Worker count from the CPU count, blocking threads from the online CPUs.
  static Options default_options();
  // Fails with the operating system's error text when the I/O driver or a
  // thread cannot be created.
  static std::expected<std::unique_ptr<Runtime>, std::string> build(Options options = default_options());

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // Executor of the worker threads; tasks spawned on it run there.
  asio::any_io_executor executor() const;
  // Executor of the blocking pool (see spawn_blocking).
  asio::any_io_executor blocking_executor() const;
  const Options& options() const;

  // Runs `task` on the workers and blocks the calling thread until it ends;
  // its exception, if any, is rethrown here.
  template <class T>
  T block_on(asio::awaitable<T> task);
  void block_on(asio::awaitable<void> task);

  // Stops the workers (frames still pending are destroyed, so their RAII
  // guards run), then the blocking pool: a running job completes, queued jobs
  // never start. Idempotent; the destructor calls it.
  void shutdown();

  // The runtime built last and not yet shut down, if any.
  static Runtime* current();

 private:
  struct Impl;
  explicit Runtime(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

template <class T>
T Runtime::block_on(asio::awaitable<T> task) {
  std::optional<T> out;
  block_on([](asio::awaitable<T> t, std::optional<T>* o) -> asio::awaitable<void> {
    o->emplace(co_await std::move(t));
  }(std::move(task), &out));
  return std::move(*out);
}

// Executor for blocking jobs: the current runtime's pool, or a small shared
// pool of four threads when no runtime exists (unit tests driving their own
// io_context).
asio::any_io_executor blocking_executor();

}  // namespace async
