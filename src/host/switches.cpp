#include "host/switches.h"

namespace corvane::host {

std::optional<int> run_switch(int /*argc*/, char** /*argv*/) { return std::nullopt; }

}  // namespace corvane::host
