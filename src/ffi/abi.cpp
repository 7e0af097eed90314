// The exported entry points: each hands ownership of the buffers across and
// leaves all work to the dispatch and the worker pool; nothing throws
// through here.
#include <new>
#include <utility>

#include "ffi/buffer.h"
#include "ffi/corvane_ffi.h"
#include "ffi/dispatch.h"
#include "ffi/pool.h"
#include "ffi/wire/wire.h"

using corvane::ffi::AsyncCall;
using corvane::ffi::Buffer;

extern "C" {

uint32_t corvane_ffi_content_hash(void) { return CORVANE_FFI_CONTENT_HASH; }

uint8_t* corvane_ffi_alloc(size_t length) {
  try {
    return Buffer::allocate(length).release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void corvane_ffi_free(uint8_t* buffer) { Buffer::free(buffer); }

void corvane_ffi_call_sync(uint32_t id, uint8_t* args, size_t length, uint8_t** reply,
                           size_t* reply_length) {
  Buffer owned = Buffer::adopt(args);
  Buffer out = length > owned.size()
                   ? corvane::ffi::abnormal_reply("argomenti oltre la fine del buffer")
                   : corvane::ffi::dispatch(id, corvane::ffi::wire::Direction::Sync,
                                            owned.bytes().first(length));
  owned = Buffer();  // zeroed before the reply is handed over
  if (reply_length != nullptr) *reply_length = out.size();
  if (reply != nullptr) *reply = out.release();
}

void corvane_ffi_call_async(uint32_t id, int64_t port, corvane_ffi_post_fn post, uint8_t* args,
                            size_t length) {
  AsyncCall call{id, port, post, Buffer::adopt(args), length};
  corvane::ffi::WorkerPool* pool = nullptr;
  try {
    pool = &corvane::ffi::process_pool();
  } catch (...) {
    corvane::ffi::answer(call, "il motore non ha potuto avviare i suoi thread");
    return;
  }
  pool->submit(std::move(call));
}

void corvane_ffi_shutdown(void) { corvane::ffi::process_pool().shutdown(); }

}  // extern "C"
