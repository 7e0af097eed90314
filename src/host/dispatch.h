// What answers one parsed request: "ping" (with the formats of
// ops::kFormats, in its order), "open" and "anonymize" turned into the reply
// objects the loop sends (without their "id"), or into the one Italian
// sentence of an error reply.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "host/request.h"
#include "ops/analyze.h"

namespace corvane::host {

// The version the host reports.
inline constexpr std::string_view kHostVersion = "0.1.0";

// Browsers drop the connection when a message from the host exceeds 1 MiB.
inline constexpr std::size_t kBrowserMessageLimit = 1'048'576;

// The error of a request whose reply would be dropped by the browser, with
// what the user can do about it.
inline constexpr std::string_view kTooLargeForBrowser =
    "il documento è troppo grande per l'estensione del browser: riducilo a meno pagine o fogli, "
    "oppure aprilo con l'app desktop, che non ha questo limite";

// The size of one part of a produced file (512 KiB).
inline constexpr std::size_t kPartSize = 524'288;

// The reply objects of one request, in the order they are sent.
using Replies = std::vector<base::JsonObject>;

// Answers the request, which it owns and releases wiped. The failure is the
// text of the ErrorReply; a failed "anonymize" sends no part at all. An
// "open" whose reply is certain to pass kBrowserMessageLimit is refused with
// kTooLargeForBrowser as soon as that is known: before the analysis when the
// text alone passes it, else while the findings are written.
base::Result<Replies> dispatch_request(Request request);

// What "open" analyses the text with (ops::op_analyze); a test hands its own
// to see whether the analysis ran.
using Analyzer =
    std::function<base::Result<ops::Analysis>(std::string_view text, std::string_view profile_word)>;
base::Result<Replies> dispatch_request_with(Request request, const Analyzer& analyze);

// Decodes a request's Base64 where it lies: `data` then holds the document
// bytes, with no second copy of them. On a fault, "file non valido: " and the
// decoder's fault, and `data` is left as it was.
base::Status decode_request_data(base::Secret& data);

// The part messages of `output` (Base64 of each 524,288-byte chunk, "part"
// from 0) followed by `final_reply` with "parts" added.
Replies split_output_parts(std::string_view output, base::JsonObject final_reply);

}  // namespace corvane::host
