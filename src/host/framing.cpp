/*
 * Reads and writes native-messaging frames over the ByteSource and ByteSink interfaces. read_frame
 * takes the 4-byte little-endian length, refuses anything above kMaxInboundBody, then fills the
 * body through read_exact, which loops over short reads. When the body cannot be allocated, drain
 * consumes its bytes in 64 KiB steps so the next frame still starts at its own header. write_frame
 * emits the length field, the body and a flush, in that order.
 */
#include "host/framing.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>

namespace corvane::host {

namespace {

// complete means every requested byte arrived; ended means a zero-count read came first, with
// `got` holding how many had arrived before it.
enum class Fill { complete, ended, failed };

// Reads exactly `size` bytes unless the input ends or fails first;
// `got` tells how many arrived.
Fill read_exact(ByteSource& in, char* buffer, std::size_t size, std::size_t& got,
                std::string& message) {
  got = 0;
  // A source may return fewer bytes than asked, so reads repeat until the count is reached; a
  // zero-count read is the end of input.
  while (got < size) {
    ReadResult r = in.read(buffer + got, size - got);
    if (r.failed) {
      message = std::move(r.message);
      return Fill::failed;
    }
    if (r.count == 0) return Fill::ended;
    got += r.count;
  }
  return Fill::complete;
}

// Reads past a body that could not be held, so the stream stays in step.
FrameRead drain(ByteSource& in, std::size_t size) {
  std::array<char, 64 * 1024> scratch;
  while (size > 0) {
    std::size_t got = 0;
    std::string message;
    const std::size_t step = std::min(size, scratch.size());
    const Fill f = read_exact(in, scratch.data(), step, got, message);
    if (f == Fill::failed) return {FrameStatus::failure, std::move(message)};
    if (f == Fill::ended) return {FrameStatus::failure, "fine dell'input dentro un messaggio"};
    // Subtracting the whole step is right because read_exact returned complete, so exactly step
    // bytes arrived.
    size -= step;
  }
  // Only after every byte of the dropped body is consumed does the stream stay aligned, letting
  // the loop answer and read the next frame.
  return {FrameStatus::out_of_memory, {}};
}

}  // namespace

FrameRead read_frame(ByteSource& in, std::string& body) {
  body.clear();
  std::array<char, 4> header{};
  std::size_t got = 0;
  std::string message;
  switch (read_exact(in, header.data(), header.size(), got, message)) {
    // A partial header of 1 to 3 bytes also lands here, so it counts as the end of input rather
    // than as a failure.
    case Fill::ended: return {FrameStatus::end, {}};
    case Fill::failed: return {FrameStatus::failure, std::move(message)};
    case Fill::complete: break;
  }
  std::uint32_t length = 0;
  // Assembled from the highest byte down: header bytes 0x10 0x00 0x00 0x00 give length 16.
  for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(header[i]);
  // Checked before any allocation, so even a length of 0xFFFFFFFF costs no memory; the stream is
  // abandoned without reading the body.
  if (length > kMaxInboundBody) return {FrameStatus::failure, "messaggio troppo grande"};
  try {
    body.resize(length);
  } catch (const std::bad_alloc&) {
    // Assigning a fresh string drops whatever capacity body held.
    body = std::string();
    return drain(in, length);
  }
  switch (read_exact(in, body.data(), length, got, message)) {
    case Fill::ended: return {FrameStatus::failure, "fine dell'input dentro un messaggio"};
    case Fill::failed: return {FrameStatus::failure, std::move(message)};
    case Fill::complete: break;
  }
  return {FrameStatus::frame, {}};
}

std::string encode_frame_length(std::uint32_t length) {
  std::string field(4, '\0');
  // Least significant byte first: length 300 (0x12C) becomes 0x2C 0x01 0x00 0x00.
  for (int i = 0; i < 4; ++i) field[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return field;
}

base::Status write_frame(ByteSink& out, std::string_view body) {
  // size_t may be wider than 32 bits, and a truncated length would desynchronise the reader.
  if (body.size() > std::numeric_limits<std::uint32_t>::max()) {
    return base::fail("messaggio in uscita troppo grande");
  }
  const std::string field = encode_frame_length(static_cast<std::uint32_t>(body.size()));
  if (base::Status s = out.write_all(field); !s) return s;
  if (base::Status s = out.write_all(body); !s) return s;
  // The flush comes last, so the reader receives the frame only once both pieces are written.
  return out.flush();
}

}  // namespace corvane::host
