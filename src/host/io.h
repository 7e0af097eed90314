// Byte streams under the host's framing: the raw standard input and output
// of host mode (EINTR retried, writes completed, nothing translated) and the
// process set-up that keeps a closed pipe or a closed descriptor from killing
// the host or mixing its frames into another file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"

namespace corvane::host {

// The outcome of one read: some bytes, the end of the stream, or a failure.
struct ReadResult {
  std::size_t count = 0;  // bytes placed in the buffer; 0 with !failed is the end
  bool failed = false;
  std::string message;  // the system's description when failed
};

// Where frames come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at most `size` bytes (size > 0); blocks until at least one byte,
  // the end or a failure.
  virtual ReadResult read(char* buffer, std::size_t size) = 0;
};

// Where frames go.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes every byte or fails.
  [[nodiscard]] virtual base::Status write_all(std::string_view bytes) = 0;
  // Hands what was written to the reader.
  [[nodiscard]] virtual base::Status flush() = 0;
};

// A descriptor read through a buffer; interrupted reads are retried. Reads
// larger than the buffer go straight into the caller's memory. Bytes handed
// out are zeroed in the buffer: it holds documents too.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  FdSource(const FdSource&) = delete;
  FdSource& operator=(const FdSource&) = delete;
  ReadResult read(char* buffer, std::size_t size) override;

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;
  int fd_;
  base::Secret buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// A descriptor written without buffering: each write_all loops until every
// byte is taken, retrying interrupted and partial writes; flush has nothing
// left to do.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  base::Status write_all(std::string_view bytes) override;
  base::Status flush() override { return base::Status::success(); }

 private:
  int fd_;
};

// Reopens each of descriptors 0, 1 and 2 that is closed on /dev/null, so a
// missing input reads as an ended one, writes to a missing output count as
// done, and no file the process opens later can take their numbers.
void reopen_closed_standard_descriptors();

// A reader that has gone away must turn into a failed write (exit code 1),
// not a death by SIGPIPE.
void ignore_sigpipe();

}  // namespace corvane::host
