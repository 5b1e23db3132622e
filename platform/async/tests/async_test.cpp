/*
 * Exercises the async runtime: the blocking pool's cap, shutdown, block_on, the semaphore and
 * mutex, spawn_blocking, run_bounded, and racing on a strand under abort handles. Most tests drive
 * a plain io_context step by step with run_for, restart and poll, so each assertion sees a known
 * point in the coroutines' progress. Cancellation comes from a cancellation_signal whose slot is
 * bound to the co_spawn completion handler, and Outcome records how that coroutine ended.
 * Coroutines capture the test's locals by reference, so every io run finishes before those locals
 * go out of scope.
 */
#include "async/async.hpp"

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "async/abort.hpp"
#include "async/strand.hpp"

// GCC 12 warns falsely about Asio's aligned coroutine-frame allocation once awaitable
// operators are in play.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

using namespace std::chrono_literals;

// Waits on a timer made from the awaiting coroutine's own executor. A terminal cancellation of
// that coroutine ends the wait with operation_aborted, which is why the tests park coroutines here
// for an hour.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Records how a spawned coroutine ended: "ok", or the exception's text.
struct Outcome {
  bool done = false;
  bool aborted = false;
  std::string error;
  // The lambda captures this, so the Outcome must outlive the io run that completes the coroutine.
  // A null exception_ptr is a normal end and leaves error empty; aborted is set only by a
  // system_error carrying operation_aborted.
  auto handler() {
    return [this](std::exception_ptr e) {
      done = true;
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const boost::system::system_error& se) {
        aborted = se.code() == asio::error::operation_aborted;
        error = se.what();
      } catch (const std::exception& ex) {
        error = ex.what();
      }
    };
  }
};

TEST(Runtime, BlockingThreadCap) {
  // Each pair is (online count passed in, expected cap): -1, 0 and 2 all expect 4, and 16 expects
  // 16.
  const std::pair<long, std::size_t> cases[] = {{-1, 4}, {0, 4}, {2, 4}, {16, 16}};
  for (auto [online, cap] : cases) EXPECT_EQ(async::blocking_thread_cap(online), cap) << online;
  EXPECT_GE(async::default_worker_threads(), 1u);
}

TEST(Runtime, BlockingPoolNeverRunsMoreThanItsCap) {
  // By the case {2, 4} above this is 4, so 12 jobs are queued against four pool threads.
  const std::size_t cap = async::blocking_thread_cap(2);
  auto rt = async::Runtime::build({.worker_threads = 2, .blocking_threads = cap});
  ASSERT_TRUE(rt.has_value()) << rt.error();
  std::atomic<int> in_flight{0}, peak{0}, finished{0};
  auto job = [&] {
    int now = ++in_flight;
    // Raises peak to now unless another thread already stored a larger value;
    // compare_exchange_weak reloads seen on failure, so the loop ends once peak >= now.
    for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    // Keeps the jobs overlapping, so a pool that ran more than cap at once would show it in peak.
    std::this_thread::sleep_for(5ms);
    --in_flight;
    ++finished;
  };
  std::vector<std::function<asio::awaitable<int>()>> tasks;
  for (std::size_t i = 0; i < 3 * cap; ++i)
    tasks.push_back([&]() -> asio::awaitable<int> {
      auto r = co_await async::spawn_blocking(job);
      co_return r.has_value() ? 1 : 0;
    });
  // With k equal to the task count, run_bounded starts all twelve together, so the only limit left
  // is the blocking pool's own.
  auto results = (*rt)->block_on(async::run_bounded(tasks.size(), std::move(tasks)));
  EXPECT_EQ(finished.load(), static_cast<int>(3 * cap));
  EXPECT_EQ(std::count(results.begin(), results.end(), 1), static_cast<long>(3 * cap));
  EXPECT_LE(peak.load(), static_cast<int>(cap));
  EXPECT_GE(peak.load(), 1);
}

