// Dispatch of parsed requests: the three operations, the fixed order of the
// checks and their messages, the part messages of a produced file, and the
// leak case in which only the final reply goes out.
#include "host/dispatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/base64.h"
#include "base/json.h"
#include "host/records.h"
#include "host/request.h"
#include "ops/analyze.h"
#include "ops/operations.h"
#include "read_file.h"

namespace corvane::host {
namespace {

Request request_of(std::string_view body) {
  base::Result<Request> r = parse_request(body);
  EXPECT_TRUE(r.ok()) << body << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : Request();
}

// The replies written compact, or the error text prefixed with "error: ".
std::vector<std::string> answer(std::string_view body) {
  base::Result<Replies> r = dispatch_request(request_of(body));
  if (!r) return {"error: " + r.error()};
  std::vector<std::string> out;
  for (base::JsonObject& o : *r) out.push_back(base::write_json(base::JsonValue(std::move(o))));
  return out;
}

std::string open_body(std::string_view ext, std::string_view bytes) {
  base::JsonObject o;
  o.set("op", base::JsonValue("open"));
  o.set("ext", base::JsonValue(ext));
  o.set("data", base::JsonValue(base::base64_encode(bytes)));
  return base::write_json(base::JsonValue(std::move(o)));
}

// The exact expected text fixes the format list, the key order and the version; the second request
// shows that, for ping, extra fields are not checked, not even data that is not valid base64.
TEST(Dispatch, PingListsTheFormatsAndIgnoresTheRest) {
  const std::string pong =
      R"({"formats":["txt","md","csv","docx","odt","xlsx","ods","xml","pdf","png","jpg","jpeg","tif","tiff"],)"
      R"("ok":true,"version":"0.1.0"})";
  EXPECT_EQ(answer(R"({"op":"ping"})"), std::vector<std::string>{pong});
  EXPECT_EQ(answer(R"({"op":"ping","data":"not base64!","request":"x"})"), std::vector<std::string>{pong});
}

// Every refusal that names a word of the request names only its first 40
// characters: a 5,000-character word makes no 5,000-character reply.
TEST(Dispatch, RefusalsEchoOnlyAPrefixOfTheCallersWords) {
  // The word is 5,000 characters: "à" is two bytes in UTF-8, so it is 5,001 bytes. The echo keeps
  // 40 characters ("à", "b" and 38 "c") and then the ellipsis, so the cut counts characters rather
  // than bytes.
  const std::string word = "àb" + std::string(4998, 'c');
  const std::string echoed = "àb" + std::string(38, 'c') + "…";
  // The tail of an anonymize body has well-formed data and a review whose single manual entry uses
  // the long word as its entity kind.
  const std::string review = R"(,"data":"QQ==","request":{"findings":[],"manual":[[")" + word + R"(","A"]]}})";
  struct Row {
    const char* name;
    std::string body;
    std::string error;
  };
  // Each row puts the long word in a different place: the op name, the suffix after "pdf:" or
  // "png:" in the extension, the whole extension, a manual kind, and a review sent as a string
  // instead of an object.
  const Row rows[] = {
      {"op", R"({"op":")" + word + R"("})", "operazione sconosciuta: " + echoed},
      {"pdf_output", open_body("pdf:" + word, ""), "uscita PDF sconosciuta: " + echoed},
      {"picture_output", open_body("png:" + word, ""), "uscita sconosciuta: " + echoed},
      {"format", open_body(word, ""), "formato ." + echoed + " non supportato"},
      {"kind", R"({"op":"anonymize","ext":"txt")" + review, "tipo di entità sconosciuto: " + echoed},
      {"review_as_string", R"({"op":"anonymize","ext":"txt","data":"QQ==","request":")" + word + R"("})",
       "revisione non valida: invalid type: string \"" + echoed + "\", expected struct AnonymizeRequest"},
  };
  // Every body must give exactly one reply, the refusal; the row name tells which case failed.
  for (const Row& row : rows) {
    EXPECT_EQ(answer(row.body), std::vector<std::string>{"error: " + row.error}) << row.name;
  }
}

TEST(Dispatch, RefusalsInTheirFixedOrder) {
  struct Row {
    const char* name;
    std::string body;
    std::string error;
  };
  // The op must match exactly, so case and trailing blanks both count. Base64 faults are reported
  // before the format, and bad data before a missing review. A null review counts as missing. With
  // no data field at all, the refusal is still about the review.
  const Row rows[] = {
      {"op_differs_in_case", R"({"op":"Ping"})", "operazione sconosciuta: Ping"},
      {"op_empty", R"({"op":""})", "operazione sconosciuta: "},
      {"op_with_blank", R"({"op":"open "})", "operazione sconosciuta: open "},
      {"open_unpadded", R"({"op":"open","ext":"txt","data":"QQ"})", "file non valido: Invalid padding"},
      {"open_blank_in_data", R"({"op":"open","ext":"txt","data":"QU E"})",
       "file non valido: Invalid symbol 32, offset 2."},
      {"open_single_symbol", R"({"op":"open","ext":"txt","data":"QUFBQ"})",
       "file non valido: Invalid input length: 5"},
      {"open_last_symbol_bits", R"({"op":"open","ext":"txt","data":"QR=="})",
       "file non valido: Invalid last symbol 82, offset 1."},
      {"open_unknown_format", R"({"op":"open","ext":"tar","data":""})",
       ops::op_extract("", "tar").error()},
      {"anonymize_bad_data_before_missing_review", R"({"op":"anonymize","ext":"txt","data":"QQ"})",
       "file non valido: Invalid padding"},
      {"anonymize_without_review", R"({"op":"anonymize","ext":"txt","data":"QQ=="})", "manca la revisione"},
      {"anonymize_review_null", R"({"op":"anonymize","ext":"txt","data":"QQ==","request":null})",
       "manca la revisione"},
      {"anonymize_review_string", R"({"op":"anonymize","ext":"txt","data":"QQ==","request":"x"})",
       "revisione non valida: invalid type: string \"x\", expected struct AnonymizeRequest"},
      {"anonymize_review_missing_findings", R"({"op":"anonymize","ext":"txt","request":{}})",
       "revisione non valida: missing field `findings`"},
      {"anonymize_changed_text",
       R"({"op":"anonymize","ext":"txt","data":"QQ==","request":{"findings":[)"
       R"({"kind":"PERSONA","start":0,"end":5,"text":"Mario","accepted":true}]}})",
       "il testo è cambiato dopo l'analisi: ripeti l'analisi"},
      {"anonymize_unknown_kind",
       R"({"op":"anonymize","ext":"txt","data":"QQ==","request":{"findings":[],"manual":[["NOME","A"]]}})",
       "tipo di entità sconosciuto: NOME"},
  };
  // The expected text for the unknown format is taken from op_extract itself, so dispatch must
  // pass that error through unchanged.
  for (const Row& row : rows) {
    EXPECT_EQ(answer(row.body), std::vector<std::string>{"error: " + row.error}) << row.name;
  }
}

TEST(Dispatch, OpenAnswersWithTheInfoAndTheInProcessAnalysis) {
  const std::string doc = "Scrive Mario Rossi, codice fiscale RSSMRA85T10A562S.\n";
  // The extension is given as "TXT", yet the reply's info says "txt".
  base::Result<Replies> r = dispatch_request(request_of(open_body("TXT", doc)));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  const base::JsonObject& reply = r->front();

  // The reference analysis is computed here with the "auto" profile, and the reply must match it
  // byte for byte.
  base::Result<ops::Analysis> analysis = ops::op_analyze(doc, "auto");
  ASSERT_TRUE(analysis.ok());
  // Findings must not be empty, so the comparison also covers how findings are written.
  ASSERT_FALSE(analysis->findings.empty());
  std::string findings;
  {
    base::JsonStreamWriter w(findings);
    w.begin_array();
    for (const ops::FindingJs& f : analysis->findings) write_finding_js(w, f);
    w.end_array();
  }
  // The expected kind object is built field by field: code, confidence, label.
  base::JsonObject kind;
  put_str_field(kind, "code", analysis->kind.code);
  put_f32_field(kind, "confidence", analysis->kind.confidence);
  put_str_field(kind, "label", analysis->kind.label);

  // The expected reply nests analysis (findings, kind) and info (format, empty notes, the decoded
  // text) next to ok, all in one reply.
  EXPECT_EQ(base::write_json(base::JsonValue(reply)),
            R"({"analysis":{"findings":)" + findings + R"(,"kind":)" +
                base::write_json(base::JsonValue(std::move(kind))) +
                R"(},"info":{"format":"txt","notes":[],"text":"Scrive Mario Rossi, codice fiscale RSSMRA85T10A562S.\n"},"ok":true})");
}

// A reply the browser would drop is refused as soon as that is certain: a
// register whose text alone is over the limit is never analysed; a text
// under it whose findings bring the reply over it is refused once they do.
TEST(Dispatch, OpenTooLargeForTheBrowserIsRefusedBeforeTheWork) {
  // The counting analyzer wraps op_analyze, so the test can see whether analysis ran at all.
  int analyses = 0;
  const Analyzer counting = [&](std::string_view text, std::string_view profile) {
    ++analyses;
    return ops::op_analyze(text, profile);
  };
  // CORVANE_TEST_DATA must name the test data directory at build time; an empty read fails the
  // test at once.
  const std::string registro = support::read_file(std::filesystem::path(CORVANE_TEST_DATA) / "xlsx" /
                                                  "registro_10000.xlsx");
  ASSERT_FALSE(registro.empty());
  base::Result<Replies> big = dispatch_request_with(request_of(open_body("xlsx", registro)), counting);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), kTooLargeForBrowser);
  // Zero analyses proves that a register too large as text is refused before any analysis is done.
  EXPECT_EQ(analyses, 0);

