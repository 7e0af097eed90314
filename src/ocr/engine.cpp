/*
 * Runs one OCR pass over a picture. The picture is brought to 8-bit RGB, scaled and normalised for
 * the detection model, and that model's per-pixel text probabilities are thresholded into regions
 * that become word quadrilaterals. The words are grouped into lines, and each word is cut out
 * straight into a 48-row crop with an ink profile. Crops of similar width are batched through the
 * recognition model by several worker threads, and the decoded characters are mapped back as
 * integer boxes on the picture. build checks once that both models and the dictionary agree, and
 * recognize_lines serialises passes through the engine's PassLock.
 */
#include "ocr/engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>

#include "base/secret.h"
#include "base/wipe.h"
#include "ocr/resample.h"

namespace corvane::ocr {

namespace {

// Detection input: the longer side at most 960 pixels (never enlarged),
// both sides multiples of 32, planes B, G, R normalised with these means
// and deviations.
constexpr int kDetectionLimit = 960;
constexpr int kDetectionMultiple = 32;
// Indexed by plane, and fill_planes writes byte 2 − c of a pixel into plane c, so index 0 is the
// blue plane's constant.
constexpr float kPlaneMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kPlaneStd[3] = {0.229f, 0.224f, 0.225f};

// Detection output: a text probability per pixel.
constexpr float kTextPixel = 0.3f;        // a pixel belongs to text above this
constexpr double kWordScore = 0.6;        // least mean probability inside a word's box
constexpr double kMinSide = 3.0;          // least short side before growing
constexpr double kMinGrownSide = 5.0;     // least short side after growing
// A 100 × 10 rectangle has area 1000 and perimeter 220, so grown() receives 1000 × 1.5 / 220 ≈
// 6.8.
constexpr double kGrowRatio = 1.5;        // grown by area × ratio / perimeter
constexpr double kMinWordSide = 3.0;      // least side in picture pixels

// Recognition input: crops 48 pixels high, widened by a quarter of their
// height at both ends, at most 3200 wide. Crops batched into one call are at
// most a quarter wider than the narrowest of them and hold no more padded
// columns in all than one crop of the widest kind, which bounds the
// runtime's memory.
constexpr int kCropHeight = 48;
constexpr int kMaxCropWidth = 3200;
constexpr double kCropMargin = 0.25;
constexpr double kBatchWidthSpread = 1.25;
// A batch of n crops padded to width W is kept while n × W stays within this, e.g. four crops of
// 800 columns at most.
constexpr std::size_t kBatchColumns = kMaxCropWidth;
// Caps the samples per crop pixel at 4 × 4, which is reached for words more than 144 pixels tall.
constexpr int kMaxSupersampling = 4;

// Formats a tensor shape for error messages, e.g. {1,1,32,32} gives "[1,1,32,32]".
std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) s += ',';
    s += std::to_string(shape[i]);
  }
  return s + "]";
}

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Falls back to the x direction when the two points coincide, so a degenerate quad edge still
// gives a direction instead of dividing by zero.
Point unit(Point from, Point to) {
  const double d = distance(from, to);
  return d > 0.0 ? Point{(to.x - from.x) / d, (to.y - from.y) / d} : Point{1.0, 0.0};
}

// Bilinear sample of an RGB picture at a point in pixel-index coordinates,
// the border repeated outside.
void sample(const io::Raster& rgb, double x, double y, float out[3]) {
  // Clamping before truncation keeps x0 and y0 inside the picture, and x1 and y1 repeat the last
  // column or row; at the far border fx or fy is 0, so only that border pixel counts.
  x = std::clamp(x, 0.0, static_cast<double>(rgb.width - 1));
  y = std::clamp(y, 0.0, static_cast<double>(rgb.height - 1));
  const auto x0 = static_cast<std::uint32_t>(x);
  const auto y0 = static_cast<std::uint32_t>(y);
  const std::uint32_t x1 = std::min(x0 + 1, rgb.width - 1);
  const std::uint32_t y1 = std::min(y0 + 1, rgb.height - 1);
  // At x = 2.25 the sample is 0.75 of column 2 plus 0.25 of column 3.
  const double fx = x - x0;
  const double fy = y - y0;
  const std::uint8_t* p = rgb.pixels.data();
  auto at = [&](std::uint32_t px, std::uint32_t py, int c) {
    return static_cast<double>(p[(static_cast<std::size_t>(py) * rgb.width + px) * 3 + c]);
  };
  for (int c = 0; c < 3; ++c) {
    const double top = at(x0, y0, c) * (1 - fx) + at(x1, y0, c) * fx;
    const double bottom = at(x0, y1, c) * (1 - fx) + at(x1, y1, c) * fx;
    out[c] = static_cast<float>(top * (1 - fy) + bottom * fy);
  }
}

