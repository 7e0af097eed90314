// libFuzzer target for the ZIP reader: any input must either be refused with
// a message or give a package that the writer writes and the reader reads
// back unchanged. Crashes, sanitizer reports and oversized allocations
// (-malloc_limit_mb) are the faults looked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "io/xmlzip/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::io;
  auto package = read_package(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!package.ok()) {
    if (package.error().empty()) std::abort();
    return 0;
  }
  // A package read under the limits is always writable without ZIP64.
  auto bytes = write_package(*package);
  if (!bytes.ok()) std::abort();
  auto again = read_package(*bytes);
  if (!again.ok() || again->size() != package->size()) std::abort();
  for (std::size_t i = 0; i < package->size(); ++i) {
    const ZipEntry& a = package->entries()[i];
    const ZipEntry& b = again->entries()[i];
    if (a.name != b.name || a.data() != b.data() || a.stored != b.stored) std::abort();
    if (package->lookup(a.name) != &a.data()) std::abort();
  }
  // Kept packed, a sound member gives the same content when read, and goes
  // into a new archive as it came.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto packed = read_package(input, {}, [](std::string_view, std::string_view) { return true; });
  if (!packed.ok() || packed->size() != package->size()) std::abort();
  auto packed_bytes = write_package(*packed);
  if (!packed_bytes.ok()) std::abort();
  auto back = read_package(*packed_bytes);
  if (!back.ok() || back->size() != package->size()) std::abort();
  for (std::size_t i = 0; i < package->size(); ++i) {
    const ZipEntry& p = packed->entries()[i];
    const std::string& plain = package->entries()[i].data();
    if (p.is_packed()) {
      auto whole = unpack(p);
      if (!whole.ok() || *whole != plain) std::abort();
    }
    if (back->entries()[i].data() != plain) std::abort();
  }
  return 0;
}
