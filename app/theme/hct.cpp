/*
 * Converts colours between 8-bit sRGB and hue, chroma and tone, where hue and chroma come from the
 * CAM16 model under one fixed viewing condition and tone is CIE L* computed from luminance Y.
 * hctOf runs forward through linear RGB, XYZ and the cone space. hctToRgb has no closed-form
 * inverse, so it bisects on CAM16 lightness J until Y matches the tone; when the colour falls
 * outside sRGB, it bisects chroma down to the most colourful colour that fits. contrastRatio
 * compares the luminance of two colours.
 */
#include "theme/hct.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace corvane::app {
namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

Vec3 mul(const Mat3& m, const Vec3& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

constexpr Mat3 kSrgbToXyz{{{0.41233895, 0.35762064, 0.18051042},
                           {0.2126, 0.7152, 0.0722},
                           {0.01932141, 0.11916382, 0.95034478}}};
constexpr Mat3 kXyzToSrgb{{{3.2413774792388685, -1.5376652402851851, -0.49885366846268053},
                           {-0.9691452513005321, 1.8758853451067872, 0.04156585616912061},
                           {0.05562093689691305, -0.20395524564742123, 1.0571799111220335}}};
// CAM16's cone space.
constexpr Mat3 kXyzToCam16{{{0.401288, 0.650173, -0.051461},
                            {-0.250268, 1.204414, 0.045854},
                            {-0.002079, 0.048952, 0.953127}}};
constexpr Mat3 kCam16ToXyz{{{1.8620678, -1.0112547, 0.14918678},
                            {0.38752654, 0.62144744, -0.00897398},
                            {-0.01584150, -0.03412294, 1.0499644}}};
constexpr Vec3 kWhite{95.047, 100.0, 108.883};  // D65

// Scales an 8-bit channel to linear light on 0–100 with the sRGB transfer curve: 0 gives 0, and
// 255 gives 100.
double linearize(int channel) {
  const double c = channel / 255.0;
  return 100.0 * (c <= 0.040449936 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

int delinearize(double linear) {
  const double c = linear / 100.0;
  const double v = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
  // Slightly out-of-gamut linear values can round just outside 0–255; the clamp keeps a valid
  // channel.
  return std::clamp(static_cast<int>(std::lround(v * 255.0)), 0, 255);
}

// Inverse of toneFromY on the 0–100 scale: tone 50 gives ft 66/116, which cubed is about 0.184, so
// Y is about 18.4.
double yFromTone(double tone) {
  const double ft = (tone + 16.0) / 116.0;
  const double ft3 = ft * ft * ft;
  return 100.0 * (ft3 > 216.0 / 24389.0 ? ft3 : (116.0 * ft - 16.0) / (24389.0 / 27.0));
}

double toneFromY(double y) {
  const double v = y / 100.0;
  // Below the small-value threshold, the straight segment of the L* curve replaces the cube root,
  // so tone stays continuous near black.
  const double f = v > 216.0 / 24389.0 ? std::cbrt(v) : (24389.0 / 27.0 * v + 16.0) / 116.0;
  return 116.0 * f - 16.0;
}

// The viewing conditions every Material palette is computed under: D65, an
// adapting luminance of a mid-grey (L* 50) at 200/π, a mid-grey background,
// average surround, no discounting of the illuminant.
struct Viewing {
  double n, aw, nbb, ncb, c, nc, fl, fl_root, z;
  Vec3 rgb_d;

  Viewing() {
    const double la = (200.0 / std::numbers::pi) * yFromTone(50.0) / 100.0;
    const Vec3 rgb_w = mul(kXyzToCam16, kWhite);
    const double f = 1.0;  // 0.8 + surround / 10 with surround 2
    c = 0.69;
    nc = f;
    // The degree of adaptation is clamped to 0–1 and then weights each channel between full
    // adaptation to the white and none.
    const double d = std::clamp(f * (1.0 - (1.0 / 3.6) * std::exp((-la - 42.0) / 92.0)), 0.0, 1.0);
    for (int i = 0; i < 3; ++i) rgb_d[i] = d * (100.0 / rgb_w[i]) + 1.0 - d;
    const double k = 1.0 / (5.0 * la + 1.0);
    const double k4 = k * k * k * k;
    const double k4f = 1.0 - k4;
    fl = k4 * la + 0.1 * k4f * k4f * std::cbrt(5.0 * la);
    fl_root = std::pow(fl, 0.25);
    n = yFromTone(50.0) / kWhite[1];
    z = 1.48 + std::sqrt(n);
    nbb = 0.725 / std::pow(n, 0.2);
    ncb = nbb;
    Vec3 rgb_a;
    for (int i = 0; i < 3; ++i) {
      const double af = std::pow(fl * rgb_d[i] * rgb_w[i] / 100.0, 0.42);
      rgb_a[i] = 400.0 * af / (af + 27.13);
    }
    aw = (2.0 * rgb_a[0] + rgb_a[1] + 0.05 * rgb_a[2]) * nbb;
  }
};

const Viewing& viewing() {
  // Built once on first use as a function-local static, so every conversion shares the same
  // constants.
  static const Viewing v;
  return v;
}

struct Cam {
  double hue, chroma, j;
};

Cam camOf(const Vec3& xyz) {
  const Viewing& vc = viewing();
  const Vec3 cone = mul(kXyzToCam16, xyz);
  Vec3 a;
  for (int i = 0; i < 3; ++i) {
    const double d = vc.rgb_d[i] * cone[i];
    const double af = std::pow(vc.fl * std::abs(d) / 100.0, 0.42);
    // copysign keeps the sign of negative cone responses, which the fractional power of the
    // absolute value alone would lose.
    a[i] = std::copysign(400.0 * af / (af + 27.13), d);
  }
  const double ra = (11.0 * a[0] - 12.0 * a[1] + a[2]) / 11.0;
  const double rb = (a[0] + a[1] - 2.0 * a[2]) / 9.0;
  const double u = (20.0 * a[0] + 20.0 * a[1] + 21.0 * a[2]) / 20.0;
  const double p2 = (40.0 * a[0] + 20.0 * a[1] + a[2]) / 20.0;
  double hue = std::atan2(rb, ra) * 180.0 / std::numbers::pi;
  // atan2 gives −180 to 180 degrees, and adding 360 moves hue into 0–360.
  if (hue < 0) hue += 360.0;
  const double ac = p2 * vc.nbb;
  const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
  const double hue_prime = hue < 20.14 ? hue + 360.0 : hue;
  const double e_hue = 0.25 * (std::cos(hue_prime * std::numbers::pi / 180.0 + 2.0) + 3.8);
  const double p1 = 50000.0 / 13.0 * e_hue * vc.nc * vc.ncb;
  const double t = p1 * std::hypot(ra, rb) / (u + 0.305);
  const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
  return {hue, alpha * std::sqrt(j / 100.0), j};
}

Vec3 xyzOf(double j, double chroma, double hue) {
  const Viewing& vc = viewing();
  // Zero chroma or zero lightness gives alpha 0, avoiding the division by sqrt(0) that would make
  // t infinite or NaN.
  const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
  const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, vc.n), 0.73), 1.0 / 0.9);
  const double h = hue * std::numbers::pi / 180.0;
  const double e_hue = 0.25 * (std::cos(h + 2.0) + 3.8);
  const double ac = vc.aw * std::pow(j / 100.0, 1.0 / vc.c / vc.z);
  const double p1 = e_hue * (50000.0 / 13.0) * vc.nc * vc.ncb;
  const double p2 = ac / vc.nbb;
  const double hs = std::sin(h);
  const double hc = std::cos(h);
  const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hc + 108.0 * t * hs);
  const double a = gamma * hc;
  const double b = gamma * hs;
  const Vec3 rgb_a{(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0, (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
                   (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
  Vec3 cone;
  for (int i = 0; i < 3; ++i) {
    // The max keeps base non-negative, so pow never takes a fractional root of a negative number.
    const double base = std::max(0.0, 27.13 * std::abs(rgb_a[i]) / (400.0 - std::abs(rgb_a[i])));
    cone[i] = std::copysign(100.0 / vc.fl * std::pow(base, 1.0 / 0.42), rgb_a[i]) / vc.rgb_d[i];
  }
  return mul(kCam16ToXyz, cone);
}

Vec3 linearOf(QRgb rgb) { return {linearize(qRed(rgb)), linearize(qGreen(rgb)), linearize(qBlue(rgb))}; }

QRgb rgbOfLinear(const Vec3& lin) { return qRgb(delinearize(lin[0]), delinearize(lin[1]), delinearize(lin[2])); }

// The linear sRGB colour of this hue and chroma whose luminance is y, found by
// bisection over J (luminance grows with J); false when it lies outside sRGB.
bool solve(double hue, double chroma, double y, Vec3& out) {
  double lo = 0.0;
  double hi = 100.0;
  Vec3 xyz{};
  // Sixty halvings shrink the J interval far below double precision; xyz keeps the last midpoint's
  // result for the checks below.
  for (int i = 0; i < 60; ++i) {
    const double j = (lo + hi) / 2.0;
    xyz = xyzOf(j, chroma, hue);
    (xyz[1] < y ? lo : hi) = j;
  }
  // When the luminance cannot be reached within 1% (0.01 absolute below Y 1), no J gives this hue
  // and chroma at that tone.
  if (std::abs(xyz[1] - y) > 0.01 * std::max(y, 1.0)) return false;
  out = mul(kXyzToSrgb, xyz);
  constexpr double slack = 0.01;
  // A little slack admits colours whose channels miss 0–100 only by rounding.
  return std::all_of(out.begin(), out.end(), [](double c) { return c >= -slack && c <= 100.0 + slack; });
}

}  // namespace

Hct hctOf(QRgb rgb) {
  const Vec3 xyz = mul(kSrgbToXyz, linearOf(rgb));
  const Cam cam = camOf(xyz);
  return {cam.hue, cam.chroma, toneFromY(xyz[1])};
}

QRgb hctToRgb(double hue, double chroma, double tone) {
  const double y = yFromTone(std::clamp(tone, 0.0, 100.0));
  const Vec3 grey{y, y, y};
  // Zero chroma and the extreme tones have no hue to keep, so they give the grey of that tone
  // directly; tone 0 gives black.
  if (chroma < 0.0001 || tone < 0.0001 || tone > 99.9999) return rgbOfLinear(grey);
  // best starts as that grey, so if every chroma tried fails, the grey is returned.
  Vec3 best = grey;
  if (solve(hue, chroma, y, best)) return rgbOfLinear(best);
  // The most colourful in-gamut chroma of this hue and tone, by bisection.
  double lo = 0.0;
  double hi = chroma;
  for (int i = 0; i < 40; ++i) {
    const double c = (lo + hi) / 2.0;
    Vec3 lin;
    // A success raises the lower bound and keeps the colour, so best holds the last chroma that
    // fitted.
    if (solve(hue, c, y, lin)) {
      lo = c;
      best = lin;
    } else {
      hi = c;
    }
  }
  return rgbOfLinear(best);
}

double contrastRatio(QRgb a, QRgb b) {
  const double ya = mul(kSrgbToXyz, linearOf(a))[1];
  const double yb = mul(kSrgbToXyz, linearOf(b))[1];
  // Luminances are on 0–100, so the +5 offsets match the usual 0.05 on a 0–1 scale; white against
  // black gives 105/5 = 21.
  return (std::max(ya, yb) + 5.0) / (std::min(ya, yb) + 5.0);
}

}  // namespace corvane::app