// The B, G, R planes of an RGB picture, normalised per plane, written into a
// [3, H, W] block whose rows are `stride` floats long.
template <class Norm>
void fill_planes(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, std::size_t stride,
                 float* planes, Norm norm) {
  // Plane c starts c × stride × height floats into the block; columns from width up to stride are
  // never written, so they keep what the caller put there (zeros in read_words).
  const std::size_t plane = stride * height;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = rgb + static_cast<std::size_t>(y) * width * 3;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * stride + x;
      // norm receives the plane index, so per-plane constants line up with B, G, R in that order.
      for (int c = 0; c < 3; ++c) planes[c * plane + at] = norm(c, row[x * 3 + (2 - c)]);
    }
  }
}

// A word cut out straight, ready for recognition.
struct Crop {
  // Crop columns, from 1 to 3200, derived from the word's aspect ratio in cut_word.
  int width = 0;
  base::Wiped<std::vector<std::uint8_t>> rgb;  // width × 48 × 3
  InkProfile ink;
  // The word's quad pushed outwards by the margin along its top and bottom edges; place maps
  // decoded steps back through this same quad.
  Quad widened{};
};

// Finds the ink in a 48-row crop. Pixels are turned grey and checked for contrast, then split by
// Otsu's threshold; a column holding any ink pixel is marked inked, and the span of inked rows
// gives the height.
InkProfile ink_profile(std::span<const std::uint8_t> rgb, int width) {
  InkProfile ink;
  ink.blank_columns.assign(static_cast<std::size_t>(width), 1);
  const std::size_t n = static_cast<std::size_t>(width) * kCropHeight;
  base::Wiped<std::vector<std::uint8_t>> grey(n);
  std::array<std::size_t, 256> hist{};
  for (std::size_t i = 0; i < n; ++i) {
    // The integer mean of R, G and B.
    grey[i] = static_cast<std::uint8_t>((rgb[i * 3] + rgb[i * 3 + 1] + rgb[i * 3 + 2]) / 3);
    ++hist[grey[i]];
  }
  const auto [lo, hi] = std::minmax_element(grey.begin(), grey.end());
  constexpr int kMinContrast = 48;
  // Below this contrast the crop counts as inkless: every column stays blank, ink_height 0,
  // first_ink and last_ink −1.
  if (*hi - *lo < kMinContrast) return ink;
  // Otsu's threshold; the smaller of the two classes is the ink.
  double total = 0.0;
  for (int v = 0; v < 256; ++v) total += static_cast<double>(v) * hist[v];
  double below_sum = 0.0;
  std::size_t below = 0;
  double best = -1.0;
  int threshold = 0;
  for (int v = 0; v < 256; ++v) {
    below += hist[v];
    below_sum += static_cast<double>(v) * hist[v];
    // Thresholds that leave one class empty are skipped, which also keeps both means from dividing
    // by zero.
    if (below == 0 || below == n) continue;
    const double m0 = below_sum / below;
    const double m1 = (total - below_sum) / (n - below);
    // The between-class variance times n²; only the position of its maximum matters. The strict >
    // keeps the lowest threshold among ties.
    const double between = static_cast<double>(below) * (n - below) * (m0 - m1) * (m0 - m1);
    if (between > best) {
      best = between;
      threshold = v;
    }
  }
  std::size_t dark = 0;
  for (int v = 0; v <= threshold; ++v) dark += hist[v];
  // When at most half the pixels lie at or below the threshold, the dark side is ink, as for dark
  // text on light paper; otherwise the light side is, e.g. white text on a dark band.
  const bool dark_ink = dark * 2 <= n;
  int first_row = -1;
  int last_row = -1;
  for (int y = 0; y < kCropHeight; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t g = grey[static_cast<std::size_t>(y) * width + x];
      if ((g <= threshold) != dark_ink) continue;
      ink.blank_columns[x] = 0;
      if (first_row < 0) first_row = y;
      last_row = y;
    }
  }
  // Contrast passed, so both Otsu classes are non-empty and at least one ink pixel set first_row;
  // ink in rows 12 to 35 gives a height of 24.
  ink.ink_height = last_row - first_row + 1;
  for (int x = 0; x < width; ++x) {
    if (ink.blank_columns[x] != 0) continue;
    if (ink.first_ink < 0) ink.first_ink = x;
    ink.last_ink = x;
  }
  return ink;
}

