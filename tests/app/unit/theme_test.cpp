// The colour roles of both variants against their Material 3 tones, the
// seed's hue and the contrast their pairs need; the entity-colour table.
#include <QTest>
#include <cmath>

#include "theme/hct.h"
#include "theme/theme.h"

using namespace corvane::app;

namespace {

// Shortest distance on the hue circle; for 350 and 10, fmod gives 340 and the result is min(340,
// 20) = 20.
double hueDistance(double a, double b) {
  const double d = std::fmod(std::abs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

// Label used only in failure messages.
const char* variantName(Brightness b) { return b == Brightness::dark ? "dark" : "light"; }

}  // namespace

// Registers Brightness so that it can be the type of a QTest data column.
Q_DECLARE_METATYPE(corvane::app::Brightness)

namespace {

// Shared data function that gives each variant test one row per brightness.
void bothVariants() {
  QTest::addColumn<Brightness>("brightness");
  QTest::newRow("light") << Brightness::light;
  QTest::newRow("dark") << Brightness::dark;
}

}  // namespace

class ThemeTest : public QObject {
  Q_OBJECT

 private slots:
  void solverKeepsToneAndHue_data() {
    QTest::addColumn<QColor>("color");
    // The seed, a saturated primary, a pale colour, a deep colour and a neutral grey cover the
    // corners of the solver.
    QTest::newRow("seed") << QColor(0x1F, 0x4E, 0x5F);
    QTest::newRow("red") << QColor(0xFF, 0x00, 0x00);
    QTest::newRow("pale yellow") << QColor(0xFB, 0xE7, 0xB5);
    QTest::newRow("deep violet") << QColor(0x3A, 0x0C, 0x6E);
    QTest::newRow("grey") << QColor(0x80, 0x80, 0x80);
  }

  // Taking a colour apart and putting it together again gives it back.
  void solverKeepsToneAndHue() {
    QFETCH(QColor, color);
    const Hct hct = hctOf(color.rgb());
    const QColor back = QColor::fromRgb(hctToRgb(hct.hue, hct.chroma, hct.tone));
    // One unit per channel is allowed for rounding on the way through hue, chroma and tone.
    QVERIFY2(std::abs(back.red() - color.red()) <= 1 && std::abs(back.green() - color.green()) <= 1 &&
                 std::abs(back.blue() - color.blue()) <= 1,
             qPrintable(back.name() + " instead of " + color.name()));
  }

  void seedPalettes() {
    const Hct seed = hctOf(kSeedColor);
    QCOMPARE(paletteKey(Palette::primary).hue, seed.hue);
    // The primary palette keeps the seed's hue and raises its chroma to at least 48.
    QCOMPARE(paletteKey(Palette::primary).chroma, std::max(48.0, seed.chroma));
    // Tertiary turns the hue by 60 degrees and wraps at 360, so a seed hue of 330 gives 30.
    QCOMPARE(paletteKey(Palette::tertiary).hue, std::fmod(seed.hue + 60.0, 360.0));
  }

  void rolesHaveTheirTone_data() { bothVariants(); }

  // Every role within 0.5 of its tone; the chromatic palettes keep their hue.
  void rolesHaveTheirTone() {
    QFETCH(Brightness, brightness);
    const ColorScheme& scheme = buildTheme(brightness);
    for (const ColorRole& role : colorRoles()) {
      // role.field is a pointer to a QColor member of ColorScheme, which lets one loop go over
      // every role.
      const QColor color = scheme.*role.field;
      QVERIFY(color.isValid());
      QCOMPARE(color.alpha(), 255);
      const Hct got = hctOf(color.rgb());
      // Each role has one tone for each variant.
      const int tone = brightness == Brightness::dark ? role.darkTone : role.lightTone;
      QVERIFY2(std::abs(got.tone - tone) <= 0.5,
               qPrintable(QStringLiteral("%1 %2: tone %3, wanted %4")
                              .arg(variantName(brightness), role.name).arg(got.tone).arg(tone)));
      const PaletteKey key = paletteKey(role.palette);
      // Hue is checked only for palettes of chroma 16 or more and tones from 10 to 90, where the
      // colour still carries a clear hue.
      if (key.chroma >= 16 && tone >= 10 && tone <= 90) {
        QVERIFY2(hueDistance(got.hue, key.hue) <= 4.0,
                 qPrintable(QStringLiteral("%1 %2: hue %3, wanted %4")
                                .arg(variantName(brightness), role.name).arg(got.hue).arg(key.hue)));
      }
    }
  }

  void knownTones() {
    // Fixed identities between roles and variants: surface equals background, white and black at
    // the extremes, and light inversePrimary equals dark primary.
    QCOMPARE(buildTheme(Brightness::light).surface, buildTheme(Brightness::light).background);
    QCOMPARE(buildTheme(Brightness::light).onPrimary, QColor(Qt::white));
    QCOMPARE(buildTheme(Brightness::dark).shadow, QColor(Qt::black));
    QCOMPARE(buildTheme(Brightness::light).inversePrimary, buildTheme(Brightness::dark).primary);
  }

  void pairsAreLegible_data() { bothVariants(); }

  // Each foreground must reach a contrast of at least 4.5 against its background, in both
  // variants.
  void pairsAreLegible() {
    QFETCH(Brightness, brightness);
    const ColorScheme& s = buildTheme(brightness);
    const struct {
      const char* name;
      QColor back, front;
    } pairs[] = {
        {"primary", s.primary, s.onPrimary},
        {"primaryContainer", s.primaryContainer, s.onPrimaryContainer},
        {"secondary", s.secondary, s.onSecondary},
        {"secondaryContainer", s.secondaryContainer, s.onSecondaryContainer},
        {"tertiary", s.tertiary, s.onTertiary},
        {"tertiaryContainer", s.tertiaryContainer, s.onTertiaryContainer},
        {"error", s.error, s.onError},
        {"errorContainer", s.errorContainer, s.onErrorContainer},
        {"background", s.background, s.onBackground},
        {"surface", s.surface, s.onSurface},
        {"surfaceVariant", s.surfaceVariant, s.onSurfaceVariant},
        {"inverseSurface", s.inverseSurface, s.inverseOnSurface},
        {"error on surface", s.surface, s.error},
    };
    for (const auto& pair : pairs) {
      const double ratio = contrastRatio(pair.back.rgb(), pair.front.rgb());
      QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 %2: contrast %3").arg(variantName(brightness), pair.name).arg(ratio)));
    }
  }

  void entityColors_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QColor>("dark");
    QTest::addColumn<QColor>("light");
    // Every space-separated key in a group shares that group's dark and light colour, and each key
    // becomes its own row.
    const struct {
      const char* keys;
      QRgb dark, light;
    } groups[] = {
        {"PERSONA", 0xFF7A4E9E, 0xFFE3D2F5},
        {"CF PIVA DOCUMENTO TARGA", 0xFF8A6A1F, 0xFFFBE7B5},
        {"IBAN CARTA", 0xFF8E3B3B, 0xFFF8D1D1},
        {"EMAIL TELEFONO IP", 0xFF2F6E8E, 0xFFCFE8F5},
        {"INDIRIZZO CAP COMUNE LUOGO_NASCITA", 0xFF3B7A4E, 0xFFD3F0DB},
        {"DATA_NASCITA ORGANIZZAZIONE DATA persona Persona NOME", 0xFF5A5A5A, 0xFFE6E6E6},
    };
    for (const auto& g : groups) {
      for (const QString& key : QString::fromLatin1(g.keys).split(u' ')) {
        QTest::newRow(qPrintable(key)) << key << QColor::fromRgb(g.dark) << QColor::fromRgb(g.light);
      }
    }
    // A null QString must give the same pair as the last group.
    QTest::newRow("empty key") << QString() << QColor::fromRgb(0xFF5A5A5A) << QColor::fromRgb(0xFFE6E6E6);
  }

  void entityColors() {
    QFETCH(QString, key);
    QFETCH(QColor, dark);
    QFETCH(QColor, light);
    QCOMPARE(entityColor(key, Brightness::dark), dark);
    QCOMPARE(entityColor(key, Brightness::light), light);
  }

  // The view's theme follows the application palette.
  void themeFollowsPalette() {
    // The Theme has to follow the application palette.
    Theme theme;
    QPalette palette;
    // A dark window colour (0x20 per channel) must switch the theme to dark, and a light one
    // (0xF0) must switch it back.
    palette.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    QGuiApplication::setPalette(palette);
    // QTRY_VERIFY keeps checking until the condition holds or a timeout ends it, so the theme may
    // react after pending events are processed.
    QTRY_VERIFY(theme.dark());
    QCOMPARE(theme.colors().primary, buildTheme(Brightness::dark).primary);
    // In dark mode, the PERSONA colour matches the dark value in the table above.
    QCOMPARE(theme.entityColor(QStringLiteral("PERSONA")), QColor(0x7A, 0x4E, 0x9E));
    palette.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    QGuiApplication::setPalette(palette);
    QTRY_VERIFY(!theme.dark());
  }
};

QTEST_MAIN(ThemeTest)
#include "theme_test.moc"
