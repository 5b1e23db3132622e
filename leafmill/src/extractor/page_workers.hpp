#pragma once
// The threads that read one document's pages side by side. Every worker thread of the library
// starts in run_page_workers, so what a worker must set up for itself is done in one place.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

namespace leafmill::extractor {

// A caller's thread count is bounded by this; the default (PdfOptions::threads 0) is the
// machine's cores, at most DEFAULT_MAX_PAGE_THREADS.
inline constexpr unsigned MAX_PAGE_THREADS = 64;
// A document gets another worker for every this many selected pages: a short document is not
// worth the second reading of its file.
inline constexpr unsigned PAGES_PER_WORKER = 4;

// Hands the indices 0 .. count-1 of a list of pages out to workers, one at a time or, in a file
// with object streams, in runs of consecutive ones. Neighbouring pages keep their dictionaries
// and resources in the same object streams, which a reading parses whole on first use: a worker
// that reads runs of pages parses each stream about once, where pages dealt out one at a time
// made every worker parse nearly every stream. Runs stay short enough (several per worker) for
// the workers to finish together; without object streams single pages balance best.
class PageRuns {
 public:
  static constexpr std::size_t RUNS_PER_WORKER = 4;
  static constexpr std::size_t MAX_RUN = 8;

  PageRuns(std::size_t count, unsigned workers, bool object_streams)
      : count_(count),
        run_(object_streams
                 ? std::clamp<std::size_t>(count / (std::max(workers, 1u) * RUNS_PER_WORKER), 1, MAX_RUN)
                 : 1) {}

  // The next run not taken, [first, second); none when every index has been handed out.
  std::optional<std::pair<std::size_t, std::size_t>> next() {
    const std::size_t from = next_.fetch_add(run_);
    if (from >= count_) return std::nullopt;
    return std::pair{from, std::min(from + run_, count_)};
  }

 private:
  const std::size_t count_;
  const std::size_t run_;
  std::atomic<std::size_t> next_{0};
};

// Runs `work(worker)` for the workers 0 .. count-1, each on its own thread, and returns when
// all have ended. A thread that cannot be started leaves its share to the others (workers take
// their pages from a common queue); when none can be started, worker 0 runs on the calling
// thread. The first exception a worker lets out is thrown again here once all have ended.
void run_page_workers(unsigned count, const std::function<void(unsigned worker)>& work);

// Calls `visit(i)` for every index 0 .. count-1: in order on the calling thread when `workers` is
// below 2, else on `workers` page workers that take `stride` indices at a time.
template <class Visit>
void for_each_index(std::size_t count, unsigned workers, std::size_t stride, Visit&& visit) {
  if (workers < 2) {
    for (std::size_t i = 0; i < count; ++i) visit(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  run_page_workers(workers, [&](unsigned) {
    for (std::size_t from = next.fetch_add(stride); from < count; from = next.fetch_add(stride)) {
      for (std::size_t i = from; i < std::min(from + stride, count); ++i) visit(i);
    }
  });
}

}  // namespace leafmill::extractor
