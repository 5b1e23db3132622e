#include "extractor/page_workers.hpp"

#include "budget/budget.hpp"
#include "leafmill/lib.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace leafmill {

unsigned page_thread_count(std::uint32_t setting) {
  if (setting != 0) return std::min<unsigned>(setting, extractor::MAX_PAGE_THREADS);
  return std::clamp(std::thread::hardware_concurrency(), 1u, DEFAULT_MAX_PAGE_THREADS);
}

}  // namespace leafmill

namespace leafmill::extractor {

void run_page_workers(unsigned count, const std::function<void(unsigned worker)>& work) {
  std::mutex mutex;
  std::exception_ptr first;
  // The workers allocate for the caller's document, so they charge its budget too.
  budget::Budget* const shared_budget = budget::current();
  const auto worker = [&](unsigned index) {
    const budget::Scope scope(shared_budget);
    try {
      work(index);
    } catch (...) {
      const std::lock_guard lock(mutex);
      if (!first) first = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (unsigned index = 0; index < count; ++index) {
    try {
      threads.emplace_back(worker, index);
    } catch (...) {
      // No thread (or no memory for one): the started ones do the work.
      break;
    }
  }
  if (threads.empty()) worker(0);
  for (auto& thread : threads) thread.join();
  if (first) std::rethrow_exception(first);
}

}  // namespace leafmill::extractor
