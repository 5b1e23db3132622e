#pragma once
// The process's allocator, as far as the rest of the program needs to know it.

namespace mem {

// Asks the allocator to hand the free memory it keeps back to the operating system.
// Expensive: call it from the blocking pool, and only when nothing is running.
void release_free_memory();

}  // namespace mem
