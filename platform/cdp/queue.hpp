#pragma once
// An unbounded, closeable queue with one consumer coroutine: producers never wait, so a
// slow consumer holds up nobody else. Used for DevTools answers, events and writes.
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace cdp {

namespace asio = boost::asio;

template <class T>
class Queue {
 public:
  explicit Queue(asio::any_io_executor ex) : bell_(std::move(ex), 1) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Dropped once the queue is closed.
  void push(T value) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      items_.push_back(std::move(value));
    }
    ring();
  }
  // Items already queued are still handed out; after them next() gives none.
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    ring();
  }
  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  std::optional<T> try_pop() {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }

  // The next item; none once the queue is closed and drained.
  asio::awaitable<std::optional<T>> next() {
    for (;;) {
      if (auto ready = take()) co_return std::move(*ready);
      co_await bell_.async_receive(asio::use_awaitable);
    }
  }

  // As next(), but gives up after `timeout`; `timed_out` tells which way it ended.
  asio::awaitable<std::optional<T>> next_for(std::chrono::steady_clock::duration timeout, bool& timed_out) {
    using namespace asio::experimental::awaitable_operators;
    timed_out = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    for (;;) {
      if (auto ready = take()) co_return std::move(*ready);
      if (std::chrono::steady_clock::now() >= deadline) {
        timed_out = true;
        co_return std::nullopt;
      }
      timer.expires_at(deadline);
      auto which = co_await (bell_.async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
      if (which.index() == 1) {
        if (auto ready = take()) co_return std::move(*ready);
        timed_out = true;
        co_return std::nullopt;
      }
    }
  }

 private:
  // An item, or an empty optional inside when the queue is closed and drained; none when
  // the consumer must wait.
  std::optional<std::optional<T>> take() {
    std::lock_guard lock(mu_);
    if (!items_.empty()) {
      std::optional<T> v(std::move(items_.front()));
      items_.pop_front();
      return v;
    }
    if (closed_) return std::optional<std::optional<T>>(std::in_place);
    return std::nullopt;
  }
  void ring() { bell_.try_send(boost::system::error_code{}); }

  mutable std::mutex mu_;
  std::deque<T> items_;
  bool closed_ = false;
  // Holds at most one wake-up, so a push between take() and the wait is never missed.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> bell_;
};

}  // namespace cdp
