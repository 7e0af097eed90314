// The rules of the passphrase dialog: length in UTF-16 code units, the
// repetition, blanks kept, no rule when unlocking, cancelling.
#include <QTest>

#include "shell/startup.h"
#include "widgets/passphrase_prompt.h"

using corvane::app::PassphrasePrompt;
using corvane::app::waitFor;

namespace {

// Each character added is one code point outside the Basic Multilingual Plane, stored as a
// surrogate pair. So astral(6) is 12 UTF-16 units although it is 6 characters.
QString astral(int count) {
  QString text;
  for (int i = 0; i < count; ++i) text += QStringLiteral("\U0001F511");
  return text;
}

}  // namespace

class PassphrasePromptTest : public QObject {
  Q_OBJECT

 private slots:
  // `create` chooses between making a new passphrase, which has the rules, and unlocking, which
  // has none. An empty `error` means the prompt must accept.
  void submit_data() {
    QTest::addColumn<bool>("create");
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<QString>("repetition");
    QTest::addColumn<QString>("error");  // empty: accepted
    QTest::newRow("11 units refused even when repeated") << true << "abcdefghijk" << "abcdefghijk" << "Almeno 12 caratteri.";
    QTest::newRow("12 units with another repetition") << true << "abcdefghijkl" << "abcdefghijkL"
                                                      << "Le due passphrase non coincidono.";
    QTest::newRow("12 units repeated") << true << "abcdefghijkl" << "abcdefghijkl" << "";
    QTest::newRow("six astral characters are 12 units") << true << astral(6) << astral(6) << "";
    QTest::newRow("five astral characters are 10 units") << true << astral(5) << astral(5) << "Almeno 12 caratteri.";
    // "perché città" is exactly 12 units, since each accented letter here is a single unit.
    QTest::newRow("accented letters count one each") << true << "perché città" << "perché città" << "";
    // "  chiave 12 " reaches exactly 12 units only by counting its three blanks.
    QTest::newRow("blanks count and are kept") << true << "  chiave 12 " << "  chiave 12 " << "";
    QTest::newRow("a trailing blank makes another passphrase") << true << "  chiave 12 " << "  chiave 12" << "Le due passphrase non coincidono.";
    QTest::newRow("length is checked before the repetition") << true << "short" << "other" << "Almeno 12 caratteri.";
    QTest::newRow("unlocking has no rule") << false << "x" << "" << "";
    QTest::newRow("unlocking with an empty field") << false << "" << "ignored" << "";
  }

  // An accepted submission closes the prompt and completes the future with the passphrase as
  // typed. A refused one keeps the prompt open, leaves the future pending and shows the error.
  void submit() {
    QFETCH(bool, create);
    QFETCH(QString, passphrase);
    QFETCH(QString, repetition);
    QFETCH(QString, error);
    PassphrasePrompt prompt;
    QFuture<std::optional<QString>> answer = prompt.ask(create);
    QVERIFY(prompt.active());
    prompt.submit(passphrase, repetition);
    if (error.isEmpty()) {
      QVERIFY(!prompt.active());
      QVERIFY(answer.isFinished());
      QCOMPARE(answer.result(), std::optional<QString>(passphrase));
    } else {
      QVERIFY(prompt.active());
      QVERIFY(!answer.isFinished());
      QCOMPARE(prompt.errorText(), error);
    }
  }

  // Each submission replaces the previous error, and an accepted one clears it.
  void errorStaysUntilNextSubmission() {
    PassphrasePrompt prompt;
    QFuture<std::optional<QString>> answer = prompt.ask(true);
    prompt.submit(QStringLiteral("short"), QStringLiteral("short"));
    QCOMPARE(prompt.errorText(), QStringLiteral("Almeno 12 caratteri."));
    prompt.submit(QStringLiteral("long enough 12"), QStringLiteral("long enough 1"));
    QCOMPARE(prompt.errorText(), QStringLiteral("Le due passphrase non coincidono."));
    prompt.submit(QStringLiteral("long enough 12"), QStringLiteral("long enough 12"));
    QCOMPARE(prompt.errorText(), QString());
    QCOMPARE(*waitFor(answer), QStringLiteral("long enough 12"));
  }

  // A second ask replaces the title and the create flag. The closing cancel leaves no request
  // pending when the prompt is destroyed.
  void titles() {
    PassphrasePrompt prompt;
    auto first = prompt.ask(true);
    QCOMPARE(prompt.title(), QStringLiteral("Proteggi la chiave di ripristino"));
    QVERIFY(prompt.create());
    auto second = prompt.ask(false);
    QCOMPARE(prompt.title(), QStringLiteral("Sblocca la chiave"));
    QVERIFY(!prompt.create());
    prompt.cancel();
  }

  // After cancel, the future holds no value. A later submit finds nothing pending and changes
  // nothing.
  void cancelGivesNone() {
    PassphrasePrompt prompt;
    auto answer = prompt.ask(false);
    prompt.cancel();
    QVERIFY(!prompt.active());
    QCOMPARE(waitFor(answer), std::nullopt);
    prompt.submit(QStringLiteral("late"), {});  // nothing pending: ignored
    QVERIFY(!prompt.active());
  }

  // A new request while one is open cancels the first and starts clean.
  void secondAskCancelsFirst() {
    // The error left by the first request's "short" must not carry over. The unlocking request
    // then accepts the one-letter passphrase.
    PassphrasePrompt prompt;
    auto first = prompt.ask(true);
    prompt.submit(QStringLiteral("short"), {});
    auto second = prompt.ask(false);
    QCOMPARE(waitFor(first), std::nullopt);
    QCOMPARE(prompt.errorText(), QString());
    prompt.submit(QStringLiteral("k"), {});
    QCOMPARE(*waitFor(second), QStringLiteral("k"));
  }

  // Destroying the prompt while a request is open completes that request with no value, rather
  // than leaving the future pending.
  void closingWithRequestOpenCancelsIt() {
    QFuture<std::optional<QString>> answer;
    {
      PassphrasePrompt prompt;
      answer = prompt.ask(true);
    }
    QVERIFY(answer.isFinished());
    QCOMPARE(answer.result(), std::nullopt);
  }
};

QTEST_GUILESS_MAIN(PassphrasePromptTest)
#include "passphrase_prompt_test.moc"
