/*
 * Drives the app's real root window for tests. The constructor prepares the UI once per process,
 * loads the root window through its own engine and waits until the window is exposed; if either
 * step fails, window_ stays null. Lookups search the window, then its QObject children, then the
 * visual item tree. Clicks, typing and key presses send synthetic events and then process pending
 * events, so their handlers have run before the call returns. layoutFaults walks the shown item
 * tree and collects geometry problems. resize and nextFrame wait through waitUntil, and screenshot
 * writes into the per-platform artefacts folder.
 */
#include "driver.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QTest>

#include "shell/startup.h"

namespace corvane::app::testing {

// The path is the build-time artefacts folder plus the platform name, for example
// "<artefacts>/offscreen". mkpath also succeeds when the folder already exists, so it runs on
// every call.
QString artefactsDir() {
  const QString dir = QStringLiteral(CORVANE_ARTEFACTS) + u'/' + QGuiApplication::platformName();
  QDir().mkpath(dir);
  return dir;
}

// The function-local static makes prepareUi run only once per process, however many drivers a test
// builds.
Driver::Driver(TestApp& app) {
  // The window as main shows it (its style, locale, Qt's Italian texts and
  // the icon font), whatever the test's environment says: without this an
  // X display falls back to the default style and draws another app.
  static const bool prepared = prepareUi(*QCoreApplication::instance());
  (void)prepared;
  // loadRootWindow loads into this driver's engine_; a null result leaves loaded() false.
  window_ = loadRootWindow(engine_, app.context);
  if (!window_) return;
  window_->show();
  // If the window is never exposed, window_ is cleared, so the methods that check for null treat
  // it as not loaded.
  if (!QTest::qWaitForWindowExposed(window_)) window_ = nullptr;
}

namespace {

// Items made by repeaters and views have no QObject parent: they are found
// through the visual tree, which also holds the items of open popups.
QQuickItem* findItem(QQuickItem* item, const QString& objectName) {
  // Searches depth first and checks the item before its children, so the first match in childItems
  // order wins.
  if (item->objectName() == objectName) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItem(child, objectName)) return found;
  }
  return nullptr;
}

// Finds the nearest scrolling ancestor. inherits follows the meta-object chain, so subclasses such
// as list views also count.
const QQuickItem* scrollingAncestor(const QQuickItem* item) {
  for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
    if (up->inherits("QQuickFlickable")) return up;
  }
  return nullptr;
}

// Falls back to the first 40 characters of the item's text, giving for example: QQuickButton
// "Salva".
QString nameOf(const QQuickItem* item) {
  QString name = item->objectName();
  if (name.isEmpty()) name = item->property("text").toString().left(40);
  return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(item->metaObject()->className()), name);
}

// An invisible or fully transparent item stops the walk for its whole subtree. A zero-sized item
// is not checked itself, but its children still are.
void collectFaults(const QQuickItem* item, const QRectF& window, QStringList& faults) {
  if (!item->isVisible() || item->opacity() <= 0) return;
  if (item->width() > 0 && item->height() > 0) {
    if (item->inherits("QQuickAbstractButton")) {
      // Half a pixel of tolerance absorbs fractional positions: a right edge at 800.4 in an
      // 800-wide window passes, one at 800.6 is reported.
      constexpr qreal slack = 0.5;
      const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
      if (rect.left() < window.left() - slack || rect.right() > window.right() + slack) {
        faults << QStringLiteral("%1 leaves the window: x %2–%3 of %4")
                      .arg(nameOf(item))
                      .arg(rect.left())
                      .arg(rect.right())
                      .arg(window.width());
      }
      // Inside a scrolling view, a button scrolled out of sight is legitimate, so the vertical
      // check is made against the view's content. The content height is at least the view's own
      // height, so short content is not faulted. The horizontal check above still uses the window.
      if (const QQuickItem* flick = scrollingAncestor(item)) {
        const QQuickItem* content = flick->property("contentItem").value<QQuickItem*>();
        const QRectF inContent = item->mapRectToItem(content, QRectF(0, 0, item->width(), item->height()));
        const qreal contentHeight = std::max(flick->property("contentHeight").toReal(), flick->height());
        if (inContent.top() < -slack || inContent.bottom() > contentHeight + slack) {
          faults << QStringLiteral("%1 lies outside its scrolling view").arg(nameOf(item));
        }
      } else if (rect.top() < window.top() - slack || rect.bottom() > window.bottom() + slack) {
        faults << QStringLiteral("%1 leaves the window: y %2–%3 of %4")
                      .arg(nameOf(item))
                      .arg(rect.top())
                      .arg(rect.bottom())
                      .arg(window.height());
      }
      // A label that wraps makes a narrower button taller, not clipped; a
      // view's row is as wide as the view (its texts are checked on their own).
      const auto* label = item->property("contentItem").value<QQuickItem*>();
      const bool wraps = label && label->inherits("QQuickText") && label->property("wrapMode").toInt() != 0;
      const bool viewRow = item->inherits("QQuickItemDelegate");
      // The implicit width is what the button's content asks for; being narrower by more than the
      // slack is a fault.
      if (!wraps && !viewRow && item->width() + slack < item->implicitWidth()) {
        faults << QStringLiteral("%1 is %2 wide for its %3").arg(nameOf(item)).arg(item->width()).arg(item->implicitWidth());
      }
    }
    // A text item's truncated property is true when its text is elided.
    if (item->inherits("QQuickText") && item->property("truncated").toBool()) {
      faults << QStringLiteral("%1 is elided").arg(nameOf(item));
    }
  }
  // The walk always continues into the children, whether or not this item was a button.
  for (const QQuickItem* child : item->childItems()) collectFaults(child, window, faults);
}

}  // namespace

