// The shell and its dialogs through the real window: the onboarding that
// neither Escape nor a click outside closes, shown once; the rail and the
// bottom bar around 840 pixels; the passphrase dialog typed into; the snack
// bar. Screenshots of each state are kept as artefacts.
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include "driver.h"
#include "shell/startup.h"

using namespace corvane::app;
using namespace corvane::app::testing;

namespace {

// False for a null popup as well as for a closed one, so a missing object fails the wait instead
// of crashing it.
bool opened(const QObject* popup) { return popup && popup->property("opened").toBool(); }

}  // namespace

// Each function gets a fresh TemporaryConfig through init and cleanup, and every Driver drives a
// real window.
class ShellDriverTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TemporaryConfig> config_;

 private slots:
  void init() { config_ = std::make_unique<TemporaryConfig>(); }
  void cleanup() { config_.reset(); }

  // The first app lives in its own block and is destroyed before the second is made. Both share
  // the one TemporaryConfig, where the acceptance has to persist for the restarted app to skip the
  // onboarding.
  void onboardingOnlyTheFirstTime() {
    {
      TestApp app;
      Driver driver(app);
      QVERIFY(driver.loaded());
      QVERIFY(driver.resize(1200, 800));
      QObject* onboarding = driver.object(QStringLiteral("onboardingDialog"));
      QVERIFY(onboarding);
      QVERIFY(Driver::waitUntil([&] { return opened(onboarding); }));
      QVERIFY(!driver.screenshot(QStringLiteral("onboarding")).isEmpty());
      // Photographed in dark too, then set back to light, so the later shell-wide screenshot is
      // taken in light.
      app.context.theme()->setBrightness(Brightness::dark);
      QVERIFY(driver.nextFrame());
      QVERIFY(!driver.screenshot(QStringLiteral("onboarding-dark")).isEmpty());
      app.context.theme()->setBrightness(Brightness::light);

      // A popup that starts to close says so (aboutToHide) while the key or
      // the click is handled; the button, pressed after them, is the one
      // that closes it.
      QSignalSpy hiding(onboarding, SIGNAL(aboutToHide()));
      driver.press(Qt::Key_Escape);
      // The top-left corner of the 1200 by 800 window; neither this click nor Escape may close the
      // dialog.
      driver.clickAt(QPoint(20, 20));
      QVERIFY(driver.nextFrame());
      QVERIFY2(opened(onboarding), "the onboarding closed without its button");
      QCOMPARE(hiding.count(), 0);
      QVERIFY(!app.settings.onboardingDone());

      QVERIFY(driver.click(QStringLiteral("onboardingAccept")));
      QVERIFY(Driver::waitUntil([&] { return !onboarding->property("visible").toBool(); }));
      // Exactly one aboutToHide in total shows that only the accept button closed the dialog.
      QCOMPARE(hiding.count(), 1);
      QVERIFY(app.settings.onboardingDone());
      QVERIFY(!driver.screenshot(QStringLiteral("shell-wide")).isEmpty());
    }
    TestApp restarted;
    Driver driver(restarted);
    QVERIFY(driver.loaded());
    // The onboarding would open on the window's first frame; a frame drawn
    // after that one has come and gone.
    QVERIFY(driver.nextFrame());
    QObject* onboarding = driver.object(QStringLiteral("onboardingDialog"));
    QVERIFY(!opened(onboarding));
    QVERIFY(!onboarding->property("visible").toBool());
  }

  // 840 pixels is the first width with the rail and 839 the last with the bottom bar. The shown
  // page, restore at index 1, stays the same across the switch; settings is index 2.
  void railAndBottomBar() {
    TestApp app;
    app.settings.setOnboardingDone();
    Driver driver(app);
    QVERIFY(driver.loaded());
    QQuickItem* pages = driver.item(QStringLiteral("pages"));
    QVERIFY(pages);
    QQuickItem* anonymize = driver.item(QStringLiteral("anonymizePage"));

    QVERIFY(driver.resize(840, 700));
    QVERIFY(driver.shown(QStringLiteral("navigationRail")));
    QVERIFY(!driver.shown(QStringLiteral("bottomBar")));
    QVERIFY(driver.click(QStringLiteral("rail_restore")));
    QCOMPARE(app.context.shell()->currentIndex(), 1);
    QVERIFY(driver.shown(QStringLiteral("restorePage")));
    QVERIFY(!driver.shown(QStringLiteral("anonymizePage")));

    QVERIFY(driver.resize(839, 700));
    QVERIFY(!driver.shown(QStringLiteral("navigationRail")));
    QVERIFY(driver.shown(QStringLiteral("bottomBar")));
    QVERIFY(driver.shown(QStringLiteral("appBar")));
    QVERIFY(driver.shown(QStringLiteral("restorePage")));
    QVERIFY(driver.click(QStringLiteral("bar_settings")));
    QCOMPARE(app.context.shell()->currentIndex(), 2);
    QVERIFY(!driver.screenshot(QStringLiteral("shell-narrow")).isEmpty());
    QVERIFY(driver.click(QStringLiteral("bar_anonymize")));
    // The same page object as before: pages live while the user is away.
    QCOMPARE(driver.item(QStringLiteral("anonymizePage")), anonymize);
    QVERIFY(driver.shown(QStringLiteral("anonymizePage")));
  }

  // ask(true) asks for a new passphrase with a repetition field, and ask(false) asks for one to
  // unlock with a single field. "città" has 5 characters and is rejected for length. Appending " è
  // lunga 🔑" to the first field alone gives 15 code points, enough, so the next error is the
  // mismatch.
  void passphraseTypedByHand() {
    TestApp app;
    app.settings.setOnboardingDone();
    Driver driver(app);
    QVERIFY(driver.loaded());
    QVERIFY(driver.resize(1000, 760));
    QFuture<std::optional<QString>> answer = app.context.passphrase()->ask(true);
    QObject* dialog = driver.object(QStringLiteral("passphraseDialog"));
    QVERIFY(Driver::waitUntil([&] { return opened(dialog); }));
    QQuickItem* field = driver.item(QStringLiteral("passphraseField"));
    QVERIFY(Driver::waitUntil([&] { return field->hasActiveFocus(); }));

    driver.type(QStringLiteral("città"));
    driver.press(Qt::Key_Return);  // a new passphrase is not submitted from the first field
    QVERIFY(opened(dialog));
    // Return in the first field neither closes the dialog nor validates the passphrase.
    QCOMPARE(app.context.passphrase()->errorText(), QString());
    QVERIFY(driver.click(QStringLiteral("repetitionField")));
    driver.type(QStringLiteral("città"));
    driver.press(Qt::Key_Return);
    QCOMPARE(app.context.passphrase()->errorText(), QStringLiteral("Almeno 12 caratteri."));
    QVERIFY(driver.shown(QStringLiteral("passphraseError")));
    QVERIFY(!driver.screenshot(QStringLiteral("passphrase-error")).isEmpty());

    QVERIFY(driver.click(QStringLiteral("passphraseField")));
    driver.type(QStringLiteral(" è lunga \U0001F511"));
    QCOMPARE(field->property("text").toString(), QStringLiteral("città è lunga \U0001F511"));
    QVERIFY(driver.click(QStringLiteral("passphraseConfirm")));
    QCOMPARE(app.context.passphrase()->errorText(), QStringLiteral("Le due passphrase non coincidono."));
    QVERIFY(driver.click(QStringLiteral("repetitionField")));
    driver.type(QStringLiteral(" è lunga \U0001F511"));
    QVERIFY(driver.click(QStringLiteral("passphraseConfirm")));
    QVERIFY(Driver::waitUntil([&] { return answer.isFinished(); }));
    QCOMPARE(answer.result(), std::optional<QString>(QStringLiteral("città è lunga \U0001F511")));
    QVERIFY(Driver::waitUntil([&] { return !dialog->property("visible").toBool(); }));
    // Both fields are emptied after a successful answer.
    QCOMPARE(field->property("text").toString(), QString());
    QCOMPARE(driver.item(QStringLiteral("repetitionField"))->property("text").toString(), QString());

    // Unlocking: Enter in the only field submits, here with nothing typed.
    answer = app.context.passphrase()->ask(false);
    QVERIFY(Driver::waitUntil([&] { return opened(dialog) && field->hasActiveFocus(); }));
    QVERIFY(!driver.shown(QStringLiteral("repetitionField")));
    driver.press(Qt::Key_Z, Qt::ControlModifier);  // no undo brings the last passphrase back
    QCOMPARE(field->property("text").toString(), QString());
    driver.press(Qt::Key_Return);
    QVERIFY(Driver::waitUntil([&] { return answer.isFinished(); }));
    // An empty submission comes back as an empty QString; only a cancel gives nullopt.
    QCOMPARE(answer.result(), std::optional<QString>(QString()));

    // Escape cancels.
    answer = app.context.passphrase()->ask(false);
    QVERIFY(Driver::waitUntil([&] { return opened(dialog); }));
    driver.type(QStringLiteral("segreta"));
    driver.press(Qt::Key_Escape);
    QVERIFY(Driver::waitUntil([&] { return answer.isFinished(); }));
    QCOMPARE(answer.result(), std::nullopt);
    QVERIFY(Driver::waitUntil([&] { return !dialog->property("visible").toBool(); }));
    QCOMPARE(field->property("text").toString(), QString());
  }

  // A 300 ms message must open with its text and then hide by itself, with no input.
  void snackBar() {
    TestApp app;
    app.settings.setOnboardingDone();
    Driver driver(app);
    QVERIFY(driver.loaded());
    app.context.shell()->snack(QStringLiteral("Documento salvato."), 300);
    QObject* bar = driver.object(QStringLiteral("snackBar"));
    QVERIFY(Driver::waitUntil([&] { return opened(bar); }));
    QCOMPARE(bar->property("text").toString(), QStringLiteral("Documento salvato."));
    QVERIFY(Driver::waitUntil([&] { return !bar->property("visible").toBool(); }));
  }
};

// QTEST_MAIN supplies main, which makes the application object and runs every private slot.
QTEST_MAIN(ShellDriverTest)
#include "shell_driver_test.moc"
