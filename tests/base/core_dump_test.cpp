// A process that keeps itself out of core dumps: checked in a child, which
// first allows dumps as far as it may, then marks itself and crashes.
#include "base/core_dump.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace corvane::base {
namespace {

TEST(CoreDump, TheMarkedProcessIsNotDumpedWhenItCrashes) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit allowed{};
    getrlimit(RLIMIT_CORE, &allowed);
    allowed.rlim_cur = allowed.rlim_max;
    setrlimit(RLIMIT_CORE, &allowed);
    if (prctl(PR_GET_DUMPABLE) != 1) _exit(10);  // the check below would prove nothing
    if (!keep_out_of_core_dumps().ok()) _exit(11);
    if (prctl(PR_GET_DUMPABLE) != 0) _exit(12);
    rlimit now{};
    if (getrlimit(RLIMIT_CORE, &now) != 0 || now.rlim_cur != 0 || now.rlim_max != 0) _exit(13);
    std::abort();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  EXPECT_FALSE(WCOREDUMP(status));
}

}  // namespace
}  // namespace corvane::base