// Straightens a word quad into a crop. The longer of each pair of opposite edges gives the width
// and the height, the margin extends both ends, and each crop pixel averages k × k bilinear
// samples taken through the homography.
Crop cut_word(const io::Raster& rgb, const Quad& q) {
  Crop crop;
  const double w = std::max(distance(q[0], q[1]), distance(q[3], q[2]));
  const double h = std::max(distance(q[0], q[3]), distance(q[1], q[2]));
  const double m = kCropMargin * h;
  const Point ut = unit(q[0], q[1]);
  const Point ub = unit(q[3], q[2]);
  crop.widened = {Point{q[0].x - m * ut.x, q[0].y - m * ut.y}, Point{q[1].x + m * ut.x, q[1].y + m * ut.y},
                  Point{q[2].x + m * ub.x, q[2].y + m * ub.y}, Point{q[3].x - m * ub.x, q[3].y - m * ub.y}};
  // A 200 × 40 quad gets margin 10 and width ceil(48 × 220 / 40) = 264 columns.
  crop.width = static_cast<int>(
      std::clamp(std::ceil(kCropHeight * (w + 2.0 * m) / h), 1.0, static_cast<double>(kMaxCropWidth)));
  const Homography map(crop.width, kCropHeight, crop.widened);
  // Several samples per crop pixel when the word is taller than the crop.
  const int k = std::clamp(static_cast<int>(std::ceil(h / kCropHeight)), 1, kMaxSupersampling);
  crop.rgb.assign(static_cast<std::size_t>(crop.width) * kCropHeight * 3, 0);
  for (int v = 0; v < kCropHeight; ++v) {
    for (int u = 0; u < crop.width; ++u) {
      float acc[3] = {0, 0, 0};
      for (int j = 0; j < k; ++j) {
        for (int i = 0; i < k; ++i) {
          // Sample points sit at the centres of the k × k sub-cells of crop pixel (u, v).
          const Point p = map(u + (i + 0.5) / k, v + (j + 0.5) / k);
          float s[3];
          // Treats the mapped point as continuous coordinates, in which pixel i's centre lies at i
          // + 0.5; subtracting 0.5 turns it into the pixel-index coordinates that sample expects.
          sample(rgb, p.x - 0.5, p.y - 0.5, s);
          for (int c = 0; c < 3; ++c) acc[c] += s[c];
        }
      }
      std::uint8_t* dst = crop.rgb.data() + (static_cast<std::size_t>(v) * crop.width + u) * 3;
      // The rounded mean of the k² samples; it stays within 0..255 because each sample is a
      // bilinear mix of bytes.
      for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>(std::lround(acc[c] / (k * k)));
    }
  }
  // Profiled on the finished crop, so its columns are the same ones that the decoder's steps of 8
  // columns refer to.
  crop.ink = ink_profile(crop.rgb, crop.width);
  return crop;
}

