// The request reader: both forms, defaults, the fault texts with their
// positions, and the nesting limit that skipped members do not count against.
#include "host/request.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"

namespace corvane::host {
namespace {

// Opening brackets followed by as many closing ones, so nested(3) is "[[[]]]", three array levels.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// prefix, `levels` nested empty arrays, suffix.
std::string around(std::string_view prefix, int levels, std::string_view suffix) {
  // around("{\"x\":", 2, "}") gives {"x":[[]]}.
  std::string s(prefix);
  s.append(nested(levels));
  s.append(suffix);
  return s;
}

struct FaultRow {
  const char* name;
  std::string body;
  std::string fault;
};

// Each fault is the reader's description followed by " at line L column C", where C is the column
// of the last character read and 0 on an empty line. In {"op":"a","op":"b"}, the duplicate is
// caught at the closing quote of the second "op", column 14. Unknown members are skipped but must
// still be well-formed JSON and valid UTF-8.
TEST(ParseRequest, RefusesWithTheReadersDescriptionAndPosition) {
  // In depth_128, the object is one level and 127 arrays make 128, one past the limit; the fault
  // lands on the last '[', at column 18 + 127 = 145. The array form counts its outer list the same
  // way, so it faults at column 1 + 127 = 128.
  const FaultRow rows[] = {
      {"empty_body", "", "EOF while parsing a value at line 1 column 0"},
      {"only_whitespace", " \n\t", "EOF while parsing a value at line 2 column 1"},
      {"missing_op_at_closing_brace", R"({"id":7})", "missing field `op` at line 1 column 8"},
      {"empty_array", "[]", "invalid length 1, expected struct Request with 5 elements at line 1 column 2"},
      {"array_of_id_only", R"(["r1"])",
       "invalid length 1, expected struct Request with 5 elements at line 1 column 6"},
      {"sixth_element", R"([1,"ping","","",null,6])", "trailing characters at line 1 column 22"},
      {"number_is_no_request", "5", "invalid type: integer `5`, expected struct Request at line 1 column 1"},
      {"string_is_no_request", R"("ping")",
       "invalid type: string \"ping\", expected struct Request at line 1 column 6"},
      {"null_op", R"({"op":null})", "invalid type: null, expected a string at line 1 column 10"},
      {"number_ext", R"({"op":"open","ext":5})",
       "invalid type: integer `5`, expected a string at line 1 column 20"},
      {"array_op_not_string", R"([null,true])",
       "invalid type: boolean `true`, expected a string at line 1 column 10"},
      {"duplicate_op", R"({"op":"a","op":"b"})", "duplicate field `op` at line 1 column 14"},
      {"duplicate_id", R"({"id":1,"op":"a","id":2})", "duplicate field `id` at line 1 column 21"},
      {"duplicate_request_even_if_null", R"({"op":"a","request":null,"request":1})",
       "duplicate field `request` at line 1 column 34"},
      {"trailing_text", R"({"op":"ping"}x)", "trailing characters at line 1 column 14"},
      {"trailing_comma", R"({"op":"ping",})", "trailing comma at line 1 column 14"},
      {"key_not_string", R"({op:"ping"})", "key must be a string at line 1 column 2"},
      {"missing_colon", R"({"op" "ping"})", "expected `:` at line 1 column 7"},
      {"unknown_member_malformed", R"({"x":[1,],"op":"ping"})", "trailing comma at line 1 column 9"},
      {"unknown_member_bad_utf8", "{\"x\":\"\xff\",\"op\":\"ping\"}",
       "invalid unicode code point at line 1 column 8"},
      {"depth_128", around(R"({"op":"ping","id":)", 127, "}"),
       "recursion limit exceeded at line 1 column 145"},
      {"array_form_depth_128", around("[", 127, R"(,"ping"])"),
       "recursion limit exceeded at line 1 column 128"},
      {"end_inside_string", R"({"op":"pi)", "EOF while parsing a string at line 1 column 9"},
      {"array_trailing_comma", R"(["r1","ping",])", "trailing comma at line 1 column 14"},
      {"array_no_comma", R"(["r1" "ping"])", "expected `,` or `]` at line 1 column 7"},
      {"end_after_comma", R"({"op":"ping",)", "EOF while parsing a value at line 1 column 13"},
      {"end_after_key", R"({"op")", "EOF while parsing an object at line 1 column 5"},
      {"end_inside_list", R"(["r1")", "EOF while parsing a list at line 1 column 5"},
      {"end_inside_object", R"({"op":"ping")", "EOF while parsing an object at line 1 column 12"},
  };
  // ASSERT_FALSE stops before error() is read on a request that parsed.
  for (const FaultRow& row : rows) {
    base::Result<Request> r = parse_request(row.body);
    ASSERT_FALSE(r.ok()) << row.name;
    EXPECT_EQ(r.error(), row.fault) << row.name;
  }
}

struct AcceptRow {
  const char* name;
  std::string body;
  std::string id;  // written back compact
  std::string op, ext, data;
  // Whether a request member was read; a null request counts as absent.
  bool has_request;
};

// Absent members default to a null id and empty op, ext and data. The array form holds id, op,
// ext, data and request in that order. depth_127, with the object and 126 arrays, is the deepest
// id that reads, and a 100000-deep unknown member still passes.
TEST(ParseRequest, ReadsBothFormsWithDefaults) {
  const AcceptRow rows[] = {
      {"op_only", R"({"op":"ping"})", "null", "ping", "", "", false},
      {"all_keys", R"( {"data":"QQ==","ext":"TXT","id":"a","op":"open","request":{"findings":[]}} )",
       R"("a")", "open", "TXT", "QQ==", true},
      {"request_null_is_absent", R"({"op":"anonymize","request":null})", "null", "anonymize", "",
       "", false},
      {"unknown_member_ignored", R"({"x":{"deep":[1,2,{"y":null}]},"op":"ping"})", "null", "ping",
       "", "", false},
      {"object_id_keys_sorted", R"({"id":{"b":1,"a":[2.50,1e2]},"op":"ping"})",
       R"({"a":[2.5,100.0],"b":1})", "ping", "", "", false},
      {"array_form", R"(["r1","ping"])", R"("r1")", "ping", "", "", false},
      {"array_form_all_five", R"([null,"open","pdf:txt","","x"])", "null", "open", "pdf:txt", "",
       true},
      {"depth_127", around(R"({"op":"ping","id":)", 126, "}"), nested(126), "ping", "", "", false},
      {"deep_unknown_member_not_counted", around(R"({"x":)", 100000, R"(,"op":"ping"})"), "null",
       "ping", "", "", false},
      {"escapes_resolved", R"({"op":"p\u0069ng","ext":"\u00e8"})", "null", "ping", "\xC3\xA8", "",
       false},
  };
  for (const AcceptRow& row : rows) {
    base::Result<Request> r = parse_request(row.body);
    ASSERT_TRUE(r.ok()) << row.name << ": " << r.error();
    // The id is compared as written back, so a nested id comes out with keys sorted and numbers
    // normalised: 2.50 gives 2.5 and 1e2 gives 100.0.
    EXPECT_EQ(base::write_json(r->id), row.id) << row.name;
    EXPECT_EQ(r->op, row.op) << row.name;
    EXPECT_EQ(r->ext, row.ext) << row.name;
    EXPECT_EQ(r->data, row.data) << row.name;
    EXPECT_EQ(r->request.has_value(), row.has_request) << row.name;
  }
}

}  // namespace
}  // namespace corvane::host
