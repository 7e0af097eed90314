/*
 * Runs asynchronous calls on a fixed set of threads fed by one queue under mutex_. submit queues a
 * call and wakes one worker, and work takes calls in arrival order and answers each. shutdown
 * empties the queue, answers what it held with the closing refusal, then joins the threads. answer
 * is the one place a reply is made and posted.
 */
#include "ffi/pool.h"

#include <algorithm>
#include <new>
#include <utility>

#include "base/memory.h"
#include "ffi/dispatch.h"

namespace corvane::ffi {

WorkerPool::WorkerPool(unsigned threads) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

void WorkerPool::submit(AsyncCall call) noexcept {
  const char* refusal = kClosing;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      try {
        queue_.push_back(std::move(call));  // unchanged if this throws
        wake_.notify_one();
        return;
      } catch (const std::bad_alloc&) {
        refusal = "memoria esaurita";
      }
    }
  }
  // A refused call is answered after the lock is released, so posting its reply does not hold up
  // other callers.
  answer(call, refusal);
}

void WorkerPool::shutdown() {
  std::lock_guard joining(join_mutex_);
  std::deque<AsyncCall> refused;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    refused.swap(queue_);
  }
  wake_.notify_all();
  for (AsyncCall& call : refused) answer(call, kClosing);
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void WorkerPool::work() {
  for (;;) {
    AsyncCall call;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Reached only when stopping: a worker finishes the call it took, then leaves once shutdown
      // has emptied the queue.
      if (queue_.empty()) return;
      call = std::move(queue_.front());
      queue_.pop_front();
    }
    const bool large = call.length >= base::kLargeRequestBytes;
    answer(call);
    if (large) base::release_free_memory();
  }
}

void answer(AsyncCall& call, const char* refusal) noexcept {
  Buffer reply;
  if (refusal != nullptr) {
    reply = abnormal_reply(refusal);
  } else if (call.length > call.args.size()) {
    reply = abnormal_reply("argomenti oltre la fine del buffer");
  } else {
    reply = dispatch(call.id, wire::Direction::Async, call.args.bytes().first(call.length));
  }
  call.args = Buffer();  // zeroed before the answer leaves
  if (call.post == nullptr) return;
  const std::size_t length = reply.size();
  call.post(call.port, reply.release(), length);
}

WorkerPool& process_pool() {
  // hardware_concurrency may report 0, which the clamp turns into 2.
  static WorkerPool pool(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
  return pool;
}

}  // namespace corvane::ffi