  // Under the limit as text, over it with the findings (about 300 bytes of
  // reply each for some 30 bytes of text).
  std::string names;
  while (names.size() < kBrowserMessageLimit / 4) names += "Gentile Mario Rossi, RSSMRA85T10A562S.\n";
  // Each line is 39 bytes, repeated until the text reaches a quarter of the limit. Exactly one
  // analysis and then a refusal show that the size is checked again once the findings are known.
  base::Result<Replies> findings = dispatch_request_with(request_of(open_body("txt", names)), counting);
  ASSERT_FALSE(findings.ok());
  EXPECT_EQ(findings.error(), kTooLargeForBrowser);
  EXPECT_EQ(analyses, 1);
}

// Even an empty text goes through analysis: the reply still carries empty findings and a kind
// object.
TEST(Dispatch, OpenOfAnEmptyTextStillAnalyses) {
  const std::vector<std::string> replies = answer(open_body("txt", ""));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(replies[0].find(R"("findings":[],"kind":{"code":")"), std::string::npos) << replies[0];
}

// The findings JSON is spliced in raw as the review's findings array; the ext is always txt.
std::string anonymize_body(std::string_view doc, std::string_view findings) {
  return std::string(R"({"op":"anonymize","ext":"txt","data":")") + base::base64_encode(doc) +
         R"(","request":{"findings":)" + std::string(findings) + "}}";
}

