#include "base/core_dump.h"

#include <cerrno>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

namespace corvane::base {

namespace {

Error refused(const char* what) {
  return fail(std::string("impossibile escludere la memoria dai dump in caso di crash (") + what +
              "): " + std::strerror(errno));
}

#ifdef _WIN32
// A crash that reaches Windows Error Reporting is dumped there; ending the
// process from the last exception filter keeps it from getting that far.
LONG WINAPI end_unreported(EXCEPTION_POINTERS*) {
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}
#endif

}  // namespace

Status keep_out_of_core_dumps() {
#ifdef _WIN32
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(end_unreported);
#else
  // Not dumpable: the kernel writes no core and hands none to a collector
  // whatever the limit or the core pattern say (a collector behind a pipe
  // does not see the limit at all). The zero limit also covers a later
  // change of the flag.
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return refused("PR_SET_DUMPABLE");
  const rlimit none{0, 0};
  if (setrlimit(RLIMIT_CORE, &none) != 0) return refused("RLIMIT_CORE");
#endif
  return Status::success();
}

}  // namespace corvane::base
