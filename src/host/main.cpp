// corvane-host: a switch runs its command; anything else (browsers pass the
// extension's origin) starts host mode on standard input and output.
#include <cstdio>

#include "base/core_dump.h"
#include "host/cli.h"
#include "host/host_mode.h"

int main(int argc, char** argv) {
  // Before any document is read: a crash must not write one to disk.
  if (const corvane::base::Status kept = corvane::base::keep_out_of_core_dumps(); !kept) {
    std::fprintf(stderr, "errore: %s\n", kept.error().c_str());
    return 1;
  }
  if (const std::optional<int> code = corvane::host::run_cli(argc, argv)) return *code;
  return corvane::host::run_host_mode();
}
