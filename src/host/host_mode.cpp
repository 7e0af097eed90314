#include "host/host_mode.h"

#include "host/io.h"
#include "host/loop.h"
#include "ops/operations.h"

namespace corvane::host {

int run_host_mode() {
  reopen_closed_standard_descriptors();
  ignore_sigpipe();
  ops::set_runtime_paths_beside_executable();
  FdSource in(0);
  FdSink out(1);
  return request_loop(in, out) == LoopEnd::normal ? 0 : 1;
}

}  // namespace corvane::host
