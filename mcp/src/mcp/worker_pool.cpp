/*
 * Runs queued tasks on a fixed set of threads. try_submit counts each task as in flight from the
 * moment it is queued until it has finished running, and refuses work once that count reaches
 * capacity_. finish sets stopping_, wakes every thread and joins them after the queue drains.
 */
#include "mcp/worker_pool.hpp"

namespace lumivane_mcp::mcp {

// With the defaults, capacity is 8 + 64 = 72 tasks, running and waiting together.
WorkerPool::WorkerPool(std::size_t threads, std::size_t max_waiting) : capacity_(threads + max_waiting) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() { finish(); }

void WorkerPool::finish() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The threads leave only once the queue is empty.
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
}

bool WorkerPool::try_submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || in_flight_ >= capacity_) return false;
    ++in_flight_;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Only returns when stopping_ is set and nothing is queued, so tasks queued before finish
      // still run.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs outside the lock so other threads can take tasks meanwhile.
    task();
    std::lock_guard lock(mutex_);
    // The slot is freed only after the task has run, which keeps running tasks inside the
    // capacity.
    --in_flight_;
  }
}

}  // namespace lumivane_mcp::mcp
