// The project's one JSON reader and writer: a strict parser into a value tree
// whose faults read like "expected `:` at line 1 column 7", a pull reader for
// callers that read their own records straight from the text (the host's
// request), a writer that emits keys in ascending byte order with a fixed
// escape set and shortest round-trip numbers, and a streaming form of that
// writer for long record lists that are not worth a tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace corvane::base {

class JsonValue;

// Compact JSON text already written (by JsonStreamWriter), held in a tree so
// the writer copies it as it stands.
struct JsonWritten {
  std::string text;
};

// A JSON number with the kind its text gave it: a non-negative integer, a
// negative integer, or a real (written with a fraction or an exponent, or an
// integer outside the 64-bit range). The token's text is kept as written.
class JsonNumber {
 public:
  enum class Kind { unsigned_int, negative_int, real };

  static JsonNumber from_u64(std::uint64_t v);
  static JsonNumber from_i64(std::int64_t v);  // non-negative values become unsigned_int
  // A real; the caller must pass a finite value (JsonValue::real maps the
  // others to null).
  static JsonNumber from_double(double v);

  Kind kind() const { return kind_; }
  bool is_integer() const { return kind_ != Kind::real; }
  // The token as it stood in the text; empty for numbers built in code.
  const std::string& raw() const { return raw_; }
  // The value as a 64-bit unsigned integer, when it is an integer of at least 0.
  std::optional<std::uint64_t> as_u64() const;
  // The value as a 64-bit signed integer, when it is an integer that fits.
  std::optional<std::int64_t> as_i64() const;
  // The value as a double (integers converted to the nearest double).
  double as_double() const;

 private:
  friend class JsonReader;
  Kind kind_ = Kind::unsigned_int;
  std::uint64_t u_ = 0;
  std::int64_t i_ = 0;
  double d_ = 0.0;
  std::string raw_;
};

using JsonArray = std::vector<JsonValue>;

struct JsonMember;

// An object's members in the order they were read or added. The parser keeps
// a repeated key as two members, so a reader can refuse it; `find` and the
// writer treat the later one as the value of the key.
class JsonObject {
 public:
  const std::vector<JsonMember>& members() const { return members_; }
  std::vector<JsonMember>& members() { return members_; }
  bool empty() const;
  std::size_t size() const;

  // The value of the last member with this key, or nullptr.
  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  // Appends a member, keeping an earlier one with the same key (what the parser does).
  void append(std::string key, JsonValue value);
  // Stores the value under the key, replacing the value of every member with that key.
  void set(std::string key, JsonValue value);
  // The first key that occurs a second time, in reading order (at its second occurrence).
  std::optional<std::string_view> first_duplicate_key() const;
  // One member per key, the later value of a repeated key, in ascending byte
  // order of the keys: the order in which records are read and written.
  std::vector<const JsonMember*> sorted_unique() const;

 private:
  std::vector<JsonMember> members_;
};

// One JSON value: null, boolean, number, string, array or object; or, in a
// tree that is only to be written, text already written.
class JsonValue {
 public:
  enum class Type { null, boolean, number, string, array, object, written };

  JsonValue() = default;  // null
  JsonValue(std::nullptr_t);
  JsonValue(bool b);
  // Numbers are built with u64, i64, real or real_f32, never through a
  // silent conversion to bool.
  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
  JsonValue(T) = delete;
  JsonValue(JsonNumber n);
  JsonValue(std::string s);
  JsonValue(std::string_view s);
  JsonValue(const char* s);
  JsonValue(JsonArray a);
  JsonValue(JsonObject o);