// With no window, the single fault "no window" is reported, so a layout check cannot pass just by
// finding nothing.
QStringList Driver::layoutFaults() const {
  QStringList faults;
  if (!window_) return {QStringLiteral("no window")};
  collectFaults(window_->contentItem(), QRectF(QPointF(0, 0), window_->size()), faults);
  return faults;
}

// Checks the window itself first, then its QObject children, then the visual tree, which finds
// items that have no QObject parent.
QObject* Driver::object(const QString& objectName) const {
  if (!window_) return nullptr;
  if (window_->objectName() == objectName) return window_;
  if (QObject* found = window_->findChild<QObject*>(objectName)) return found;
  return findItem(window_->contentItem(), objectName);
}

QQuickItem* Driver::item(const QString& objectName) const {
  return qobject_cast<QQuickItem*>(object(objectName));
}

// Does not look at the item's position, so a shown item may still lie outside the window; click
// checks that separately.
bool Driver::shown(const QString& objectName) const {
  const QQuickItem* it = item(objectName);
  return it && it->isVisible() && it->opacity() > 0 && it->width() > 0 && it->height() > 0;
}

// Refuses an item whose middle point falls outside the window, for example a button scrolled out
// of view, instead of clicking whatever lies there.
bool Driver::click(const QString& objectName) {
  QQuickItem* it = item(objectName);
  if (!shown(objectName) || !it->isEnabled()) return false;
  const QPointF middle = it->mapToScene(QPointF(it->width() / 2, it->height() / 2));
  if (!QRectF(QPointF(0, 0), window_->size()).contains(middle)) return false;
  clickAt(middle.toPoint());
  return true;
}

// Processing events afterwards lets the click's handlers run before the caller checks their
// effect.
void Driver::clickAt(QPoint point) {
  QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, point);
  QCoreApplication::processEvents();
}

// Each key event carries the character as text with Key_unknown, so only the text reaches the
// focused item. A high surrogate followed by another unit is sent as one two-unit character; a
// lone high surrogate at the end is sent alone.
void Driver::type(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const qsizetype units = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QString character = text.mid(i, units);
    QTest::sendKeyEvent(QTest::Press, window_, Qt::Key_unknown, character, Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, window_, Qt::Key_unknown, character, Qt::NoModifier);
    // Together with the loop's ++i, this moves past both units of a surrogate pair.
    i += units - 1;
  }
  QCoreApplication::processEvents();
}

void Driver::press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
  QTest::keyClick(window_, key, modifiers);
  QCoreApplication::processEvents();
}

// Waits until both the window and its content item report the new size, since the content's width
// changes only once the layout has caught up. Returns false on timeout.
bool Driver::resize(int width, int height) {
  window_->resize(width, height);
  return waitUntil([&] {
    const QQuickItem* content = window_->contentItem();
    return window_->width() == width && window_->height() == height && content && content->width() == width;
  });
}

bool Driver::waitUntil(const std::function<bool()>& condition, int milliseconds) {
  return QTest::qWaitFor(condition, milliseconds);
}

// Answers false when there is no window, or when no swap arrives before waitUntil's default limit.
bool Driver::nextFrame() {
  if (!window_) return false;
  int frames = 0;
  // Queued, since the render loop may swap on its own thread; the counter's
  // end takes the swaps still queued for it along.
  QObject counter;
  QObject::connect(window_, &QQuickWindow::frameSwapped, &counter, [&frames] { ++frames; }, Qt::QueuedConnection);
  // update() asks for a new frame; the wait counts only swaps that arrive after this request.
  window_->update();
  return waitUntil([&] { return frames > 0; });
}

QString Driver::screenshot(const QString& name) const {
  if (!window_) return {};
  // grabWindow renders the current contents. A null picture or a failed save answers the empty
  // text instead of a path.
  const QImage picture = window_->grabWindow();
  const QString path = artefactsDir() + u'/' + name + QStringLiteral(".png");
  if (picture.isNull() || !picture.save(path)) return {};
  return path;
}

}  // namespace corvane::app::testing
