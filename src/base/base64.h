// Base64 with the standard alphabet and "=" padding: the encoding of the
// document bytes that travel in the host's messages. Decoding is strict and
// its faults carry the decoder's own wording ("Invalid padding").
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace corvane::base {

// Standard alphabet (A-Z, a-z, 0-9, "+", "/"), padded to a multiple of 4.
std::string base64_encode(std::string_view bytes);

// Canonical padded text only: no whitespace, exactly the padding the last
// group needs, unused bits of the last symbol zero; an empty text gives no
// bytes. Faults: "Invalid symbol 32, offset 5.", "Invalid input length: 5",
// "Invalid last symbol 82, offset 1.", "Invalid padding". Nothing decoded
// survives a fault.
Result<std::string> base64_decode(std::string_view text);

// The same check and bytes, written to `out` (room for text.size() / 4 * 3
// bytes), which may be the text's own storage: each group of four symbols is
// read before its three bytes are written behind it, so a document's Base64
// is decoded where it lies without a second copy. Gives the decoded length;
// on a fault nothing is written.
Result<std::size_t> base64_decode_to(std::string_view text, char* out);

}  // namespace corvane::base
