#pragma once
// The allowance of one conversion: a ceiling on the bytes its threads hold allocated, and a
// deadline. The program's allocator charges the budget of the calling thread (see Scope); a
// charge past the ceiling fails, and the allocation that asked for it throws std::bad_alloc. A
// passed deadline is only noted. The conversion's caller answers with the reason stopped() gives.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace budget {

// What one document may hold allocated while it converts.
inline constexpr std::uint64_t DEFAULT_MEMORY_BYTES = std::uint64_t{1} << 30;

enum class Stop : std::uint8_t { None, Memory, Time };

// Shared by every thread that works for one conversion: the counters are atomic.
class Budget {
 public:
  using Clock = std::chrono::steady_clock;

  Budget(std::uint64_t memory_bytes, Clock::time_point deadline) noexcept;
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  // Accounts `bytes` about to be allocated. False when they would pass the ceiling; a passed
  // deadline is noted on the way. stopped() says which bound was passed first, and keeps saying it.
  bool charge(std::size_t bytes) noexcept;
  // Accounts bytes allocated already (an allocator's rounding), without a check.
  void add(std::size_t bytes) noexcept;
  void release(std::size_t bytes) noexcept;
  // Marks the conversion as out of time, as its deadline would; charges still succeed.
  void cancel() noexcept;

  // The first bound that was passed; None while the conversion kept within both.
  Stop stopped() const noexcept { return static_cast<Stop>(stop_.load(std::memory_order_relaxed)); }
  std::uint64_t memory_limit() const noexcept { return static_cast<std::uint64_t>(limit_); }
  std::uint64_t peak_bytes() const noexcept;

 private:
  void stop(Stop why) noexcept;

  const std::int64_t limit_;
  const Clock::time_point deadline_;
  // Bytes freed by a thread of the conversion may have been allocated before it began, so the
  // live count can dip below zero; it is signed for that.
  std::atomic<std::int64_t> live_{0};
  std::atomic<std::int64_t> peak_{0};
  std::atomic<std::uint8_t> stop_{0};
  std::atomic<bool> timed_out_{false};
};

// While a Scope lives, the calling thread's allocations are charged to `budget` (none: to no
// budget). Scopes nest and restore the previous budget when they end.
//
// A worker thread joins a conversion's budget the same way: the code that hands it a task
// takes budget::current() on its own thread, and the task opens a Scope on that pointer before
// it does any work. The budget must outlive every task that charges it.
class Scope {
 public:
  explicit Scope(Budget* budget) noexcept;
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  Budget* previous_;
};

// The budget the calling thread charges, if any.
Budget* current() noexcept;

// While an Unrefused lives, the calling thread's allocations are still counted but never refused.
// For code that cannot fail: a destructor that takes a tree apart without recursion allocates
// its worklist, and a refusal there would end the process instead of the conversion.
class Unrefused {
 public:
  Unrefused() noexcept;
  ~Unrefused();
  Unrefused(const Unrefused&) = delete;
  Unrefused& operator=(const Unrefused&) = delete;
};

// False inside an Unrefused.
bool refusing() noexcept;

}  // namespace budget
