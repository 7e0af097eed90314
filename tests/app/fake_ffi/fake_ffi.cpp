// The scripted engine library: answers each function with the replies the
// test queued for it (the last one repeats), holds asynchronous replies
// until the test releases them in the order it chooses, and counts calls,
// allocations and frees.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "ffi/corvane_ffi.h"
#include "ffi/wire/wire.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Held {
  std::int64_t port;
  corvane_ffi_post_fn post;
  Bytes reply;
};

struct State {
  std::mutex mutex;
  std::uint32_t hash = CORVANE_FFI_CONTENT_HASH;
  std::map<std::uint32_t, std::deque<Bytes>> script;
  bool hold = false;
  std::vector<std::optional<Held>> held;
  std::size_t calls = 0;
  std::size_t allocs = 0;
  std::size_t frees = 0;
  Bytes last_args;
};

State& state() {
  static State s;
  return s;
}

// Tag 3 with a message, for a function the test did not script.
Bytes unscripted() {
  const std::string_view text = "risposta non prevista dal test";
  Bytes out(5 + text.size(), 0);
  out[0] = 3;
  out[1] = static_cast<std::uint8_t>(text.size());
  std::memcpy(out.data() + 5, text.data(), text.size());
  return out;
}

// Takes the call's arguments (freeing them as the library does) and picks
// its reply. Called with the lock held.
Bytes take_call(std::uint32_t id, std::uint8_t* args, std::size_t length) {
  State& s = state();
  ++s.calls;
  s.last_args.assign(args, args + length);
  if (args != nullptr) {
    ++s.frees;
    std::free(args);
  }
  std::deque<Bytes>& queue = s.script[id];
  if (queue.empty()) return unscripted();
  Bytes reply = queue.front();
  if (queue.size() > 1) queue.pop_front();
  return reply;
}

std::uint8_t* copy_out(const Bytes& reply) {
  ++state().allocs;
  auto* out = static_cast<std::uint8_t*>(std::malloc(reply.empty() ? 1 : reply.size()));
  if (!reply.empty()) std::memcpy(out, reply.data(), reply.size());
  return out;
}

void post_from_thread(Held h) {
  std::uint8_t* reply = nullptr;
  {
    std::lock_guard lock(state().mutex);
    reply = copy_out(h.reply);
  }
  std::thread([&] { h.post(h.port, reply, h.reply.size()); }).join();
}

}  // namespace

extern "C" {

CORVANE_FFI_API uint32_t corvane_ffi_content_hash(void) {
  std::lock_guard lock(state().mutex);
  return state().hash;
}

CORVANE_FFI_API uint8_t* corvane_ffi_alloc(size_t length) {
  std::lock_guard lock(state().mutex);
  ++state().allocs;
  return static_cast<std::uint8_t*>(std::calloc(1, length == 0 ? 1 : length));
}

CORVANE_FFI_API void corvane_ffi_free(uint8_t* buffer) {
  if (buffer == nullptr) return;
  std::lock_guard lock(state().mutex);
  ++state().frees;
  std::free(buffer);
}

CORVANE_FFI_API void corvane_ffi_call_sync(uint32_t id, uint8_t* args, size_t length,
                                           uint8_t** reply, size_t* reply_length) {
  std::lock_guard lock(state().mutex);
  const Bytes answer = take_call(id, args, length);
  *reply = copy_out(answer);
  *reply_length = answer.size();
}

#ifndef FAKE_FFI_WITHOUT_ASYNC
CORVANE_FFI_API void corvane_ffi_call_async(uint32_t id, int64_t port, corvane_ffi_post_fn post,
                                            uint8_t* args, size_t length) {
  Held h;
  {
    std::lock_guard lock(state().mutex);
    h = Held{port, post, take_call(id, args, length)};
    if (state().hold) {
      state().held.emplace_back(std::move(h));
      return;
    }
  }
  post_from_thread(std::move(h));
}
#endif

CORVANE_FFI_API void corvane_ffi_shutdown(void) {}

// ---- the test's controls ----------------------------------------------------

CORVANE_FFI_API void fake_ffi_reset(void) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.hash = CORVANE_FFI_CONTENT_HASH;
  s.script.clear();
  s.hold = false;
  s.held.clear();
  s.calls = s.allocs = s.frees = 0;
  s.last_args.clear();
}

CORVANE_FFI_API void fake_ffi_set_hash(uint32_t hash) {
  std::lock_guard lock(state().mutex);
  state().hash = hash;
}

CORVANE_FFI_API void fake_ffi_script(uint32_t id, const uint8_t* reply, size_t length) {
  std::lock_guard lock(state().mutex);
  state().script[id].emplace_back(reply, reply + length);
}

CORVANE_FFI_API void fake_ffi_hold(int hold) {
  std::lock_guard lock(state().mutex);
  state().hold = hold != 0;
}

CORVANE_FFI_API size_t fake_ffi_held(void) {
  std::lock_guard lock(state().mutex);
  return state().held.size();
}

// Posts the reply of the index-th held call, from a thread of its own.
CORVANE_FFI_API void fake_ffi_release(size_t index) {
  std::optional<Held> h;
  {
    std::lock_guard lock(state().mutex);
    if (index >= state().held.size()) return;
    h.swap(state().held[index]);
  }
  if (h) post_from_thread(std::move(*h));
}

CORVANE_FFI_API size_t fake_ffi_calls(void) {
  std::lock_guard lock(state().mutex);
  return state().calls;
}

CORVANE_FFI_API size_t fake_ffi_allocs(void) {
  std::lock_guard lock(state().mutex);
  return state().allocs;
}

CORVANE_FFI_API size_t fake_ffi_frees(void) {
  std::lock_guard lock(state().mutex);
  return state().frees;
}

// Copies the last call's arguments; returns their length.
CORVANE_FFI_API size_t fake_ffi_last_args(uint8_t* out, size_t capacity) {
  std::lock_guard lock(state().mutex);
  const Bytes& a = state().last_args;
  std::memcpy(out, a.data(), std::min(capacity, a.size()));
  return a.size();
}

}  // extern "C"
