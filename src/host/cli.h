// The command line of corvane-host: the four switches that run one command
// (print the version, report, make or remove the browsers' registration)
// instead of host mode, their printed lines and their exit codes.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "host/registry.h"

namespace corvane::host {

// The lines a command prints on success, or its one error text.
using CommandResult = base::Result<std::vector<std::string>>;

enum class Switch { versione, stato, registra, deregistra };

// The switch the first argument is, compared whole and case-sensitively;
// nothing (host mode) for no argument or any other one. Later arguments are
// never looked at.
std::optional<Switch> parse_switch(std::span<const std::string_view> args);

// "corvane-host 0.1.0".
std::string version_line();

// --stato: "presente " or "assente  " and the registry path, one line per
// row; fails only when the registry tool cannot be started.
CommandResult command_status(RegistryTool& reg);

// --registra: both manifests written in the executable's folder, then the
// five keys set to them ("registrato " and the path per row). Stops at the
// first row that fails, leaving earlier rows and the manifests in place.
CommandResult command_register(RegistryTool& reg, const base::Result<std::string>& exe_path);

// --deregistra: the five keys deleted ("rimosso " and the path for each one
// that was removed), then both manifests deleted where they can be.
CommandResult command_unregister(RegistryTool& reg, const base::Result<std::string>& exe_path);

// Lines, each with a line feed, on `out`, returning false; or "errore: ",
// the text and a line feed on `err`, returning true. A stream that cannot be
// written also counts as a failure.
bool print_cli_result(const CommandResult& result, std::FILE* out, std::FILE* err);

// The entry's switch hook: runs the command the first argument names (the
// registration through the system's registry tool on Windows, in the
// browsers' folders of the user elsewhere) and returns the exit code (0 or
// 1), or nothing when the process is to run host mode.
std::optional<int> run_cli(int argc, char** argv);

}  // namespace corvane::host
