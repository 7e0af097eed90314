// The review records on the wire: defaults, the fault texts of each field
// rule and of both record forms, the order in which faults are found, and
// the written form of findings and of the anonymize summary.
#include "host/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/json.h"

namespace corvane::host {
namespace {

// Parses the text into a JSON tree. On a parse failure it records a non-fatal failure naming the
// text and error, and returns a default JsonValue so the reader under test still runs on
// something.
base::JsonValue tree(std::string_view text) {
  base::Result<base::JsonValue> v = base::parse_json(text);
  // The ternary keeps error() from being called on a result that parsed.
  EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.error());
  return v.ok() ? std::move(v).value() : base::JsonValue();
}

// The review fault as the dispatcher words it, or "" when the review reads.
std::string review_fault(std::string_view text) {
  base::JsonValue v = tree(text);
  base::Result<ops::AnonymizeRequest> r = read_anonymize_request(v);
  // An empty string stands for success, so table rows whose expected fault is "" assert that the
  // review reads.
  return r.ok() ? std::string() : r.error();
}

// The smallest finding the table shows reading: kind, start, end, text and accepted. Every other
// field takes its default, as the defaults test checks.
constexpr const char* kFinding = R"({"kind":"PERSONA","start":0,"end":5,"text":"Mario","accepted":true})";

// Makes the given finding the only element of an otherwise bare review, so a row tests the finding
// rules alone: with_finding("{}") gives {"findings":[{}]}.
std::string with_finding(std::string_view finding) {
  return std::string(R"({"findings":[)") + std::string(finding) + "]}";
}

// When a review breaks several rules, only one fault is reported. Two keys at one level are
// checked in byte order of their names, so "findings" is judged before "mode", and a finding
// lacking both start and text names `start`. The review array form has 4 elements and the finding
// array form 11; longer arrays are refused as too long.
TEST(ReadAnonymizeRequest, FaultsInKeyOrderAndFormOrder) {
  struct Row {
    // Streamed after a failed check so the faulty row can be told apart.
    const char* name;
    std::string review;
    std::string fault;  // "" = reads
  };
  // Rows run from the review's own form and top-level fields, through the finding, manual and seed
  // records in both object and array forms, to unknown keys, which are skipped at any depth.
  const Row rows[] = {
      {"only_findings_empty", R"({"findings":[]})", ""},
      {"missing_findings", R"({"mode":"irreversible"})", "missing field `findings`"},
      {"string_review", R"("x")", "invalid type: string \"x\", expected struct AnonymizeRequest"},
      {"empty_array_review", "[]", "invalid length 0, expected struct AnonymizeRequest with 4 elements"},
      {"array_review_too_long", "[[],[],\"\",[],1]", "invalid length 5, expected fewer elements in array"},
      {"manual_null", R"({"findings":[],"manual":null})", "invalid type: null, expected a sequence"},
      {"mode_number", R"({"findings":[],"mode":1})", "invalid type: integer `1`, expected a string"},
      // "findings" sorts before "mode": its fault is the one reported.
      {"first_key_in_byte_order_wins", R"({"mode":1,"findings":null})",
       "invalid type: null, expected a sequence"},
      {"finding_minimal", with_finding(kFinding), ""},
      {"finding_label_null",
       with_finding(R"({"kind":"PERSONA","label":null,"start":0,"end":5,"text":"Mario","accepted":true})"),
       "invalid type: null, expected a string"},
      {"finding_lacks_start_and_text",
       with_finding(R"({"kind":"PERSONA","end":5,"accepted":true})"), "missing field `start`"},
      {"finding_array_kind_only", with_finding(R"(["PERSONA"])"),
       "invalid length 2, expected struct FindingJs with 11 elements"},
      {"finding_array_twelve",
       with_finding(R"(["PERSONA","Persona",0,5,0,5,"Mario",1,"high",true,"validato",null])"),
       "invalid length 12, expected fewer elements in array"},
      {"finding_array_eleven",
       with_finding(R"(["PERSONA","Persona",0,5,0,5,"Mario",1,"high",true,"validato"])"), ""},
      {"start_real", with_finding(R"({"kind":"K","start":3.0,"end":5,"text":"t","accepted":true})"),
       "invalid type: floating point `3.0`, expected u64"},
      {"start_exponent", with_finding(R"({"kind":"K","start":5e2,"end":5,"text":"t","accepted":true})"),
       "invalid type: floating point `500.0`, expected u64"},
      {"start_negative", with_finding(R"({"kind":"K","start":-1,"end":5,"text":"t","accepted":true})"),
       "invalid value: integer `-1`, expected u64"},
      {"accepted_integer", with_finding(R"({"kind":"K","start":0,"end":5,"text":"t","accepted":1})"),
       "invalid type: integer `1`, expected a boolean"},
      {"score_string",
       with_finding(R"({"kind":"K","start":0,"end":5,"text":"t","accepted":true,"score":"0.9"})"),
       "invalid type: string \"0.9\", expected f32"},
      {"finding_not_record", R"({"findings":[true]})",
       "invalid type: boolean `true`, expected struct FindingJs"},
      {"manual_missing_value", R"({"findings":[],"manual":[{"kind":"CF"}]})", "missing field `value`"},
      {"manual_array_short", R"({"findings":[],"manual":[["CF"]]})",
       "invalid length 1, expected struct ManualValue with 2 elements"},
      {"seed_missing_original", R"({"findings":[],"seed":[{"token":"[X]","kind":"CF"}]})",
       "missing field `original`"},
      {"seed_variant_not_string",
       R"({"findings":[],"seed":[{"token":"[X]","kind":"CF","original":"o","variants":[1]}]})",
       "invalid type: integer `1`, expected a string"},
      {"seed_array_short", R"({"findings":[],"seed":[["[X]","CF"]]})",
       "invalid length 2, expected struct MappingJs with 4 elements"},
      {"unknown_keys_ignored_even_nested",
       with_finding(R"({"kind":"K","start":0,"end":5,"text":"t","accepted":true,"x":{"y":[null]}})"),
       ""},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
  for (const Row& row : rows) EXPECT_EQ(review_fault(row.review), row.fault) << row.name;
}

// The finding repeats "kind" and the later "CF" is kept. Seed and manual entries use the array
// form, and the seed array stops after three elements.
TEST(ReadAnonymizeRequest, FillsDefaultsAndKeepsTheLaterOfARepeatedKey) {
  base::JsonValue v = tree(
      R"({"findings":[{"kind":"PERSONA","start":2,"end":7,"text":"Mario","accepted":false,"kind":"CF"}],)"
      R"("seed":[["[CF_1]","CF","RSSMRA85T10A562S"]],"manual":[["email"," a@b.it "]]})");
  base::Result<ops::AnonymizeRequest> r = read_anonymize_request(v);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->findings.size(), 1u);
  // Aggregate order: kind, label, start, end, u16_start, u16_end, text, score, band, accepted,
  // source. Kind is "CF" from the later key, start 2 and end 7 as given, and both u16 offsets, the
  // score, label, band and source are left at zero or empty.
  const ops::FindingJs expected{"CF", "", 2, 7, 0, 0, "Mario", 0.0f, "", false, ""};
  EXPECT_EQ(r->findings[0], expected);
  // An absent mode reads as the empty string.
  EXPECT_EQ(r->mode, "");
  ASSERT_EQ(r->seed.size(), 1u);
  // Token, kind, original, variants: the three-element array leaves variants empty.
  EXPECT_EQ(r->seed[0], (ops::MappingJs{"[CF_1]", "CF", "RSSMRA85T10A562S", {}}));
  ASSERT_EQ(r->manual.size(), 1u);
  EXPECT_EQ(r->manual[0].kind, "email");
  EXPECT_EQ(r->manual[0].value, " a@b.it ");  // trimming is the engine's
}

// The review is written in array form with the findings list as its only element. Each score text
// must compare equal to the float literal, so "0.9" must land on 0.9f, the nearest single, and not
// on the double 0.9.
TEST(ReadAnonymizeRequest, ScoreTakesAnyNumberAtSinglePrecision) {
  for (const auto& [text, score] : {std::pair{"1", 1.0f}, {"0.9", 0.9f}, {"1e-1", 0.1f}}) {
    base::JsonValue v = tree(
        std::string(R"([[{"kind":"K","start":0,"end":1,"text":"t","accepted":true,"score":)") +
        text + "}]]");
    base::Result<ops::AnonymizeRequest> r = read_anonymize_request(v);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    // Exact equality holds only because both sides are the same rounded float.
    EXPECT_EQ(r->findings.at(0).score, score) << text;
  }
}

// Each list reader takes a JSON array of its own records, and object and array forms may be mixed
// in one list, as the manual list shows. A non-array is refused with the sequence fault.
TEST(ListReaders, ReadTheirOwnArrays) {
  base::JsonValue findings = tree(std::string("[") + kFinding + "]");
  EXPECT_EQ(read_finding_js(findings)->size(), 1u);
  base::JsonValue manual = tree(R"([{"kind":"CF","value":"x"},["IBAN","y"]])");
  EXPECT_EQ(read_manual_value(manual)->at(1).value, "y");
  base::JsonValue seed = tree(R"([{"token":"t","kind":"k","original":"o","variants":["a","b"]}])");
  EXPECT_EQ(read_mapping_js(seed)->at(0).variants, (std::vector<std::string>{"a", "b"}));
  base::JsonValue not_list = tree("{}");
  EXPECT_EQ(read_mapping_js(not_list).error(), "invalid type: map, expected a sequence");
}

// Writes one finding through the streaming writer into a string, for comparison with the tree
// writer's bytes.
std::string streamed_record(const ops::FindingJs& f) {
  std::string out;
  base::JsonStreamWriter w(out);
  write_finding_js(w, f);
  return out;
}

// The same record built as a tree, for the tree writer to give the bytes the
// streamed one must equal.
std::string tree_record(const ops::FindingJs& f) {
  // Keys are appended in byte order, the order the streamed record must give.
  base::JsonObject o;
  o.append("accepted", base::JsonValue(f.accepted));
  o.append("band", base::JsonValue(f.band));
  // u64 keeps the full unsigned range, up to 18446744073709551615.
  o.append("end", base::JsonValue::u64(f.end));
  o.append("kind", base::JsonValue(f.kind));
  o.append("label", base::JsonValue(f.label));
  // Built with real_f32 so the tree widens the float as the streamed writer must, 0.9f giving
  // 0.8999999761581421.
  o.append("score", base::JsonValue::real_f32(f.score));
  o.append("source", base::JsonValue(f.source));
  o.append("start", base::JsonValue::u64(f.start));
  o.append("text", base::JsonValue(f.text.view()));
  o.append("u16_end", base::JsonValue::u64(f.u16_end));
  o.append("u16_start", base::JsonValue::u64(f.u16_start));
  return base::write_json(base::JsonValue(std::move(o)));
}

// The score 0.9f is written as its double value. The text escapes the quote and newline, while the
// two-byte UTF-8 letter passes through as raw bytes.
TEST(WriteFindingJs, AllElevenKeysSortedWithWidenedScore) {
  const ops::FindingJs f{"PERSONA", "Persona", 3, 8, 2, 7, "M\xC3\xA0rio \"M\"\n", 0.9f, "high",
                         true, "validato"};
  EXPECT_EQ(streamed_record(f),
            R"({"accepted":true,"band":"high","end":8,"kind":"PERSONA","label":"Persona",)"
            R"("score":0.8999999761581421,"source":"validato","start":3,)"
            "\"text\":\"M\xC3\xA0rio \\\"M\\\"\\n\",\"u16_end\":7,\"u16_start\":2}");
}

// The open reply streams its findings: each record must come out as the tree
// writer gives it, odd scores and texts included.
TEST(WriteFindingJs, StreamedRecordIsTheTreesBytes) {
  // Three records: an ordinary one; one with max u64 offsets, a NaN score and a text of control
  // bytes, a backslash, a lone invalid byte and a four-byte UTF-8 sequence; and one with every
  // field empty or zero. The explicit length 9 keeps the leading zero byte, which would otherwise
  // end the literal.
  const ops::FindingJs rows[] = {
      {"PERSONA", "Persona", 3, 8, 2, 7, "M\xC3\xA0rio \"M\"\n", 0.9f, "high", true, "validato"},
      {"IBAN", "IBAN", 0, 18446744073709551615ull, 0, 18446744073709551615ull,
       std::string("\x00\x1f\\\xff\xf0\x9f\x98\x80", 9), std::numeric_limits<float>::quiet_NaN(), "low",
       false, "propagazione"},
      {"", "", 0, 0, 0, 0, "", 0.0f, "", false, ""},
  };
  // Only bytes are compared, so whatever both writers make of NaN and invalid bytes, they must
  // agree.
  for (const ops::FindingJs& f : rows) EXPECT_EQ(streamed_record(f), tree_record(f)) << f.kind;
}

// A float is widened to double and written in its shortest round-trip form: 0.9f gives
// 0.8999999761581421, 0.75 stays exact, and whole values keep ".0". NaN and infinity have no JSON
// number, so both are written as null.
TEST(WriteNumbers, SinglePrecisionForms) {
  struct Row {
    const char* name;
    float value;
    const char* written;
  };
  const Row rows[] = {
      {"point_nine", 0.9f, "0.8999999761581421"},
      {"three_quarters", 0.75f, "0.75"},
      {"one", 1.0f, "1.0"},
      {"zero", 0.0f, "0.0"},
      {"nan", std::numeric_limits<float>::quiet_NaN(), "null"},
      {"infinity", std::numeric_limits<float>::infinity(), "null"},
  };
  for (const Row& row : rows) {
    base::JsonObject o;
    // A one-key object, so the expected bytes are just {"s":…}.
    put_f32_field(o, "s", row.value);
    EXPECT_EQ(base::write_json(base::JsonValue(std::move(o))), std::string(R"({"s":)") + row.written + "}")
        << row.name;
  }
}

// Keys are put in as n, s, l but come out sorted as l, n, s. The second put for "n" replaces the
// 1, so only the maximum u64 is written.
TEST(WriteFields, ReplaceEarlierValuesAndEscapeOnlyTheFixedSet) {
  base::JsonObject o;
  put_u64_field(o, "n", 1);
  put_u64_field(o, "n", 18446744073709551615ull);
  put_str_field(o, "s", std::string("\x01\b\t\f\r/\xE2\x80\xA8", 9));
  put_str_list_field(o, "l", {"a", "b"});
  EXPECT_EQ(base::write_json(base::JsonValue(std::move(o))),
            "{\"l\":[\"a\",\"b\"],\"n\":18446744073709551615,\"s\":\"\\u0001\\b\\t\\f\\r/\xE2\x80\xA8\"}");
  // write_str_list builds an array value from string views.
  const std::string_view list[] = {"x", "y"};
  EXPECT_EQ(base::write_json(write_str_list(list)), R"(["x","y"])");
}

// The summary carries format, leaks, manual_not_found, mapping, replaced and text in sorted order.
// Each mapping entry writes all four of its keys, variants included.
TEST(WriteAnonymizeInfo, KeysSortedMappingEntriesComplete) {
  ops::AnonymizeResult r;
  // Its absence from the expected bytes shows the output is not part of the summary.
  r.output = "never written here";
  r.text = "[PERSONA_1] scrive";
  r.mapping = {{"[PERSONA_1]", "PERSONA", "Mario Rossi", {"Rossi Mario"}}};
  r.leaks = {};
  r.format = "txt";
  r.replaced = 2;
  r.manual_not_found = 1;
  EXPECT_EQ(base::write_json(write_anonymize_info(r)),
            R"({"format":"txt","leaks":[],"manual_not_found":1,)"
            R"("mapping":[{"kind":"PERSONA","original":"Mario Rossi","token":"[PERSONA_1]","variants":["Rossi Mario"]}],)"
            R"("replaced":2,"text":"[PERSONA_1] scrive"})");
}

}  // namespace
}  // namespace corvane::host
