/*
 * Locates the OCR model folder and the inference runtime, then builds the engine. Candidate
 * folders come from the setting, the environment and the executable's location, and the first
 * folder holding both model files is used. The runtime is loaded at most once per path through a
 * mutex-guarded process-wide cache. The telemetry watch is made before the runtime is touched and
 * cleared after the engine is built. Its failure then replaces the engine's result.
 */
#include "ocr/model_search.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

#include "base/settings.h"
#include "base/unicode.h"
#include "ocr/telemetry_watch.h"

namespace corvane::ocr {

namespace fs = std::filesystem;

namespace {

// "The file system can report on the path": a folder of that name counts.
bool reports_on(const fs::path& p) {
  // The error_code overload does not throw, so an unreadable or failing path counts as absent.
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

std::optional<fs::path> running_executable() {
  const base::Result<std::string> exe = base::current_exe_path();
  if (!exe.ok() || exe->empty()) return std::nullopt;
  return fs::path(*exe);
}

}  // namespace

std::vector<fs::path> model_candidates(std::optional<std::string_view> setting, const char* env_value,
                                       const std::optional<fs::path>& executable) {
  std::vector<fs::path> out;
  // The setting string is used as is; an empty path joined with a file name looks in the current
  // folder.
  if (setting) out.emplace_back(std::string(*setting));
  if (env_value != nullptr && base::is_valid_utf8(env_value)) out.emplace_back(env_value);
  if (executable && executable->has_parent_path()) {
    const fs::path dir = executable->parent_path();
    out.push_back(dir / "models" / "ocr");
    out.push_back(dir / "data" / "models" / "ocr");
  }
  return out;
}

std::optional<fs::path> find_model_folder(const std::vector<fs::path>& candidates) {
  for (const fs::path& dir : candidates) {
    if (reports_on(dir / kDetectionModelFile) && reports_on(dir / kRecognitionModelFile)) return dir;
  }
  return std::nullopt;
}

base::Result<std::shared_ptr<const OnnxRuntime>> shared_runtime(const fs::path& runtime_file) {
  static std::mutex mutex;
  // Load results are cached per path, failures included, so a failed load is not retried. A
  // missing file returns before caching, so it is checked again next call.
  static std::map<fs::path, base::Result<std::shared_ptr<const OnnxRuntime>>> loaded;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = loaded.find(runtime_file);
  if (it == loaded.end()) {
    if (!reports_on(runtime_file)) {
      return base::fail("motore OCR: ONNX Runtime non trovato in " + runtime_file.string() +
                        " (eseguire scripts/scarica_modelli_ocr.py)");
    }
    it = loaded.emplace(runtime_file, OnnxRuntime::load(runtime_file.string())).first;
  }
  return it->second;
}

base::Result<std::unique_ptr<OcrEngine>> load_ocr_models(const std::vector<fs::path>& candidates,
                                                         const fs::path& runtime_file) {
  const std::optional<fs::path> folder = find_model_folder(candidates);
  if (!folder) return base::fail("modelli OCR non trovati (eseguire scripts/scarica_modelli_ocr.py)");
  // A runtime that writes its telemetry despite the opt-out is not used,
  // whether or not the engine could be built.
  const TelemetryWatch watch(cache_folders(std::getenv("HOME"), std::getenv("XDG_CACHE_HOME")));
  auto engine = [&]() -> base::Result<std::unique_ptr<OcrEngine>> {
    auto runtime = shared_runtime(runtime_file);
    if (!runtime) return std::move(runtime).take_error();
    return OcrEngine::build(*runtime, (*folder / kDetectionModelFile).string(),
                            (*folder / kRecognitionModelFile).string());
  }();
  // A telemetry failure wins even over a built engine, which is then dropped.
  if (base::Status quiet = watch.clear_new(); !quiet) return base::fail(quiet.error());
  return engine;
}

base::Result<std::unique_ptr<OcrEngine>> load_ocr_models() {
  const std::optional<fs::path> exe = running_executable();
  const std::vector<fs::path> candidates =
      model_candidates(base::ocr_models_dir(), std::getenv("CORVANE_MODELS_DIR"), exe);
  fs::path runtime_dir;
  // The exe_dir setting comes first, then the executable's folder. With neither, the runtime file
  // is looked up relative to the current folder.
  if (auto dir = base::exe_dir()) {
    runtime_dir = std::string(*dir);
  } else if (exe) {
    runtime_dir = exe->parent_path();
  }
  return load_ocr_models(candidates, runtime_dir / kOnnxRuntimeFile);
}

}  // namespace corvane::ocr