// The boxes of decoded characters: they tile the word along the crop from
// the first ink to the last, split halfway between the characters' steps,
// and take the word's full height; then mapped onto the picture.
std::vector<io::OcrChar> place(const std::vector<DecodedChar>& chars, const Crop& crop, const io::Raster& rgb) {
  std::vector<io::OcrChar> out;
  if (chars.empty()) return out;
  out.reserve(chars.size());
  const Homography map(crop.width, kCropHeight, crop.widened);
  // The centre of a character's steps in crop columns: steps 3 to 4 cover columns 24 to 40, so the
  // centre is 32.
  auto centre = [](const DecodedChar& c) { return kStepWidth * (c.first_step + c.last_step + 1) / 2.0; };
  std::vector<double> edges(chars.size() + 1);
  edges.front() = kStepWidth * chars.front().first_step;
  // The outer edges reach out to the first and last ink when ink lies beyond the first or last
  // character's steps, so the boxes cover the whole visible word.
  if (crop.ink.first_ink >= 0) edges.front() = std::min<double>(edges.front(), crop.ink.first_ink);
  edges.back() = kStepWidth * (chars.back().last_step + 1);
  if (crop.ink.last_ink >= 0) edges.back() = std::max<double>(edges.back(), crop.ink.last_ink + 1);
  // Inner edges lie halfway between the centres of neighbouring characters, so the boxes tile the
  // word without gaps.
  for (std::size_t i = 1; i < chars.size(); ++i) edges[i] = (centre(chars[i - 1]) + centre(chars[i])) / 2.0;
  for (double& e : edges) e = std::clamp(e, 0.0, static_cast<double>(crop.width));
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const double a = edges[i];
    // b is never left of a, so a box has zero width at worst.
    const double b = std::max(edges[i + 1], a);
    // The strip a..b over the full crop height, mapped onto the picture; the box is the
    // axis-aligned hull of those corners, so on a slanted word it covers more than the strip.
    const Point p[4] = {map(a, 0), map(b, 0), map(a, kCropHeight), map(b, kCropHeight)};
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const Point& q : p) {
      x0 = std::min(x0, q.x);
      x1 = std::max(x1, q.x);
      y0 = std::min(y0, q.y);
      y1 = std::max(y1, q.y);
    }
    // Integer rectangles inside the picture.
    const double w = rgb.width;
    const double h = rgb.height;
    // Lower edges are floored and upper edges ceiled before clamping, so a box may end exactly at
    // the picture's width or height.
    out.push_back({chars[i].ch, static_cast<float>(std::clamp(std::floor(x0), 0.0, w)),
                   static_cast<float>(std::clamp(std::floor(y0), 0.0, h)),
                   static_cast<float>(std::clamp(std::ceil(x1), 0.0, w)),
                   static_cast<float>(std::clamp(std::ceil(y1), 0.0, h))});
  }
  return out;
}

}  // namespace

// Extremes over the four corners, so a rotated quad gives the bounds of its axis-aligned hull.
double WordBox::top() const { return std::min({quad[0].y, quad[1].y, quad[2].y, quad[3].y}); }
double WordBox::bottom() const { return std::max({quad[0].y, quad[1].y, quad[2].y, quad[3].y}); }
double WordBox::left() const { return std::min({quad[0].x, quad[1].x, quad[2].x, quad[3].x}); }

std::vector<std::vector<WordBox>> group_lines(std::vector<WordBox> words) {
  std::stable_sort(words.begin(), words.end(), [](const WordBox& a, const WordBox& b) {
    // Comparing top + bottom orders words by vertical centre without halving.
    return a.top() + a.bottom() < b.top() + b.bottom();
  });
  std::vector<std::vector<WordBox>> lines;
  double top = 0.0;
  double bottom = 0.0;
  for (const WordBox& w : words) {
    // The word is measured against the line's running span, which grows as words join. For a span
    // of 100..130 and a word of 118..140, the overlap is 12 and the smaller height 22; 12 ≥ 11, so
    // the word joins and the span becomes 100..140.
    const double overlap = std::min(bottom, w.bottom()) - std::max(top, w.top());
    const double smaller = std::min(bottom - top, w.bottom() - w.top());
    // The first word always starts a line; top and bottom only hold values from then on.
    if (!lines.empty() && overlap >= 0.5 * smaller) {
      lines.back().push_back(w);
      top = std::min(top, w.top());
      bottom = std::max(bottom, w.bottom());
      continue;
    }
    lines.push_back({w});
    top = w.top();
    bottom = w.bottom();
  }
  for (auto& line : lines) {
    // Sorted by leftmost corner; the stable sort keeps ties in vertical-centre order.
    std::stable_sort(line.begin(), line.end(), [](const WordBox& a, const WordBox& b) { return a.left() < b.left(); });
  }
  return lines;
}

