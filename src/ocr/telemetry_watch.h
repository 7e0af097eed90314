// Making sure the inference runtime reported nothing. Its official builds
// carry telemetry that, unless it is switched off, keeps a device id and a
// queue of events about this machine in a folder of the user's cache, ready
// to be sent to the runtime's vendor. The runtime is told to keep quiet (see
// onnx_runtime.h); a watch taken before it is used tells whether it obeyed,
// and takes away what it left when it did not.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"

namespace corvane::ocr {

// The runtime's folder in a cache folder.
inline constexpr const char* kTelemetryFolder = "Microsoft/DeveloperTools/.onnxruntime";

// The cache folders the runtime may write to: the value of XDG_CACHE_HOME
// when it is an absolute path, and ".cache" in HOME when HOME is one (null
// when unset); each at most once.
std::vector<std::filesystem::path> cache_folders(const char* home, const char* xdg_cache_home);

class TelemetryWatch {
 public:
  // Notes what exists now of the runtime's folder in each cache folder.
  explicit TelemetryWatch(const std::vector<std::filesystem::path>& cache_folders);

  // Removes whatever of the runtime's folder appeared since the watch was
  // taken (files inside it, the folder itself and the emptied folders
  // above it that appeared with it), and fails with an Italian message
  // naming the folder when anything had appeared. What was there before
  // is not touched.
  base::Status clear_new() const;

 private:
  struct Noted {
    // The folders from the cache folder down to the runtime's, and whether
    // each existed.
    std::vector<std::pair<std::filesystem::path, bool>> chain;
    std::set<std::string> entries;  // names inside the runtime's folder
  };
  std::vector<Noted> noted_;
};

}  // namespace corvane::ocr
