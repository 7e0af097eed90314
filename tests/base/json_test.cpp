/*
 * Tests the JSON reader, the tree writer, the stream writer and the field-reading helpers against
 * fixed inputs and expected outputs. Parameterized suites feed parse_json faulty texts and compare
 * the whole message, including its line and column. Other suites parse valid texts and compare
 * write_json's compact, key-sorted output. Further tests cover number kinds, repeated keys and the
 * value descriptions used in messages. A request reader built on the JsonReader cursor must report
 * faults at the positions parse_json would. The last group checks that JsonStreamWriter and
 * json_written_size agree byte for byte with write_json, and that wipe leaves trees null.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/wipe.h"
#include "freed_memory.h"

namespace corvane::base {
namespace {

// One rejected input. name becomes the test's name through the lambda passed to the instantiation,
// and fault is the complete expected message, position included.
struct FaultCase {
  const char* name;
  std::string text;
  std::string fault;
};

class JsonFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(JsonFault, IsReportedWithItsPosition) {
  const FaultCase& c = GetParam();
  Result<JsonValue> v = parse_json(c.text);
  // The streamed text is evaluated only when the assertion fails, that is when parsing succeeded,
  // so *v is only dereferenced on an accepted value.
  ASSERT_FALSE(v.ok()) << "accepted: " << c.text << " as " << write_json(*v);
  EXPECT_EQ(v.error(), c.fault) << "input: " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Reader, JsonFault,
    ::testing::Values(
        FaultCase{"empty_text", "", "EOF while parsing a value at line 1 column 0"},
        FaultCase{"only_whitespace", " \t\r", "EOF while parsing a value at line 1 column 3"},
        FaultCase{"open_list", "[", "EOF while parsing a list at line 1 column 1"},
        FaultCase{"open_list_after_element", "[1", "EOF while parsing a list at line 1 column 2"},
        FaultCase{"open_object", "{", "EOF while parsing an object at line 1 column 1"},
        FaultCase{"object_ends_after_key", "{\"a\"", "EOF while parsing an object at line 1 column 4"},
        FaultCase{"value_missing_after_comma", "[1,", "EOF while parsing a value at line 1 column 3"},
        FaultCase{"open_string", "\"abc", "EOF while parsing a string at line 1 column 4"},
        FaultCase{"open_escape", "\"\\", "EOF while parsing a string at line 1 column 2"},
        FaultCase{"short_hex_escape", "\"\\u12", "EOF while parsing a string at line 1 column 5"},
        FaultCase{"not_a_value", "[x]", "expected value at line 1 column 2"},
        FaultCase{"misspelt_null", "nulx", "expected ident at line 1 column 4"},
        FaultCase{"cut_true", "tru", "EOF while parsing a value at line 1 column 3"},
        FaultCase{"list_separator", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        FaultCase{"object_separator", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        FaultCase{"colon_missing", "{\"a\" 1}", "expected `:` at line 1 column 6"},
        FaultCase{"key_not_string", "{1:2}", "key must be a string at line 1 column 2"},
        FaultCase{"trailing_comma_list", "[1,]", "trailing comma at line 1 column 4"},
        FaultCase{"trailing_comma_object", "{\"a\":1,}", "trailing comma at line 1 column 8"},
        FaultCase{"text_after_value", "[1] x", "trailing characters at line 1 column 5"},
        FaultCase{"second_value", "{} {}", "trailing characters at line 1 column 4"},
        FaultCase{"leading_zero", "01", "invalid number at line 1 column 2"},
        FaultCase{"minus_alone", "-", "EOF while parsing a value at line 1 column 1"},
        FaultCase{"minus_letter", "-a", "invalid number at line 1 column 2"},
        FaultCase{"fraction_cut", "1.", "EOF while parsing a value at line 1 column 2"},
        FaultCase{"fraction_without_digit", "1.e5", "invalid number at line 1 column 3"},
        FaultCase{"exponent_cut", "1e", "EOF while parsing a value at line 1 column 2"},
        FaultCase{"exponent_without_digit", "1e+x", "invalid number at line 1 column 4"},
        FaultCase{"plus_sign", "+1", "expected value at line 1 column 1"},
        FaultCase{"real_too_large", "[1e400]", "number out of range at line 1 column 6"},
        FaultCase{"negative_real_too_large", "-1.5e309", "number out of range at line 1 column 8"},
        FaultCase{"unknown_escape", "\"\\x\"", "invalid escape at line 1 column 3"},
        FaultCase{"bad_hex_digit", "\"\\u12G4\"", "invalid escape at line 1 column 6"},
        FaultCase{"lone_trailing_surrogate", "\"\\uDC00\"",
                  "lone leading surrogate in hex escape at line 1 column 7"},
        FaultCase{"leading_surrogate_then_text", "\"\\uD800x\"",
                  "unexpected end of hex escape at line 1 column 8"},
        FaultCase{"leading_surrogate_then_other_escape", "\"\\uD800\\n\"",
                  "unexpected end of hex escape at line 1 column 9"},
        FaultCase{"two_leading_surrogates", "\"\\uD800\\uD800\"",
                  "lone leading surrogate in hex escape at line 1 column 13"},
        FaultCase{"raw_control_character", "\"a\x01\"",
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        FaultCase{"raw_line_feed", "\"a\nb\"",
                  "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        FaultCase{"invalid_utf8", "[\"\xff\"]", "invalid unicode code point at line 1 column 4"},
        FaultCase{"encoded_surrogate", "\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
        FaultCase{"overlong_utf8", "\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
        FaultCase{"invalid_utf8_in_key", "{\"\xff\":1}", "invalid unicode code point at line 1 column 4"},
        FaultCase{"position_on_third_line", "\n\n  x", "expected value at line 3 column 3"},
        FaultCase{"column_restarts_after_line_feed", "{\n\"a\" 1}", "expected `:` at line 2 column 5"},
        FaultCase{"byte_order_mark", "\xef\xbb\xbf{}", "expected value at line 1 column 1"},
        FaultCase{"nesting_128", std::string(128, '[') + std::string(128, ']'),
                  "recursion limit exceeded at line 1 column 128"},
        FaultCase{"nesting_128_objects", [] {
                    // Each "{\"a\":" is 5 characters, so 127 of them fill columns 1 to 635. The
                    // "[" at column 636 opens the 128th level, which is where the fault is
                    // expected.
                    std::string s;
                    for (int i = 0; i < 127; ++i) s += "{\"a\":";
                    return s + "[]" + std::string(127, '}');
                  }(),
                  "recursion limit exceeded at line 1 column 636"}),
    [](const auto& info) { return std::string(info.param.name); });

// A valid input and the exact compact text write_json must give back for it.
struct RoundTrip {
  const char* name;
  std::string text;
  std::string written;
};

class JsonRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(JsonRoundTrip, WritesTheValueBackCompactAndSorted) {
  const RoundTrip& c = GetParam();
  Result<JsonValue> v = parse_json(c.text);
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(write_json(*v), c.written) << "input: " << c.text;
}

// Keys compare as raw bytes. In keys_in_byte_order, "B" (0x42) sorts before "a" (0x61), and the
// two-byte key whose lead byte is 0xC3 sorts after "b". Integers beyond the u64 range or below the
// i64 range turn into reals written in shortest form. An integral real keeps ".0", and "-0" parses
// as a real.
INSTANTIATE_TEST_SUITE_P(
    Writer, JsonRoundTrip,
    ::testing::Values(
        RoundTrip{"keys_sorted_at_every_level", "{\"b\":1,\"a\":[true,false,null],\"c\":{\"z\":\"x\",\"y\":-5}}",
                  "{\"a\":[true,false,null],\"b\":1,\"c\":{\"y\":-5,\"z\":\"x\"}}"},
        RoundTrip{"keys_in_byte_order", "{\"b\":0,\"B\":0,\"\xc3\xa0\":0,\"a\":0,\"aa\":0}",
                  "{\"B\":0,\"a\":0,\"aa\":0,\"b\":0,\"\xc3\xa0\":0}"},
        RoundTrip{"whitespace_dropped", " \r\n\t[ 1 , { \"a\" : [ ] } ]\n", "[1,{\"a\":[]}]"},
        RoundTrip{"later_duplicate_wins", "{\"a\":1,\"b\":2,\"a\":3}", "{\"a\":3,\"b\":2}"},
        RoundTrip{"fraction_shortened", "1.50", "1.5"},
        RoundTrip{"exponent_becomes_real", "1e2", "100.0"},
        RoundTrip{"integral_real_keeps_point", "2.0", "2.0"},
        RoundTrip{"minus_zero_is_real", "-0", "-0.0"},
        RoundTrip{"small_real", "1E-7", "1e-7"},
        RoundTrip{"tiny_real_underflows_to_zero", "1e-400", "0.0"},
        RoundTrip{"largest_u64", "18446744073709551615", "18446744073709551615"},
        RoundTrip{"beyond_u64_becomes_real", "18446744073709551616", "1.8446744073709552e19"},
        RoundTrip{"smallest_i64", "-9223372036854775808", "-9223372036854775808"},
        RoundTrip{"below_i64_becomes_real", "-9223372036854775809", "-9.223372036854776e18"},
        RoundTrip{"escapes_resolved_and_rewritten", "\"\\u00e9\\/\\b\\u0007\\\"\"",
                  "\"\xc3\xa9/\\b\\u0007\\\"\""},
        RoundTrip{"surrogate_pair", "\"\\ud83d\\ude00\"", "\"\xf0\x9f\x98\x80\""},
        RoundTrip{"nesting_127", std::string(127, '[') + std::string(127, ']'),
                  std::string(127, '[') + std::string(127, ']')}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds a value built directly rather than parsed. This reaches writer forms that no parse
// produces, such as f32 reals, NaN and infinities, and raw control bytes inside strings.
struct WriteCase {
  const char* name;
  JsonValue value;
  std::string written;
};

class JsonWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(JsonWrite, UsesTheFixedForms) { EXPECT_EQ(write_json(GetParam().value), GetParam().written); }

// real_f32 is written through its exact double value: 0.9f widens to 0.8999999761581421, while
// 0.75f is exact in binary and stays short. Reals are written in plain digits up to 1e15 and with
// an exponent from 1e16. Small values switch to an exponent between 0.0001 and 1.5e-7. Non-finite
// values of either width become null.
INSTANTIATE_TEST_SUITE_P(
    Writer, JsonWrite,
    ::testing::Values(
        WriteCase{"quote_and_backslash", JsonValue("a\"b\\c"), "\"a\\\"b\\\\c\""},
        WriteCase{"short_escapes", JsonValue("\b\f\n\r\t"), "\"\\b\\f\\n\\r\\t\""},
        WriteCase{"nul", JsonValue(std::string("a\0b", 3)), "\"a\\u0000b\""},
        WriteCase{"other_controls_lower_hex", JsonValue("\x01\x1f\x0b"), "\"\\u0001\\u001f\\u000b\""},
        WriteCase{"delete_slash_and_unicode_as_they_are", JsonValue("\x7f/\xc3\xa8\xe2\x80\xa8"),
                  "\"\x7f/\xc3\xa8\xe2\x80\xa8\""},
        WriteCase{"f32_widened", JsonValue::real_f32(0.9f), "0.8999999761581421"},
        WriteCase{"f32_exact", JsonValue::real_f32(0.75f), "0.75"},
        WriteCase{"f32_one", JsonValue::real_f32(1.0f), "1.0"},
        WriteCase{"f32_zero", JsonValue::real_f32(0.0f), "0.0"},
        WriteCase{"f32_nan_is_null", JsonValue::real_f32(std::numeric_limits<float>::quiet_NaN()), "null"},
        WriteCase{"f32_infinity_is_null", JsonValue::real_f32(std::numeric_limits<float>::infinity()), "null"},
        WriteCase{"double_infinity_is_null", JsonValue::real(-std::numeric_limits<double>::infinity()), "null"},
        WriteCase{"real_1e15_in_digits", JsonValue::real(1e15), "1000000000000000.0"},
        WriteCase{"real_1e16_with_exponent", JsonValue::real(1e16), "1e16"},
        WriteCase{"real_with_point", JsonValue::real(123.456), "123.456"},
        WriteCase{"real_0_0001", JsonValue::real(0.0001), "0.0001"},
        WriteCase{"real_below_1e_minus_5", JsonValue::real(1.5e-7), "1.5e-7"},
        WriteCase{"real_large", JsonValue::real(1.25e300), "1.25e300"},
        WriteCase{"real_smallest_subnormal", JsonValue::real(5e-324), "5e-324"},
        WriteCase{"u64_max", JsonValue::u64(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        WriteCase{"i64_min", JsonValue::i64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        WriteCase{"empty_containers", JsonValue(JsonArray{JsonValue(JsonObject{}), JsonValue(JsonArray{})}),
                  "[{},[]]"}),
    [](const auto& info) { return std::string(info.param.name); });

// Setting "error" a second time replaces its value instead of adding a member, so the output holds
// "y" once. Members come out sorted whatever order they were set in.
TEST(JsonWriter, SetReplacesAndKeysComeOutSorted) {
  JsonObject o;
  o.set("ok", JsonValue(true));
  o.set("error", JsonValue("x"));
  o.set("id", JsonValue());
  o.set("error", JsonValue("y"));
  EXPECT_EQ(write_json(JsonValue(std::move(o))), "{\"error\":\"y\",\"id\":null,\"ok\":true}");
}

// Pretty output indents by two spaces per level and puts ": " after each key. An empty array stays
// "[]" on one line, and backslashes in the path are escaped as in compact output.
TEST(JsonWriter, PrettyFormIndentsByTwo) {
  JsonObject o;
  o.set("path", JsonValue("C:\\app\\host.exe"));
  o.set("allowed", JsonValue(JsonArray{JsonValue("a"), JsonValue("b")}));
  o.set("empty", JsonValue(JsonArray{}));
  EXPECT_EQ(write_json_pretty(JsonValue(std::move(o))),
            "{\n"
            "  \"allowed\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"path\": \"C:\\\\app\\\\host.exe\"\n"
            "}");
}

TEST(JsonNumber, KeepsKindRawTokenAndAccess) {
  // u and i are the expected results of as_u64 and as_i64, with nullopt where the number is not an
  // integer or does not fit. 9223372036854775808 is one more than the largest i64, so it is
  // unsigned_int with no i64 form.
  struct Row {
    const char* text;
    JsonNumber::Kind kind;
    std::optional<std::uint64_t> u;
    std::optional<std::int64_t> i;
    double d;
  };
  const Row rows[] = {
      {"7", JsonNumber::Kind::unsigned_int, 7, 7, 7.0},
      {"-3", JsonNumber::Kind::negative_int, std::nullopt, -3, -3.0},
      {"9223372036854775808", JsonNumber::Kind::unsigned_int, 9223372036854775808ull, std::nullopt,
       9223372036854775808.0},
      {"1.50", JsonNumber::Kind::real, std::nullopt, std::nullopt, 1.5},
      {"5e2", JsonNumber::Kind::real, std::nullopt, std::nullopt, 500.0},
      {"0.1234", JsonNumber::Kind::real, std::nullopt, std::nullopt, 0.1234},
  };
  for (const Row& r : rows) {
    Result<JsonValue> v = parse_json(r.text);
    ASSERT_TRUE(v.ok()) << r.text << ": " << v.error();
    ASSERT_TRUE(v->is_number()) << r.text;
    const JsonNumber& n = v->as_number();
    EXPECT_EQ(n.kind(), r.kind) << r.text;
    // raw is the token exactly as written, so "1.50" keeps its trailing zero even though the value
    // reads as 1.5.
    EXPECT_EQ(n.raw(), r.text);
    EXPECT_EQ(n.as_u64(), r.u) << r.text;
    EXPECT_EQ(n.as_i64(), r.i) << r.text;
    EXPECT_EQ(n.as_double(), r.d) << r.text;
  }
}

TEST(JsonObject, KeepsRepeatedKeysSoReadersCanRefuseThem) {
  Result<JsonValue> v = parse_json("{\"a\":1,\"b\":2,\"b\":3,\"a\":4}");
  ASSERT_TRUE(v.ok()) << v.error();
  const JsonObject& o = v->as_object();
  EXPECT_EQ(o.size(), 4u);
  // "b" repeats first in reading order, before the second "a".
  EXPECT_EQ(o.first_duplicate_key(), std::optional<std::string_view>("b"));
  // Lookup by key gives the later of the repeated values, 4 rather than 1.
  EXPECT_EQ(*o.find("a")->as_number().as_u64(), 4u);
  // sorted_unique keeps one member per key, the later occurrence, in key order. That is why "b"
  // maps to 3.
  const std::vector<const JsonMember*> unique = o.sorted_unique();
  ASSERT_EQ(unique.size(), 2u);
  EXPECT_EQ(unique[0]->key, "a");
  EXPECT_EQ(write_json(unique[0]->value), "4");
  EXPECT_EQ(unique[1]->key, "b");
  EXPECT_EQ(write_json(unique[1]->value), "3");

  Result<JsonValue> plain = parse_json("{\"a\":1,\"b\":2}");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->as_object().first_duplicate_key(), std::nullopt);
  // find on a value without key "c" gives nullptr rather than failing.
  EXPECT_EQ(plain->find("c"), nullptr);
}

// A parsed text and the phrase describe_json_value must give for it. That phrase is the form
// embedded in "invalid type" messages.
struct DescribeCase {
  const char* name;
  std::string text;
  std::string described;
};

class JsonDescribe : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(JsonDescribe, NamesTheFoundValue) {
  Result<JsonValue> v = parse_json(GetParam().text);
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(describe_json_value(*v), GetParam().described);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, JsonDescribe,
    ::testing::Values(DescribeCase{"null", "null", "null"},
                      DescribeCase{"boolean", "true", "boolean `true`"},
                      DescribeCase{"integer", "5", "integer `5`"},
                      DescribeCase{"negative_integer", "-1", "integer `-1`"},
                      DescribeCase{"real", "1.5", "floating point `1.5`"},
                      DescribeCase{"integral_real", "2e0", "floating point `2.0`"},
                      DescribeCase{"large_real", "1e300", "floating point `1e300`"},
                      DescribeCase{"string_escaped", "\"a\\\"b\\\\c\\n\\t\\u0001\\u0000\"",
                                   "string \"a\\\"b\\\\c\\n\\t\\u{1}\\0\""},
                      DescribeCase{"string_unicode_kept", "\"\xc3\xa8\xc4\x80\"", "string \"\xc3\xa8\xc4\x80\""},
                      DescribeCase{"string_c1_control", "\"\\u0085\"", "string \"\\u{85}\""},
                      DescribeCase{"sequence", "[1]", "sequence"},
                      DescribeCase{"map", "{}", "map"}),
    [](const auto& info) { return std::string(info.param.name); });

// "invalid value" is used when the JSON type fits but the range does not (-1 for u64), and
// "invalid type" otherwise. Reals are refused as u64 even when integral, and "5e2" is described as
// 500.0. f32 accepts an integer. The lambda calls value() on the parse result, so every input here
// must parse.
TEST(JsonFieldReaders, GiveTheRecordMessages) {
  auto v = [](const char* text) { return parse_json(text).value(); };
  EXPECT_EQ(*json_expect_u64(v("5")), 5u);
  EXPECT_EQ(json_expect_u64(v("-1")).error(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(json_expect_u64(v("3.0")).error(), "invalid type: floating point `3.0`, expected u64");
  EXPECT_EQ(json_expect_u64(v("5e2")).error(), "invalid type: floating point `500.0`, expected u64");
  EXPECT_EQ(json_expect_u64(v("null")).error(), "invalid type: null, expected u64");
  EXPECT_EQ(*json_expect_f32(v("1")), 1.0f);
  EXPECT_EQ(*json_expect_f32(v("0.9")), 0.9f);
  EXPECT_EQ(json_expect_f32(v("\"x\"")).error(), "invalid type: string \"x\", expected f32");
  EXPECT_EQ(json_expect_bool(v("1")).error(), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(*json_expect_bool(v("false")), false);
  EXPECT_EQ(json_expect_string(v("null")).error(), "invalid type: null, expected a string");
  EXPECT_EQ(*json_expect_string(v("\"a\\nb\"")), "a\nb");
  EXPECT_EQ(json_expect_array(v("null")).error(), "invalid type: null, expected a sequence");
  EXPECT_EQ((*json_expect_array(v("[1,2]")))->size(), 2u);
  EXPECT_EQ(json_invalid_length(12, "fewer elements in array"),
            "invalid length 12, expected fewer elements in array");
  EXPECT_EQ(json_missing_field("findings"), "missing field `findings`");
}

// A five-field record read straight from the text with the cursor, the way
// the host reads its request: object or array form, unknown members skipped,
// repeated and missing fields refused. It shows that the cursor gives the
// faults their expected positions.
Result<JsonObject> read_request(std::string_view body) {
  // In the array form, element i fills field kFields[i], so "id" comes first and "op" second.
  static constexpr std::array<std::string_view, 5> kFields{"id", "op", "ext", "data", "request"};
  JsonReader r(body);
  const std::optional<char> c = r.peek();
  // An empty body faults at column 0, the same position parse_json gives for empty text.
  if (!c) return r.fault_next("EOF while parsing a value");
  // invalid_type_next reads the next value to describe it and reports at its end. For " \"x\""
  // that is column 4, after the closing quote.
  if (*c != '{' && *c != '[') return r.invalid_type_next("struct Request");
  // enter counts the record's own nesting level, and leave undoes it at the end. So a member
  // nested 127 deep reaches the 128-level limit, as request_128_deep shows. Its prefix
  // {"op":"ping","id": is 18 characters, and the fault lands on the 127th "[" at column 145.
  if (Status s = r.enter(); !s) return Error{s.error()};
  r.advance();
  JsonObject fields;
  if (*c == '[') {
    for (std::size_t i = 0;; ++i) {
      std::optional<char> n = r.peek();
      if (n && *n == ']') {
        r.advance();
        // Fewer than two elements means "op" is missing. The fault is reported after the "]",
        // which is column 2 for "[]".
        if (i < 2) return r.fault_here(json_invalid_length(1, "struct Request with 5 elements"));
        break;
      }
      // A separator is required only before the second and later elements.
      if (i > 0) {
        if (!n || *n != ',') return r.fault_next("expected `,` or `]`");
        r.advance();
      }
      // A sixth element is refused before it is read. In the sixth_element row, the comma before 6
      // is already consumed, and the fault points at the 6 in column 22.
      if (i == kFields.size()) return r.fault_next("trailing characters");
      Result<JsonValue> v = r.read_value();
      if (!v) return std::move(v).take_error();
      fields.append(std::string(kFields[i]), std::move(v).value());
    }
  } else {
    for (bool first = true;; first = false) {
      std::optional<char> n = r.peek();
      if (n && *n == '}') {
        r.advance();
        break;
      }
      if (!first) {
        if (!n || *n != ',') return r.fault_next("expected `,` or `}`");
        r.advance();
        // Peek again after the comma so the key check looks at the next token, not at the comma.
        n = r.peek();
      }
      if (!n || *n != '"') return r.fault_next("key must be a string");
      Result<std::string> key = r.read_string();
      if (!key) return std::move(key).take_error();
      const bool known = std::find(kFields.begin(), kFields.end(), *key) != kFields.end();
      // Only known fields are checked for repeats, and the check runs after the key is read. In
      // {"op":"a","op":"b"} the second key ends at column 14, where the fault is reported. Unknown
      // keys may repeat because they are never stored.
      if (known && fields.find(*key)) return r.fault_here(json_duplicate_field(*key));
      n = r.peek();
      if (!n || *n != ':') return r.fault_next("expected `:`");
      r.advance();
      if (!known) {
        // Unknown members are skipped without building a tree. The rows show that skipping handles
        // 100000 nested levels, yet still reports EOF and invalid UTF-8 inside them.
        if (Status s = r.skip_value(); !s) return Error{s.error()};
        continue;
      }
      Result<JsonValue> v = r.read_value();
      if (!v) return std::move(v).take_error();
      fields.append(std::move(key).value(), std::move(v).value());
    }
    // Only the object form checks for "op" here, because the array form already enforces it
    // through its length check. The fault sits after the closing brace: column 8 for {"id":7}.
    if (!fields.find("op")) return r.fault_here(json_missing_field("op"));
  }
  r.leave();
  // finish refuses anything but whitespace after the record, as in text_after_request at column
  // 14.
  if (Status s = r.finish(); !s) return Error{s.error()};
  return fields;
}

// Gives levels opening brackets followed by as many closing ones. Inside a record, nested(126)
// makes 127 levels in all.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(JsonReaderCursor, GivesTheRequestFaultsTheirPositions) {
  struct Row {
    const char* name;
    std::string body;
    std::string fault;  // empty: accepted
  };
  const Row rows[] = {
      {"missing_op_at_closing_brace", "{\"id\":7}", "missing field `op` at line 1 column 8"},
      {"empty_array", "[]", "invalid length 1, expected struct Request with 5 elements at line 1 column 2"},
      {"array_without_op", "[\"r1\"]",
       "invalid length 1, expected struct Request with 5 elements at line 1 column 6"},
      {"array_with_op", "[\"r1\",\"ping\"]", ""},
      {"sixth_element", "[1,\"ping\",\"\",\"\",null,6]", "trailing characters at line 1 column 22"},
      {"not_a_record", "5", "invalid type: integer `5`, expected struct Request at line 1 column 1"},
      {"string_not_a_record", " \"x\"", "invalid type: string \"x\", expected struct Request at line 1 column 4"},
      {"empty_body", "", "EOF while parsing a value at line 1 column 0"},
      {"text_after_request", "{\"op\":\"ping\"}x", "trailing characters at line 1 column 14"},
      {"request_127_deep", "{\"op\":\"ping\",\"id\":" + nested(126) + "}", ""},
      {"request_128_deep", "{\"op\":\"ping\",\"id\":" + nested(127) + "}",
       "recursion limit exceeded at line 1 column 145"},
      {"deep_unknown_member_skipped", "{\"x\":" + nested(100000) + ",\"op\":\"ping\"}", ""},
      {"deep_unknown_member_still_checked", "{\"x\":" + std::string(100000, '['),
       "EOF while parsing a list at line 1 column 100005"},
      {"unknown_member_must_be_valid_utf8", "{\"x\":\"\xff\",\"op\":\"ping\"}",
       "invalid unicode code point at line 1 column 8"},
  };
  for (const Row& row : rows) {
    Result<JsonObject> req = read_request(row.body);
    if (row.fault.empty()) {
      EXPECT_TRUE(req.ok()) << row.name << ": " << req.error();
    } else {
      ASSERT_FALSE(req.ok()) << row.name;
      EXPECT_EQ(req.error(), row.fault) << row.name;
    }
  }
}

// read_string is called where null stands. It describes the null and reports at its end: 1 for
// "{", 4 for "\"op\"", 1 for ":" and 4 for "null" make column 10.
TEST(JsonReaderCursor, ReadStringRefusesOtherValues) {
  JsonReader r("{\"op\":null}");
  ASSERT_EQ(r.peek(), '{');
  r.advance();
  ASSERT_EQ(*r.read_string(), "op");
  ASSERT_EQ(r.peek(), ':');
  r.advance();
  Result<std::string> op = r.read_string();
  ASSERT_FALSE(op.ok());
  EXPECT_EQ(op.error(), "invalid type: null, expected a string at line 1 column 10");
}

TEST(JsonReaderCursor, InvalidTypeAtTheEndIsExpectedValue) {
  JsonReader r("  ");
  // With only whitespace left there is nothing to describe, so the message falls back to "expected
  // value" at column 2, after the two spaces.
  EXPECT_EQ(r.invalid_type_next("a string").message, "expected value at line 1 column 2");
}

TEST(JsonReaderCursor, DuplicateFieldIsRefusedAtItsSecondOccurrence) {
  Result<JsonObject> req = read_request("{\"op\":\"a\",\"op\":\"b\"}");
  ASSERT_FALSE(req.ok());
  EXPECT_EQ(req.error(), "duplicate field `op` at line 1 column 14");
}

TEST(JsonReaderCursor, SkipsHundredThousandLevelsWithoutRecursion) {
  std::string text;
  // 100000 levels, each an object holding an array. skip_value walks them with no depth limit, and
  // finish confirms the whole text was consumed.
  for (int i = 0; i < 100000; ++i) text += "{\"k\":[";
  text += "1";
  for (int i = 0; i < 100000; ++i) text += "]}";
  JsonReader r(text);
  EXPECT_TRUE(r.skip_value().ok());
  EXPECT_TRUE(r.finish().ok());
  // Building the same tree stops at the limit instead of descending.
  Result<JsonValue> v = parse_json(text);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().rfind("recursion limit exceeded", 0), 0u) << v.error();
}

}  // namespace
}  // namespace corvane::base

namespace corvane::base {
namespace {

TEST(JsonWriter, MeasuresExactlyWhatItWrites) {
  // The input covers every kind of escape, a multibyte character, each number form, null, a
  // boolean and nested empty objects. These are the places where a size computed without writing
  // could drift from the written text.
  Result<JsonValue> v = parse_json(
      "{\"t\":\"a\\u0001\\n\\\"\xc3\xa8\",\"n\":[1,-2,0.5,1e300,null,true],\"o\":{\"k\":{}}}");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(json_written_size(*v), write_json(*v).size()) << write_json(*v);
}

TEST(JsonWipe, ClearsEveryStringAndLeavesNull) {
  Result<JsonValue> v = parse_json("{\"findings\":[{\"text\":\"Mario Rossi\"}],\"mode\":\"x\"}");
  ASSERT_TRUE(v.ok()) << v.error();
  JsonValue tree = std::move(v).value();
  // After wipe the whole tree is null, not just emptied strings.
  wipe(tree);
  EXPECT_TRUE(tree.is_null());
}

// Records with the strings that need care: every escaped byte, DEL and
// U+2028 left as they are, a character beyond the BMP, bytes that are not
// UTF-8 (passed through, as the tree writer does), and the number forms.
struct StreamRecord {
  // The text goes into both a string member and a list element. count, real and flag exercise the
  // number and boolean forms.
  std::string text;
  std::uint64_t count;
  double real;
  bool flag;
};

std::vector<StreamRecord> awkward_records() {
  std::string controls;
  // Every control byte from 0x00 to 0x1F. With the DEL appended below, each escape rule of the
  // writer is reached.
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  // The reals are chosen so each written form comes up: -0.0, a value between 0.8 and 0.9 with
  // many digits, 1e16 with an exponent, the smallest subnormal, a large exponent, NaN and a
  // negative infinity. The last two must come out as null in both writers.
  return {
      {"", 0, 0.0, false},
      {"a\"b\\c/d", 1, 0.8999999761581421, true},
      {controls + "\x7f", 18446744073709551615ull, -0.0, false},
      {"\xe2\x80\xa8 \xf0\x9f\x98\x80 M\xc3\xa0rio", 7, 1e16, true},
      {"\xff\xfe lone \xc3 cut \xe2\x82", 42, 5e-324, false},
      {std::string(1000, '"') + std::string(1000, 'x'), 3, 1.25e300, true},
      {"nan", 5, std::numeric_limits<double>::quiet_NaN(), false},
      {"infinity", 6, -std::numeric_limits<double>::infinity(), true},
  };
}

// Members are set out of order and the tree writer sorts them. This lets the comparison show that
// the stream writer's fixed order matches sorted output.
JsonValue record_tree(const StreamRecord& r) {
  JsonObject o;  // members out of order: the tree writer sorts them
  o.set("text", JsonValue(r.text));
  o.set("real", JsonValue::real(r.real));
  o.set("count", JsonValue::u64(r.count));
  o.set("flag", JsonValue(r.flag));
  o.set("nothing", JsonValue());
  o.set("list", JsonValue(JsonArray{JsonValue(r.text), JsonValue(JsonObject{}), JsonValue(JsonArray{})}));
  return JsonValue(std::move(o));
}

// The stream writer emits members in call order, so keys are written here already sorted. The
// structure mirrors record_tree member for member, and any difference shows up as a mismatch in
// the test below.
void stream_record(JsonStreamWriter& w, const StreamRecord& r) {
  w.begin_object();
  w.key("count");
  w.u64(r.count);
  w.key("flag");
  w.boolean(r.flag);
  w.key("list");
  w.begin_array();
  w.string(r.text);
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  w.key("nothing");
  w.null();
  w.key("real");
  w.real(r.real);
  w.key("text");
  w.string(r.text);
  w.end_object();
}

// Each record is written alone and also into one shared stream. The second comparison checks the
// commas the stream writer places between sibling values across calls.
TEST(JsonStreamWriter, WritesWhatTheTreeWriterWrites) {
  const std::vector<StreamRecord> records = awkward_records();
  JsonArray all;
  std::string streamed;
  JsonStreamWriter w(streamed);
  w.begin_array();
  for (const StreamRecord& r : records) {
    std::string one;
    JsonStreamWriter single(one);
    stream_record(single, r);
    EXPECT_EQ(one, write_json(record_tree(r))) << r.text;
    stream_record(w, r);
    all.push_back(record_tree(r));
  }
  w.end_array();
  EXPECT_EQ(streamed, write_json(JsonValue(std::move(all))));
}

// What the stream wrote sits in a tree as it stands: measured by its length,
// copied by both writers, overwritten by wipe.
TEST(JsonStreamWriter, WrittenTextTravelsInATree) {
  std::string text;
  JsonStreamWriter w(text);
  w.begin_object();
  w.key("a");
  w.string("x\ny");
  w.end_object();
  JsonObject o;
  o.set("z", JsonValue(true));
  // written embeds the streamed text as it stands. The pretty writer then copies it without
  // reindenting, and json_written_size counts it by its length.
  o.set("m", JsonValue::written(text));
  JsonValue tree(std::move(o));
  EXPECT_EQ(write_json(tree), R"({"m":{"a":"x\ny"},"z":true})");
  EXPECT_EQ(json_written_size(tree), write_json(tree).size());
  EXPECT_EQ(write_json_pretty(tree), "{\n  \"m\": {\"a\":\"x\\ny\"},\n  \"z\": true\n}");
  wipe(tree);
  EXPECT_TRUE(tree.is_null());
}

// A buffer that grows while originals are written into it leaves no copy of
// them behind in the storage it gives up.
TEST(JsonStreamWriter, GrowthLeavesNoCopyBehind) {
  // The string the scan looks for in freed storage.
  const std::string secret = "Mario Rossi, RSSMRA85T10A562S";
  std::string out;
  {
    // The scan starts before the writer exists, so it sees every block given up while the output
    // buffer grows.
    support::FreedMemoryScan scan({secret});
    {
      JsonStreamWriter w(out);
      w.begin_array();
      // 500 copies force the buffer to grow repeatedly, and the test expects more than five frees.
      for (int i = 0; i < 500; ++i) w.string(secret);
      w.end_array();
    }
    // The output is wiped before the scan stops. The test then expects no freed block still
    // holding the string.
    wipe(out);
    scan.stop();
    EXPECT_GT(scan.frees(), 5);
    EXPECT_EQ(scan.unwiped(), 0);
  }
}

}  // namespace
}  // namespace corvane::base
