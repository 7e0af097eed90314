#include "host/host_mode.h"

#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "host/io.h"
#include "host/loop.h"
#include "ops/operations.h"

namespace corvane::host {

namespace {

// By default glibc maps each buffer above 128 KiB (a document, its text, a
// reply) afresh and unmaps it when freed, and hands the top of the heap back
// after every request: each request of a few hundred kilobytes then pays a
// page fault for every page it touches, a quarter of the host's time on a
// 200 KB text. Freed memory is kept for the next request instead; the loop
// still hands it all back after a request of kLargeRequestBytes or more.
void keep_freed_memory_between_requests() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
}

}  // namespace

int run_host_mode() {
  reopen_closed_standard_descriptors();
  ignore_sigpipe();
  keep_freed_memory_between_requests();
  ops::set_runtime_paths_beside_executable();
  FdSource in(0);
  FdSink out(1);
  return request_loop(in, out) == LoopEnd::normal ? 0 : 1;
}

}  // namespace corvane::host