  static JsonValue u64(std::uint64_t v);
  static JsonValue i64(std::int64_t v);
  // A real number; a value that is not finite becomes null.
  static JsonValue real(double v);
  // A single-precision real widened to double (0.9f is written 0.8999999761581421);
  // a value that is not finite becomes null.
  static JsonValue real_f32(float v);
  // Text a JsonStreamWriter produced: the writers copy it as it stands (the
  // pretty one too) and count its length; the parser never gives one, and
  // `wipe` overwrites it like a string.
  static JsonValue written(std::string json);

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::null; }
  bool is_bool() const { return type() == Type::boolean; }
  bool is_number() const { return type() == Type::number; }
  bool is_string() const { return type() == Type::string; }
  bool is_array() const { return type() == Type::array; }
  bool is_object() const { return type() == Type::object; }
  bool is_written() const { return type() == Type::written; }

  // Typed access; each is valid only when the type matches.
  bool as_bool() const { return std::get<bool>(v_); }
  const JsonNumber& as_number() const { return std::get<JsonNumber>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const JsonArray& as_array() const { return std::get<JsonArray>(v_); }
  JsonArray& as_array() { return std::get<JsonArray>(v_); }
  const JsonObject& as_object() const { return std::get<JsonObject>(v_); }
  JsonObject& as_object() { return std::get<JsonObject>(v_); }
  const std::string& as_written() const { return std::get<JsonWritten>(v_).text; }
  std::string& as_written() { return std::get<JsonWritten>(v_).text; }

  // Member lookup on an object (the last member with the key); nullptr when
  // this is not an object or has no such key.
  const JsonValue* find(std::string_view key) const;

 private:
  std::variant<std::monostate, bool, JsonNumber, std::string, JsonArray, JsonObject, JsonWritten> v_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// Defined once JsonMember is complete: building or sizing the variant and the
// member list needs the whole type (clang checks this where GCC defers it).
inline bool JsonObject::empty() const { return members_.empty(); }
inline std::size_t JsonObject::size() const { return members_.size(); }
inline JsonValue::JsonValue(std::nullptr_t) {}
inline JsonValue::JsonValue(bool b) : v_(b) {}
inline JsonValue::JsonValue(JsonNumber n) : v_(std::move(n)) {}
inline JsonValue::JsonValue(std::string s) : v_(std::move(s)) {}
inline JsonValue::JsonValue(std::string_view s) : v_(std::string(s)) {}
inline JsonValue::JsonValue(const char* s) : v_(std::string(s)) {}
inline JsonValue::JsonValue(JsonArray a) : v_(std::move(a)) {}
inline JsonValue::JsonValue(JsonObject o) : v_(std::move(o)) {}
inline JsonValue JsonValue::u64(std::uint64_t v) { return JsonValue(JsonNumber::from_u64(v)); }
inline JsonValue JsonValue::i64(std::int64_t v) { return JsonValue(JsonNumber::from_i64(v)); }
inline JsonValue JsonValue::real_f32(float v) { return real(static_cast<double>(v)); }
inline JsonValue JsonValue::written(std::string json) {
  JsonValue v;
  v.v_ = JsonWritten{std::move(json)};
  return v;
}

// Arrays and objects may nest this many levels deep, the outermost counted;
// one more is refused with "recursion limit exceeded".
inline constexpr int kJsonMaxNesting = 127;

// Parses one complete JSON text (whitespace is space, tab, LF and CR; nothing
// but whitespace may follow the value). The fault reads like
// "EOF while parsing a value at line 1 column 0".
Result<JsonValue> parse_json(std::string_view text, int max_nesting = kJsonMaxNesting);

// A cursor over a JSON text for callers that read a structure of their own
// directly from the text, with the same fault texts and positions as
// parse_json. The nesting depth is shared by everything read through it.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text, int max_nesting = kJsonMaxNesting)
      : text_(text), remaining_depth_(max_nesting + 1) {}

  // Skips whitespace and returns the next byte without taking it, or nothing at the end.
  std::optional<char> peek();
  // Takes the byte that peek returned.
  void advance() { ++pos_; }
  std::size_t offset() const { return pos_; }
  bool at_end() const { return pos_ >= text_.size(); }

  // Reads one complete value into a tree.
  Result<JsonValue> read_value();
  // Reads the next value, which must be a string (the cursor before its quote
  // or whitespace); any other value fails with "invalid type: …, expected a string".
  Result<std::string> read_string();
  // Passes over one complete, well-formed value without building it; deep
  // nesting is not limited here and uses no recursion.
  Status skip_value();
  // Counts one level of nesting before taking an opening bracket, and gives it back.
  Status enter();
  void leave() { ++remaining_depth_; }
  // Only whitespace may remain: else "trailing characters".
  Status finish();

  // "expected `:`"-style faults, positioned at the bytes taken so far (a
  // missing field is reported this way after taking the closing brace, so
  // {"id":7} gives column 8)…
  Error fault_here(std::string_view what) const;
  // …or including the next byte (the one peek returned).
  Error fault_next(std::string_view what) const;
  // "invalid type: <the next value>, expected <expected>", taking that value's
  // scalar token the way the message needs (a bracket is not taken).
  Error invalid_type_next(std::string_view expected);

 private:
  Status parse_string_into(std::string& out);
  Status scan_string(std::string& out);
  Status parse_escape(std::string& out);
  Status parse_hex4(std::uint16_t& out);
  Status parse_ident(std::string_view rest);
  Result<JsonNumber> parse_number();
  Error position_fault(std::string_view what, std::size_t at) const;
  template <bool build>
  Status read_any(JsonValue* out);

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_;
};

