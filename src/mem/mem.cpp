#include "mem.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include <boost/asio/post.hpp>

#include "async/runtime.hpp"
#include "budget/budget.hpp"

#include <malloc.h>
#if defined(TIDEWRACK_MIMALLOC)
#include <mimalloc.h>
#endif

namespace mem {
namespace {

// How long a thread that has collected waits for the others: the wait keeps it from taking a
// second collection job, so that each job lands on a thread of its own.
constexpr auto GATHER_WAIT = std::chrono::milliseconds(200);

#if defined(TIDEWRACK_MIMALLOC)
// Free pages are decommitted at once only while a collection runs: doing so on every free
// doubles the CPU of a busy scrape, and the collection gives the memory back anyway.
std::mutex decommit_mu;
std::size_t collections_running = 0;
long usual_decommit_delay = 0;

void begin_collection() {
  std::lock_guard lock(decommit_mu);
  if (collections_running++ == 0) {
    usual_decommit_delay = mi_option_get(mi_option_decommit_delay);
    mi_option_set(mi_option_decommit_delay, 0);
  }
}

void end_collection() {
  std::lock_guard lock(decommit_mu);
  if (--collections_running == 0) mi_option_set(mi_option_decommit_delay, usual_decommit_delay);
}
#else
void begin_collection() {}
void end_collection() {}
#endif

void collect_this_thread() {
#if defined(TIDEWRACK_MIMALLOC)
  mi_collect(true);
#else
  // Sanitizer builds run on the C library's allocator, which trims process-wide.
  malloc_trim(0);
#endif
}

// One collection job per thread of a runtime.
class Gather {
 public:
  explicit Gather(std::size_t threads) : expected_(threads) { begin_collection(); }
  ~Gather() { end_collection(); }
  Gather(const Gather&) = delete;
  Gather& operator=(const Gather&) = delete;

  void collect_and_wait() {
    collect_this_thread();
    std::unique_lock lock(mu_);
    if (++arrived_ == expected_) {
      cv_.notify_all();
      return;
    }
    cv_.wait_for(lock, GATHER_WAIT, [this] { return arrived_ >= expected_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t arrived_ = 0;
  const std::size_t expected_;
};

}  // namespace

void configure_allocator() {
#if defined(TIDEWRACK_MIMALLOC)
  // Free segments are decommitted after a short delay, instead of waiting for the thread that
  // freed them to allocate again.
  mi_option_set(mi_option_segment_decommit_delay, 10);
#endif
}

void release_free_memory() {
  async::Runtime* runtime = async::Runtime::current();
  if (!runtime) {
    begin_collection();
    collect_this_thread();
    end_collection();
    return;
  }
  const std::size_t workers = runtime->options().worker_threads;
  const std::size_t blocking = runtime->options().blocking_threads;
  auto gather = std::make_shared<Gather>(workers + blocking);
  collect_this_thread();
  // Not awaited: the calling thread (of the blocking pool) must be free to take its own job.
  for (std::size_t i = 0; i < workers; ++i) boost::asio::post(runtime->executor(), [gather] { gather->collect_and_wait(); });
  for (std::size_t i = 0; i < blocking; ++i) {
    boost::asio::post(runtime->blocking_executor(), [gather] { gather->collect_and_wait(); });
  }
}

}  // namespace mem

// The program's operator new and delete: plain malloc and free (mimalloc's, where it is linked),
// with each block's usable size charged to the budget of the calling thread, when it has one.
// This is the accounting that holds one conversion to its memory ceiling.
namespace {

void* allocate(std::size_t size, std::size_t alignment, bool nothrow) {
  if (size == 0) size = 1;
  budget::Budget* budget = budget::current();
  while (true) {
    if (budget != nullptr) {
      if (!budget::refusing()) {
        budget->add(size);
      } else if (!budget->charge(size)) {
        if (nothrow) return nullptr;
        throw std::bad_alloc();
      }
    }
    void* block = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
      block = std::malloc(size);
    } else if (posix_memalign(&block, alignment, size) != 0) {
      block = nullptr;
    }
    if (block != nullptr) {
      if (budget != nullptr) {
        const std::size_t usable = malloc_usable_size(block);
        if (usable > size) budget->add(usable - size);
      }
      return block;
    }
    if (budget != nullptr) budget->release(size);
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      if (nothrow) return nullptr;
      throw std::bad_alloc();
    }
    handler();
  }
}

void deallocate(void* block) noexcept {
  if (block == nullptr) return;
  if (budget::Budget* budget = budget::current()) budget->release(malloc_usable_size(block));
  std::free(block);
}

constexpr std::size_t aligned(std::align_val_t alignment) { return static_cast<std::size_t>(alignment); }

}  // namespace

void* operator new(std::size_t size) { return allocate(size, 0, false); }
void* operator new[](std::size_t size) { return allocate(size, 0, false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0, true); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0, true); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate(size, aligned(alignment), false); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate(size, aligned(alignment), false); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, aligned(alignment), true);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, aligned(alignment), true);
}

void operator delete(void* block) noexcept { deallocate(block); }
void operator delete[](void* block) noexcept { deallocate(block); }
void operator delete(void* block, std::size_t) noexcept { deallocate(block); }
void operator delete[](void* block, std::size_t) noexcept { deallocate(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { deallocate(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { deallocate(block); }
void operator delete(void* block, std::align_val_t) noexcept { deallocate(block); }
void operator delete[](void* block, std::align_val_t) noexcept { deallocate(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { deallocate(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { deallocate(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { deallocate(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { deallocate(block); }
