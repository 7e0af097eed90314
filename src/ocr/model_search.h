// Finding the two OCR model files and the inference runtime, and building
// the engine from them. The first folder that holds both model files is
// final, also when a model in it does not load.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ocr/engine.h"

namespace corvane::ocr {

inline constexpr const char* kDetectionModelFile = "text-detection.onnx";
inline constexpr const char* kRecognitionModelFile = "text-recognition.onnx";

// The folders to look in, in order: the models-folder setting; the value of
// CORVANE_MODELS_DIR (`env_value`, null when unset; ignored when it is not
// valid UTF-8; empty means the current folder); then "models/ocr" and
// "data/models/ocr" beside the running executable, when its path is known.
std::vector<std::filesystem::path> model_candidates(std::optional<std::string_view> setting,
                                                    const char* env_value,
                                                    const std::optional<std::filesystem::path>& executable);

// The first candidate in which both model files exist (the recognition file
// is only looked for where the detection file is).
std::optional<std::filesystem::path> find_model_folder(const std::vector<std::filesystem::path>& candidates);

// The model search over `candidates`, then the runtime from `runtime_file`
// and the engine built from the chosen folder. Failures: "modelli OCR non
// trovati (eseguire scripts/scarica_modelli_ocr.py)", "modello OCR: {}",
// "motore OCR: {}"; also the last when the runtime left telemetry files in
// the user's cache folders (HOME, XDG_CACHE_HOME) while it was being used,
// which are then removed (see telemetry_watch.h).
base::Result<std::unique_ptr<OcrEngine>> load_ocr_models(const std::vector<std::filesystem::path>& candidates,
                                                         const std::filesystem::path& runtime_file);

// The same for this process: the candidates from the settings, the
// environment and the running executable; the runtime beside the executable
// (the folder of the exe_dir setting when it is set).
base::Result<std::unique_ptr<OcrEngine>> load_ocr_models();

// The loaded runtime of a file, loaded once per process and path.
base::Result<std::shared_ptr<const OnnxRuntime>> shared_runtime(const std::filesystem::path& runtime_file);

}  // namespace corvane::ocr