base::Result<io::Raster> to_rgb(const io::Raster& image) {
  const std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
  if (image.width == 0 || image.height == 0) return base::fail("immagine non valida per l'OCR: dimensioni " + size);
  if (image.channels < 1 || image.channels > 4) {
    return base::fail("immagine non valida per l'OCR: " + std::to_string(image.channels) + " canali");
  }
  // Width × height fits 64 bits; times four channels only when below 2^62.
  const std::uint64_t area = static_cast<std::uint64_t>(image.width) * image.height;
  if (area > (std::uint64_t{1} << 60) || area * image.channels != image.pixels.size()) {
    return base::fail("immagine non valida per l'OCR: " + std::to_string(image.pixels.size()) +
                      " byte per " + size + " pixel a " + std::to_string(image.channels) + " canali");
  }
  io::Raster rgb;
  rgb.width = image.width;
  rgb.height = image.height;
  rgb.channels = 3;
  const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
  rgb.pixels.resize(n * 3);
  const std::uint8_t* s = image.pixels.data();
  std::uint8_t* d = rgb.pixels.data();
  // Transparent parts show the white of paper.
  auto over_white = [](unsigned v, unsigned a) { return static_cast<std::uint8_t>((v * a + 255 * (255 - a) + 127) / 255); };
  for (std::size_t i = 0; i < n; ++i, d += 3) {
    switch (image.channels) {
      case 1: d[0] = d[1] = d[2] = s[i]; break;
      // Grey plus alpha: the one grey value, laid over white, fills all three channels.
      case 2: d[0] = d[1] = d[2] = over_white(s[2 * i], s[2 * i + 1]); break;
      case 3: d[0] = s[3 * i]; d[1] = s[3 * i + 1]; d[2] = s[3 * i + 2]; break;
      // Only four channels reach here, after the range check above.
      default:
        for (int c = 0; c < 3; ++c) d[c] = over_white(s[4 * i + c], s[4 * i + 3]);
    }
  }
  return rgb;
}

base::Result<std::unique_ptr<OcrEngine>> OcrEngine::build(std::shared_ptr<const OnnxRuntime> runtime,
                                                          const std::string& detection_model,
                                                          const std::string& recognition_model,
                                                          const EngineSettings& settings) {
  // Shared by every engine of the process; the pre-increment makes the first id 1.
  static std::atomic<std::uint64_t> engines{0};
  std::unique_ptr<OcrEngine> e(new OcrEngine());
  e->id_ = ++engines;
  e->settings_ = settings;
  // Both sessions open before anything else, so a model that fails to load gives "modello OCR" and
  // not "motore OCR".
  auto det = runtime->open_session(detection_model, settings.detection);
  if (!det) return base::fail("modello OCR: " + det.error());
  auto rec = runtime->open_session(recognition_model, settings.recognition);
  if (!rec) return base::fail("modello OCR: " + rec.error());
  e->detection_ = std::move(*det);
  e->recognition_ = std::move(*rec);

  auto engine_error = [](const std::string& what) { return base::fail("motore OCR: " + what); };
  // An error reading the metadata and a missing "character" entry are told apart: the outer result
  // fails, or the inner optional is empty.
  auto dictionary = e->recognition_->metadata("character");
  if (!dictionary) return engine_error(dictionary.error());
  if (!dictionary->has_value()) {
    return engine_error("il modello di riconoscimento non contiene il dizionario dei caratteri (metadato \"character\")");
  }
  auto alphabet = Alphabet::from_dictionary(**dictionary);
  if (!alphabet) return engine_error(alphabet.error());
  e->alphabet_ = std::move(*alphabet);

  // A blank probe through each model shows what its output looks like.
  std::vector<float> probe(3 * 32 * kCropHeight, 0.0f);
  const std::int64_t det_shape[4] = {1, 3, 32, 32};
  auto det_out = e->detection_->run(std::span(probe.data(), 3 * 32 * 32), det_shape);
  if (!det_out) return engine_error(det_out.error());
  // Detection must give a single probability map the size of its input.
  if (det_out->shape() != std::vector<std::int64_t>{1, 1, 32, 32}) {
    return engine_error("il modello di rilevamento dà un'uscita " + shape_text(det_out->shape()) +
                        " invece di [1,1,32,32]");
  }
  const std::int64_t rec_shape[4] = {1, 3, kCropHeight, 32};
  auto rec_out = e->recognition_->run(probe, rec_shape);
  if (!rec_out) return engine_error(rec_out.error());
  const auto& s = rec_out->shape();
  // [1, T, C] with at least one step.
  if (s.size() != 3 || s[0] != 1 || s[1] < 1) {
    return engine_error("il modello di riconoscimento dà un'uscita " + shape_text(s) + " invece di [1,T,C]");
  }
  // The class count must match the dictionary: 100 entries need 102 classes, with the blank and
  // the space added.
  if (static_cast<std::size_t>(s[2]) != e->alphabet_.class_count()) {
    return engine_error("il modello di riconoscimento distingue " + std::to_string(s[2]) +
                        " classi, ma il suo dizionario di " + std::to_string(e->alphabet_.entries()) +
                        " caratteri ne richiede " + std::to_string(e->alphabet_.class_count()));
  }
  return e;
}

