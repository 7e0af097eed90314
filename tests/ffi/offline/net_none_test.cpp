// The network functions of a build without network, compiled here beside
// the networked ones: no availability, and one sentence for each call.
#include <gtest/gtest.h>

#include "ffi/net.h"

namespace corvane::ffi::net {
namespace {

TEST(NetOffline, NothingIsReached) {
  EXPECT_FALSE(available());
  const std::string message = "questa versione di CORVANE non usa la rete";
  EXPECT_EQ(check_update(default_service(), "0.1.0", "windows-installer").error(), message);
  EXPECT_EQ(send_events(default_service(), {base::Secret("{}")}).error(), message);
}

}  // namespace
}  // namespace corvane::ffi::net
