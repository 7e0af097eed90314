/*
 * fatal must write exactly its message and one newline to standard error, then abort.
 */
#include "base/check.h"

#include <gtest/gtest.h>

namespace corvane::base {
namespace {

TEST(CheckDeathTest, FatalWritesTheMessageAndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(fatal("regola contestuale x: gruppo v assente"),
               "^regola contestuale x: gruppo v assente\n$");
}

}  // namespace
}  // namespace corvane::base
