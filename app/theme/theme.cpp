/*
 * Builds the app's light and dark colour schemes from one seed colour. Each entry in the role
 * table names a ColorScheme field, a tonal palette and a tone for each variant. paletteKey turns
 * the palette into a hue and chroma taken from the seed's HCT, and makeScheme converts each hue,
 * chroma and tone to sRGB. Theme picks the variant from the lightness of the application palette's
 * window colour, checks it again on every palette change, and signals only when the variant flips.
 * Entity colours come from a fixed key table and do not depend on the seed.
 */
#include "theme/theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <algorithm>
#include <cmath>

#include "theme/hct.h"

namespace corvane::app {

const std::vector<ColorRole>& colorRoles() {
  using S = ColorScheme;
  using P = Palette;
  // makeScheme writes through each entry's field pointer, so a ColorScheme member with no entry
  // here keeps a default QColor. The tones are light, then dark: primary is tone 40 in light and
  // 80 in dark.
  static const std::vector<ColorRole> roles{
      {"primary", &S::primary, P::primary, 40, 80},
      {"onPrimary", &S::onPrimary, P::primary, 100, 20},
      {"primaryContainer", &S::primaryContainer, P::primary, 90, 30},
      {"onPrimaryContainer", &S::onPrimaryContainer, P::primary, 10, 90},
      {"secondary", &S::secondary, P::secondary, 40, 80},
      {"onSecondary", &S::onSecondary, P::secondary, 100, 20},
      {"secondaryContainer", &S::secondaryContainer, P::secondary, 90, 30},
      {"onSecondaryContainer", &S::onSecondaryContainer, P::secondary, 10, 90},
      {"tertiary", &S::tertiary, P::tertiary, 40, 80},
      {"onTertiary", &S::onTertiary, P::tertiary, 100, 20},
      {"tertiaryContainer", &S::tertiaryContainer, P::tertiary, 90, 30},
      {"onTertiaryContainer", &S::onTertiaryContainer, P::tertiary, 10, 90},
      {"error", &S::error, P::error, 40, 80},
      {"onError", &S::onError, P::error, 100, 20},
      {"errorContainer", &S::errorContainer, P::error, 90, 30},
      {"onErrorContainer", &S::onErrorContainer, P::error, 10, 90},
      {"background", &S::background, P::neutral, 99, 10},
      {"onBackground", &S::onBackground, P::neutral, 10, 90},
      {"surface", &S::surface, P::neutral, 99, 10},
      {"onSurface", &S::onSurface, P::neutral, 10, 90},
      {"surfaceVariant", &S::surfaceVariant, P::neutralVariant, 90, 30},
      {"onSurfaceVariant", &S::onSurfaceVariant, P::neutralVariant, 30, 80},
      {"outline", &S::outline, P::neutralVariant, 50, 60},
      {"outlineVariant", &S::outlineVariant, P::neutralVariant, 80, 30},
      {"shadow", &S::shadow, P::neutral, 0, 0},
      {"scrim", &S::scrim, P::neutral, 0, 0},
      {"inverseSurface", &S::inverseSurface, P::neutral, 20, 90},
      {"inverseOnSurface", &S::inverseOnSurface, P::neutral, 95, 20},
      {"inversePrimary", &S::inversePrimary, P::primary, 80, 40},
  };
  return roles;
}

PaletteKey paletteKey(Palette palette) {
  // Computed on the first call only; the seed is a constant, so every later call reuses it.
  static const Hct seed = hctOf(kSeedColor);
  switch (palette) {
    // The hue is the seed's, and the chroma is at least 48, so a greyish seed still gives a
    // coloured primary; a seed of chroma 60 keeps 60.
    case Palette::primary: return {seed.hue, std::max(48.0, seed.chroma)};
    case Palette::secondary: return {seed.hue, 16.0};
    // fmod wraps the rotated hue, so a seed hue of 330 gives a tertiary hue of 30.
    case Palette::tertiary: return {std::fmod(seed.hue + 60.0, 360.0), 24.0};
    case Palette::neutral: return {seed.hue, 4.0};
    case Palette::neutralVariant: return {seed.hue, 8.0};
    // The error palette ignores the seed and uses a fixed hue and chroma.
    case Palette::error: return {25.0, 84.0};
  }
  // Reached only with a value outside the enumerators, such as a cast integer.
  return {0.0, 0.0};
}

namespace {

ColorScheme makeScheme(Brightness brightness) {
  ColorScheme scheme;
  for (const ColorRole& role : colorRoles()) {
    const PaletteKey key = paletteKey(role.palette);
    const int tone = brightness == Brightness::dark ? role.darkTone : role.lightTone;
    // hctToRgb lowers the chroma to what sRGB can show at that tone, so the stored colour can be
    // less saturated than the palette key.
    scheme.*role.field = QColor::fromRgb(hctToRgb(key.hue, key.chroma, tone));
  }
  return scheme;
}

struct EntityShade {
  QRgb dark;
  QRgb light;
};

// Linear search in which the first group listing the key wins; the comparison is exact and
// case-sensitive, so "persona" falls through to grey.
EntityShade entityShade(QStringView key) {
  struct Group {
    std::initializer_list<const char16_t*> keys;
    EntityShade shade;
  };
  static const Group groups[] = {
      {{u"PERSONA"}, {0xFF7A4E9E, 0xFFE3D2F5}},
      {{u"CF", u"PIVA", u"DOCUMENTO", u"TARGA"}, {0xFF8A6A1F, 0xFFFBE7B5}},
      {{u"IBAN", u"CARTA"}, {0xFF8E3B3B, 0xFFF8D1D1}},
      {{u"EMAIL", u"TELEFONO", u"IP"}, {0xFF2F6E8E, 0xFFCFE8F5}},
      {{u"INDIRIZZO", u"CAP", u"COMUNE", u"LUOGO_NASCITA"}, {0xFF3B7A4E, 0xFFD3F0DB}},
  };
  for (const Group& g : groups) {
    for (const char16_t* k : g.keys) {
      if (key == QStringView(k)) return g.shade;
    }
  }
  return {0xFF5A5A5A, 0xFFE6E6E6};
}

}  // namespace

const ColorScheme& buildTheme(Brightness brightness) {
  // Both variants are built on the first call, whichever is asked for, and live for the rest of
  // the program, so colors() can hand out references.
  static const ColorScheme light = makeScheme(Brightness::light);
  static const ColorScheme dark = makeScheme(Brightness::dark);
  return brightness == Brightness::dark ? dark : light;
}

QColor entityColor(QStringView key, Brightness brightness) {
  const EntityShade shade = entityShade(key);
  return QColor::fromRgb(brightness == Brightness::dark ? shade.dark : shade.light);
}

// The brightness is set from the palette before any binding reads it; the filter is installed only
// when an application exists.
Theme::Theme(QObject* parent) : QObject(parent) {
  followPalette();
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

void Theme::setBrightness(Brightness brightness) {
  // An unchanged variant emits nothing, so bindings are not evaluated again.
  if (brightness == brightness_) return;
  brightness_ = brightness;
  emit changed();
}

QColor Theme::entityColor(const QString& key) const { return app::entityColor(key, brightness_); }

bool Theme::eventFilter(QObject* watched, QEvent* event) {
  // Only palette changes of the application itself count, and the base result is returned so the
  // event carries on as usual.
  if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) followPalette();
  return QObject::eventFilter(watched, event);
}

// A fresh QFont keeps the default family; only the size, weight and capitalisation are set.
QFont Theme::font(int pixelSize, QFont::Weight weight) {
  QFont f;
  f.setPixelSize(pixelSize);
  f.setWeight(weight);
  // Set explicitly, so a control's own font (Material's buttons: capitals)
  // does not fill it in.
  f.setCapitalization(QFont::MixedCase);
  return f;
}

void Theme::followPalette() {
  // A dark window colour means the system runs a dark theme.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  const QColor window = QGuiApplication::palette().color(QPalette::Window);
  // Lightness runs from 0 to 255: a window lightness of 127 gives dark and 128 gives light.
  setBrightness(window.lightness() < 128 ? Brightness::dark : Brightness::light);
}

}  // namespace corvane::app
