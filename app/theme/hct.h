// Hue, chroma and tone (CAM16 hue and chroma under the standard viewing
// conditions, CIE L* as tone): the colour space the Material 3 palettes are
// built in. Qt's Material style is version 2, so the app derives its colour
// roles here.
#pragma once

#include <QRgb>

namespace corvane::app {

struct Hct {
  double hue;     // degrees, 0 … 360
  double chroma;  // 0 … about 150
  double tone;    // 0 (black) … 100 (white)
};

// The hue, chroma and tone of an opaque sRGB colour.
Hct hctOf(QRgb rgb);
// The sRGB colour of exactly this tone and hue with the chroma asked for, or
// the highest chroma below it that sRGB can show.
QRgb hctToRgb(double hue, double chroma, double tone);
// WCAG contrast ratio of two colours, 1 … 21.
double contrastRatio(QRgb a, QRgb b);

}  // namespace corvane::app