base::Result<io::OcrPage> OcrEngine::recognize_lines(const io::Raster& image) const {
  // The lock covers the whole pass, including conversion, detection and every worker's
  // recognition.
  return lock_.run([&] { return pass(image); });
}

base::Result<io::OcrPage> OcrEngine::pass(const io::Raster& image) const {
  const io::Raster* rgb = &image;
  io::Raster converted;
  // A buffer already in a 3-channel layout of the right size is read in place; anything else goes
  // through to_rgb, whose checks give the "immagine non valida" failures.
  if (image.channels != 3 || image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    auto r = to_rgb(image);
    if (!r) return std::move(r).take_error();
    converted = std::move(*r);
    rgb = &converted;
  }
  auto words = detect_words(*rgb);
  if (!words) return std::move(words).take_error();
  // Words are flattened in line order, so read_words returns results in that order and `next`
  // below walks through them line by line.
  const std::vector<std::vector<WordBox>> lines = group_lines(std::move(*words));
  std::vector<WordBox> ordered;
  for (const auto& line : lines) ordered.insert(ordered.end(), line.begin(), line.end());
  auto read = read_words(*rgb, ordered);
  if (!read) return std::move(read).take_error();

  io::OcrPage page;
  page.width = rgb->width;
  page.height = rgb->height;
  std::size_t next = 0;
  for (const auto& line : lines) {
    // Sized up front, so growing never releases storage holding characters.
    std::size_t room = 0;
    // One extra slot per word covers the space placed before it; the first word's slot stays
    // spare.
    for (std::size_t i = 0; i < line.size(); ++i) room += (*read)[next + i].size() + 1;
    std::vector<io::OcrChar> chars;
    chars.reserve(room);
    // The line's outer extent, floored and ceiled, is the height given to each space between its
    // words.
    const double top = std::floor(std::min_element(line.begin(), line.end(), [](auto& a, auto& b) {
                                    return a.top() < b.top();
                                  })->top());
    const double bottom = std::ceil(std::max_element(line.begin(), line.end(), [](auto& a, auto& b) {
                                      return a.bottom() < b.bottom();
                                    })->bottom());
    for (std::size_t i = 0; i < line.size(); ++i) {
      std::vector<io::OcrChar>& word = (*read)[next++];
      if (word.empty()) continue;
      // Words of one line are apart: a space between them, over the gap.
      if (!chars.empty()) {
        // The space runs from the previous word's right edge to this word's left edge, with zero
        // width when the boxes overlap.
        chars.push_back({U' ', chars.back().x1, static_cast<float>(top), std::max(word.front().x0, chars.back().x1),
                         static_cast<float>(bottom)});
      }
      chars.insert(chars.end(), word.begin(), word.end());
      base::wipe(word);
    }
    // A line whose words all decoded empty adds no line to the page.
    if (!chars.empty()) page.lines.push_back(std::move(chars));
  }
  return page;
}

