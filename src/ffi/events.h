// The anonymous statistics events the app queues and may upload: compact
// JSON with a fixed set of fields, each from a closed list or a number, so
// no event can carry a text of the document, a file name, a date or any
// identifier.
//
//   {"duration_ms":840,"event":"document","ext":"pdf:docx","reversible":true,"size_bucket":2}
//   {"action":"added","confidence":"high","event":"correction","kind":"PERSONA","manual":true}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::ffi {

// One anonymized document: its extension (one the app may open, with the
// output choice of PDF and picture input after a colon; anything else is
// "altro"), its size bucket (held within 1 … 10000), how long it took and
// whether the mode was reversible.
std::string document_event(std::string_view ext, std::uint32_t size_bucket,
                           std::uint32_t duration_ms, bool reversible);

// One correction of the review: the kind key, the action ("added" or
// "rejected"), the confidence band ("high", "medium", "low") and whether the
// finding was marked by hand. None for a kind, action or band not in the
// lists.
std::optional<std::string> correction_event(std::string_view kind, std::string_view action,
                                            std::string_view confidence, bool manual);

// Whether a queued text is exactly an event these functions write: the
// upload sends nothing else.
bool is_event(std::string_view text);

}  // namespace corvane::ffi
