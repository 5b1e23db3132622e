/*
 * Runs a coroutine on its own strand, with a cancellation signal bound to it, and returns a handle
 * that can ask it to stop. The shared AbortState joins the two sides. spawn_abortable binds the
 * signal's slot and a completion handler that sets ended. cancel posts its emit to the same
 * strand, so an emit and the end of the task never interleave. Cancelling after the task has ended
 * does nothing.
 */
#include "async/abort.hpp"

#include <exception>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace async {

namespace detail {

// Touched on the strand only, apart from the shared ownership itself.
struct AbortState {
  explicit AbortState(asio::any_io_executor ex) : strand(asio::make_strand(ex)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;
  bool ended = false;
};

}  // namespace detail

// A handle that holds no state has nothing to cancel.
void AbortHandle::cancel() const {
  if (!state_) return;
  // The lambda keeps its own shared_ptr, so the state outlives the post even if every handle is
  // dropped first.
  asio::post(state_->strand, [state = state_] {
    // The ended check keeps the signal from being emitted once the task's completion handler has
    // run on this strand.
    if (!state->ended) state->signal.emit(asio::cancellation_type::terminal);
  });
}

AbortHandle spawn_abortable(asio::any_io_executor executor, asio::awaitable<void> task) {
  auto state = std::make_shared<detail::AbortState>(std::move(executor));
  // The completion handler is bound to the strand, so ended is written only there. Any exception
  // the task ends with is dropped by this handler.
  asio::co_spawn(state->strand, std::move(task),
                 asio::bind_cancellation_slot(state->signal.slot(),
                                              asio::bind_executor(state->strand, [state](std::exception_ptr) {
                                                state->ended = true;
                                              })));
  return AbortHandle(state);
}

}  // namespace async
