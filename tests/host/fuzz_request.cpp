// libFuzzer target for what the host reads from a browser: the request frame
// (JSON), its document bytes (Base64) and the review of an "anonymize"
// request. Any input is either refused with a message or read; a message is
// never empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/dispatch.h"
#include "host/records.h"
#include "host/request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::host;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto request = parse_request(body);
  if (!request.ok()) {
    if (request.error().empty()) std::abort();
    return 0;
  }
  const auto decoded = decode_request_data(request->data);
  if (!decoded.ok() && decoded.error().empty()) std::abort();
  if (request->request) {
    auto review = read_anonymize_request(request->request->get());
    if (!review.ok() && review.error().empty()) std::abort();
    if (review.ok()) wipe_anonymize_request(*review);
  }
  return 0;
}