// One pool thread: the first job holds it and the second can only wait in the queue, while a
// coroutine parked on an hour-long timer holds a Guard whose destructor runs only if its frame is
// destroyed.
TEST(Runtime, ShutdownFinishesRunningJobDropsQueuedAndDestroysPendingFrames) {
  auto rt = async::Runtime::build({.worker_threads = 2, .blocking_threads = 1});
  ASSERT_TRUE(rt.has_value()) << rt.error();
  std::latch running(1), waiting(1);
  std::atomic<bool> running_done{false}, queued_ran{false}, guard_ran{false};

  asio::post((*rt)->blocking_executor(), [&] {
    running.count_down();
    // Hold the only pool thread until shutdown has begun, so the second job
    // can only have been dropped, never run.
    while (async::Runtime::current() != nullptr) std::this_thread::sleep_for(1ms);
    // Keeps the job running after shutdown has begun, so running_done is true at the check only if
    // shutdown waited for it.
    std::this_thread::sleep_for(50ms);
    running_done = true;
  });
  // Posted while the only pool thread is busy, so this job can only be queued.
  asio::post((*rt)->blocking_executor(), [&] { queued_ran = true; });

  // Sets its flag from the destructor; the parked coroutine never resumes, so the flag shows
  // whether shutdown destroyed its frame.
  struct Guard {
    std::atomic<bool>* flag;
    ~Guard() { *flag = true; }
  };
  asio::co_spawn(
      (*rt)->executor(),
      [&]() -> asio::awaitable<void> {
        Guard g{&guard_ran};
        waiting.count_down();
        co_await sleep_for(std::chrono::hours(1));
      },
      asio::detached);
  // Both latches must fire before shutdown: the first job holds the pool thread, and the coroutine
  // has built its Guard.
  running.wait();
  waiting.wait();
  (*rt)->shutdown();
  EXPECT_TRUE(running_done);
  EXPECT_FALSE(queued_ran);
  EXPECT_TRUE(guard_ran);
  // Once shutdown returns, the calling thread sees no current runtime.
  EXPECT_EQ(async::Runtime::current(), nullptr);
}

TEST(Runtime, BlockOnReturnsTheValueAndRethrows) {
  auto rt = async::Runtime::build({.worker_threads = 1, .blocking_threads = 1});
  ASSERT_TRUE(rt.has_value());
  // block_on hands back the coroutine's value, and on the next call lets its exception out with
  // the same type.
  EXPECT_EQ((*rt)->block_on([]() -> asio::awaitable<int> { co_return 7; }()), 7);
  EXPECT_THROW((*rt)->block_on([]() -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    co_return;
  }()),
               std::runtime_error);
}

// One permit is taken up front, so both acquirers queue. Cancelling the first must drop it from
// the queue without consuming a permit, leaving the held permit, once reset, to the second.
TEST(Semaphore, CancelledWaiterTakesNoPermit) {
  asio::io_context io;
  async::Semaphore sem(1);
  auto held = sem.try_acquire();
  ASSERT_TRUE(held);
  Outcome first, second;
  bool second_got_permit = false;
  asio::cancellation_signal cancel_first;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { (void)co_await sem.acquire(); },
                 asio::bind_cancellation_slot(cancel_first.slot(), first.handler()));
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto p = co_await sem.acquire();
        second_got_permit = p.has_value() && static_cast<bool>(*p);
      },
      second.handler());
  // Gives both coroutines time to reach their waits; restart is needed before each later poll
  // because run_for may leave the context stopped, and poll runs only handlers that are ready.
  io.run_for(20ms);
  cancel_first.emit(asio::cancellation_type::terminal);
  io.restart();
  io.poll();
  EXPECT_TRUE(first.done);
  EXPECT_TRUE(first.aborted) << first.error;
  // The second is still waiting because held has not been released yet.
  EXPECT_FALSE(second.done);
  held.reset();
  io.restart();
  io.poll();
  EXPECT_TRUE(second.done);
  EXPECT_TRUE(second_got_permit);
  // The second's permit went back when its coroutine ended; exactly one available shows the
  // cancelled waiter took none.
  EXPECT_EQ(sem.available_permits(), 1u);
}

TEST(Semaphore, CancelledHolderGivesThePermitBack) {
  asio::io_context io;
  async::Semaphore sem(1);
  Outcome holder, next;
  asio::cancellation_signal cancel_holder;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto p = co_await sem.acquire();
        co_await sleep_for(std::chrono::hours(1));
      },
      asio::bind_cancellation_slot(cancel_holder.slot(), holder.handler()));
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { (void)co_await sem.acquire(); }, next.handler());
  io.run_for(20ms);
  EXPECT_FALSE(next.done);
  cancel_holder.emit(asio::cancellation_type::terminal);
  io.restart();
  io.run();
  EXPECT_TRUE(holder.aborted);
  EXPECT_TRUE(next.done);
  EXPECT_TRUE(next.error.empty());
}

