#pragma once
// A command's work raced against SIGINT and SIGTERM, so that Ctrl-C or a kill
// ends it through cancellation: the engine can still be shut down and its
// browser profile deleted before the process exits.
#include <signal.h>

#include <cstdint>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/strand.hpp"

namespace commands {

// Exit statuses of a command ended by a signal, as a shell reports them.
inline constexpr std::uint8_t INTERRUPTED_STATUS = 130;  // SIGINT
inline constexpr std::uint8_t TERMINATED_STATUS = 143;   // SIGTERM

// The work's result, or the number of the signal that came first; the loser is cancelled.
template <class T>
boost::asio::awaitable<std::variant<T, int>> until_signalled(boost::asio::awaitable<T> work) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::signal_set signals(co_await boost::asio::this_coro::executor, SIGINT, SIGTERM);
  auto race = std::move(work) || signals.async_wait(boost::asio::use_awaitable);
  co_return co_await async::on_strand(std::move(race));
}

inline std::uint8_t signal_status(int signal_number) {
  return signal_number == SIGTERM ? TERMINATED_STATUS : INTERRUPTED_STATUS;
}

}  // namespace commands
