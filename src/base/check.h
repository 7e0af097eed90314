// Stopping on a programming error: a broken invariant or a built-in table
// that does not build is no fault of the input, so the program ends at once
// with one line on standard error instead of returning a message.
#pragma once

#include <string_view>

namespace corvane::base {

// Writes `message` and a line feed to standard error, then aborts.
[[noreturn]] void fatal(std::string_view message);

}  // namespace corvane::base
