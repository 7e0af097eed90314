// The command-line switches of corvane-host (version, registration status,
// registering and unregistering with the browsers). Any first argument that
// is not one of them, or none, means host mode.
#pragma once

#include <optional>

namespace corvane::host {

// Runs the command the first argument names and returns its exit code, or
// nothing when the first argument is no switch. No switch is served yet.
std::optional<int> run_switch(int argc, char** argv);

}  // namespace corvane::host
