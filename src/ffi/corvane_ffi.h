/* The C interface of the engine library corvane_ffi.
 *
 * Calls carry their arguments and replies in the wire encoding of
 * ffi/wire. The caller asks the library for an argument buffer
 * (corvane_ffi_alloc), writes the arguments into it and hands it over with
 * the call; from then on the buffer belongs to the library, which zeroes
 * and frees it. Every reply buffer belongs to the caller, who gives it back
 * through corvane_ffi_free, which zeroes it before freeing. Buffers carry
 * documents, originals and passphrases.
 *
 * A reply begins with a tag byte: 0 success, 1 the function's error value,
 * 3 an abnormal failure with its message. A null reply of length 0 means
 * not even a failure could be allocated.
 */
#ifndef CORVANE_FFI_H
#define CORVANE_FFI_H

#include <stddef.h>
#include <stdint.h>

#define CORVANE_FFI_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Receives the reply of an asynchronous call, on one of the library's
 * threads, exactly once per call. */
typedef void (*corvane_ffi_post_fn)(int64_t port, uint8_t* reply, size_t length);

/* The 32-bit hash of the function table and records the library was built
 * with; the app compares it with its own before any call. */
CORVANE_FFI_API uint32_t corvane_ffi_content_hash(void);

/* A zeroed buffer of `length` bytes (a valid pointer also for 0), or null
 * when memory is exhausted. */
CORVANE_FFI_API uint8_t* corvane_ffi_alloc(size_t length);

/* Zeroes and frees a buffer of this library; null is allowed. */
CORVANE_FFI_API void corvane_ffi_free(uint8_t* buffer);

/* Runs a synchronous function on the calling thread over the first
 * `length` bytes of `args` (null only with length 0) and stores the reply. */
CORVANE_FFI_API void corvane_ffi_call_sync(uint32_t id, uint8_t* args, size_t length,
                                           uint8_t** reply, size_t* reply_length);

/* Queues an asynchronous function for the library's threads and returns at
 * once; `post` receives the reply with `port`. */
CORVANE_FFI_API void corvane_ffi_call_async(uint32_t id, int64_t port, corvane_ffi_post_fn post,
                                            uint8_t* args, size_t length);

/* Stops taking asynchronous calls: queued ones are answered with tag 3,
 * running ones are waited for. For the app's exit, before the process
 * tears down the tables the calls use; later calls are answered with
 * tag 3 at once. */
CORVANE_FFI_API void corvane_ffi_shutdown(void);

typedef uint32_t (*corvane_ffi_content_hash_fn)(void);
typedef uint8_t* (*corvane_ffi_alloc_fn)(size_t);
typedef void (*corvane_ffi_free_fn)(uint8_t*);
typedef void (*corvane_ffi_call_sync_fn)(uint32_t, uint8_t*, size_t, uint8_t**, size_t*);
typedef void (*corvane_ffi_call_async_fn)(uint32_t, int64_t, corvane_ffi_post_fn, uint8_t*, size_t);
typedef void (*corvane_ffi_shutdown_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
