// A reply that arrives after the application has gone: nobody waits for it
// any more, so it must go back to the library without running the waiting
// continuations on the library's thread, where they would touch objects
// that went with the application. Its own program, because the application
// object has to end inside the test.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>

#include "bridge/corvane_core.h"
#include "fake_library.h"
#include "support.h"

namespace corvane::bridge {
namespace {

TEST(LateReply, AfterTheApplicationEndsRunsNothingAndIsFreed) {
  Fake fake;
  EngineBridge bridge{QStringLiteral(CORVANE_FAKE_FFI)};
  CorvaneCore core{bridge};
  std::atomic<int> ran{0};
  {
    int argc = 1;
    char name[] = "late_reply";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    fake.reply(Fns::InitApp::kId, 0);
    ASSERT_TRUE(settle(bridge.init()));
    fake.reply(Fns::AnalyzeText::kId, 0, QList<FindingDto>{});
    fake.hold(1);
    (void)core.analyzeText(QStringLiteral("t"))
        .then([&](const QList<FindingDto>&) { ++ran; })
        .onCanceled([&] { ++ran; })
        .onFailed([&] { ++ran; });
    ASSERT_EQ(fake.held(), 1u);
  }
  fake.release(0);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(fake.frees(), fake.allocs());
}

}  // namespace
}  // namespace corvane::bridge
