#pragma once
// Concurrent child operations of one coroutine, with their results taken in
// completion order ("wait for any of N", which the toolkit lacks otherwise).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace async {

namespace detail {

template <class T>
struct GroupState {
  struct Finished {
    std::exception_ptr error;
    std::optional<T> value;
  };
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, Finished)>;

  explicit GroupState(asio::any_io_executor ex)
      : strand(asio::make_strand(ex)), finished(ex, SIZE_MAX) {}

  asio::strand<asio::any_io_executor> strand;
  Channel finished;  // unbounded: a child never waits to report
  // Touched on the strand only, like the children's cancellation slots.
  std::map<std::uint64_t, std::unique_ptr<asio::cancellation_signal>> signals;

  void cancel_all() {
    for (auto& [id, signal] : signals) signal->emit(asio::cancellation_type::terminal);
  }
};

}  // namespace detail

// Children are spawned on a strand of the parent's executor and must own their
// inputs (by value or shared_ptr); each reports exactly once, through a channel,
// so the parent keeps all bookkeeping in its own frame without a lock. The
// caller decides how many to keep in flight. Cancelling the parent while it
// waits in wait_any() or join() emits terminal cancellation to every child.
//
// join() cancels what still runs and waits until every child has unwound; call
// it on every way out of the scope that owns the group (the crawl does). Destruction without join() emits
// cancellation and returns: the children hold the state they report to, so
// nothing they touch goes away before they do.
template <class T>
class TaskGroup {
 public:
  explicit TaskGroup(asio::any_io_executor executor)
      : state_(std::make_shared<detail::GroupState<T>>(std::move(executor))) {}
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() {
    if (running_ > 0) cancel();
  }

  // Starts a child. Its result, or the exception it ends with, goes to wait_any().
  void spawn(asio::awaitable<T> child) {
    const std::uint64_t id = next_id_++;
    ++running_;
    asio::post(state_->strand, [state = state_, id, child = std::move(child)]() mutable {
      auto& signal = state->signals[id];
      signal = std::make_unique<asio::cancellation_signal>();
      asio::co_spawn(state->strand, run_child(state, std::move(child)),
                     asio::bind_cancellation_slot(
                         signal->slot(), asio::bind_executor(state->strand, [state, id](std::exception_ptr) {
                           // The signal goes once the spawn machinery has let go of it.
                           asio::post(state->strand, [state, id] { state->signals.erase(id); });
                         })));
    });
  }

  // Children started and not yet taken by wait_any() or join().
  std::size_t in_flight() const { return running_; }

  // The result of the next child to finish (completion order); rethrows the
  // exception a child ended with. Needs in_flight() > 0. When the caller is
  // cancelled here, every child is cancelled and operation_aborted is thrown;
  // join() then waits for them.
  asio::awaitable<T> wait_any() {
    std::optional<typename detail::GroupState<T>::Finished> got;
    try {
      auto [ec, finished] = co_await state_->finished.async_receive(asio::as_tuple(asio::use_awaitable));
      if (!ec) got.emplace(std::move(finished));
    } catch (const boost::system::system_error&) {
    }
    if (!got) {
      cancel();
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    --running_;
    if (got->error) std::rethrow_exception(got->error);
    co_return std::move(*got->value);
  }

  // Emits terminal cancellation to every child still running.
  void cancel() {
    asio::post(state_->strand, [state = state_] { state->cancel_all(); });
  }

  // Cancels the children still running and waits until every one has unwound,
  // dropping their results. A caller cancelled during the wait passes it on and
  // still waits; operation_aborted is thrown afterwards. Asio refuses to start any
  // co_await in a coroutine that has been cancelled, so such a caller first awaits
  // this_coro::reset_cancellation_state().
  asio::awaitable<void> join() {
    bool aborted = false;
    if (running_ > 0) cancel();
    while (running_ > 0) {
      bool received = false;
      try {
        auto [ec, finished] = co_await state_->finished.async_receive(asio::as_tuple(asio::use_awaitable));
        received = !ec;
      } catch (const boost::system::system_error&) {
      }
      if (received) {
        --running_;
        continue;
      }
      aborted = true;
      cancel();
      co_await asio::this_coro::reset_cancellation_state();
    }
    if (aborted) throw boost::system::system_error(asio::error::operation_aborted);
  }

 private:
  using State = detail::GroupState<T>;

  static asio::awaitable<void> run_child(std::shared_ptr<State> state, asio::awaitable<T> child) {
    typename State::Finished finished;
    try {
      finished.value.emplace(co_await std::move(child));
    } catch (...) {
      finished.error = std::current_exception();
    }
    // The child's own frame is gone by now: what it reports has unwound.
    state->finished.try_send(boost::system::error_code{}, std::move(finished));
  }

  std::shared_ptr<State> state_;
  std::uint64_t next_id_ = 0;
  std::size_t running_ = 0;
};

}  // namespace async