// In "Sig. Neri scrive." the name starts at index 5 and the end 9 is exclusive, so the span covers
// exactly "Neri". This gives one part numbered 0 and then the summary with parts 1.
TEST(Dispatch, AnonymizeSendsThePartsThenTheSummary) {
  const std::string doc = "Sig. Neri scrive.";
  const std::vector<std::string> replies = answer(anonymize_body(
      doc, R"([{"kind":"PERSONA","start":5,"end":9,"text":"Neri","accepted":true}])"));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], R"({"data":")" + base::base64_encode("Sig. [PERSONA_1] scrive.") + R"(","part":0})");
  EXPECT_EQ(replies[1],
            R"({"info":{"format":"txt","leaks":[],"manual_not_found":0,"mapping":[{"kind":"PERSONA",)"
            R"("original":"Neri","token":"[PERSONA_1]","variants":[]}],"replaced":1,)"
            R"("text":"Sig. [PERSONA_1] scrive."},"ok":true,"parts":1})");
}

TEST(Dispatch, WithheldOutputSendsTheFinalReplyAlone) {
  const std::string doc = "Sig. Neri, via NeriRoma 3";
  const std::vector<std::string> replies = answer(anonymize_body(
      doc, R"([{"kind":"PERSONA","start":5,"end":9,"text":"Neri","accepted":true},)"
           R"({"kind":"COMUNE","start":19,"end":23,"text":"Roma","accepted":true}])"));
  // "NeriRoma" contains an unmarked "Neri" at indices 15 to 19, the value already replaced at 5 to
  // 9. That is reported as a leak: no part is sent, only the final reply with parts 0.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(replies[0].find(R"("leaks":["occorrenza non segnalata di un valore oscurato altrove"])"),
            std::string::npos)
      << replies[0];
  EXPECT_NE(replies[0].find(R"("parts":0)"), std::string::npos) << replies[0];
}

