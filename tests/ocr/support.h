// What the OCR tests share: where the tiny models, the runtime and the real
// models are, and drawing test pictures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "io/pdf/ocr_port.h"
#include "ocr/engine.h"
#include "ocr/model_search.h"

namespace corvane::ocr::testing {

inline std::filesystem::path tiny_models(const char* which) {
  return std::filesystem::path(CORVANE_OCR_TEST_MODELS) / which;
}
inline std::filesystem::path install_dir() { return CORVANE_OCR_INSTALL_DIR; }
inline std::filesystem::path runtime_file() { return install_dir() / kOnnxRuntimeFile; }
inline std::filesystem::path real_models() { return install_dir() / "models" / "ocr"; }

// The runtime every engine test needs; a test fails (never skips) without it.
inline std::shared_ptr<const OnnxRuntime> runtime() {
  auto rt = shared_runtime(runtime_file());
  if (!rt) ADD_FAILURE() << rt.error();
  return rt ? *rt : nullptr;
}

inline std::unique_ptr<OcrEngine> engine_from(const std::filesystem::path& folder) {
  auto rt = runtime();
  if (!rt) return nullptr;
  auto e = OcrEngine::build(rt, (folder / kDetectionModelFile).string(), (folder / kRecognitionModelFile).string());
  if (!e) ADD_FAILURE() << e.error();
  return e ? std::move(*e) : nullptr;
}

struct Rgb {
  std::uint8_t r, g, b;
};

inline io::Raster blank_page(std::uint32_t w, std::uint32_t h) {
  io::Raster r;
  r.width = w;
  r.height = h;
  r.channels = 3;
  r.pixels.assign(static_cast<std::size_t>(w) * h * 3, 255);
  return r;
}

inline void fill(io::Raster& r, int x0, int y0, int x1, int y1, Rgb c) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      std::uint8_t* p = r.pixels.data() + (static_cast<std::size_t>(y) * r.width + x) * 3;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
}

}  // namespace corvane::ocr::testing
