#include "host/cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "base/settings.h"
#include "base/unicode.h"
#include "host/browser_folders.h"
#include "host/dispatch.h"
#include "host/io.h"
#include "host/manifest.h"

namespace corvane::host {

namespace {

namespace fs = std::filesystem;

// Creates the file or replaces its content with `text`; the system's text on failure.
base::Status write_file(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return base::fail(std::strerror(errno));
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return base::fail(std::strerror(err));
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  if (::close(fd) != 0) return base::fail(std::strerror(errno));
  return base::Status::success();
}

// The executable's folder, or nothing when the path names none.
std::optional<fs::path> exe_folder(std::string_view exe_path) {
  fs::path folder = fs::path(exe_path).parent_path();
  if (folder.empty()) return std::nullopt;
  return folder;
}

bool write_text(std::FILE* stream, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

// --stato, --registra or --deregistra: through the registry tool on Windows;
// elsewhere, where there is no registry, in the browsers' own folders of the
// user's configuration.
CommandResult registration(Switch which) {
#ifdef _WIN32
  SystemRegistryTool reg;
  switch (which) {
    case Switch::stato: return command_status(reg);
    case Switch::registra: return command_register(reg, base::current_exe_path());
    default: return command_unregister(reg, base::current_exe_path());
  }
#else
  base::Result<UserFolders> user = user_folders(std::getenv("HOME"), std::getenv("XDG_CONFIG_HOME"));
  if (!user) return std::move(user).take_error();
  switch (which) {
    case Switch::stato: return folders_status(*user);
    case Switch::registra: return folders_register(*user, base::current_exe_path());
    default: return folders_unregister(*user);
  }
#endif
}

}  // namespace

std::optional<Switch> parse_switch(std::span<const std::string_view> args) {
  static constexpr std::array<std::pair<std::string_view, Switch>, 4> kSwitches{{
      {"--versione", Switch::versione},
      {"--stato", Switch::stato},
      {"--registra", Switch::registra},
      {"--deregistra", Switch::deregistra},
  }};
  if (args.empty()) return std::nullopt;
  for (const auto& [name, which] : kSwitches) {
    if (args.front() == name) return which;
  }
  return std::nullopt;
}

std::string version_line() { return "corvane-host " + std::string(kHostVersion); }

CommandResult command_status(RegistryTool& reg) {
  std::vector<std::string> lines;
  for (const NativeHostKey& row : kNativeHostKeys) {
    base::Result<bool> present = reg.run(reg_query_args(row));
    if (!present) return std::move(present).take_error();
    lines.push_back((*present ? "presente " : "assente  ") + registry_path(row));
  }
  return lines;
}

CommandResult command_register(RegistryTool& reg, const base::Result<std::string>& exe_path) {
  if (!exe_path) return base::fail(exe_path.error());
  // The manifests carry the path as JSON text.
  if (!base::is_valid_utf8(*exe_path)) {
    return base::fail("il percorso dell'eseguibile non è testo UTF-8");
  }
  const std::optional<fs::path> folder = exe_folder(*exe_path);
  if (!folder) return base::fail("cartella dell'eseguibile sconosciuta");
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return base::fail(ec.message());

  const fs::path chromium = *folder / manifest_file_name(false);
  const fs::path firefox = *folder / manifest_file_name(true);
  if (base::Status s = write_file(chromium, build_manifest(*exe_path, false)); !s) {
    return base::fail(s.error());
  }
  if (base::Status s = write_file(firefox, build_manifest(*exe_path, true)); !s) {
    return base::fail(s.error());
  }

  std::vector<std::string> lines;
  for (const NativeHostKey& row : kNativeHostKeys) {
    const fs::path& manifest = row.firefox ? firefox : chromium;
    base::Result<bool> written = reg.run(reg_add_args(row, manifest.string()));
    if (!written) return std::move(written).take_error();
    if (!*written) return base::fail("impossibile scrivere " + registry_path(row));
    lines.push_back("registrato " + registry_path(row));
  }
  return lines;
}

CommandResult command_unregister(RegistryTool& reg, const base::Result<std::string>& exe_path) {
  std::vector<std::string> lines;
  for (const NativeHostKey& row : kNativeHostKeys) {
    base::Result<bool> removed = reg.run(reg_delete_args(row));
    if (!removed) return std::move(removed).take_error();
    if (*removed) lines.push_back("rimosso " + registry_path(row));
  }
  if (!exe_path) return base::fail(exe_path.error());
  if (const std::optional<fs::path> folder = exe_folder(*exe_path)) {
    // A manifest that is missing or cannot be removed is no failure; a
    // folder that happens to bear its name is not ours to remove.
    for (const bool firefox : {false, true}) {
      const fs::path manifest = *folder / manifest_file_name(firefox);
      std::error_code ec;
      if (!fs::is_directory(manifest, ec)) fs::remove(manifest, ec);
    }
  }
  return lines;
}

bool print_cli_result(const CommandResult& result, std::FILE* out, std::FILE* err) {
  if (!result) {
    const bool written = write_text(err, "errore: ") && write_text(err, result.error()) &&
                         write_text(err, "\n") && std::fflush(err) == 0;
    (void)written;  // nothing is left to tell the user when even this fails
    return true;
  }
  bool written = true;
  for (const std::string& line : *result) {
    written = written && write_text(out, line) && write_text(out, "\n");
  }
  // Lines that did not reach the reader count as a failed command.
  return !(written && std::fflush(out) == 0);
}

std::optional<int> run_cli(int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const std::optional<Switch> which = parse_switch(args);
  if (!which) return std::nullopt;

  // A closed descriptor 1 must not make a manifest take its number, and a
  // reader that went away must give exit code 1 rather than a signal.
  reopen_closed_standard_descriptors();
  ignore_sigpipe();

  const CommandResult result =
      *which == Switch::versione ? CommandResult(std::vector<std::string>{version_line()}) : registration(*which);
  return print_cli_result(result, stdout, stderr) ? 1 : 0;
}

}  // namespace corvane::host
