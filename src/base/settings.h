// The two process-wide folder settings that the PDF and OCR code read: the
// folder of the OCR models and the folder of the running executable. Each is
// unset at start, takes the first non-empty value it is given, and keeps it
// for the life of the process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace corvane::base {

// For ocr_models_dir and then exe_dir: a given, non-empty folder becomes the
// setting's value unless the setting already holds one (the first value
// stays). Safe to call from several threads; never fails.
void set_runtime_paths(std::optional<std::string_view> ocr_models_dir,
                       std::optional<std::string_view> exe_dir);

// The folder that holds the OCR model files, when it has been set. The view
// stays valid until the process ends.
std::optional<std::string_view> ocr_models_dir();
// The folder of the running executable, when it has been set.
std::optional<std::string_view> exe_dir();

// The full path of the running executable, or the system's description of
// why it cannot be read.
base::Result<std::string> current_exe_path();

}  // namespace corvane::base
