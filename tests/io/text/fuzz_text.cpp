// libFuzzer target for the plain-text decoder: every input decodes to valid
// UTF-8, and the bytes written back for it decode to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/unicode.h"
#include "io/text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::io;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const DecodedText decoded = decode_text(input);
  if (!corvane::base::is_valid_utf8(decoded.text)) {
    std::fprintf(stderr, "fuzz_text: decoded text is not UTF-8\n");
    std::abort();
  }
  const corvane::base::Result<std::string> written =
      TextHandler(decoded.text, "txt", decoded.encoding).write_output({});
  if (!written.ok()) {
    std::fprintf(stderr, "fuzz_text: the text cannot be written back\n");
    std::abort();
  }
  const DecodedText again = decode_text(*written);
  if (again.text != decoded.text) {
    std::fprintf(stderr, "fuzz_text: written text does not read back\n");
    std::abort();
  }
  return 0;
}