// Compact text: no whitespace, object keys in ascending byte order (one
// member per key, the later value), strings with only `"`, `\` and U+0000 to
// U+001F escaped, integers in decimal, reals in shortest round-trip form
// (1.5, 100.0, 1e16, 0.8999999761581421).
std::string write_json(const JsonValue& v);
void write_json(const JsonValue& v, std::string& out);
// The exact number of bytes write_json produces for the value.
std::size_t json_written_size(const JsonValue& v);
// The same for a string value holding `s`, without building the value.
std::size_t json_string_written_size(std::string_view s);
// The same with two-blank indentation, one member or element per line and
// "key": value.
std::string write_json_pretty(const JsonValue& v);

// Writes what write_json writes for the same values, straight into a string
// and without a tree: a record list of thousands of members costs no tree to
// build, measure and wipe. The caller writes each object's keys in ascending
// byte order, once each, as write_json would put them; the writer puts in the
// commas and colons. The string may hold originals: when it must grow, the
// storage it leaves is zeroed first.
class JsonStreamWriter {
 public:
  explicit JsonStreamWriter(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the object member whose value comes next.
  void key(std::string_view k);
  void string(std::string_view s);
  void u64(std::uint64_t v);
  // As JsonValue::real and real_f32: a value that is not finite is written null.
  void real(double v);
  void real_f32(float v) { real(static_cast<double>(v)); }
  void boolean(bool b);
  void null();
  // Bytes in the string so far.
  std::size_t size() const { return out_.size(); }

 private:
  void value_starts();
  std::string& out_;
  bool after_value_ = false;  // the next value or key needs a comma first
};

// Overwrites every string and key of the tree with zero bytes, then leaves
// the value null: for trees that hold originals.
void wipe(JsonValue& v);

// The shortest decimal form that reads back to the same double, with ".0" on
// integral values below 1e16 and an exponent outside 1e-5..1e16 ("1e300").
std::string format_json_double(double v);

// How a found value is named in "invalid type" messages: null, boolean `true`,
// integer `5`, floating point `1.5`, string "a\"b", sequence, map.
std::string describe_json_value(const JsonValue& v);
// "invalid type: <found>, expected <expected>".
std::string json_invalid_type(const JsonValue& found, std::string_view expected);
// "missing field `key`", "duplicate field `key`", "invalid length N, expected <expected>".
std::string json_missing_field(std::string_view key);
std::string json_duplicate_field(std::string_view key);
std::string json_invalid_length(std::size_t n, std::string_view expected);

// Field readers over a value tree with the messages the record readers give
// (no position: the text is gone).
Result<std::string> json_expect_string(const JsonValue& v);
Result<bool> json_expect_bool(const JsonValue& v);
// Only an integer of at least 0: a negative one gives "invalid value: integer
// `-1`, expected u64", anything else "invalid type: …, expected u64".
Result<std::uint64_t> json_expect_u64(const JsonValue& v);
// Any number, to the nearest single-precision value; else "invalid type: …, expected f32".
Result<float> json_expect_f32(const JsonValue& v);
// Only an array, else "invalid type: …, expected a sequence".
Result<const JsonArray*> json_expect_array(const JsonValue& v);

}  // namespace corvane::base
