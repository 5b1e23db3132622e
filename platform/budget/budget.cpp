#include "budget/budget.hpp"

#include <algorithm>
#include <limits>

namespace budget {
namespace {

thread_local Budget* t_current = nullptr;
// Charges made by this thread; the clock is read once every CLOCK_EVERY of them.
thread_local std::uint32_t t_charges = 0;
thread_local std::uint32_t t_unrefused = 0;
constexpr std::uint32_t CLOCK_EVERY = 256;

std::int64_t as_signed(std::uint64_t bytes) {
  return bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                                      : static_cast<std::int64_t>(bytes);
}

}  // namespace

Budget::Budget(std::uint64_t memory_bytes, Clock::time_point deadline) noexcept
    : limit_(as_signed(memory_bytes)), deadline_(deadline) {}

void Budget::stop(Stop why) noexcept {
  std::uint8_t none = static_cast<std::uint8_t>(Stop::None);
  stop_.compare_exchange_strong(none, static_cast<std::uint8_t>(why), std::memory_order_relaxed);
}

bool Budget::charge(std::size_t bytes) noexcept {
  // A passed deadline is noted, not enforced by refusing memory: refusals from then on would
  // land in code that cannot fail (a destructor, a thread's start) and end the process. The
  // conversion's caller answers with the timeout once it returns. Memory only refuses what does
  // not fit, so that the unwinding after a refusal can still allocate what it needs.
  if (++t_charges % CLOCK_EVERY == 0 && !timed_out_.load(std::memory_order_relaxed) && Clock::now() >= deadline_) {
    cancel();
  }
  const std::int64_t size = as_signed(bytes);
  const std::int64_t before = live_.fetch_add(size, std::memory_order_relaxed);
  if (before > limit_ - size) {
    live_.fetch_sub(size, std::memory_order_relaxed);
    stop(Stop::Memory);
    return false;
  }
  const std::int64_t now = before + size;
  std::int64_t peak = peak_.load(std::memory_order_relaxed);
  while (now > peak && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return true;
}

void Budget::add(std::size_t bytes) noexcept {
  if (bytes != 0) live_.fetch_add(as_signed(bytes), std::memory_order_relaxed);
}

void Budget::release(std::size_t bytes) noexcept { live_.fetch_sub(as_signed(bytes), std::memory_order_relaxed); }

void Budget::cancel() noexcept {
  timed_out_.store(true, std::memory_order_relaxed);
  stop(Stop::Time);
}

std::uint64_t Budget::peak_bytes() const noexcept {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(peak_.load(std::memory_order_relaxed), 0));
}

Scope::Scope(Budget* budget) noexcept : previous_(t_current) { t_current = budget; }

Scope::~Scope() { t_current = previous_; }

Budget* current() noexcept { return t_current; }

Unrefused::Unrefused() noexcept { ++t_unrefused; }
Unrefused::~Unrefused() { --t_unrefused; }
bool refusing() noexcept { return t_unrefused == 0; }

}  // namespace budget
