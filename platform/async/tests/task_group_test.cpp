/*
 * Tests TaskGroup through two kinds of child: gated ones, which wait on a timer until the test
 * opens their Gate or they are cancelled, and yielding ones, which end after a set number of posts
 * so they finish out of start order. A Meter shared through shared_ptr counts how many children
 * run at once, the peak, frames unwound (via Unwind's destructor) and how each cancelled gated
 * child ended. Each test runs one parent coroutine that spawns into a group, collects results with
 * wait_any and awaits join, then checks the meter after io.run() returns.
 */
#include "async/task_group.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

namespace {

using Clock = asio::steady_timer::clock_type;

// A child that waits until the test opens its gate (or it is cancelled), and
// counts itself while it runs and once its frame has unwound.
struct Meter {
  int running = 0;
  int peak = 0;
  int unwound = 0;
  // Gets an entry only from a gated child whose wait failed before its gate was opened.
  std::vector<std::string> endings;
};

// Counts the frame once it is destroyed, whether the child returned, threw or was destroyed while
// suspended.
struct Unwind {
  std::shared_ptr<Meter> meter;
  ~Unwind() { ++meter->unwound; }
};

// A timer that never expires until the test opens it (a wait already pending
// then ends as cancelled, a later one at once).
struct Gate {
  // Expires at time_point::max, so a wait never completes by itself.
  explicit Gate(asio::io_context& io) : timer(io, Clock::time_point::max()) {}
  void open() {
    opened = true;
    // Moving the expiry ends any pending wait with operation_aborted, which is why gated swallows
    // an error once opened is set.
    timer.expires_at(Clock::time_point::min());
  }
  asio::steady_timer timer;
  bool opened = false;
};

asio::awaitable<int> gated(std::shared_ptr<Meter> meter, std::shared_ptr<Gate> gate, int id) {
  Unwind unwind{meter};
  meter->peak = std::max(meter->peak, ++meter->running);
  try {
    co_await gate->timer.async_wait(asio::use_awaitable);
  } catch (const boost::system::system_error& e) {
    // An error before open() is a real cancellation: it is recorded and rethrown so the group sees
    // the child fail.
    if (!gate->opened) {
      --meter->running;
      meter->endings.push_back(e.code() == asio::error::operation_aborted ? "aborted" : "error");
      throw;
    }
  }
  --meter->running;
  co_return id;
}

std::shared_ptr<Gate> closed_gate(asio::io_context& io) { return std::make_shared<Gate>(io); }

// A child that ends after yielding `turns` times, so children finish out of
// their start order.
asio::awaitable<int> yielding(std::shared_ptr<Meter> meter, int id, int turns) {
  Unwind unwind{meter};
  meter->peak = std::max(meter->peak, ++meter->running);
  // Each turn posts to the child's own executor and lets others run; with turns = (id * 7) % 5,
  // ids 0 to 4 take 0, 2, 4, 1 and 3 turns.
  for (int i = 0; i < turns; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  --meter->running;
  co_return id;
}

TEST(TaskGroup, KeepsAtMostKInFlightAndTakesEveryResult) {
  for (std::size_t k : {1u, 3u, 8u}) {
    asio::io_context io;
    auto meter = std::make_shared<Meter>();
    std::vector<int> results;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          async::TaskGroup<int> group(co_await asio::this_coro::executor);
          int next = 0;
          // Refills the group up to k, then takes one result; the loop ends only because each
          // wait_any takes its child out of in_flight.
          while (next < 20 || group.in_flight() > 0) {
            while (next < 20 && group.in_flight() < k) {
              group.spawn(yielding(meter, next, (next * 7) % 5));
              ++next;
            }
            results.push_back(co_await group.wait_any());
          }
          co_await group.join();
        },
        asio::detached);
    io.run();
    EXPECT_EQ(results.size(), 20u) << k;
    // peak never exceeding k shows the refill loop kept the bound; unwound == 20 shows every frame
    // ended.
    EXPECT_LE(meter->peak, static_cast<int>(k));
    EXPECT_EQ(meter->unwound, 20);
    std::sort(results.begin(), results.end());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)], i);
  }
}

