/*
 * Gives free heap pages back to the system through glibc's malloc_trim; with other C libraries it
 * does nothing.
 */
#include "base/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvane::base {

void release_free_memory() {
#if defined(__GLIBC__)
  // A pad of 0 keeps no spare free space at the top of the heap.
  malloc_trim(0);
#endif
}

}  // namespace corvane::base
