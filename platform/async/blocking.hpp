#pragma once
// Blocking work on the runtime's blocking pool, awaited from a coroutine.
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/handler.hpp"
#include "async/runtime.hpp"

namespace async {

namespace detail {

std::string describe_exception(std::exception_ptr e);

template <class R>
std::expected<R, std::string> invoke_catching(auto& fn) {
  try {
    if constexpr (std::is_void_v<R>) {
      fn();
      return {};
    } else {
      return fn();
    }
  } catch (...) {
    return std::unexpected(describe_exception(std::current_exception()));
  }
}

template <class Result>
struct BlockingState {
  using Handler = ErasedHandler<boost::system::error_code, Result>;
  std::mutex mu;
  std::optional<Handler> handler;

  // Completes the awaiting side once: with the job's result, or at cancellation.
  void finish(boost::system::error_code ec, Result result) {
    std::optional<Handler> h;
    {
      std::lock_guard lock(mu);
      h.swap(handler);
    }
    if (h) std::move(*h).complete(ec, std::move(result));
  }
};

}  // namespace detail

// Runs `fn` on the blocking pool and resumes the caller with its result, or
// with the text of the exception it threw. `fn` owns its inputs: when the
// awaiting coroutine is cancelled it resumes at once (operation_aborted is
// thrown) while the job runs on to its end and its result is dropped.
template <class F>
auto spawn_blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  using Result = std::expected<R, std::string>;
  using State = detail::BlockingState<Result>;
  return asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code, Result)>(
      [](auto handler, F job) {
        auto state = std::make_shared<State>();
        auto slot = asio::get_associated_cancellation_slot(handler);
        state->handler.emplace(std::move(handler));
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<State>(state)](asio::cancellation_type type) {
            if (type == asio::cancellation_type::none) return;
            if (auto s = weak.lock())
              s->finish(asio::error::operation_aborted, Result(std::unexpect, "cancelled"));
          });
        }
        asio::post(blocking_executor(), [state, job = std::move(job)]() mutable {
          Result r = detail::invoke_catching<R>(job);
          state->finish({}, std::move(r));
        });
      },
      asio::use_awaitable, std::move(fn));
}

}  // namespace async
