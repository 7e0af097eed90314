// Replies that arrive once the application is quitting or gone: nobody waits
// for them any more, so they must go back to the library without running the
// waiting continuations, which would touch objects that went with the
// window or the application. Its own program, because the application
// object has to end inside the tests.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>

#include "bridge/engine_bridge.h"
#include "fake_library.h"
#include "support.h"

namespace corvane::bridge {
namespace {

TEST(LateReply, AfterTheApplicationEndsRunsNothingAndIsFreed) {
  Fake fake;
  EngineBridge bridge{QStringLiteral(CORVANE_FAKE_FFI)};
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
    (void)bridge.callAsync<Fns::AnalyzeText>({QStringLiteral("t")})
        .then([&](const QList<FindingDto>&) { ++ran; })
        .onCanceled([&] { ++ran; })
        .onFailed([&] { ++ran; });
    ASSERT_EQ(fake.held(), 1u);
  }
  fake.release(0);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(fake.frees(), fake.allocs());
}

// The window closed while two calls worked: the library answers them as the
// application quits. One reply reaches a later turn of the event loop, the
// other is still queued when the application object ends; neither runs a
// continuation, with or without a context object, and both go back.
TEST(LateReply, WhileQuittingRunsNothingAndIsFreed) {
  Fake fake;
  EngineBridge bridge{QStringLiteral(CORVANE_FAKE_FFI)};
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
    auto* screen = new QObject;
    for (int i = 0; i < 2; ++i) {
      (void)bridge.callAsync<Fns::AnalyzeText>({QStringLiteral("t")})
          .then(screen, [&](const QList<FindingDto>&) { ++ran; })
          .onCanceled([&] { ++ran; })
          .onFailed([&] { ++ran; });
    }
    ASSERT_EQ(fake.held(), 2u);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] { fake.release(0); });
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    QCoreApplication::processEvents();
    delete screen;
    fake.release(1);
  }
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(fake.frees(), fake.allocs());
}

}  // namespace
}  // namespace corvane::bridge
