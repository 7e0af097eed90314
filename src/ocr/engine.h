// The OCR engine: a text-detection and a text-recognition model on the ONNX
// runtime, and the steps around them. One pass prepares the picture, finds
// the words, groups them into lines and reads each word; every character
// comes back with an integer box in pixels of the picture read.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "io/pdf/ocr_port.h"
#include "ocr/decode.h"
#include "ocr/geometry.h"
#include "ocr/onnx_runtime.h"

namespace corvane::ocr {

// How an engine runs; the benchmark builds engines with other settings to
// compare. Detection reads one large picture: the runtime spreads it over
// its threads. Recognition reads many small line crops: each is one call on
// one runtime thread, and several lines are read at once by the pass's
// workers, which costs far less CPU than spreading every small operator of
// one line over several threads.
inline constexpr int kDetectionThreads = 4;
inline constexpr std::size_t kRecognitionWorkers = 4;
struct EngineSettings {
  SessionThreads detection{kDetectionThreads, 1, false};
  SessionThreads recognition{1, 1, false};
  std::size_t workers = kRecognitionWorkers;
  // Line crops per recognition call, of similar widths, the narrower padded:
  // more than one only for comparison (padding costs columns, and can sway
  // what the model reads).
  std::size_t batch = 1;
};

// A lock held for one whole pass. A pass that leaves by an exception leaves
// the flag set, and every later pass answers "motore OCR non disponibile".
class PassLock {
 public:
  template <class F>
  auto run(F&& pass) -> decltype(pass()) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (poisoned_) return base::fail("motore OCR non disponibile");
    poisoned_ = true;
    auto result = pass();
    poisoned_ = false;
    return result;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
};

// One detected word: its box in pixels of the picture, corners as a Quad.
struct WordBox {
  Quad quad{};
  double top() const;
  double bottom() const;
  double left() const;
};

// Groups words into lines: taken by vertical centre, a word joins the line
// above it when their vertical overlap is at least half the smaller height;
// each line is then ordered left to right.
std::vector<std::vector<WordBox>> group_lines(std::vector<WordBox> words);

class OcrEngine {
 public:
  // Loads the two models ("modello OCR: {}" with the runtime's description
  // when one does not load) and checks that they work together: the
  // dictionary in the recognition model's metadata ("character"), and the
  // shapes of both outputs on a blank probe ("motore OCR: {}").
  static base::Result<std::unique_ptr<OcrEngine>> build(std::shared_ptr<const OnnxRuntime> runtime,
                                                        const std::string& detection_model,
                                                        const std::string& recognition_model,
                                                        const EngineSettings& settings = {});

  // One recognition pass over a picture in any layout of io::Raster, under
  // the pass lock. Failures: "motore OCR non disponibile" after a pass that
  // ended abnormally, "immagine non valida per l'OCR: {}" for a pixel buffer
  // that does not match its size, "OCR: {}" when a model run fails.
  base::Result<io::OcrPage> recognize_lines(const io::Raster& image) const;

  // The words the detection model finds on an RGB picture (for tests and
  // the benchmark); "OCR: {}" on failure.
  base::Result<std::vector<WordBox>> detect_words(const io::Raster& rgb) const;

  // A number no other engine of the process has: what it read is its own.
  std::uint64_t id() const { return id_; }

 private:
  OcrEngine() = default;
  base::Result<io::OcrPage> pass(const io::Raster& image) const;
  // The characters of each word, in the words' order.
  base::Result<std::vector<std::vector<io::OcrChar>>> read_words(const io::Raster& rgb,
                                                                 const std::vector<WordBox>& words) const;

  std::unique_ptr<Session> detection_;
  std::unique_ptr<Session> recognition_;
  Alphabet alphabet_;
  EngineSettings settings_;
  std::uint64_t id_ = 0;
  mutable PassLock lock_;
};

// The picture as 8-bit RGB; alpha is laid over white. Fails with the
// fault of a buffer that does not match width × height × channels.
base::Result<io::Raster> to_rgb(const io::Raster& image);

}  // namespace corvane::ocr
