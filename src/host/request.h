// One inbound message of the host: read straight from the frame's text, by
// keys (an object) or by position (an array), with the JSON reader's fault
// texts and positions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "base/secret.h"

namespace corvane::host {

// A parsed request. Its strings and trees may hold a whole document and its
// personal data: they are wiped when the request is released.
struct Request {
  base::Wiped<base::JsonValue> id;                      // never interpreted; null when absent
  base::Secret op;                                      // required
  base::Secret ext;                                     // "" when absent
  base::Secret data;                                    // Base64; "" when absent
  std::optional<base::Wiped<base::JsonValue>> request;  // absent when missing or null
};

// Parses a frame body as a Request. Unknown members are passed over without
// recursion (their depth is not limited, but they must be well-formed);
// the request itself and its known values nest at most 127 levels. Faults
// read like "missing field `op` at line 1 column 8".
base::Result<Request> parse_request(std::string_view body);

}  // namespace corvane::host