base::Result<std::vector<WordBox>> OcrEngine::detect_words(const io::Raster& rgb) const {
  const std::uint32_t longer = std::max(rgb.width, rgb.height);
  const double ratio = longer > kDetectionLimit ? static_cast<double>(kDetectionLimit) / longer : 1.0;
  auto fit = [&](std::uint32_t side) {
    const auto scaled = static_cast<std::uint32_t>(side * ratio);
    // A 2480 × 3508 picture gives a ratio of 960 / 3508; the width scales to 678, and 678 / 32 =
    // 21.19 rounds to 21, so the input is 672 wide.
    const long rounded = std::lround(scaled / static_cast<double>(kDetectionMultiple)) * kDetectionMultiple;
    // Each side is at least 32, even for a tiny picture.
    return static_cast<std::uint32_t>(std::max<long>(rounded, kDetectionMultiple));
  };
  const std::uint32_t dw = fit(rgb.width);
  const std::uint32_t dh = fit(rgb.height);
  io::Raster resized;
  const io::Raster* input = &rgb;
  if (dw != rgb.width || dh != rgb.height) {
    resized = resize_lanczos3(rgb, dw, dh);
    input = &resized;
  }
  base::Wiped<std::vector<float>> tensor(static_cast<std::size_t>(3) * dw * dh);
  fill_planes(input->pixels.data(), dw, dh, dw, tensor.data(),
              [](int c, std::uint8_t v) { return (v / 255.0f - kPlaneMean[c]) / kPlaneStd[c]; });
  // The resized copy is not needed once the tensor is filled.
  resized.pixels.clear();
  const std::int64_t shape[4] = {1, 3, dh, dw};
  auto out = detection_->run(tensor, shape);
  if (!out) return base::fail("OCR: " + out.error());
  if (out->shape() != std::vector<std::int64_t>{1, 1, dh, dw}) {
    return base::fail("OCR: il modello di rilevamento dà un'uscita " + shape_text(out->shape()) + " invece di " +
                      shape_text({1, 1, dh, dw}));
  }
  const std::span<const float> prob = out->data();
  base::Wiped<std::vector<std::uint8_t>> text_pixels(prob.size());
  for (std::size_t i = 0; i < prob.size(); ++i) text_pixels[i] = prob[i] > kTextPixel ? 1 : 0;

  std::vector<WordBox> words;
  // Factors from detection pixels back to picture pixels; the two differ when rounding to
  // multiples of 32 changed the aspect.
  const double sx = static_cast<double>(rgb.width) / dw;
  const double sy = static_cast<double>(rgb.height) / dh;
  for (const Region& region : find_regions(text_pixels, static_cast<int>(dw), static_cast<int>(dh))) {
    const RotatedRect rect = min_area_rect(region);
    if (rect.short_side() < kMinSide) continue;
    // Mean probability over the pixels inside the rectangle.
    const Quad q = rect.corners();
    // The rectangle's bounding box, clamped to the probability map, limits the pixels tested
    // below.
    const double x_lo = std::max(0.0, std::floor(std::min({q[0].x, q[1].x, q[2].x, q[3].x})));
    const double x_hi = std::min<double>(dw - 1, std::ceil(std::max({q[0].x, q[1].x, q[2].x, q[3].x})));
    const double y_lo = std::max(0.0, std::floor(std::min({q[0].y, q[1].y, q[2].y, q[3].y})));
    const double y_hi = std::min<double>(dh - 1, std::ceil(std::max({q[0].y, q[1].y, q[2].y, q[3].y})));
    double sum = 0.0;
    std::size_t count = 0;
    for (auto y = static_cast<std::uint32_t>(y_lo); y <= y_hi; ++y) {
      for (auto x = static_cast<std::uint32_t>(x_lo); x <= x_hi; ++x) {
        if (!inside(q, {static_cast<double>(x), static_cast<double>(y)}, 0.01)) continue;
        sum += prob[static_cast<std::size_t>(y) * dw + x];
        ++count;
      }
    }
    // An empty count also drops the region, so the mean never divides by zero.
    if (count == 0 || sum / count < kWordScore) continue;
    const RotatedRect big = rect.grown(rect.area() * kGrowRatio / rect.perimeter());
    if (big.short_side() < kMinGrownSide) continue;
    std::array<Point, 4> corners;
    const Quad g = big.corners();
    for (int i = 0; i < 4; ++i) {
      // Corners scaled to the picture, rounded, and clamped to its last column and row.
      corners[i] = {std::clamp(std::round(g[i].x * sx), 0.0, rgb.width - 1.0),
                    std::clamp(std::round(g[i].y * sy), 0.0, rgb.height - 1.0)};
    }
    const Quad word = order_corners(corners);
    // The sides word[0]→word[1] and word[0]→word[3] are floored first, so a side of 3.9 counts as
    // 3 and drops the word.
    if (std::floor(distance(word[0], word[1])) <= kMinWordSide || std::floor(distance(word[0], word[3])) <= kMinWordSide) {
      continue;
    }
    words.push_back({word});
  }
  return words;
}

