// The person-level driver: the real root window, operated the way a person
// does it. Controls are found by objectName and reached with mouse and key
// events at their place on the window; screenshots are saved as artefacts.
#pragma once

#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <functional>

#include "test_app.h"

namespace corvane::app::testing {

class Driver {
 public:
  // Loads the root window over `app`'s context and waits until it is shown.
  explicit Driver(TestApp& app);

  QQuickWindow* window() const { return window_; }
  bool loaded() const { return window_ != nullptr; }

  // The object, or the visual item, of this objectName; null when there is none.
  QObject* object(const QString& objectName) const;
  QQuickItem* item(const QString& objectName) const;
  // Whether the item exists and is visible on the window.
  bool shown(const QString& objectName) const;

  // A left click at the middle of the visible, enabled item; false when it
  // cannot be clicked.
  bool click(const QString& objectName);
  // A left click at a point of the window.
  void clickAt(QPoint point);
  // Types the text into whatever has the focus, one key event per character
  // (a surrogate pair stays one character).
  void type(const QString& text);
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

  // Resizes the window's content to this size and waits until it is laid out.
  bool resize(int width, int height);
  // Runs the event loop until the condition holds; false on timeout. The
  // limit is generous because the real engine shares the machine with whole
  // builds (sealing a key took over 5 s under load); a wait that succeeds
  // returns as soon as its condition holds.
  static bool waitUntil(const std::function<bool()>& condition, int milliseconds = 30000);
  // Waits until the window has drawn a frame asked for now: every change
  // made before the call has then been laid out (polished) and painted, so
  // a test can look for what did not happen.
  bool nextFrame();

  // What keeps a person from reading or reaching the shown controls: a shown
  // button whose rectangle leaves the window (or, inside a scrolling view,
  // that view's content) or that is narrower than its content, and a shown
  // text that is elided. One line per fault, naming the item.
  QStringList layoutFaults() const;

  // Saves the window as <artefacts>/<platform>/<name>.png; answers the path,
  // or the empty text when the picture could not be taken or saved.
  QString screenshot(const QString& name) const;

 private:
  QQmlApplicationEngine engine_;
  QPointer<QQuickWindow> window_;
};

// The folder where the screenshots of this platform go.
QString artefactsDir();

}  // namespace corvane::app::testing
