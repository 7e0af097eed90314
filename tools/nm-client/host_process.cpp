/*
 * Starts a program as a child process with one pipe feeding its standard input and another reading
 * its standard output, then exchanges length-prefixed frames over them. start forks and execs the
 * program, keeping the parent's ends of the pipes as to_ and from_. send_frame and send_raw write
 * to to_, while receive_frame and output_ended read from from_. close_input, close_output and wait
 * can be called in any order, and the destructor calls all three; wait caches the status, so the
 * child is reaped only once.
 */
#include "tools/nm-client/host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::nmclient {

namespace {

// Reads errno, so it must be called right after the failing call, before anything else can
// overwrite it.
std::string system_message(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// A write may accept only some of the bytes, so the loop drops what was written and goes on; an
// interrupted write is retried instead of failing.
base::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(system_message("scrittura verso l'host"));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return base::Status::success();
}

// Reads exactly `size` bytes; false when the stream ends or fails first.
bool read_exact(int fd, char* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means the stream has ended, so a frame cut short returns false instead of
    // looping forever.
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

base::Result<HostProcess> HostProcess::start(const std::string& exe, const StartOptions& options) {
  // A host that has ended must make our writes fail, not kill us.
  ::signal(SIGPIPE, SIG_IGN);
  int in_pipe[2];   // we write, the host reads
  int out_pipe[2];  // the host writes, we read
  // O_CLOEXEC keeps these descriptors out of the executed host; the copies dup2 makes on 0 and 1
  // lack that flag, so only those survive execv.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return base::fail(system_message("pipe"));
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return base::fail(system_message("pipe"));
  }
  // argv is built before fork, so the child only uses memory it already has; the pointers refer
  // into exe and options, which stay valid in the child's copy.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) return base::fail(system_message("fork"));
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    if (options.close_stdin) {
      ::close(0);
    } else {
      ::dup2(in_pipe[0], 0);
    }
    if (options.close_stdout) {
      ::close(1);
    } else {
      ::dup2(out_pipe[1], 1);
    }
    if (options.address_space_limit) {
      struct rlimit lim;
      // Soft and hard limits are both set, so the host cannot raise its own limit.
      lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(*options.address_space_limit);
      ::setrlimit(RLIMIT_AS, &lim);
    }
    ::signal(SIGPIPE, SIG_DFL);  // the host must ignore it on its own
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // Because the parent's copies of the child's ends are closed, closing to_ gives the host end of
  // input, and reads from from_ see end of stream once the host exits.
  return HostProcess(pid, in_pipe[1], out_pipe[0]);
}

HostProcess::HostProcess(HostProcess&& other) noexcept
    : pid_(other.pid_), to_(other.to_), from_(other.from_), status_(other.status_) {
  // The moved-from object is left with -1 everywhere, so its destructor closes nothing and does
  // not wait.
  other.pid_ = -1;
  other.to_ = -1;
  other.from_ = -1;
}

HostProcess::~HostProcess() {
  close_input();
  close_output();
  if (pid_ > 0) wait();
}

base::Status HostProcess::send_frame(std::string_view body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string frame(4, '\0');
  // The length is stored least significant byte first: a 300-byte body gives header bytes 0x2C,
  // 0x01, 0, 0.
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  frame.append(body);
  return send_raw(frame);
}

base::Status HostProcess::send_raw(std::string_view bytes) {
  if (to_ < 0) return base::fail("l'ingresso dell'host è già chiuso");
  return write_all(to_, bytes);
}

base::Result<std::string> HostProcess::receive_frame() {
  unsigned char header[4];
  if (from_ < 0 || !read_exact(from_, reinterpret_cast<char*>(header), 4)) {
    return base::fail("l'host non ha risposto");
  }
  // header[3] is cast because shifting a promoted int left by 24 could reach the sign bit; the
  // lower bytes fit in an int.
  const std::uint32_t n = header[0] | (header[1] << 8) | (header[2] << 16) |
                          (static_cast<std::uint32_t>(header[3]) << 24);
  // A zero length gives an empty body, and read_exact then returns true at once.
  std::string body(n, '\0');
  if (!read_exact(from_, body.data(), n)) return base::fail("risposta dell'host interrotta");
  return body;
}

bool HostProcess::output_ended() {
  if (from_ < 0) return true;
  char c;
  for (;;) {
    // Blocks until a byte arrives or the stream ends; a byte that arrives is consumed and not
    // kept.
    const ssize_t n = ::read(from_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    return n <= 0;
  }
}

void HostProcess::close_input() {
  if (to_ >= 0) ::close(to_);
  to_ = -1;
}

void HostProcess::close_output() {
  if (from_ >= 0) ::close(from_);
  from_ = -1;
}

ExitStatus HostProcess::wait() {
  if (status_) return *status_;
  // A moved-from object gets the default status: exited false, code -1, signal 0.
  if (pid_ <= 0) return {};
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  ExitStatus s;
  if (WIFEXITED(raw)) {
    s.exited = true;
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.signal = WTERMSIG(raw);
  }
  status_ = s;
  return s;
}

}  // namespace corvane::nmclient
