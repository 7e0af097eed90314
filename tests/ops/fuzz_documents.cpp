// libFuzzer target for opening documents: the first byte picks the format
// row, the rest are the file's bytes. Whatever opens must give its text and
// notes, write an output without replacements and read that output back;
// every refusal carries a message.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "ops/routing.h"

namespace {

// The PDF and picture rows load the PDF library and the OCR models found
// beside the target (scripts/fuzz.sh puts them there). The redacted PDF is
// left to the sanitizer smoke of the host: under the fuzzer's comparison
// tracing one such input takes minutes.
constexpr std::array<std::string_view, 11> kFormats = {"txt", "csv", "docx", "xlsx", "odt", "ods",
                                                       "xml", "png", "jpg", "tif", "pdf"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view format = kFormats[data[0] % kFormats.size()];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto handler = corvane::ops::open_document(bytes, format);
  if (!handler.ok()) {
    if (handler.error().empty()) std::abort();
    return 0;
  }
  const corvane::document::DocumentHandler& h = **handler;
  (void)h.text();
  (void)h.notes();
  auto output = h.write_output({});
  if (!output.ok()) {
    if (output.error().empty()) std::abort();
    return 0;
  }
  auto texts = h.output_texts(*output);
  if (!texts.ok() && texts.error().empty()) std::abort();
  return 0;
}
