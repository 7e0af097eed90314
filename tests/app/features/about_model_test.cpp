// The About page's logic: the version line, the contacts, and the self-test
// card's rows, cleared and filled again by each run.
#include <QSignalSpy>
#include <QTest>

#include "features/about/about_model.h"
#include "test_app.h"

using namespace corvane::app;
using namespace corvane::app::testing;
using corvane::base::fail;

class AboutModelTest : public QObject {
  Q_OBJECT

  TemporaryConfig config_;

 private slots:
  void texts() {
    TestApp app;
    AboutModel model;
    model.setContext(&app.context);
    QCOMPARE(model.versionLine(), QStringLiteral("Core 0.1.0 · versione beta"));
    const QStringList contacts = model.contacts().split('\n');
    QCOMPARE(contacts.size(), 3);
    QCOMPARE(contacts[0], QStringLiteral(CORVANE_PRIVACY_URL));
    QCOMPARE(contacts[1], QStringLiteral("Assistenza: " CORVANE_SUPPORT_EMAIL " · Privacy: " CORVANE_PRIVACY_EMAIL));
    QCOMPARE(contacts[2], QStringLiteral("Titolare: " CORVANE_DATA_CONTROLLER));
  }

  void resultLine() {
    QCOMPARE(AboutModel::resultLine({"Core di analisi e anonimizzazione", true, "3 entità", 12}),
             QStringLiteral("3 entità · 12 ms"));
    QCOMPARE(AboutModel::resultLine({"Chiave di ripristino (.crv)", true, "", 40}), QStringLiteral("40 ms"));
  }

  // Every engine call fails here, so each check ends at once with the
  // engine's message; a second run starts from an empty card.
  void runsFillTheCard() {
    TestApp app;
    AboutModel model;
    model.setContext(&app.context);
    QSignalSpy finished(&model, &AboutModel::finished);
    QList<int> seen;
    connect(&model, &AboutModel::changed, [&] { seen << int(model.results().size()); });
    model.runSelfTest();
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(!model.running());
    QCOMPARE(model.results().size(), 5);
    // Checks 4 and 5 clean the scan check 3 could not read: they fail for that.
    for (qsizetype i = 0; i < model.results().size(); ++i) {
      const QVariantMap row = model.results()[i].toMap();
      QVERIFY(!row.value("ok").toBool());
      const QString want = i < 3 ? QStringLiteral("risposta non prevista dal test · ")
                                 : QStringLiteral("scansione non letta: il controllo dell'OCR non è riuscito");
      QVERIFY2(row.value("line").toString().contains(want), qPrintable(row.value("line").toString()));
    }
    // The rows arrived one by one.
    QVERIFY(seen.contains(1) && seen.contains(3));

    app.engine.calls.clear();
    seen.clear();
    model.runSelfTest();
    QTRY_COMPARE(finished.count(), 2);
    QCOMPARE(seen.front(), 0);  // the card was cleared first
    QCOMPARE(model.results().size(), 5);
    QCOMPARE(app.engine.callNames().count("analyzeText"), 2);
  }
};

QTEST_MAIN(AboutModelTest)
#include "about_model_test.moc"
