// The library's fixed set of worker threads for asynchronous calls: calls
// wait in order of arrival and run side by side, each answered exactly once
// through its post function, also when the pool has stopped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "ffi/buffer.h"
#include "ffi/corvane_ffi.h"

namespace corvane::ffi {

// One asynchronous call: its function, where the reply goes and the
// argument buffer with the number of bytes written into it.
struct AsyncCall {
  std::uint32_t id = 0;
  std::int64_t port = 0;
  corvane_ffi_post_fn post = nullptr;
  Buffer args;
  std::size_t length = 0;
};

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  ~WorkerPool() { shutdown(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the call; once the pool has stopped, answers it with tag 3 at once.
  void submit(AsyncCall call) noexcept;
  // Stops taking calls, answers the queued ones with tag 3, waits for the
  // running ones. Later calls return at once.
  void shutdown();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<AsyncCall> queue_;
  bool stopping_ = false;
  std::mutex join_mutex_;
  std::vector<std::thread> threads_;
};

// Runs the call, or refuses it with tag 3 and `refusal` when one is given;
// then releases its arguments and posts the reply.
void answer(AsyncCall& call, const char* refusal = nullptr) noexcept;

inline constexpr const char* kClosing = "il motore si sta chiudendo: la richiesta non è stata eseguita";

// The process's pool, started on first use with a fixed number of threads.
WorkerPool& process_pool();

}  // namespace corvane::ffi
