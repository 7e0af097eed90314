// A corvane-host started the way a browser starts it (the executable and one
// origin argument, standard input and output as pipes), and the framing
// spoken over those pipes: used by nm-client, the host's process tests and
// its benchmark.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace corvane::nmclient {

// The origin a Chromium-family browser passes to its native host.
inline constexpr std::string_view kDefaultOrigin =
    "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";

struct StartOptions {
  std::vector<std::string> args{std::string(kDefaultOrigin)};  // after the program path
  bool close_stdin = false;    // start the host with descriptor 0 closed
  bool close_stdout = false;   // start the host with descriptor 1 closed
  std::optional<std::uint64_t> address_space_limit;  // RLIMIT_AS of the host, in bytes
};

// How the host ended.
struct ExitStatus {
  bool exited = false;  // false: killed by a signal
  int code = -1;        // exit code when exited
  int signal = 0;       // the signal otherwise
};

class HostProcess {
 public:
  // Starts `exe`; standard error is inherited.
  static base::Result<HostProcess> start(const std::string& exe, const StartOptions& options = {});

  HostProcess(HostProcess&& other) noexcept;
  HostProcess& operator=(HostProcess&&) = delete;
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  // Closes both pipes and waits for the host.
  ~HostProcess();

  // One frame: the 4-byte little-endian length and the body.
  [[nodiscard]] base::Status send_frame(std::string_view body);
  // Bytes as they are, for broken frames.
  [[nodiscard]] base::Status send_raw(std::string_view bytes);
  // The next frame's body; fails when the host's output ends first.
  base::Result<std::string> receive_frame();
  // True when the host's output has ended (nothing more will come).
  bool output_ended();

  // Ends the host's input (the host sees the end of its standard input).
  void close_input();
  // Stops reading the host's output (its next write finds no reader).
  void close_output();
  // Waits for the host to end.
  ExitStatus wait();
  // The host's process id, while it runs.
  pid_t pid() const { return pid_; }

 private:
  HostProcess(pid_t pid, int to_host, int from_host) : pid_(pid), to_(to_host), from_(from_host) {}
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::optional<ExitStatus> status_;
};

}  // namespace corvane::nmclient