TEST(TaskGroup, ResultsComeInCompletionOrder) {
  asio::io_context io;
  auto meter = std::make_shared<Meter>();
  std::vector<std::shared_ptr<Gate>> gates;
  for (int i = 0; i < 3; ++i) gates.push_back(closed_gate(io));
  std::vector<int> order;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        async::TaskGroup<int> group(co_await asio::this_coro::executor);
        for (int i = 0; i < 3; ++i) group.spawn(gated(meter, gates[static_cast<std::size_t>(i)], i));
        // Opens one gate at a time and waits for that result, so results must come back in opening
        // order, not spawn order.
        for (int open : {2, 0, 1}) {
          gates[static_cast<std::size_t>(open)]->open();
          order.push_back(co_await group.wait_any());
        }
        co_await group.join();
      },
      asio::detached);
  io.run();
  EXPECT_EQ(order, (std::vector<int>{2, 0, 1}));
}

TEST(TaskGroup, CancellingTheParentCancelsEveryChildAndJoinWaitsForThem) {
  asio::io_context io;
  auto meter = std::make_shared<Meter>();
  asio::cancellation_signal cancel;
  bool wait_aborted = false;
  int unwound_after_join = -1;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        async::TaskGroup<int> group(co_await asio::this_coro::executor);
        for (int i = 0; i < 3; ++i) group.spawn(gated(meter, closed_gate(io), i));
        try {
          (void)co_await group.wait_any();
        } catch (const boost::system::system_error& e) {
          wait_aborted = e.code() == asio::error::operation_aborted;
        }
        // A terminal cancel leaves the parent's cancellation state cancelled; resetting it lets
        // the join below wait instead of being aborted too.
        co_await asio::this_coro::reset_cancellation_state();
        co_await group.join();
        unwound_after_join = meter->unwound;
      },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  // Steps the context until all three children are waiting on their gates, so the cancel reaches
  // each one mid-wait.
  while (meter->running < 3 && io.run_one() > 0) {
  }
  ASSERT_EQ(meter->running, 3);
  cancel.emit(asio::cancellation_type::terminal);
  io.run();  // would never return with the children still waiting on their gates
  EXPECT_TRUE(wait_aborted);
  EXPECT_EQ(meter->endings, (std::vector<std::string>{"aborted", "aborted", "aborted"}));
  // Three unwound by the time join returns shows join waited for every child's frame.
  EXPECT_EQ(unwound_after_join, 3);
}

TEST(TaskGroup, DestructionCancelsChildrenThatThenUnwindSafely) {
  asio::io_context io;
  auto meter = std::make_shared<Meter>();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        async::TaskGroup<int> group(co_await asio::this_coro::executor);
        for (int i = 0; i < 4; ++i) group.spawn(gated(meter, closed_gate(io), i));
        // Yields once so the four children start waiting before the group is destroyed at scope
        // end.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        // The group goes out of scope with four children waiting.
      },
      asio::detached);
  io.run();
  EXPECT_EQ(meter->unwound, 4);
  EXPECT_EQ(meter->endings.size(), 4u);
}

TEST(TaskGroup, AChildsExceptionComesBackFromWaitAny) {
  asio::io_context io;
  std::string caught;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        async::TaskGroup<int> group(co_await asio::this_coro::executor);
        group.spawn([]() -> asio::awaitable<int> {
          throw std::runtime_error("boom");
          co_return 0;
        }());
        try {
          (void)co_await group.wait_any();
        } catch (const std::runtime_error& e) {
          caught = e.what();
        }
        // The failed child is no longer counted once wait_any has rethrown its exception.
        EXPECT_EQ(group.in_flight(), 0u);
      },
      asio::detached);
  io.run();
  EXPECT_EQ(caught, "boom");
}

}  // namespace
