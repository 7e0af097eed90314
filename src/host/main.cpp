// corvane-host: a switch runs its command; anything else (browsers pass the
// extension's origin) starts host mode on standard input and output.
#include "host/cli.h"
#include "host/host_mode.h"

int main(int argc, char** argv) {
  if (const std::optional<int> code = corvane::host::run_cli(argc, argv)) return *code;
  return corvane::host::run_host_mode();
}
