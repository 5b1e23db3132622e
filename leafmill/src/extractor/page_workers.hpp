#pragma once
// The threads that read one document's pages side by side. Every worker thread of the library
// starts in run_page_workers, so what a worker must set up for itself is done in one place.
#include <functional>

namespace leafmill::extractor {

// A caller's thread count is bounded by this; the default (PdfOptions::threads 0) is the
// machine's cores, at most DEFAULT_MAX_PAGE_THREADS.
inline constexpr unsigned MAX_PAGE_THREADS = 64;
// A document gets another worker for every this many selected pages: a short document is not
// worth the second reading of its file.
inline constexpr unsigned PAGES_PER_WORKER = 4;

// Runs `work(worker)` for the workers 0 .. count-1, each on its own thread, and returns when
// all have ended. A thread that cannot be started leaves its share to the others (workers take
// their pages from a common queue); when none can be started, worker 0 runs on the calling
// thread. The first exception a worker lets out is thrown again here once all have ended.
void run_page_workers(unsigned count, const std::function<void(unsigned worker)>& work);

}  // namespace leafmill::extractor
