#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "async/runtime.hpp"
#include "mem/mem.hpp"

#if defined(TIDEWRACK_MIMALLOC)
#include <mimalloc.h>
#endif

namespace {

// This binary links like tidewrack-local, so plain malloc and the standard
// library's allocations must come from mimalloc's heap.
TEST(Allocator, MallocAndStringsComeFromMimalloc) {
#if defined(TIDEWRACK_MIMALLOC)
  void* block = std::malloc(64);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(mi_is_in_heap_region(block));
  std::free(block);
  const std::string text(1000, 'x');
  EXPECT_TRUE(mi_is_in_heap_region(text.data()));
#else
  GTEST_SKIP() << "built with TIDEWRACK_MIMALLOC=OFF";
#endif
}

TEST(Allocator, ReleaseFreeMemoryKeepsLiveBlocks) {
  std::string kept(4096, 'k');
  for (int i = 0; i < 100; ++i) {
    std::string scratch(100000, 's');
  }
  mem::release_free_memory();
  EXPECT_EQ(kept, std::string(4096, 'k'));
}

// Decommitting every freed page at once doubles the CPU of a busy scrape, so collections
// may switch it on only while they run: overlapping ones must leave the usual delay behind.
TEST(Allocator, CollectionsLeaveTheUsualDecommitDelay) {
#if defined(TIDEWRACK_MIMALLOC)
  mem::configure_allocator();
  const long usual = mi_option_get(mi_option_decommit_delay);
  ASSERT_NE(usual, 0);
  mem::release_free_memory();  // no runtime: this thread only
  EXPECT_EQ(mi_option_get(mi_option_decommit_delay), usual);

  auto runtime = async::Runtime::build({.worker_threads = 2, .blocking_threads = 2});
  ASSERT_TRUE(runtime.has_value()) << runtime.error();
  mem::release_free_memory();
  mem::release_free_memory();
  (*runtime)->shutdown();
  runtime->reset();
  EXPECT_EQ(mi_option_get(mi_option_decommit_delay), usual);
#else
  GTEST_SKIP() << "built with TIDEWRACK_MIMALLOC=OFF";
#endif
}

}  // namespace
