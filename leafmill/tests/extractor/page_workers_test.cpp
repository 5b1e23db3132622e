// How a document's pages are dealt out to the page workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <vector>

#include "extractor/page_workers.hpp"

namespace {

using leafmill::extractor::PageRuns;

// Every page is handed out exactly once, however the workers race for them; in a file with
// object streams the pages come in runs of consecutive ones, elsewhere one at a time.
TEST(PageRuns, EveryPageOnceInRunsOnlyWhereObjectStreamsAre) {
  struct Case {
    std::size_t pages;
    unsigned workers;
    bool object_streams;
    std::size_t longest_run;
  };
  const Case cases[] = {
      {1611, 8, true, PageRuns::MAX_RUN}, {1611, 8, false, 1}, {64, 8, true, 2},
      {40, 2, true, 5},                   {3, 8, true, 1},     {0, 4, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pages << " pages, " << c.workers << " workers");
    PageRuns runs(c.pages, c.workers, c.object_streams);
    std::vector<int> taken(c.pages, 0);
    std::size_t longest = 0;
    std::mutex mutex;
    leafmill::extractor::run_page_workers(c.workers, [&](unsigned) {
      while (const auto run = runs.next()) {
        const std::lock_guard lock(mutex);
        ASSERT_LT(run->first, run->second);
        longest = std::max(longest, run->second - run->first);
        for (std::size_t i = run->first; i < run->second; ++i) ++taken[i];
      }
    });
    EXPECT_EQ(std::count(taken.begin(), taken.end(), 1), static_cast<std::ptrdiff_t>(c.pages));
    EXPECT_EQ(longest, c.longest_run);
  }
}

}  // namespace
