// The browsers' registration keys under the current user's registry hive,
// and the one way the host touches them: by starting the system's registry
// tool with an argument list and judging nothing but its exit code. The tool
// sits behind a small interface so the commands can be driven without it.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace corvane::host {

// The host's name: the manifests' "name", the last part of every registry
// path and the stem of both manifest file names.
inline constexpr std::string_view kHostName = "it.corvane.host";

// One browser's key and whether it points to the Firefox manifest.
struct NativeHostKey {
  std::string_view key;
  bool firefox = false;
};

// The five browsers' keys, in the order every command visits them.
inline constexpr std::array<NativeHostKey, 5> kNativeHostKeys{{
    {"Software\\Google\\Chrome\\NativeMessagingHosts", false},
    {"Software\\Microsoft\\Edge\\NativeMessagingHosts", false},
    {"Software\\BraveSoftware\\Brave-Browser\\NativeMessagingHosts", false},
    {"Software\\Chromium\\NativeMessagingHosts", false},
    {"Software\\Mozilla\\NativeMessagingHosts", true},
}};

// "HKCU\" + key + "\" + host name: how commands and printed lines name a row.
std::string registry_path(const NativeHostKey& row);

// The argument lists of the three registry-tool runs of a row.
std::vector<std::string> reg_query_args(const NativeHostKey& row);
std::vector<std::string> reg_add_args(const NativeHostKey& row, std::string_view manifest_path);
std::vector<std::string> reg_delete_args(const NativeHostKey& row);

// Something that runs the registry tool.
class RegistryTool {
 public:
  virtual ~RegistryTool() = default;
  // True when the tool ended with exit code 0, false for any other ending;
  // "reg.exe: " and the system's text when it could not be started.
  virtual base::Result<bool> run(const std::vector<std::string>& args) = 0;
};

#ifdef _WIN32
// Runs the system's registry tool, reg.exe from the system folder. Each
// argument is passed as one argument, never through a shell; standard input,
// output and error are the null device; the run is waited for.
base::Result<bool> run_reg(const std::vector<std::string>& args);

// The registry tool the command line uses on Windows: run_reg.
class SystemRegistryTool final : public RegistryTool {
 public:
  base::Result<bool> run(const std::vector<std::string>& args) override;
};
#endif

}  // namespace corvane::host
