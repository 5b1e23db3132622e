#pragma once
// Runs a list of coroutine tasks with at most k in progress at once.
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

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

template <class A>
struct awaitable_value;
template <class T, class E>
struct awaitable_value<asio::awaitable<T, E>> {
  using type = T;
};

template <class T>
struct BoundedState {
  using Strand = asio::strand<asio::any_io_executor>;
  BoundedState(asio::any_io_executor ex, std::size_t n)
      : strand(asio::make_strand(ex)), done(ex, n), results(n), started(n, 0), finished(n, 0) {
    signals.reserve(n);
    for (std::size_t i = 0; i < n; ++i) signals.push_back(std::make_unique<asio::cancellation_signal>());
  }
  Strand strand;
  asio::experimental::concurrent_channel<void(boost::system::error_code, std::size_t, std::exception_ptr)> done;
  std::vector<std::optional<T>> results;
  std::vector<char> started;   // written by the caller before the child is spawned
  std::vector<char> finished;  // touched on the strand only
  std::vector<std::unique_ptr<asio::cancellation_signal>> signals;

  // Called on the strand: cancels the children still in progress.
  void cancel_running() {
    for (std::size_t i = 0; i < signals.size(); ++i)
      if (started[i] && !finished[i]) signals[i]->emit(asio::cancellation_type::terminal);
  }
};

}  // namespace detail

// Starts tasks from `factories` in order, keeping at most `k` in progress (k = 0
// counts as 1); the next starts as soon as one ends. The children run on one
// strand and belong to the caller: when the caller is cancelled or a child
// throws, the others are cancelled too (the exception is rethrown). Results
// come back in input order.
template <class Factory>
auto run_bounded(std::size_t k, std::vector<Factory> factories)
    -> asio::awaitable<std::vector<typename detail::awaitable_value<std::invoke_result_t<Factory&>>::type>> {
  using T = typename detail::awaitable_value<std::invoke_result_t<Factory&>>::type;
  using State = detail::BoundedState<T>;
  const std::size_t n = factories.size();
  std::vector<T> out;
  if (n == 0) co_return out;
  if (k == 0) k = 1;

  auto ex = co_await asio::this_coro::executor;
  auto state = std::make_shared<State>(ex, n);

  // Runs when this frame ends in any way other than the normal return below.
  struct CancelOnExit {
    std::shared_ptr<State> state;
    bool armed = true;
    ~CancelOnExit() {
      if (armed) asio::post(state->strand, [s = state] { s->cancel_running(); });
    }
  } guard{state};

  auto launch = [&](std::size_t i) {
    state->started[i] = 1;
    auto child = [](std::shared_ptr<State> s, std::size_t idx, Factory f) -> asio::awaitable<void> {
      s->results[idx].emplace(co_await f());
    };
    asio::co_spawn(state->strand, child(state, i, std::move(factories[i])),
                   asio::bind_cancellation_slot(
                       state->signals[i]->slot(),
                       asio::bind_executor(state->strand, [s = state, i](std::exception_ptr e) {
                         s->finished[i] = 1;
                         s->done.try_send(boost::system::error_code{}, i, e);
                       })));
  };

  std::size_t next = 0, running = 0, completed = 0;
  while (next < n && running < k) {
    launch(next++);
    ++running;
  }
  while (completed < n) {
    std::exception_ptr error;
    try {
      error = std::get<1>(co_await state->done.async_receive(asio::use_awaitable));
    } catch (const boost::system::system_error& e) {
      // Report cancellation the way every other operation of ours does.
      if (e.code() == asio::experimental::error::channel_cancelled)
        throw boost::system::system_error(asio::error::operation_aborted);
      throw;
    }
    if (error) std::rethrow_exception(error);
    ++completed;
    --running;
    if (next < n) {
      launch(next++);
      ++running;
    }
  }
  guard.armed = false;
  out.reserve(n);
  for (auto& r : state->results) out.push_back(std::move(*r));
  co_return out;
}

}  // namespace async
