/*
 * Converts JSON trees from the extension into the records an anonymize request carries, and writes
 * results back as JSON. Each record type has a RecordRules table of FieldRule entries (key,
 * whether required, and a reader that moves the value out of the tree). read_record applies a
 * table to an object or an array, read_list applies it to an array of records, and take_list nests
 * such lists inside a parent record. On failure, tables with a wipe hook clear the partly read
 * records before the error is returned. The put_ and write_ helpers build the reply side.
 */
#include "host/records.h"

#include <string>
#include <utility>

#include "base/wipe.h"

namespace corvane::host {

using base::Error;
using base::JsonArray;
using base::JsonObject;
using base::JsonValue;
using base::Result;
using base::Status;

namespace {

// Field rules: each reads one JSON value into its place in the record.
Status take_string(JsonValue& v, std::string& out) {
  // The previous contents are wiped before the move, so they are not left behind in freed memory;
  // the tree's own string is moved out, not copied.
  if (!v.is_string()) return Error{base::json_invalid_type(v, "a string")};
  base::wipe(out);
  out = std::move(v.as_string());
  return Status::success();
}

// Unlike the std::string overload there is no wipe here; as RecordRules notes, Secrets wipe
// themselves.
Status take_string(JsonValue& v, base::Secret& out) {
  if (!v.is_string()) return Error{base::json_invalid_type(v, "a string")};
  out = std::move(v.as_string());
  return Status::success();
}

Status take_bool(JsonValue& v, bool& out) {
  // Type and range checks belong to base::json_expect_*, so its fault text is passed on unchanged.
  Result<bool> b = base::json_expect_bool(v);
  if (!b) return std::move(b).take_error();
  out = *b;
  return Status::success();
}

Status take_u64(JsonValue& v, std::uint64_t& out) {
  Result<std::uint64_t> n = base::json_expect_u64(v);
  if (!n) return std::move(n).take_error();
  out = *n;
  return Status::success();
}

Status take_f32(JsonValue& v, float& out) {
  Result<float> f = base::json_expect_f32(v);
  if (!f) return std::move(f).take_error();
  out = *f;
  return Status::success();
}

Status take_string_list(JsonValue& v, std::vector<base::Secret>& out) {
  // Elements are collected in a local list that replaces `out` only on success, so a bad third
  // element leaves `out` as it was.
  if (!v.is_array()) return Error{base::json_invalid_type(v, "a sequence")};
  std::vector<base::Secret> list;
  list.reserve(v.as_array().size());
  for (JsonValue& e : v.as_array()) {
    base::Secret s;
    if (Status st = take_string(e, s); !st) return st;
    list.push_back(std::move(s));
  }
  out = std::move(list);
  return Status::success();
}

template <class T>
struct FieldRule {
  std::string_view key;
  bool required;
  // A plain function pointer: the rules hold captureless lambdas and can be constant tables.
  Status (*read)(JsonValue&, T&);
};

template <class T, std::size_t N>
struct RecordRules {
  std::string_view name;  // "struct FindingJs"
  // For a record dropped part-way; null for one whose strings are Secrets
  // and wipe themselves.
  void (*wipe)(T&);
  // The table order is also the positional order used for the array form.
  FieldRule<T> fields[N];
};

// Reads one record from an object (keys in ascending order, unknown keys
// dropped unseen, the first missing required field named) or an array
// (fields by position, defaults for a short tail, nothing left over).
template <class T, std::size_t N>
Result<T> read_record(JsonValue& v, const RecordRules<T, N>& rules) {
  // Value-initialised, so optional fields that are absent keep zero or empty defaults.
  T record{};
  // Every error path after fields start filling goes through here, so a partial record is wiped
  // before it is dropped.
  auto fault = [&](std::string message) -> Result<T> {
    if (rules.wipe) rules.wipe(record);
    return Error{std::move(message)};
  };
  if (v.is_object()) {
    bool present[N] = {};
    // Each key arrives once; keys matching no rule are skipped without their values being read.
    for (const base::JsonMember* m : v.as_object().sorted_unique()) {
      for (std::size_t i = 0; i < N; ++i) {
        if (rules.fields[i].key != m->key) continue;
        // The tree is ours to consume; sorted_unique only hands out const views.
        JsonValue& value = const_cast<JsonValue&>(m->value);
        if (Status s = rules.fields[i].read(value, record); !s) return fault(s.error());
        present[i] = true;
        break;
      }
    }
    // Checked after all members are read, so the missing field reported is the first in table
    // order: a FindingJs lacking both "start" and "text" reports "start".
    for (std::size_t i = 0; i < N; ++i) {
      if (rules.fields[i].required && !present[i]) {
        return fault(base::json_missing_field(rules.fields[i].key));
      }
    }
    return record;
  }
  if (v.is_array()) {
    JsonArray& elements = v.as_array();
    // Element i fills field i. A FindingJs array of 4 elements fills kind, label, start and end,
    // skips the optional u16_start and u16_end, then fails at index 6 because "text" is required.
    for (std::size_t i = 0; i < N; ++i) {
      if (i < elements.size()) {
        if (Status s = rules.fields[i].read(elements[i], record); !s) return fault(s.error());
      } else if (rules.fields[i].required) {
        return fault(base::json_invalid_length(
            i, std::string(rules.name) + " with " + std::to_string(N) + " elements"));
      }
    }
    // Surplus elements are refused: 12 elements for the 11 FindingJs fields fail with length 12.
    if (elements.size() > N) {
      return fault(base::json_invalid_length(elements.size(), "fewer elements in array"));
    }
    return record;
  }
  // Neither object nor array: no field was read, so there is nothing to wipe.
  return Error{base::json_invalid_type(v, rules.name)};
}

template <class T, std::size_t N>
Result<std::vector<T>> read_list(JsonValue& v, const RecordRules<T, N>& rules) {
  if (!v.is_array()) return Error{base::json_invalid_type(v, "a sequence")};
  std::vector<T> list;
  list.reserve(v.as_array().size());
  for (JsonValue& e : v.as_array()) {
    Result<T> r = read_record(e, rules);
    if (!r) {
      // Records already read are wiped before the error, so a failure at element k leaves none of
      // the earlier ones unwiped.
      if (rules.wipe) {
        for (T& done : list) rules.wipe(done);
      }
      return std::move(r).take_error();
    }
    list.push_back(std::move(r).value());
  }
  return list;
}

void wipe_finding(ops::FindingJs& f) {
  base::wipe(f.kind);
  base::wipe(f.label);
  f.text.clear();
  base::wipe(f.band);
  base::wipe(f.source);
}

using ops::FindingJs;
using ops::ManualValue;
using ops::MappingJs;

// Required fields are kind, start, end, text and accepted; an array form must hold at least the
// first seven positions, up to text.
const RecordRules<FindingJs, 11> kFindingRules{
    "struct FindingJs",
    wipe_finding,
    {
        {"kind", true, [](JsonValue& v, FindingJs& f) { return take_string(v, f.kind); }},
        {"label", false, [](JsonValue& v, FindingJs& f) { return take_string(v, f.label); }},
        {"start", true, [](JsonValue& v, FindingJs& f) { return take_u64(v, f.start); }},
        {"end", true, [](JsonValue& v, FindingJs& f) { return take_u64(v, f.end); }},
        {"u16_start", false, [](JsonValue& v, FindingJs& f) { return take_u64(v, f.u16_start); }},
        {"u16_end", false, [](JsonValue& v, FindingJs& f) { return take_u64(v, f.u16_end); }},
        {"text", true, [](JsonValue& v, FindingJs& f) { return take_string(v, f.text); }},
        {"score", false, [](JsonValue& v, FindingJs& f) { return take_f32(v, f.score); }},
        {"band", false, [](JsonValue& v, FindingJs& f) { return take_string(v, f.band); }},
        {"accepted", true, [](JsonValue& v, FindingJs& f) { return take_bool(v, f.accepted); }},
        {"source", false, [](JsonValue& v, FindingJs& f) { return take_string(v, f.source); }},
    }};

// No wipe hook: its strings wipe themselves.
const RecordRules<ManualValue, 2> kManualRules{
    "struct ManualValue",
    nullptr,
    {
        {"kind", true, [](JsonValue& v, ManualValue& m) { return take_string(v, m.kind); }},
        {"value", true, [](JsonValue& v, ManualValue& m) { return take_string(v, m.value); }},
    }};

const RecordRules<MappingJs, 4> kMappingRules{
    "struct MappingJs",
    nullptr,
    {
        {"token", true, [](JsonValue& v, MappingJs& m) { return take_string(v, m.token); }},
        {"kind", true, [](JsonValue& v, MappingJs& m) { return take_string(v, m.kind); }},
        {"original", true, [](JsonValue& v, MappingJs& m) { return take_string(v, m.original); }},
        {"variants", false,
         [](JsonValue& v, MappingJs& m) { return take_string_list(v, m.variants); }},
    }};

// The new list is read in full before the old contents are wiped and replaced, so a failing list
// leaves `out` untouched.
template <class T, std::size_t N>
Status take_list(JsonValue& v, std::vector<T>& out, const RecordRules<T, N>& rules) {
  Result<std::vector<T>> list = read_list(v, rules);
  if (!list) return std::move(list).take_error();
  if (rules.wipe) {
    for (T& old : out) rules.wipe(old);
  }
  out = std::move(list).value();
  return Status::success();
}

// With wipe_anonymize_request as its hook, a request whose "mode" is not a string still has its
// already-read findings wiped.
const RecordRules<ops::AnonymizeRequest, 4> kRequestRules{
    "struct AnonymizeRequest",
    wipe_anonymize_request,
    {
        {"findings", true,
         [](JsonValue& v, ops::AnonymizeRequest& r) {
           return take_list(v, r.findings, kFindingRules);
         }},
        {"manual", false,
         [](JsonValue& v, ops::AnonymizeRequest& r) {
           return take_list(v, r.manual, kManualRules);
         }},
        {"mode", false,
         [](JsonValue& v, ops::AnonymizeRequest& r) { return take_string(v, r.mode); }},
        {"seed", false,
         [](JsonValue& v, ops::AnonymizeRequest& r) {
           return take_list(v, r.seed, kMappingRules);
         }},
    }};

}  // namespace

Result<std::vector<ops::FindingJs>> read_finding_js(JsonValue& value) {
  return read_list(value, kFindingRules);
}

Result<std::vector<ops::ManualValue>> read_manual_value(JsonValue& value) {
  return read_list(value, kManualRules);
}

Result<std::vector<ops::MappingJs>> read_mapping_js(JsonValue& value) {
  return read_list(value, kMappingRules);
}

// Findings need wipe_finding, while manual and seed records hold self-wiping strings, so clearing
// those vectors is enough.
void wipe_anonymize_request(ops::AnonymizeRequest& request) {
  for (ops::FindingJs& f : request.findings) wipe_finding(f);
  request.findings.clear();
  request.manual.clear();
  base::wipe(request.mode);
  request.seed.clear();
}

Result<ops::AnonymizeRequest> read_anonymize_request(JsonValue& value) {
  return read_record(value, kRequestRules);
}

void put_str_field(JsonObject& object, std::string_view key, std::string_view text) {
  object.set(std::string(key), JsonValue(text));
}

namespace {

// Plain strings or Secrets.
template <class S>
void put_list_field(JsonObject& object, std::string_view key, const std::vector<S>& list) {
  JsonArray array;
  array.reserve(list.size());
  // Converting through string_view lets both std::string and Secret lists use this template.
  for (const S& s : list) array.emplace_back(std::string_view(s));
  object.set(std::string(key), JsonValue(std::move(array)));
}

}  // namespace

void put_str_list_field(JsonObject& object, std::string_view key,
                        const std::vector<std::string>& list) {
  put_list_field(object, key, list);
}

void put_f32_field(JsonObject& object, std::string_view key, float value) {
  object.set(std::string(key), JsonValue::real_f32(value));
}

void put_u64_field(JsonObject& object, std::string_view key, std::uint64_t value) {
  object.set(std::string(key), JsonValue::u64(value));
}

// Elements keep their order in the array.
JsonValue write_str_list(std::span<const std::string_view> list) {
  JsonArray array;
  array.reserve(list.size());
  for (std::string_view s : list) array.emplace_back(s);
  return JsonValue(std::move(array));
}

// Streamed instead of built as a tree, because an open reply may hold thousands of findings. Every
// field is written, defaults included, with keys in ascending order.
void write_finding_js(base::JsonStreamWriter& out, const ops::FindingJs& f) {
  out.begin_object();
  out.key("accepted");
  out.boolean(f.accepted);
  out.key("band");
  out.string(f.band);
  out.key("end");
  out.u64(f.end);
  out.key("kind");
  out.string(f.kind);
  out.key("label");
  out.string(f.label);
  out.key("score");
  out.real_f32(f.score);
  out.key("source");
  out.string(f.source);
  out.key("start");
  out.u64(f.start);
  out.key("text");
  out.string(f.text.view());
  out.key("u16_end");
  out.u64(f.u16_end);
  out.key("u16_start");
  out.u64(f.u16_start);
  out.end_object();
}

// Each mapping entry carries its variants as a string array, and the counts go out as u64 values.
JsonValue write_anonymize_info(const ops::AnonymizeResult& result) {
  JsonObject o;
  put_str_field(o, "text", result.text);
  JsonArray mapping;
  mapping.reserve(result.mapping.size());
  for (const ops::MappingJs& m : result.mapping) {
    JsonObject entry;
    put_str_field(entry, "token", m.token);
    put_str_field(entry, "kind", m.kind);
    put_str_field(entry, "original", m.original);
    put_list_field(entry, "variants", m.variants);
    mapping.emplace_back(std::move(entry));
  }
  o.set("mapping", JsonValue(std::move(mapping)));
  put_str_list_field(o, "leaks", result.leaks);
  put_u64_field(o, "replaced", result.replaced);
  put_u64_field(o, "manual_not_found", result.manual_not_found);
  put_str_field(o, "format", result.format);
  return JsonValue(std::move(o));
}

}  // namespace corvane::host
