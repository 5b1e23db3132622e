#include "mem.hpp"

#if defined(TIDEWRACK_MIMALLOC)
#include <mimalloc.h>
#else
#include <malloc.h>
#endif

namespace mem {

void release_free_memory() {
#if defined(TIDEWRACK_MIMALLOC)
  mi_collect(true);
#else
  // Sanitizer builds run on the C library's allocator.
  malloc_trim(0);
#endif
}

}  // namespace mem
