#pragma once
// Threads for tool handlers, which block on the bridge for up to its time-outs. Bounded:
// a client cannot pile up more work than the pool holds.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumivane_mcp::mcp {

class WorkerPool {
 public:
  static constexpr std::size_t THREADS = 8;
  static constexpr std::size_t MAX_WAITING = 64;

  explicit WorkerPool(std::size_t threads = THREADS, std::size_t max_waiting = MAX_WAITING);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task` unless `threads` tasks run and `max_waiting` wait already (counted
  // together, so the answer does not depend on how fast a thread picks a task up).
  bool try_submit(std::function<void()> task);

  // Takes no more tasks and returns when every task already taken has run.
  void finish();

 private:
  void run();

  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t in_flight_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace lumivane_mcp::mcp
