#pragma once
// A task started on its own strand that another thread can stop: the handle asks
// the task to stop at its next wait and returns at once.
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace asio = boost::asio;

namespace async {

namespace detail {
struct AbortState;
}

class AbortHandle {
 public:
  AbortHandle() = default;
  // Emits terminal cancellation to the task, on its strand (a cancellation signal
  // is not safe to touch from another thread). Safe from any thread, any number
  // of times, and after the task has ended (then it does nothing).
  void cancel() const;
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  friend AbortHandle spawn_abortable(asio::any_io_executor executor, asio::awaitable<void> task);
  explicit AbortHandle(std::shared_ptr<detail::AbortState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::AbortState> state_;
};

// Starts `task` detached on a new strand of `executor`, with a cancellation slot
// bound to it. An exception that leaves the task is swallowed; tasks that care
// catch their own.
AbortHandle spawn_abortable(asio::any_io_executor executor, asio::awaitable<void> task);

}  // namespace async
