// Statistics events: fixed fields from closed lists, whatever the app hands
// in; nothing it passes as text comes back unless it is one of the words.
#include "ffi/events.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ops/routing.h"

namespace corvane::ffi {
namespace {

// One case of document_event: the inputs as the app passes them, and the exact JSON expected back,
// with keys in alphabetical order.
struct DocumentRow {
  const char* name;
  std::string ext;
  std::uint32_t bucket;
  std::uint32_t duration;
  bool reversible;
  std::string event;
};

TEST(Events, Document) {
  // The extension is lowercased and a synonym is named by the list's word ("Text" becomes "txt").
  // An output of "pdf" for a "tiff" input is counted as "redacted". A bucket of 0 comes back as 1
  // and one of 4000000000 as 10000, while the duration passes through unchanged even at
  // 4000000000.
  const DocumentRow rows[] = {
      {"text", "txt", 1, 840, true,
       R"({"duration_ms":840,"event":"document","ext":"txt","reversible":true,"size_bucket":1})"},
      {"pdf_output", "pdf:docx", 2, 0, false,
       R"({"duration_ms":0,"event":"document","ext":"pdf:docx","reversible":false,"size_bucket":2})"},
      {"output_synonyms", "PNG:Text", 3, 5, false,
       R"({"duration_ms":5,"event":"document","ext":"png:txt","reversible":false,"size_bucket":3})"},
      {"redacted", "tiff:pdf", 3, 5, false,
       R"({"duration_ms":5,"event":"document","ext":"tiff:redacted","reversible":false,"size_bucket":3})"},
      {"bucket_held_in_range", "docx", 0, 1, true,
       R"({"duration_ms":1,"event":"document","ext":"docx","reversible":true,"size_bucket":1})"},
      {"bucket_above", "docx", 4000000000u, 4000000000u, true,
       R"({"duration_ms":4000000000,"event":"document","ext":"docx","reversible":true,"size_bucket":10000})"},
  };
  for (const DocumentRow& row : rows) {
    const std::string event = document_event(row.ext, row.bucket, row.duration, row.reversible);
    EXPECT_EQ(event, row.event) << row.name;
    // Whatever document_event builds must also pass is_event, the check applied to the queue
    // before upload.
    EXPECT_TRUE(is_event(event)) << row.name;
  }
}

// A file name, a name, an unknown or damaged extension: counted as "altro".
TEST(Events, ExtensionOutsideTheListIsOther) {
  // These cover a whole file name, an empty string, a second colon, a pair outside the list
  // ("docx:pdf", "pdf:html") and a quote that would break the JSON. Each yields the same "altro"
  // event.
  for (const char* ext : {"Mario Rossi.docx", "webp", "", "docx:pdf", "pdf:html",
                          "txt\"}", "pdf:docx:docx", "zip"}) {
    EXPECT_EQ(document_event(ext, 1, 1, true),
              R"({"duration_ms":1,"event":"document","ext":"altro","reversible":true,"size_bucket":1})")
        << ext;
  }
}

// Each format of the table counts as itself; a chosen output is counted
// only for the formats that have one.
TEST(Events, EveryFormatCountsAsItself) {
  // Runs over ops::kFormats itself, so a format added to that table is covered here without a new
  // row.
  for (const ops::Format& format : ops::kFormats) {
    const std::string ext(format.extension);
    const auto counted = [](const std::string& word) {
      return R"({"duration_ms":1,"event":"document","ext":")" + word +
             R"(","reversible":true,"size_bucket":1})";
    };
    EXPECT_EQ(document_event(ext, 1, 1, true), counted(ext)) << ext;
    // ":text" is a synonym of "txt". It is kept as "ext:txt" only where output_choice is set, and
    // for any other format the whole pair falls back to "altro".
    EXPECT_EQ(document_event(ext + ":text", 1, 1, true),
              counted(format.output_choice ? ext + ":txt" : "altro"))
        << ext;
  }
}

struct CorrectionRow {
  const char* name;
  std::string kind, action, band;
  bool manual;
  // nullopt means correction_event must refuse the inputs and build no event at all.
  std::optional<std::string> event;
};

TEST(Events, Correction) {
  // Kind is matched in any ASCII case and written uppercased. Action and band must match their
  // lists exactly, so "Added" and "0.95" are refused. A person's name given as kind gives no
  // event.
  const CorrectionRow rows[] = {
      {"added", "PERSONA", "added", "high", true,
       R"({"action":"added","confidence":"high","event":"correction","kind":"PERSONA","manual":true})"},
      {"kind_in_any_ascii_case", "data_nascita", "rejected", "low", false,
       R"({"action":"rejected","confidence":"low","event":"correction","kind":"DATA_NASCITA","manual":false})"},
      {"unknown_kind", "Giulia Neri", "added", "high", true, std::nullopt},
      {"unknown_action", "CF", "accepted", "high", false, std::nullopt},
      {"action_case", "CF", "Added", "high", false, std::nullopt},
      {"unknown_band", "CF", "rejected", "0.95", false, std::nullopt},
      {"empty", "", "", "", false, std::nullopt},
  };
  for (const CorrectionRow& row : rows) {
    const auto event = correction_event(row.kind, row.action, row.band, row.manual);
    EXPECT_EQ(event, row.event) << row.name;
    // Only a built event is checked with is_event, since a refused one has no text.
    if (event) EXPECT_TRUE(is_event(*event)) << row.name;
  }
}

// Only what the two builders write passes: a queue edited by hand cannot
// smuggle a text out with the upload.
TEST(Events, OnlyOwnEventsPass) {
  // Each is one change away from a valid event: a missing or extra field, a name as extension,
  // bucket 0, a space after the brace, a lowercase kind, or 1 in place of true.
  for (const char* text : {
           "", "{}", "null", "[]", "Giulia Neri",
           R"({"event":"document"})",
           R"({"duration_ms":1,"event":"document","ext":"altro","reversible":true,"size_bucket":1,"nome":"Giulia"})",
           R"({"duration_ms":1,"event":"document","ext":"Giulia","reversible":true,"size_bucket":1})",
           R"({"duration_ms":1,"event":"document","ext":"txt","reversible":true,"size_bucket":0})",
           R"({ "duration_ms":1,"event":"document","ext":"txt","reversible":true,"size_bucket":1})",
           R"({"action":"added","confidence":"high","event":"correction","kind":"persona","manual":true})",
           R"({"action":"added","confidence":"high","event":"correction","kind":"PERSONA","manual":1})",
       }) {
    EXPECT_FALSE(is_event(text)) << text;
  }
}

}  // namespace
}  // namespace corvane::ffi
