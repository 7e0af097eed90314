// The app's look: the Material 3 colour roles derived from the seed colour
// #1F4E5F for a light and a dark variant, the type scale, and the colour that
// marks each kind of personal data wherever findings are shown.
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QStringView>
#include <QtQml/qqmlregistration.h>
#include <vector>

namespace corvane::app {

enum class Brightness { light, dark };

// The colour roles of one variant.
struct ColorScheme {
  Q_GADGET
  QML_VALUE_TYPE(colorScheme)
  Q_PROPERTY(QColor primary MEMBER primary CONSTANT)
  Q_PROPERTY(QColor onPrimary MEMBER onPrimary CONSTANT)
  Q_PROPERTY(QColor primaryContainer MEMBER primaryContainer CONSTANT)
  Q_PROPERTY(QColor onPrimaryContainer MEMBER onPrimaryContainer CONSTANT)
  Q_PROPERTY(QColor secondary MEMBER secondary CONSTANT)
  Q_PROPERTY(QColor onSecondary MEMBER onSecondary CONSTANT)
  Q_PROPERTY(QColor secondaryContainer MEMBER secondaryContainer CONSTANT)
  Q_PROPERTY(QColor onSecondaryContainer MEMBER onSecondaryContainer CONSTANT)
  Q_PROPERTY(QColor tertiary MEMBER tertiary CONSTANT)
  Q_PROPERTY(QColor onTertiary MEMBER onTertiary CONSTANT)
  Q_PROPERTY(QColor tertiaryContainer MEMBER tertiaryContainer CONSTANT)
  Q_PROPERTY(QColor onTertiaryContainer MEMBER onTertiaryContainer CONSTANT)
  Q_PROPERTY(QColor error MEMBER error CONSTANT)
  Q_PROPERTY(QColor onError MEMBER onError CONSTANT)
  Q_PROPERTY(QColor errorContainer MEMBER errorContainer CONSTANT)
  Q_PROPERTY(QColor onErrorContainer MEMBER onErrorContainer CONSTANT)
  Q_PROPERTY(QColor background MEMBER background CONSTANT)
  Q_PROPERTY(QColor onBackground MEMBER onBackground CONSTANT)
  Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
  Q_PROPERTY(QColor onSurface MEMBER onSurface CONSTANT)
  Q_PROPERTY(QColor surfaceVariant MEMBER surfaceVariant CONSTANT)
  Q_PROPERTY(QColor onSurfaceVariant MEMBER onSurfaceVariant CONSTANT)
  Q_PROPERTY(QColor outline MEMBER outline CONSTANT)
  Q_PROPERTY(QColor outlineVariant MEMBER outlineVariant CONSTANT)
  Q_PROPERTY(QColor shadow MEMBER shadow CONSTANT)
  Q_PROPERTY(QColor scrim MEMBER scrim CONSTANT)
  Q_PROPERTY(QColor inverseSurface MEMBER inverseSurface CONSTANT)
  Q_PROPERTY(QColor inverseOnSurface MEMBER inverseOnSurface CONSTANT)
  Q_PROPERTY(QColor inversePrimary MEMBER inversePrimary CONSTANT)

 public:
  QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
  QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
  QColor error, onError, errorContainer, onErrorContainer;
  QColor background, onBackground, surface, onSurface;
  QColor surfaceVariant, onSurfaceVariant, outline, outlineVariant;
  QColor shadow, scrim, inverseSurface, inverseOnSurface, inversePrimary;
};

// The seed of every palette.
inline constexpr QRgb kSeedColor = 0xFF1F4E5F;

// One colour role: where it lives in a scheme, the tonal palette it is taken
// from, and its tone in each variant.
enum class Palette { primary, secondary, tertiary, neutral, neutralVariant, error };
struct ColorRole {
  const char* name;
  QColor ColorScheme::*field;
  Palette palette;
  int lightTone;
  int darkTone;
};
// Every role of ColorScheme, in declaration order.
const std::vector<ColorRole>& colorRoles();
// The hue and chroma of each palette, derived from the seed.
struct PaletteKey {
  double hue;
  double chroma;
};
PaletteKey paletteKey(Palette palette);

// The colour scheme of one variant (computed once per variant).
const ColorScheme& buildTheme(Brightness brightness);

// The colour of an entity kind key: a dark shade for a dark theme, a pale one
// for a light theme; keys are compared exactly, unknown ones are grey.
QColor entityColor(QStringView key, Brightness brightness);

// The theme as the view sees it: the scheme of the current variant, chosen
// from the application palette and followed when the palette changes.
class Theme : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("provided by AppContext")
  Q_PROPERTY(bool dark READ dark NOTIFY changed)
  Q_PROPERTY(corvane::app::ColorScheme colors READ colors NOTIFY changed)
  Q_PROPERTY(QFont headlineSmall READ headlineSmall CONSTANT)
  Q_PROPERTY(QFont titleMedium READ titleMedium CONSTANT)
  Q_PROPERTY(QFont titleSmall READ titleSmall CONSTANT)
  Q_PROPERTY(QFont bodyLarge READ bodyLarge CONSTANT)
  Q_PROPERTY(QFont bodyMedium READ bodyMedium CONSTANT)
  Q_PROPERTY(QFont bodySmall READ bodySmall CONSTANT)
  Q_PROPERTY(QFont labelLarge READ labelLarge CONSTANT)
  Q_PROPERTY(QFont labelMedium READ labelMedium CONSTANT)

 public:
  explicit Theme(QObject* parent = nullptr);

  bool dark() const { return brightness_ == Brightness::dark; }
  Brightness brightness() const { return brightness_; }
  const ColorScheme& colors() const { return buildTheme(brightness_); }
  // Chooses the variant; the application palette does it unless a test asks.
  void setBrightness(Brightness brightness);

  Q_INVOKABLE QColor entityColor(const QString& key) const;

  static QFont headlineSmall() { return font(24, QFont::Normal); }
  static QFont titleMedium() { return font(16, QFont::Medium); }
  static QFont titleSmall() { return font(14, QFont::Medium); }
  static QFont bodyLarge() { return font(16, QFont::Normal); }
  static QFont bodyMedium() { return font(14, QFont::Normal); }
  static QFont bodySmall() { return font(12, QFont::Normal); }
  static QFont labelLarge() { return font(14, QFont::Medium); }
  static QFont labelMedium() { return font(12, QFont::Medium); }

 signals:
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static QFont font(int pixelSize, QFont::Weight weight);
  void followPalette();

  Brightness brightness_ = Brightness::light;
};

}  // namespace corvane::app
