#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mem.hpp"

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

}  // namespace
