/*
 * Builds the JSON texts of the two statistics events, document and correction, from fixed fields
 * and checked words, and recognises such texts again. is_event parses a text, reads the same
 * fields back, rebuilds the event through document_event or correction_event, and accepts the text
 * only when the rebuilt one is identical. Since the builders clamp the size bucket and normalise
 * the extension and kind, a text holding any value they would change is refused.
 */
#include "ffi/events.h"

#include <algorithm>
#include <array>

#include "base/json.h"
#include "base/unicode.h"
#include "detect/finding.h"
#include "ops/routing.h"

namespace corvane::ffi {

namespace {

using base::JsonObject;
using base::JsonValue;

// Size buckets are clamped into 1..10000 before they are written: a bucket of 0 goes out as 1, one
// of 20000 as 10000.
constexpr std::uint32_t kMaxSizeBucket = 10000;
constexpr std::array<std::string_view, 2> kActions = {"added", "rejected"};
constexpr std::array<std::string_view, 3> kBands = {"high", "medium", "low"};

template <class List>
bool listed(const List& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The extension as counted: a supported one, the output choice of PDF and
// picture input by its first name ("pdf:redacted"), else "altro".
std::string counted_extension(std::string_view ext) {
  // Lowercases first, so "PDF" and "pdf" are counted alike; the name is everything before the
  // first colon, or all of it when there is none.
  const std::string lower = base::ascii_lower(ext);
  const std::size_t colon = lower.find(':');
  const std::string_view name = std::string_view(lower).substr(0, colon);
  const ops::Format* format = ops::find_format(name);
  if (format == nullptr) return "altro";
  if (colon == std::string::npos) return std::string(name);
  // A suffix after the colon is kept only for formats with an output choice, and it is written
  // back through output_word from the parsed mode, not as sent.
  if (!format->output_choice) return "altro";
  const std::optional<document::OutputMode> mode =
      ops::parse_output_mode(std::string_view(lower).substr(colon + 1));
  if (!mode) return "altro";
  return std::string(name) + ":" + std::string(ops::output_word(*mode));
}

std::optional<std::string> string_field(const JsonValue& v, std::string_view key) {
  const JsonValue* f = v.find(key);
  if (f == nullptr || !f->is_string()) return std::nullopt;
  return f->as_string();
}

std::optional<std::uint32_t> number_field(const JsonValue& v, std::string_view key) {
  const JsonValue* f = v.find(key);
  if (f == nullptr || !f->is_number()) return std::nullopt;
  // Only numbers that as_u64 accepts and that fit in 32 bits count; any other value makes the
  // field missing.
  const std::optional<std::uint64_t> n = f->as_number().as_u64();
  if (!n || *n > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

std::optional<bool> bool_field(const JsonValue& v, std::string_view key) {
  const JsonValue* f = v.find(key);
  if (f == nullptr || !f->is_bool()) return std::nullopt;
  return f->as_bool();
}

}  // namespace

std::string document_event(std::string_view ext, std::uint32_t size_bucket,
                           std::uint32_t duration_ms, bool reversible) {
  JsonObject o;
  o.set("event", "document");
  o.set("ext", counted_extension(ext));
  o.set("size_bucket", JsonValue::u64(std::clamp<std::uint32_t>(size_bucket, 1, kMaxSizeBucket)));
  o.set("duration_ms", JsonValue::u64(duration_ms));
  o.set("reversible", reversible);
  return base::write_json(JsonValue(std::move(o)));
}

std::optional<std::string> correction_event(std::string_view kind, std::string_view action,
                                            std::string_view confidence, bool manual) {
  // A kind that from_key does not know, an action other than added or rejected, or a band other
  // than high, medium or low gives no event; the kind is written back through detect::key.
  const std::optional<detect::EntityKind> k = detect::from_key(kind);
  if (!k || !listed(kActions, action) || !listed(kBands, confidence)) return std::nullopt;
  JsonObject o;
  o.set("event", "correction");
  o.set("kind", detect::key(*k));
  o.set("action", action);
  o.set("confidence", confidence);
  o.set("manual", manual);
  return base::write_json(JsonValue(std::move(o)));
}

bool is_event(std::string_view text) {
  base::Result<JsonValue> v = base::parse_json(text, 1);
  if (!v || !v->is_object()) return false;
  const std::optional<std::string> event = string_field(*v, "event");
  std::optional<std::string> rebuilt;
  if (event == "document") {
    const auto ext = string_field(*v, "ext");
    const auto bucket = number_field(*v, "size_bucket");
    const auto duration = number_field(*v, "duration_ms");
    const auto reversible = bool_field(*v, "reversible");
    if (ext && bucket && duration && reversible) {
      rebuilt = document_event(*ext, *bucket, *duration, *reversible);
    }
  } else if (event == "correction") {
    const auto kind = string_field(*v, "kind");
    const auto action = string_field(*v, "action");
    const auto band = string_field(*v, "confidence");
    const auto manual = bool_field(*v, "manual");
    if (kind && action && band && manual) rebuilt = correction_event(*kind, *action, *band, *manual);
  }
  // A missing or mistyped field, or an unknown event name, leaves rebuilt empty, which never
  // equals the text; otherwise extra fields, another order or spacing, and values the builders
  // would clamp or rename all fail the comparison.
  return rebuilt == text;
}

}  // namespace corvane::ffi
