// Utf8Index against its tables, lone surrogates included, and against the
// invariants that tie its two lookups together on random texts.
#include <QRandomGenerator>
#include <QTest>

#include "util/utf8_index.h"

using corvane::app::Utf8Index;

class Utf8IndexTest : public QObject {
  Q_OBJECT

 private slots:
  void offsets_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<qint64>>("offsets");
    QTest::newRow("empty text") << QString() << QList<qint64>{0};
    QTest::newRow("one, two, three and four bytes")
        << QStringLiteral("aé€\U0001F600") << QList<qint64>{0, 1, 3, 6, 6, 10};
    QTest::newRow("high surrogate last counts 3") << QStringLiteral("a") + QChar(0xD800) << QList<qint64>{0, 1, 4};
    QTest::newRow("lone low surrogate counts 3") << QString(QChar(0xDC00)) << QList<qint64>{0, 3};
    // A high surrogate pairs only with a low one: the «a» after it keeps its
    // own byte instead of vanishing into the replacement character.
    QTest::newRow("high surrogate before a letter")
        << QString(QChar(0xD800)) + QStringLiteral("a") << QList<qint64>{0, 3, 4};
    QTest::newRow("high surrogate before a pair")
        << QString(QChar(0xD83D)) + QStringLiteral("\U0001F600") << QList<qint64>{0, 3, 3, 7};
    QTest::newRow("low then high surrogate") << QString(QChar(0xDC00)) + QChar(0xD800) << QList<qint64>{0, 3, 6};
  }

  void offsets() {
    QFETCH(QString, text);
    QFETCH(QList<qint64>, offsets);
    const Utf8Index index(text);
    const QList<qint64> got(index.offsets().begin(), index.offsets().end());
    QCOMPARE(got, offsets);
    QCOMPARE(index.length(), text.size());
  }

  void position_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("byteOffset");
    QTest::addColumn<qsizetype>("position");
    const QString ae = QStringLiteral("aé");
    QTest::newRow("start") << ae << qint64(0) << qsizetype(0);
    QTest::newRow("start of é") << ae << qint64(1) << qsizetype(1);
    QTest::newRow("inside é gives the position after it") << ae << qint64(2) << qsizetype(2);
    QTest::newRow("end") << ae << qint64(3) << qsizetype(2);
    QTest::newRow("beyond the end gives the length") << ae << qint64(99) << qsizetype(2);
    QTest::newRow("negative gives the start") << ae << qint64(-4) << qsizetype(0);
    const QString pair = QStringLiteral("a\U0001F600b");
    QTest::newRow("pair start gives its first unit") << pair << qint64(1) << qsizetype(1);
    QTest::newRow("inside a pair gives the position after it") << pair << qint64(3) << qsizetype(3);
    QTest::newRow("after the pair") << pair << qint64(5) << qsizetype(3);
    const QString lone = QString(QChar(0xD800)) + QStringLiteral("a");
    QTest::newRow("the letter after a lone high surrogate") << lone << qint64(3) << qsizetype(1);
  }

  void position() {
    QFETCH(QString, text);
    QFETCH(qint64, byteOffset);
    QFETCH(qsizetype, position);
    QCOMPARE(Utf8Index(text).position(byteOffset), position);
  }

  void byteOffsetIsClamped() {
    const Utf8Index index(QStringLiteral("aé"));
    QCOMPARE(index.byteOffset(-1), 0);
    QCOMPARE(index.byteOffset(1), 1);
    QCOMPARE(index.byteOffset(2), 3);
    QCOMPARE(index.byteOffset(50), 3);
  }

  // Random texts over ASCII, two- and three-byte letters, pairs and lone
  // surrogates: offsets never decrease, the total is the UTF-8 size of the
  // text with each lone surrogate as U+FFFD, and the two lookups invert
  // each other at every character start.
  void randomTexts() {
    QRandomGenerator random(32);
    const char16_t pool[] = {u'a', u' ', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0xD800, 0xDC00};
    for (int round = 0; round < 500; ++round) {
      QString text;
      const int n = random.bounded(40);
      for (int i = 0; i < n; ++i) text += QChar(pool[random.bounded(int(std::size(pool)))]);
      const Utf8Index index(text);
      const auto& offsets = index.offsets();
      QVERIFY(std::is_sorted(offsets.begin(), offsets.end()));
      QString replaced;
      for (qsizetype i = 0; i < text.size(); ++i) {
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        if (pair) {
          replaced += text.mid(i++, 2);
        } else {
          replaced += text[i].isSurrogate() ? QChar(0xFFFD) : text[i];
        }
      }
      QCOMPARE(offsets.back(), replaced.toUtf8().size());
      for (qsizetype p = 0; p <= text.size(); ++p) {
        const bool insidePair = p > 0 && p < text.size() && text[p - 1].isHighSurrogate() && text[p].isLowSurrogate();
        if (!insidePair) QCOMPARE(index.position(index.byteOffset(p)), p);
      }
    }
  }
};

QTEST_GUILESS_MAIN(Utf8IndexTest)
#include "utf8_index_test.moc"
