#pragma once
// Races (`a || b`, `a && b` of Asio's awaitable operators) hand a cancellation from the branch
// that ends to the others. A cancellation slot is not thread-safe: emitted on one worker thread
// while the other branch arms it on another, the cancel can be lost and the race never ends.
// `on_strand` runs the race on a strand of the current executor and waits for it.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace async {

template <class T>
boost::asio::awaitable<T> on_strand(boost::asio::awaitable<T> task) {
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  co_return co_await boost::asio::co_spawn(strand, std::move(task), boost::asio::use_awaitable);
}

}  // namespace async
