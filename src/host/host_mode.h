// Host mode of corvane-host: the process set-up that a browser-started host
// needs (standard descriptors, SIGPIPE, the engine's two folders) and the
// request loop on the standard input and output.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::host {

// The engine's folders derived from the executable's path: the folder
// "models/ocr" beside the executable and the executable's folder. A path
// without a parent gives neither; a folder that is not valid UTF-8 is left
// out on its own.
struct RuntimeFolders {
  std::optional<std::string> ocr_models_dir;
  std::optional<std::string> exe_dir;
};
RuntimeFolders runtime_folders(std::string_view exe_path);

// Prepares the process, serves requests on descriptors 0 and 1 until the
// input ends, and returns the exit code: 0 on a clean end, 1 on a broken
// stream. Writes nothing but frames to standard output.
int run_host_mode();

}  // namespace corvane::host
