/*
 * Parses one request frame by driving the JSON reader value by value instead of building a tree of
 * the whole body. parse_request checks the opening bracket, enters one nesting level and hands the
 * body to the object reader or the array reader. Both readers call read_field, which reads op, ext
 * and data as strings and id and request as value trees. The object reader tracks which keys it
 * has seen, to catch duplicates and a missing op; the array reader takes each element's position
 * as its field. After the closing bracket, finish rejects anything left in the body.
 */
#include "host/request.h"

#include <array>
#include <utility>

#include "base/json.h"

namespace corvane::host {

using base::Error;
using base::JsonReader;
using base::JsonValue;
using base::Result;
using base::Status;

namespace {

// The order is the position of each field in the array form and indexes kFieldNames.
enum Field : int { kId, kOp, kExt, kData, kRequest, kFieldCount };
constexpr std::array<std::string_view, kFieldCount> kFieldNames{"id", "op", "ext", "data",
                                                                "request"};

// Unknown keys give -1, and the object reader skips their values.
int field_of(std::string_view key) {
  for (int i = 0; i < kFieldCount; ++i) {
    if (kFieldNames[i] == key) return i;
  }
  return -1;
}

// Reads the value of one field into the request.
Status read_field(JsonReader& r, int field, Request& req) {
  switch (field) {
    case kOp:
    case kExt:
    case kData: {
      Result<std::string> s = r.read_string();
      if (!s) return std::move(s).take_error();
      base::Secret& target = field == kOp ? req.op : field == kExt ? req.ext : req.data;
      target = std::move(s).value();
      return Status::success();
    }
    case kId:
    case kRequest: {
      Result<JsonValue> v = r.read_value();
      if (!v) return std::move(v).take_error();
      if (field == kId) {
        req.id = std::move(v).value();
      } else if (!v->is_null()) {
        req.request = std::move(v).value();
      }
      return Status::success();
    }
    default: return Status::success();
  }
}

// Elements in field order. The text is walked the way the JSON reader walks
// any list, so its faults are the same: a comma before "]" is a trailing
// comma, a sixth element is trailing characters.
Status read_array_form(JsonReader& r, Request& req) {
  // i is both the element's index and its field.
  for (int i = 0;; ++i) {
    std::optional<char> n = r.peek();
    if (!n) return r.fault_next("EOF while parsing a list");
    if (*n == ']') {
      r.advance();
      // A close at index 0 or 1 means op was never read (for example [] or [7]); the elements
      // after op are optional, so [1,"x"] succeeds.
      if (i <= kOp) {
        return r.fault_here(base::json_invalid_length(1, "struct Request with 5 elements"));
      }
      return Status::success();
    }
    if (i > 0) {
      if (*n != ',') {
        // After five elements every field is filled, so anything other than "]" is reported as
        // trailing characters.
        return r.fault_next(i == kFieldCount ? "trailing characters" : "expected `,` or `]`");
      }
      r.advance();
      n = r.peek();
      if (n && *n == ']') return r.fault_next("trailing comma");
      // Checked after the trailing-comma test, so a comma directly before "]" is still reported as
      // a trailing comma.
      if (i == kFieldCount) return r.fault_next("trailing characters");
      if (!n) return r.fault_next("EOF while parsing a value");
    }
    if (Status s = read_field(r, i, req); !s) return s;
  }
}

Status read_object_form(JsonReader& r, Request& req) {
  std::array<bool, kFieldCount> seen{};
  for (bool first = true;; first = false) {
    std::optional<char> n = r.peek();
    if (!n) return r.fault_next("EOF while parsing an object");
    if (*n == '}') {
      r.advance();
      break;
    }
    if (!first) {
      if (*n != ',') return r.fault_next("expected `,` or `}`");
      r.advance();
      n = r.peek();
      if (!n) return r.fault_next("EOF while parsing a value");
      if (*n == '}') return r.fault_next("trailing comma");
    }
    if (*n != '"') return r.fault_next("key must be a string");
    Result<std::string> key = r.read_string();
    if (!key) return std::move(key).take_error();
    const int field = field_of(*key);
    // Only known keys are tracked: a repeated unknown key is skipped each time without a fault.
    if (field >= 0 && seen[field]) return r.fault_here(base::json_duplicate_field(*key));
    n = r.peek();
    if (!n) return r.fault_next("EOF while parsing an object");
    if (*n != ':') return r.fault_next("expected `:`");
    r.advance();
    if (field < 0) {
      if (Status s = r.skip_value(); !s) return s;
      continue;
    }
    seen[field] = true;
    if (Status s = read_field(r, field, req); !s) return s;
  }
  // Only op is required; the other fields keep their defaults.
  if (!seen[kOp]) return r.fault_here(base::json_missing_field("op"));
  return Status::success();
}

}  // namespace

Result<Request> parse_request(std::string_view body) {
  JsonReader r(body);
  const std::optional<char> c = r.peek();
  if (!c) return r.fault_next("EOF while parsing a value");
  if (*c != '{' && *c != '[') return r.invalid_type_next("struct Request");
  // enter counts one nesting level against the reader's depth limit; it is matched by leave once
  // the form has been read.
  if (Status s = r.enter(); !s) return Error{s.error()};
  r.advance();
  Request req;  // wiped by its destructor on every failure below
  Status s = *c == '[' ? read_array_form(r, req) : read_object_form(r, req);
  if (!s) return Error{s.error()};
  r.leave();
  // Rejects any characters after the closing bracket other than white space.
  if (Status f = r.finish(); !f) return Error{f.error()};
  return req;
}

}  // namespace corvane::host
