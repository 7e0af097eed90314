// Giving memory back: a large request leaves the allocator holding its peak
// (freed, zeroed, but still mapped), which a process that lives as long as
// the browser or the app would keep for the rest of its life.
#pragma once

#include <cstddef>

namespace corvane::base {

// Requests of this many bytes or more hand the free memory back when done.
inline constexpr std::size_t kLargeRequestBytes = 1 << 20;

// Returns the allocator's free pages to the system (where the allocator can:
// glibc's malloc_trim; elsewhere nothing).
void release_free_memory();

}  // namespace corvane::base
