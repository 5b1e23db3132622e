#include "async/runtime.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace async {

namespace {
std::atomic<Runtime*> g_current{nullptr};
}

std::size_t blocking_thread_cap(long online_cpus) {
  if (online_cpus <= 0) return 4;
  return std::max<std::size_t>(4, static_cast<std::size_t>(online_cpus));
}

std::size_t default_worker_threads() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

Runtime::Options Runtime::default_options() {
  Options o;
  o.worker_threads = default_worker_threads();
  o.blocking_threads = blocking_thread_cap(::sysconf(_SC_NPROCESSORS_ONLN));
  return o;
}

struct Runtime::Impl {
  Options options;
  std::optional<asio::io_context> io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::optional<asio::thread_pool> pool;
  std::vector<std::thread> workers;
  bool stopped = false;

  void stop() {
    if (stopped) return;
    stopped = true;
    // Workers first: no task runs any more; what is pending stays queued.
    work.reset();
    if (io) io->stop();
    for (auto& t : workers)
      if (t.joinable()) t.join();
    workers.clear();
    // Then the pool: stop() before join(), or join() would run the whole queue.
    // Destroying it drops the jobs that never started (and with them the
    // coroutine frames that awaited them) while the io_context still exists.
    if (pool) {
      pool->stop();
      pool->join();
      pool.reset();
    }
    // Destroying the io_context destroys the frames still pending on it.
    io.reset();
  }
};

Runtime::Runtime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Runtime::~Runtime() { shutdown(); }

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::build(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  if (impl->options.worker_threads == 0) impl->options.worker_threads = 1;
  if (impl->options.blocking_threads == 0) impl->options.blocking_threads = 1;
  try {
    impl->io.emplace(static_cast<int>(impl->options.worker_threads));
    impl->work.emplace(impl->io->get_executor());
    impl->pool.emplace(impl->options.blocking_threads);
    for (std::size_t i = 0; i < impl->options.worker_threads; ++i)
      impl->workers.emplace_back([io = &*impl->io] { io->run(); });
  } catch (const std::system_error& e) {
    impl->stop();
    return std::unexpected(e.code().message());
  } catch (const std::exception& e) {
    impl->stop();
    return std::unexpected(std::string(e.what()));
  }
  std::unique_ptr<Runtime> rt(new Runtime(std::move(impl)));
  g_current.store(rt.get());
  return rt;
}

asio::any_io_executor Runtime::executor() const { return impl_->io->get_executor(); }

asio::any_io_executor Runtime::blocking_executor() const { return impl_->pool->get_executor(); }

const Runtime::Options& Runtime::options() const { return impl_->options; }

void Runtime::block_on(asio::awaitable<void> task) {
  std::promise<void> done;
  auto finished = done.get_future();
  asio::co_spawn(impl_->io->get_executor(), std::move(task), [&done](std::exception_ptr e) {
    if (e)
      done.set_exception(e);
    else
      done.set_value();
  });
  finished.get();
}

void Runtime::shutdown() {
  Runtime* self = this;
  g_current.compare_exchange_strong(self, nullptr);
  impl_->stop();
}

Runtime* Runtime::current() { return g_current.load(); }

asio::any_io_executor blocking_executor() {
  if (Runtime* rt = Runtime::current()) return rt->blocking_executor();
  // Deliberately never destroyed: jobs may still be queued at process exit.
  static auto* fallback = new asio::thread_pool(4);
  return fallback->get_executor();
}

}  // namespace async
