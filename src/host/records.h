// The JSON form of the engine's request records on the host's wire: readers
// of the reviewed findings, hand-marked values, earlier mappings and the
// whole review out of a parsed value tree (object or array form, with the
// record readers' fault texts), and writers of findings, the anonymize
// summary and string lists.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "ops/operations.h"

namespace corvane::host {

// Readers: each takes a value tree (its strings are moved out) and returns
// the list or the first fault, e.g. "missing field `start`"; nothing of a
// partly read list survives a fault.
base::Result<std::vector<ops::FindingJs>> read_finding_js(base::JsonValue& value);
base::Result<std::vector<ops::ManualValue>> read_manual_value(base::JsonValue& value);
base::Result<std::vector<ops::MappingJs>> read_mapping_js(base::JsonValue& value);
// The review of an "anonymize" request: findings (required), manual, mode, seed.
base::Result<ops::AnonymizeRequest> read_anonymize_request(base::JsonValue& value);

// Zeroes every string of a review and empties it.
void wipe_anonymize_request(ops::AnonymizeRequest& request);

// Field writers: store the value under the key, replacing an earlier one.
void put_str_field(base::JsonObject& object, std::string_view key, std::string_view text);
void put_str_list_field(base::JsonObject& object, std::string_view key,
                        const std::vector<std::string>& list);
// Widened to double; a value that is not finite is written null.
void put_f32_field(base::JsonObject& object, std::string_view key, float value);
void put_u64_field(base::JsonObject& object, std::string_view key, std::uint64_t value);

// A JSON array of the texts, in order.
base::JsonValue write_str_list(std::span<const std::string_view> list);
// A finding with all 11 keys, in key order, written into a stream.
void write_finding_js(base::JsonStreamWriter& out, const ops::FindingJs& finding);
// The summary of an anonymization without its output bytes: format, leaks,
// manual_not_found, mapping (token, kind, original, variants), replaced, text.
base::JsonValue write_anonymize_info(const ops::AnonymizeResult& result);

}  // namespace corvane::host