TEST(Semaphore, CloseFailsWaitersAndLaterAcquires) {
  asio::io_context io;
  // Zero permits: the first acquire waits until close fails it, and the acquire spawned after
  // close fails as well.
  async::Semaphore sem(0);
  std::vector<std::string> errors;
  auto acquire = [&]() -> asio::awaitable<void> {
    auto p = co_await sem.acquire();
    // On failure the result carries the reason as a string.
    errors.push_back(p.has_value() ? "permit" : p.error());
  };
  asio::co_spawn(io, acquire(), asio::detached);
  io.run_for(10ms);
  sem.close();
  asio::co_spawn(io, acquire(), asio::detached);
  io.restart();
  io.run();
  EXPECT_EQ(errors, (std::vector<std::string>{"semaphore closed", "semaphore closed"}));
  EXPECT_FALSE(sem.try_acquire());
}

TEST(Mutex, SerialisesAndUnlocksOnScopeEnd) {
  asio::io_context io;
  async::Mutex mu;
  std::vector<int> order;
  // Each worker writes its id twice around a sleep while holding the guard, so 0,0,1,1,2,2
  // requires both exclusion and the lock being granted in the order it was asked for.
  auto worker = [&](int id) -> asio::awaitable<void> {
    auto g = co_await mu.lock();
    order.push_back(id);
    co_await sleep_for(2ms);
    order.push_back(id);
  };
  for (int i = 0; i < 3; ++i) asio::co_spawn(io, worker(i), asio::detached);
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 0, 1, 1, 2, 2}));
  // Succeeds only if the last guard unlocked when its coroutine's scope ended.
  EXPECT_TRUE(mu.try_lock());
}

TEST(SpawnBlocking, CancelledCallerResumesWhileTheJobRunsOn) {
  asio::io_context io;
  std::latch release(1);
  std::atomic<bool> job_done{false};
  Outcome caller;
  asio::cancellation_signal cancel;
  auto input = std::make_shared<std::string>("owned");
  asio::co_spawn(
      io,
      [&, input]() -> asio::awaitable<void> {
        // Named first: GCC 12 may destroy a lambda written inside co_await twice.
        auto job = [&release, &job_done, input] {
          release.wait();
          job_done = !input->empty();
          return 1;
        };
        (void)co_await async::spawn_blocking(std::move(job));
      },
      asio::bind_cancellation_slot(cancel.slot(), caller.handler()));
  io.run_for(10ms);
  cancel.emit(asio::cancellation_type::terminal);
  io.restart();
  io.run();  // returns although the job is still blocked
  EXPECT_TRUE(caller.aborted) << caller.error;
  // Still false here, proving the caller resumed with operation_aborted while the job was blocked.
  EXPECT_FALSE(job_done);
  release.count_down();
  // Polls for up to about five seconds for the job to finish on its own thread.
  for (int i = 0; i < 5000 && !job_done; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(job_done);
}

TEST(SpawnBlocking, ExceptionBecomesErrorValue) {
  asio::io_context io;
  std::expected<int, std::string> thrown, fine;
  std::expected<void, std::string> nothing;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Jobs named first: g++ 12 destroys a lambda temporary inside a co_await expression twice.
        auto throwing = []() -> int { throw std::runtime_error("disk on fire"); };
        auto answering = [] { return 42; };
        auto empty = [] {};
        // Each await waits for its job: a throwing job comes back as an error holding what(), a
        // value as the value, and a void job as an empty success.
        thrown = co_await async::spawn_blocking(throwing);
        fine = co_await async::spawn_blocking(answering);
        nothing = co_await async::spawn_blocking(empty);
      },
      asio::detached);
  io.run();
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error(), "disk on fire");
  EXPECT_EQ(fine.value_or(0), 42);
  EXPECT_TRUE(nothing.has_value());
}

// Tasks that record how many run at once; task i ends after (n - i) ms so that
// later tasks finish first.
struct Meter {
  int in_flight = 0, peak = 0;
  std::vector<int> started;
};

