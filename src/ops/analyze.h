// The analyse operation: a text (and the caller's profile word) in, the
// findings of the analysis with propagation out, in the wire form the
// browser side and the desktop app read: kind key and label, UTF-8 and
// UTF-16 offsets, text, score, confidence band, pre-selection and source
// name, together with the document kind. Also owns the process-wide detector.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "detect/pipeline.h"

namespace corvane::ops {

// One finding in wire form; fields in their fixed order.
struct FindingJs {
  std::string kind;   // EntityKind key, e.g. "PERSONA"
  std::string label;  // EntityKind label, e.g. "Persona"
  std::uint64_t start = 0;      // UTF-8 byte offset of the first byte
  std::uint64_t end = 0;        // UTF-8 byte offset just past the last byte
  std::uint64_t u16_start = 0;  // UTF-16 code units before start
  std::uint64_t u16_end = 0;    // UTF-16 code units before end
  base::Secret text;  // a copy of the value, zeroed when released
  float score = 0.0f;
  std::string band;       // "high", "medium" or "low"
  bool accepted = false;  // review is accepted
  std::string source;     // validato, modello, contesto, dizionario, ner, propagazione, manuale
  friend bool operator==(const FindingJs&, const FindingJs&) = default;
};

// The document kind as it leaves the engine: the profile key and label and
// the confidence (1.0 when the caller named the profile).
struct DocKindJs {
  std::string code;
  std::string label;
  float confidence = 0.0f;
  friend bool operator==(const DocKindJs&, const DocKindJs&) = default;
};

// The result of op_analyze: the findings in text order and the document kind.
struct Analysis {
  std::vector<FindingJs> findings;
  DocKindJs kind;
};

// "high" from 0.9, "medium" from 0.6, else "low" (NaN too); single precision.
std::string_view confidence_band(float score);

// One entry per byte of `text` plus one: UTF-16 code units before the
// character holding that byte; the last entry is the whole UTF-16 length.
// A character above U+FFFF counts two units; a damaged byte counts one.
std::vector<std::uint64_t> utf16_positions(std::string_view text);

// Whether the CRF stage runs, given the value of CORVANE_CRF (nullptr when
// the variable is not set): only the exact value "0" turns it off.
bool crf_wanted(const char* corvane_crf);
// The process-wide detector, built by the first caller (others wait), then
// only read; CORVANE_CRF is read once, when it is built.
const detect::Detector& process_detector();

// Analyses `text` under the profile named by `profile_word` (any word that is
// no profile key means classification); an empty text gives no findings.
// Fails, with an Italian message and never with a partial list, only when the
// text is not valid UTF-8 or the search engine gives up on a hostile text:
// an incomplete list would pass personal data off as absent.
base::Result<Analysis> op_analyze(std::string_view text, std::string_view profile_word);

}  // namespace corvane::ops
