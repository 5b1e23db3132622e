#pragma once
// The process's allocator, as far as the rest of the program needs to know it.

namespace mem {

// Sets the allocator's options for a long-running server: freed memory goes back to the
// operating system soon after it is freed, not only when the thread that freed it allocates
// again. Call once at start, before other threads run.
void configure_allocator();

// Asks the allocator to hand the free memory it keeps back to the operating system: on the
// calling thread and, when a runtime runs, on each of its worker and blocking-pool threads,
// whose per-thread heaps keep the pages they freed. Expensive: call it from the blocking pool,
// and only when nothing is running.
void release_free_memory();

}  // namespace mem
