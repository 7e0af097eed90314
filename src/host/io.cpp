/*
 * Implements the descriptor-backed streams and the process set-up. FdSource serves small reads
 * from a 64 KiB Secret buffer, zeroing each byte as it is copied out, and reads large requests
 * straight into the caller's memory. FdSink repeats write until the whole view is taken. Both
 * retry EINTR and turn any other errno into strerror text.
 */
#include "host/io.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "base/wipe.h"

namespace corvane::host {

namespace {

std::string system_message(int err) { return std::strerror(err); }

}  // namespace

ReadResult FdSource::read(char* buffer, std::size_t size) {
  // Buffered bytes are served first; a system read happens only once the buffer is exhausted.
  if (begin_ < end_) {
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(buffer, buffer_.data() + begin_, n);
    base::secure_zero(buffer_.data() + begin_, n);
    begin_ += n;
    return {n, false, {}};
  }
  const bool direct = size >= kBufferSize;
  if (!direct && buffer_.empty()) buffer_.resize(kBufferSize);
  char* target = direct ? buffer : buffer_.data();
  // Clamped to SSIZE_MAX because read reports its count as ssize_t.
  const std::size_t want = std::min<std::size_t>(direct ? size : kBufferSize, SSIZE_MAX);
  for (;;) {
    const ssize_t got = ::read(fd_, target, want);
    if (got >= 0) {
      if (direct || got == 0) return {static_cast<std::size_t>(got), false, {}};
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
      // The recursive call takes the buffered branch, since got > 0 leaves begin_ below end_.
      return read(buffer, size);
    }
    if (errno == EINTR) continue;
    return {0, true, system_message(errno)};
  }
}

base::Status FdSink::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t want = std::min<std::size_t>(bytes.size(), SSIZE_MAX);
    const ssize_t put = ::write(fd_, bytes.data(), want);
    if (put < 0) {
      if (errno == EINTR) continue;
      return base::fail(system_message(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return base::Status::success();
}

void reopen_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Only an EBADF failure marks the descriptor as closed; any other outcome leaves it untouched.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() returns the lowest free number, which is this one; anything
    // else means the descriptor was taken meanwhile and is left alone.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace corvane::host
