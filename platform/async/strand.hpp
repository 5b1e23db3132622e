#pragma once
// Races (`a || b`, `a && b` of Asio's awaitable operators) hand a cancellation from the branch
// that ends to the others. A cancellation slot is not thread-safe: emitted on one worker thread
// while the other branch arms it on another, the cancel can be lost and the race never ends.
// `on_strand` runs the race on a strand of the current executor and waits for it.
//
// The caller's cancellation is carried over by hand rather than by `co_spawn`'s own handler:
// that one posts a raw pointer to a signal that dies with the spawned task, so a cancel landing
// just as the race ends emitted into freed memory. Here the signal is shared by every posted
// emit, and an emit that arrives after the race has ended does nothing.
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace async {

namespace strand_detail {

// Touched only on the strand, except that co_spawn connects its handler to `signal`
// on the caller's thread before the race starts on the strand: until `started`, a
// cancel is only noted in `pending`.
struct Cancel {
  boost::asio::cancellation_signal signal;
  bool started = false;
  bool ended = false;
  std::optional<boost::asio::cancellation_type> pending;

  void emit(boost::asio::cancellation_type type) {
    if (ended) return;
    if (!started) {
      if (!pending) pending = type;
      return;
    }
    signal.emit(type);
  }
};

template <class T>
boost::asio::awaitable<T> marking_end(boost::asio::awaitable<T> task, std::shared_ptr<Cancel> cancel) {
  struct MarkEnd {
    Cancel& cancel;
    ~MarkEnd() { cancel.ended = true; }
  } mark{*cancel};
  cancel->started = true;
  // Cancelled before it began: as Asio does for a coroutine cancelled before a wait.
  if (cancel->pending) throw boost::system::system_error(boost::asio::error::operation_aborted);
  co_return co_await std::move(task);
}

}  // namespace strand_detail

template <class T>
boost::asio::awaitable<T> on_strand(boost::asio::awaitable<T> task) {
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  auto cancel = std::make_shared<strand_detail::Cancel>();

  // Asio clears the caller's slot when the wait below completes; an emit that comes
  // in between only posts to the strand and finds the race ended.
  boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
  auto outer = state.slot();
  if (outer.is_connected()) {
    outer.assign([strand, cancel](boost::asio::cancellation_type type) {
      boost::asio::post(strand, [cancel, type] { cancel->emit(type); });
    });
  }

  auto spawned = strand_detail::marking_end(std::move(task), cancel);
  auto token = boost::asio::bind_cancellation_slot(cancel->signal.slot(), boost::asio::use_awaitable);
  co_return co_await boost::asio::co_spawn(strand, std::move(spawned), token);
}

}  // namespace async
