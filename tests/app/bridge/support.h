// Waiting for the client's futures in tests: the event loop runs until the
// future is done, as the app's own loop would.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>

#include "bridge/bridge_error.h"
#include "bridge/qt_types.h"

namespace corvane::bridge {

template <class T>
bool settle(const QFuture<T>& f) {
  QElapsedTimer clock;
  clock.start();
  while (!f.isFinished() && clock.elapsed() < 120000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return f.isFinished();
}

// The value of a future that must succeed.
template <class T>
T valueOf(QFuture<T> f) {
  EXPECT_TRUE(settle(f));
  try {
    return f.result();
  } catch (const BridgeException& e) {
    ADD_FAILURE() << "failed: " << e.what();
    return T{};
  }
}

// The error of a future that must fail.
template <class T>
BridgeError errorOf(QFuture<T> f) {
  EXPECT_TRUE(settle(f));
  try {
    f.waitForFinished();
  } catch (const BridgeException& e) {
    return e.error();
  }
  ADD_FAILURE() << "the call did not fail";
  return {};
}

inline std::ostream& operator<<(std::ostream& os, const BridgeError& e) {
  return os << "kind " << static_cast<int>(e.kind) << ": " << toUtf8(e.message);
}

}  // namespace corvane::bridge
