/*
 * Replaces the global operator new and delete: while a FreedMemoryScan is active, each released
 * block is searched for every secret before it is freed, and each new block is zeroed. The scan
 * object points the shared globals at its secrets and resets the counters; stopping only clears
 * the flag, so counts stay readable.
 */
#include "freed_memory.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<bool> g_scanning{false};
std::atomic<int> g_unwiped{0};
std::atomic<int> g_frees{0};
const std::vector<std::string>* g_secrets = nullptr;  // set before a scan starts

void scan_and_free(void* p) noexcept {
  if (p != nullptr && g_scanning.load(std::memory_order_relaxed)) {
    g_frees.fetch_add(1, std::memory_order_relaxed);
    // The whole usable size is searched, the same range checked_malloc zeroed at allocation.
    const std::size_t n = malloc_usable_size(p);
    for (const std::string& secret : *g_secrets) {
      // A block holding two secrets is counted twice.
      if (memmem(p, n, secret.data(), secret.size()) != nullptr) {
        g_unwiped.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
  std::free(p);
}

void* checked_malloc(std::size_t n) {
  // A zero-size request gets 1 byte so a distinct non-null pointer comes back.
  if (void* p = std::malloc(n == 0 ? 1 : n)) {
    if (g_scanning.load(std::memory_order_relaxed)) std::memset(p, 0, malloc_usable_size(p));
    return p;
  }
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return checked_malloc(n); }
void* operator new[](std::size_t n) { return checked_malloc(n); }
void operator delete(void* p) noexcept { scan_and_free(p); }
void operator delete[](void* p) noexcept { scan_and_free(p); }
void operator delete(void* p, std::size_t) noexcept { scan_and_free(p); }
void operator delete[](void* p, std::size_t) noexcept { scan_and_free(p); }

namespace corvane::support {

FreedMemoryScan::FreedMemoryScan(std::initializer_list<std::string_view> secrets)
    : secrets_(secrets.begin(), secrets.end()) {
  start();
}

FreedMemoryScan::FreedMemoryScan(const std::vector<std::string>& secrets) : secrets_(secrets) {
  start();
}

void FreedMemoryScan::start() {
  // The list and counters are set before scanning turns on, so the delete hook never scans with a
  // stale list or mixes in a previous scan's counts.
  g_secrets = &secrets_;
  g_unwiped = 0;
  g_frees = 0;
  g_scanning = true;
}

void FreedMemoryScan::stop() { g_scanning = false; }

FreedMemoryScan::~FreedMemoryScan() {
  stop();
  g_secrets = nullptr;
}

int FreedMemoryScan::frees() const { return g_frees.load(); }
int FreedMemoryScan::unwiped() const { return g_unwiped.load(); }

}  // namespace corvane::support
