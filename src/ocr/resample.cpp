/*
 * Resizes an 8-bit interleaved raster with a separable Lanczos-3 filter. axis_taps precomputes,
 * for every output column and every output row, the first input index and a set of normalized
 * weights. resize_lanczos3 filters input rows across into a ring of float rows, then blends those
 * rows down into each output row, treating every channel the same way. Results are rounded and
 * clamped to 0–255, because the filter's negative lobes can overshoot.
 */
#include "ocr/resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "base/secret.h"

namespace corvane::ocr {

namespace {

constexpr double kLobes = 3.0;

// 3·sin(πx)·sin(πx/3)/(πx)²; 1 at x = 0 and 0 once |x| reaches 3.
double lanczos3(double x) {
  if (x == 0.0) return 1.0;
  if (x <= -kLobes || x >= kLobes) return 0.0;
  const double px = std::numbers::pi * x;
  return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// The taps of one output position along one axis: the weights of the input
// positions first, first + 1, ... (edge positions repeat the border).
struct Taps {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

// Enlarging 100→250: scale 2.5 and support 3; output 0 has centre −0.3, so j runs from −3 to 2.
// Indices −3 to −1 fold onto 0, leaving three weights for inputs 0–2. Shrinking 300→100 widens the
// support to 9, giving up to 19 taps.
std::vector<Taps> axis_taps(std::uint32_t in, std::uint32_t out) {
  const double scale = static_cast<double>(out) / in;
  const double filter = std::min(scale, 1.0);  // widen the filter when shrinking
  const double support = kLobes / filter;
  std::vector<Taps> taps(out);
  for (std::uint32_t i = 0; i < out; ++i) {
    const double centre = (i + 0.5) / scale - 0.5;
    const auto lo = static_cast<long long>(std::ceil(centre - support));
    const auto hi = static_cast<long long>(std::floor(centre + support));
    const long long first = std::clamp<long long>(lo, 0, in - 1);
    const long long last = std::clamp<long long>(hi, 0, in - 1);
    std::vector<double> w(static_cast<std::size_t>(last - first + 1), 0.0);
    double sum = 0.0;
    for (long long j = lo; j <= hi; ++j) {
      const double k = lanczos3((j - centre) * filter);
      // Positions outside the input add their weight to the nearest border sample, which repeats
      // the edge.
      w[static_cast<std::size_t>(std::clamp<long long>(j, 0, in - 1) - first)] += k;
      sum += k;
    }
    taps[i].first = static_cast<std::uint32_t>(first);
    taps[i].weights.reserve(w.size());
    // Dividing by the sum makes each output position's weights add to 1, so flat areas keep their
    // value; a zero sum gives all-zero weights.
    for (double x : w) taps[i].weights.push_back(static_cast<float>(sum != 0.0 ? x / sum : 0.0));
  }
  return taps;
}

}  // namespace

io::Raster resize_lanczos3(const io::Raster& image, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t ch = image.channels;
  io::Raster out;
  // A requested size of 0 becomes 1, and an empty input yields an all-zero picture of that size.
  out.width = std::max<std::uint32_t>(width, 1);
  out.height = std::max<std::uint32_t>(height, 1);
  out.channels = image.channels;
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * ch, 0);
  if (image.width == 0 || image.height == 0) return out;

  const std::vector<Taps> htaps = axis_taps(image.width, out.width);
  const std::vector<Taps> vtaps = axis_taps(image.height, out.height);
  const std::size_t row_len = static_cast<std::size_t>(out.width) * ch;
  // Rows resized across, kept in a ring: the rows one output row needs are a
  // window that only moves down, never wider than the ring.
  std::size_t slots = 1;
  // The ring holds as many rows as the widest vertical tap list.
  for (const Taps& t : vtaps) slots = std::max(slots, t.weights.size());
  base::Wiped<std::vector<float>> ring(slots * row_len);
  std::vector<long long> held(slots, -1);

  auto across = [&](std::uint32_t y) -> const float* {
    float* dst = ring.data() + (y % slots) * row_len;
    // held records which input row each slot holds (−1 for none), so a row shared by consecutive
    // output rows is filtered across only once.
    if (held[y % slots] == y) return dst;
    held[y % slots] = y;
    const std::uint8_t* src = image.pixels.data() + static_cast<std::size_t>(y) * image.width * ch;
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const Taps& t = htaps[x];
      for (std::uint32_t c = 0; c < ch; ++c) {
        float acc = 0.0f;
        const std::uint8_t* s = src + static_cast<std::size_t>(t.first) * ch + c;
        for (std::size_t k = 0; k < t.weights.size(); ++k) acc += t.weights[k] * s[k * ch];
        dst[static_cast<std::size_t>(x) * ch + c] = acc;
      }
    }
    return dst;
  };

  std::vector<const float*> rows;
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const Taps& t = vtaps[y];
    rows.clear();
    for (std::size_t k = 0; k < t.weights.size(); ++k) rows.push_back(across(t.first + static_cast<std::uint32_t>(k)));
    std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * row_len;
    for (std::size_t i = 0; i < row_len; ++i) {
      float acc = 0.0f;
      for (std::size_t k = 0; k < rows.size(); ++k) acc += t.weights[k] * rows[k][i];
      // lround followed by clamp maps overshoot such as −3.2 to 0 and 258.7 to 255.
      dst[i] = static_cast<std::uint8_t>(std::clamp(std::lround(acc), 0L, 255L));
    }
  }
  return out;
}

}  // namespace corvane::ocr