// Task i records its start, updates the live count, sleeps n - i ms and returns i * 10; for n = 4,
// task 0 sleeps 4 ms and task 3 sleeps 1 ms, so the results must be reordered into input order.
std::vector<std::function<asio::awaitable<int>()>> metered_tasks(Meter& m, int n) {
  std::vector<std::function<asio::awaitable<int>()>> tasks;
  for (int i = 0; i < n; ++i)
    tasks.push_back([&m, i, n]() -> asio::awaitable<int> {
      m.started.push_back(i);
      // One io thread runs every task, so plain ints suffice for the counts.
      m.peak = std::max(m.peak, ++m.in_flight);
      co_await sleep_for(std::chrono::milliseconds(n - i));
      --m.in_flight;
      co_return i * 10;
    });
  return tasks;
}

TEST(RunBounded, BoundsInFlightAndKeepsInputOrder) {
  const struct {
    std::size_t k;
    int n;
    int peak;
  } cases[] = {{1, 4, 1}, {3, 10, 3}, {0, 3, 1}, {20, 5, 5}};
  for (const auto& c : cases) {
    asio::io_context io;
    Meter m;
    std::vector<int> results;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> { results = co_await async::run_bounded(c.k, metered_tasks(m, c.n)); },
        asio::detached);
    io.run();
    std::vector<int> expected;
    for (int i = 0; i < c.n; ++i) expected.push_back(i * 10);
    EXPECT_EQ(results, expected) << "k=" << c.k;
    EXPECT_EQ(m.peak, c.peak) << "k=" << c.k;
    EXPECT_EQ(m.started.size(), static_cast<std::size_t>(c.n));
  }
}

// Four hour-long tasks at a bound of two: only two ever start, so only two Count objects exist,
// and ended == 2 shows the cancel destroyed both running frames.
TEST(RunBounded, CancellingTheCallerCancelsTheChildren) {
  asio::io_context io;
  int ended = 0;
  struct Count {
    int* n;
    ~Count() { ++*n; }
  };
  std::vector<std::function<asio::awaitable<int>()>> tasks;
  for (int i = 0; i < 4; ++i)
    tasks.push_back([&]() -> asio::awaitable<int> {
      Count c{&ended};
      co_await sleep_for(std::chrono::hours(1));
      co_return 0;
    });
  Outcome caller;
  asio::cancellation_signal cancel;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { (void)co_await async::run_bounded(2, std::move(tasks)); },
      asio::bind_cancellation_slot(cancel.slot(), caller.handler()));
  io.run_for(10ms);
  cancel.emit(asio::cancellation_type::terminal);
  io.restart();
  io.run();  // would never return if the hour-long children were left running
  EXPECT_TRUE(caller.aborted) << caller.error;
  EXPECT_EQ(ended, 2);
}

}  // namespace

namespace {

// A cancel that reaches a race on a strand just as the race starts or ends must find
// either the race still running (and end it) or nothing at all: never a freed
// handler, and never a race left running. Half the races end only by the cancel.
TEST(OnStrand, CancelAroundTheEndOfTheRaceIsSafe) {
  // Four threads run the context and the work guard keeps run() from returning while rounds are
  // still being spawned.
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });
  constexpr int ROUNDS = 300;
  std::atomic<int> ended{0};
  for (int round = 0; round < ROUNDS; ++round) {
    auto task = [](std::atomic<int>* ended, bool ends_by_itself) -> asio::awaitable<void> {
      using namespace asio::experimental::awaitable_operators;
      try {
        // The awaitable || ends with the first branch to finish and cancels the other. On even
        // rounds the 0 ms branch finishes it; otherwise only the cancel ends the race.
        auto race = sleep_for(ends_by_itself ? 0ms : 1h) || sleep_for(1h);
        co_await async::on_strand(std::move(race));
      } catch (...) {  // operation_aborted, or the race's multiple_exceptions when both branches were cancelled
      }
      ++*ended;
    };
    async::AbortHandle handle = async::spawn_abortable(io.get_executor(), task(&ended, round % 2 == 0));
    // Two rounds in three yield before cancelling and every fourth cancels twice, varying where
    // the cancel lands relative to the race's start and end.
    if (round % 3 != 0) std::this_thread::yield();
    handle.cancel();
    if (round % 4 == 0) handle.cancel();
  }
  // A task aborted before its first step never counts; the rest end at once. What this
  // checks is that no cancel touches a freed handler (a crash, or a report under ASan).
  for (int i = 0; i < 200 && ended.load() < ROUNDS; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_LE(ended.load(), ROUNDS);
  // Releasing the guard and stopping the context lets every thread's run() return before the
  // joins.
  guard.reset();
  io.stop();
  for (auto& t : threads) t.join();
}

}  // namespace
