// One call of the engine library: the function found by its number, its
// arguments decoded with every count and length checked, the function run,
// and the reply encoded: tag 0 and the result, tag 1 and the function's
// error message, or tag 3 and the message of an abnormal failure (an
// unknown number, a call of the wrong kind, arguments that do not decode,
// an exception).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "ffi/buffer.h"
#include "ffi/wire/functions.h"

namespace corvane::ffi {

// The reply to function `id` called as `how` over its encoded arguments.
// Never throws; the reply is empty only when not even a failure message
// could be allocated.
Buffer dispatch(std::uint32_t id, wire::Direction how, std::span<const std::uint8_t> args) noexcept;

// A reply of tag 3 with the message; empty when it cannot be allocated.
Buffer abnormal_reply(std::string_view message) noexcept;

}  // namespace corvane::ffi
