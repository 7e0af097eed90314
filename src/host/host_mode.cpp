#include "host/host_mode.h"

#include <filesystem>

#include "base/unicode.h"
#include "host/io.h"
#include "host/loop.h"
#include "ops/operations.h"

namespace corvane::host {

RuntimeFolders runtime_folders(std::string_view exe_path) {
  RuntimeFolders folders;
  const std::filesystem::path exe(exe_path);
  if (!exe.has_relative_path()) return folders;
  const std::filesystem::path dir = exe.parent_path();
  if (dir.empty()) return folders;
  const std::string dir_text = dir.string();
  const std::string ocr_text = (dir / "models" / "ocr").string();
  if (base::is_valid_utf8(dir_text)) folders.exe_dir = dir_text;
  if (base::is_valid_utf8(ocr_text)) folders.ocr_models_dir = ocr_text;
  return folders;
}

int run_host_mode() {
  reopen_closed_standard_descriptors();
  ignore_sigpipe();
  if (base::Result<std::string> exe = current_exe_path(); exe) {
    const RuntimeFolders folders = runtime_folders(*exe);
    ops::set_runtime_paths(folders.ocr_models_dir, folders.exe_dir);
  }
  FdSource in(0);
  FdSink out(1);
  return request_loop(in, out) == LoopEnd::normal ? 0 : 1;
}

}  // namespace corvane::host
