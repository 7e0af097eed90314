// Native-messaging frames: a 4-byte little-endian length and that many bytes
// of JSON. Inbound bodies are limited before anything of them is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/io.h"

namespace corvane::host {

// The largest inbound body: 2^28 bytes (256 MiB); one more is refused.
inline constexpr std::uint32_t kMaxInboundBody = 268'435'456;

enum class FrameStatus {
  frame,          // a whole body was read
  end,            // the input ended before a length field was complete
  failure,        // a read failed, the input ended inside a body, or the length is refused
  out_of_memory,  // the body was read past and dropped: no memory for it
};

struct FrameRead {
  FrameStatus status = FrameStatus::end;
  std::string message;  // for failure: "messaggio troppo grande" or the system's text
};

// Reads one frame into `body` (replacing what it held). A length above
// kMaxInboundBody fails with "messaggio troppo grande" without reading on.
FrameRead read_frame(ByteSource& in, std::string& body);

// The 4-byte little-endian length field.
std::string encode_frame_length(std::uint32_t length);

// Writes the length field and the body, then flushes. A body that the
// 32-bit field cannot describe is refused before anything is written.
[[nodiscard]] base::Status write_frame(ByteSink& out, std::string_view body);

}  // namespace corvane::host