base::Result<std::vector<std::vector<io::OcrChar>>> OcrEngine::read_words(const io::Raster& rgb,
                                                                         const std::vector<WordBox>& words) const {
  std::vector<Crop> crops;
  crops.reserve(words.size());
  // Crops are cut in the words' order, so a crop's index is its word's index.
  for (const WordBox& w : words) crops.push_back(cut_word(rgb, w.quad));
  std::vector<std::size_t> order(crops.size());
  std::iota(order.begin(), order.end(), 0);
  // The stable sort keeps crops of equal width in reading order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return crops[a].width < crops[b].width; });

  // Batches of crops of similar width, in order of width.
  struct Batch {
    std::size_t begin;
    std::size_t n;
  };
  std::vector<Batch> batches;
  // n starts at 1, so every crop lands in a batch even when it alone exceeds the limits.
  for (std::size_t begin = 0, n = 0; begin < order.size(); begin += n) {
    n = 1;
    while (n < settings_.batch && begin + n < order.size()) {
      const int next = crops[order[begin + n]].width;  // the widest so far: sorted by width
      // With a first crop 200 wide, a crop of 260 ends the batch (above 250); with crops of 900
      // columns, a fourth gives 4 × 900 = 3600 > 3200 and ends it.
      if (next > crops[order[begin]].width * kBatchWidthSpread || (n + 1) * next > kBatchColumns) break;
      ++n;
    }
    batches.push_back({begin, n});
  }

  const std::size_t classes = alphabet_.class_count();
  std::vector<std::vector<io::OcrChar>> result(crops.size());
  // One batch: its crops' characters into their places of `result`.
  auto read_batch = [&](const Batch& b) -> std::optional<std::string> {
    const std::size_t begin = b.begin;
    const std::size_t n = b.n;
    int width = 0;
    // The batch's last crop is the widest, since the order is sorted by width.
    for (std::size_t i = 0; i < n; ++i) width = std::max(width, crops[order[begin + i]].width);
    // Narrower crops are padded with 0 (mid grey once normalised).
    const std::size_t per_crop = static_cast<std::size_t>(3) * kCropHeight * width;
    base::Wiped<std::vector<float>> tensor(per_crop * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
      const Crop& c = crops[order[begin + i]];
      fill_planes(c.rgb.data(), c.width, kCropHeight, width, tensor.data() + i * per_crop,
                  [](int, std::uint8_t v) { return (v / 255.0f - 0.5f) / 0.5f; });
    }
    const std::int64_t shape[4] = {static_cast<std::int64_t>(n), 3, kCropHeight, width};
    auto out = recognition_->run(tensor, shape);
    if (!out) return "OCR: " + out.error();
    const auto& s = out->shape();
    if (s.size() != 3 || s[0] != static_cast<std::int64_t>(n) || s[2] != static_cast<std::int64_t>(classes)) {
      return "OCR: il modello di riconoscimento dà un'uscita " + shape_text(s);
    }
    const auto steps = static_cast<std::size_t>(s[1]);
    for (std::size_t i = 0; i < n; ++i) {
      const Crop& c = crops[order[begin + i]];
      // Steps that reach into the padding are not the word's (the last
      // columns of a crop are its margin).
      const int own = static_cast<int>(std::min<std::size_t>(steps, std::max(1, c.width / kStepWidth)));
      std::vector<DecodedChar> chars =
          decode_steps(alphabet_, out->data().subspan(i * steps * classes, steps * classes), own, c.ink);
      // Stored under the word's own index, so result keeps the words' order whatever order the
      // batches finish in.
      result[order[begin + i]] = place(chars, c, rgb);
      base::wipe(chars);
    }
    return std::nullopt;
  };

  // The batches are shared out among the workers, the calling thread one of
  // them; the first failure stops them all.
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::optional<std::string> failure;
  std::exception_ptr thrown;
  auto work = [&] {
    try {
      // The widest first: the narrow ones fill in at the end.
      for (std::size_t k = next++; k < batches.size(); k = next++) {
        if (std::optional<std::string> e = read_batch(batches[batches.size() - 1 - k])) {
          std::lock_guard<std::mutex> lock(failure_mutex);
          if (!failure) failure = std::move(e);
          // Moving `next` past the end makes every worker's next fetch leave its loop, while
          // batches already running still finish.
          next = batches.size();
        }
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(failure_mutex);
      // Only the first exception is kept; later ones are dropped.
      if (!thrown) thrown = std::current_exception();
      next = batches.size();
    }
  };
  std::vector<std::thread> helpers;
  // No more workers than batches; with no words at all, no thread starts and the calling thread's
  // loop ends at once.
  const std::size_t workers = std::min(settings_.workers, batches.size());
  helpers.reserve(workers);
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to spare: fewer workers read the lines
    }
  }
  // The calling thread works too, so one worker means no extra thread.
  work();
  for (std::thread& t : helpers) t.join();
  // Rethrown only after every helper has joined, because destroying a joinable std::thread calls
  // std::terminate; it leaves the pass with the PassLock flag still set.
  if (thrown) std::rethrow_exception(thrown);
  if (failure) return base::fail(*failure);
  return result;
}

}  // namespace corvane::ocr
