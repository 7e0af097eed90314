// The font guard: without fonts every glyph is an empty box and the window
// tests would still pass. Fails when the interface font lacks the letters of
// the app's Italian texts, when the bundled icon font is missing or one of
// the icon names the app uses is not one of its ligatures, and when Qt's
// Italian texts for its own dialogs are not found.
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>

#include "shell/startup.h"

using namespace corvane::app;

class FontsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(prepareUi(*QCoreApplication::instance())); }

  void interfaceFontHasItalianLetters() {
    QVERIFY(!QFontDatabase::families().isEmpty());
    const QFont font = QGuiApplication::font();
    QVERIFY2(!QFontInfo(font).family().isEmpty(), "no interface font found");
    const QRawFont raw = QRawFont::fromFont(font);
    QVERIFY(raw.isValid());
    const QString letters = QStringLiteral("aAzZ09àèéìíòóùÀÈÉÌÒÙ«»“”‘’•…→·–—€%'\"");
    for (const QChar c : letters) {
      QVERIFY2(raw.supportsCharacter(c), qPrintable(QStringLiteral("no glyph for «%1» in %2").arg(c).arg(raw.familyName())));
    }
  }

  void iconNamesAreLigatures_data() {
    QTest::addColumn<QString>("name");
    for (const char* name : {"shield", "settings_backup_restore", "tune", "info", "info_outline", "wifi_off",
                             "fact_check", "key", "check", "description", "close", "folder_open", "search", "arrow_back", "category", "add", "lock", "summarize", "save", "content_copy", "swap_horiz", "extension", "signal_wifi_off", "expand_more", "expand_less", "sync", "download", "verified_user", "policy", "health_and_safety", "check_circle", "error"}) {
      QTest::newRow(name) << QString::fromLatin1(name);
    }
  }

  // A name that is not a ligature of the icon font shows as its letters.
  void iconNamesAreLigatures() {
    QFETCH(QString, name);
    QVERIFY(QFontDatabase::families().contains(QString::fromLatin1(kIconFontFamily)));
    QFont font(QString::fromLatin1(kIconFontFamily));
    font.setPixelSize(24);
    QTextLayout layout(name, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int glyphs = 0;
    for (const QGlyphRun& run : layout.glyphRuns()) {
      QCOMPARE(run.rawFont().familyName(), QString::fromLatin1(kIconFontFamily));
      glyphs += int(run.glyphIndexes().size());
    }
    QCOMPARE(glyphs, 1);
  }

  void qtSpeaksItalian() {
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Annulla"));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Open"), QStringLiteral("Apri"));
    QCOMPARE(QLocale().language(), QLocale::Italian);
  }
};

QTEST_MAIN(FontsTest)
#include "fonts_test.moc"