TEST(SplitOutputParts, ChunksOf512KiBEachEncodedAlone) {
  struct Row {
    const char* name;
    std::size_t size;
    std::size_t parts;
  };
  // The number of parts is the size divided by kPartSize, rounded up; an empty output gives only
  // the final reply.
  const Row rows[] = {
      {"empty", 0, 0},
      {"one_byte", 1, 1},
      {"exactly_one_chunk", kPartSize, 1},
      {"one_byte_over", kPartSize + 1, 2},
      {"three_chunks_and_a_byte", 3 * kPartSize + 1, 4},
  };
  for (const Row& row : rows) {
    std::string output(row.size, '\0');
    // The filler bytes vary (the char cast wraps them modulo 256), so parts that are swapped or
    // shifted would fail the join check below.
    for (std::size_t i = 0; i < output.size(); ++i) output[i] = static_cast<char>(i * 7 + i / 3);
    base::JsonObject final_reply;
    final_reply.set("ok", base::JsonValue(true));
    Replies replies = split_output_parts(output, std::move(final_reply));
    // The replies are the parts in order, with the final reply last.
    ASSERT_EQ(replies.size(), row.parts + 1) << row.name;
    std::string joined;
    for (std::size_t i = 0; i < row.parts; ++i) {
      const base::JsonObject& part = replies[i];
      // A part carries only its index and its data.
      EXPECT_EQ(part.size(), 2u) << row.name;
      EXPECT_EQ(part.find("part")->as_number().as_u64(), i) << row.name;
      const std::string& data = part.find("data")->as_string();
      // Every part is a full chunk except the last, which holds the remainder: for 3·kPartSize+1,
      // part 3 holds 1 byte.
      const std::size_t chunk = std::min(kPartSize, row.size - i * kPartSize);
      if (chunk == kPartSize) {
        // A full chunk of 524,288 bytes is 174,762 groups of three plus 2 bytes. That makes
        // 174,763 quartets, or 699,052 characters ending in one '=', which shows each part is
        // encoded on its own.
        EXPECT_EQ(data.size(), 699'052u) << row.name;
        EXPECT_EQ(data.back(), '=') << row.name;
      }
      base::Result<std::string> bytes = base::base64_decode(data);
      ASSERT_TRUE(bytes.ok()) << row.name;
      EXPECT_EQ(bytes->size(), chunk) << row.name << " part " << i;
      joined += *bytes;
    }
    // Decoding the parts in order and joining them must give back the output exactly.
    EXPECT_TRUE(joined == output) << row.name << ": the parts do not join back to the output";
    const base::JsonObject& last = replies.back();
    // The final reply keeps its own fields and gains the count of parts.
    EXPECT_EQ(last.find("parts")->as_number().as_u64(), row.parts) << row.name;
    EXPECT_TRUE(last.find("ok")->as_bool()) << row.name;
  }
  // One byte over the chunk size leaves a second part holding just that one 'x'.
  Replies two = split_output_parts(std::string(kPartSize + 1, 'x'), base::JsonObject());
  EXPECT_EQ(two[1].find("data")->as_string(), "eA==");
}

}  // namespace
}  // namespace corvane::host
