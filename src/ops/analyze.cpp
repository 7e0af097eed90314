#include "ops/analyze.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <utility>

#include "base/unicode.h"
#include "engine/analysis.h"
#include "engine/parallel.h"
#include "engine/profile.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane::ops {
namespace {

// UTF-16 code units of one decoded character: two above U+FFFF; a damaged
// byte, decoded as U+FFFD, one.
std::uint64_t utf16_units(char32_t cp) { return cp > 0xFFFF ? 2 : 1; }

// The UTF-16 code units of valid UTF-8 bytes: one per byte that starts a
// character, one more per four-byte character. Sixteen bytes at a time, as
// byte lanes of 0, 1 or 2 that one instruction sums; the rest one by one.
std::uint64_t utf16_units_of(std::string_view valid) {
  const auto* p = reinterpret_cast<const unsigned char*>(valid.data());
  const std::size_t n = valid.size();
  std::size_t i = 0;
  std::uint64_t units = 0;
#if defined(__SSE2__)
  // As signed bytes, continuation bytes are -128..-65 and the leads of
  // four-byte characters (F0 and up) -16..-1.
  const __m128i last_continuation = _mm_set1_epi8(-65);
  const __m128i before_four = _mm_set1_epi8(-17);
  const __m128i one = _mm_set1_epi8(1);
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i starts = _mm_cmpgt_epi8(v, last_continuation);
    const __m128i four = _mm_and_si128(_mm_cmpgt_epi8(v, before_four), _mm_cmplt_epi8(v, zero));
    const __m128i lanes = _mm_add_epi8(_mm_and_si128(starts, one), _mm_and_si128(four, one));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(lanes, zero));
  }
  alignas(16) std::uint64_t halves[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(halves), sums);
  units = halves[0] + halves[1];
#endif
  for (; i < n; ++i) {
    units += static_cast<std::uint64_t>((p[i] & 0xC0) != 0x80) + static_cast<std::uint64_t>(p[i] >= 0xF0);
  }
  return units;
}

// Walks a valid UTF-8 text once for offsets that mostly come in rising order
// (the findings are sorted by start and never overlap), giving what the
// position table of utf16_positions holds at each offset without building it.
class Utf16Cursor {
 public:
  explicit Utf16Cursor(std::string_view text, std::uint64_t pos = 0, std::uint64_t units = 0)
      : text_(text), pos_(pos), units_(units) {}

  // Code units of the characters that end at or before `offset`: those
  // before the last character start at or before it.
  std::uint64_t at(std::uint64_t offset) {
    std::uint64_t to = std::min<std::uint64_t>(offset, text_.size());
    while (to > 0 && to < text_.size() && !base::is_char_boundary(text_, to)) --to;
    if (to < pos_) pos_ = units_ = 0;  // out of order: start over
    units_ += utf16_units_of(text_.substr(pos_, to - pos_));
    pos_ = to;
    return units_;
  }

 private:
  std::string_view text_;
  std::uint64_t pos_ = 0;
  std::uint64_t units_ = 0;
};

// The finding's text moves into the record.
FindingJs to_wire(detect::Finding& f, Utf16Cursor& cursor) {
  FindingJs js;
  js.kind = std::string(detect::key(f.kind));
  js.label = std::string(detect::label(f.kind));
  js.start = f.start;
  js.end = f.end;
  js.u16_start = cursor.at(f.start);
  js.u16_end = cursor.at(f.end);
  js.text = std::move(f.text);
  js.score = f.score;
  js.band = std::string(confidence_band(f.score));
  js.accepted = f.review == detect::ReviewState::Accepted;
  js.source = std::string(detect::source_name(f.source));
  return js;
}

// Whether a text of this size is validated and its records written on
// several threads (as its detection is).
unsigned threads_for(std::size_t bytes) {
  return bytes >= engine::kParallelDetectBytes ? engine::detection_threads() : 1;
}

// Cuts of a text into `parts` pieces before bytes that are no continuation
// bytes (in valid text, character starts): 0 first, the text's size last.
std::vector<std::size_t> char_cuts(std::string_view text, std::size_t parts) {
  std::vector<std::size_t> cuts = {0};
  for (std::size_t k = 1; k < parts; ++k) {
    std::size_t cut = std::max(cuts.back(), text.size() * k / parts);
    while (cut < text.size() && !base::is_char_boundary(text, cut)) ++cut;
    cuts.push_back(cut);
  }
  cuts.push_back(text.size());
  return cuts;
}

// A text is valid UTF-8 when each piece between character starts is: a
// sequence cut short ends a piece, and is invalid there as in the whole.
bool valid_utf8(std::string_view text) {
  const unsigned threads = threads_for(text.size());
  if (threads == 1) return base::is_valid_utf8(text);
  const std::vector<std::size_t> cuts = char_cuts(text, threads);
  std::vector<char> valid(threads, 0);
  std::vector<std::function<void()>> tasks;
  for (std::size_t k = 0; k < threads; ++k) {
    tasks.emplace_back([&, k] { valid[k] = base::is_valid_utf8(text.substr(cuts[k], cuts[k + 1] - cuts[k])); });
  }
  engine::run_tasks(tasks, threads);
  return std::all_of(valid.begin(), valid.end(), [](char v) { return v != 0; });
}

// The records of the findings (sorted by start) of a valid text, which
// give up their texts. On several threads, each writes the records of a
// run of findings, its cursor starting where the run does with the units of
// the text before it (counted first, by pieces, side by side).
std::vector<FindingJs> wire_records(std::string_view text, std::vector<detect::Finding>& findings) {
  std::vector<FindingJs> records(findings.size());
  const unsigned threads = threads_for(text.size());
  if (threads == 1 || findings.size() < 2 * threads) {
    Utf16Cursor cursor(text);
    for (std::size_t i = 0; i < findings.size(); ++i) records[i] = to_wire(findings[i], cursor);
    return records;
  }
  const std::size_t runs = 4 * static_cast<std::size_t>(threads);
  // Run r: the findings [first[r], first[r + 1]), its cursor from from[r].
  std::vector<std::size_t> first(runs + 1);
  std::vector<std::uint64_t> from(runs + 1, 0);
  for (std::size_t r = 0; r <= runs; ++r) {
    first[r] = findings.size() * r / runs;
    if (r > 0 && r < runs) {
      std::uint64_t at = std::min<std::uint64_t>(findings[first[r]].start, text.size());
      while (at > 0 && !base::is_char_boundary(text, at)) --at;
      from[r] = std::max(at, from[r - 1]);
    }
  }
  from[runs] = text.size();
  std::vector<std::uint64_t> units(runs + 1, 0);  // of text[from[r], from[r + 1]), then before from[r]
  std::vector<std::function<void()>> tasks;
  for (std::size_t r = 0; r < runs; ++r) {
    tasks.emplace_back([&, r] { units[r + 1] = utf16_units_of(text.substr(from[r], from[r + 1] - from[r])); });
  }
  engine::run_tasks(tasks, threads);
  for (std::size_t r = 0; r < runs; ++r) units[r + 1] += units[r];
  tasks.clear();
  for (std::size_t r = 0; r < runs; ++r) {
    tasks.emplace_back([&, r] {
      Utf16Cursor cursor(text, from[r], units[r]);
      for (std::size_t i = first[r]; i < first[r + 1]; ++i) records[i] = to_wire(findings[i], cursor);
    });
  }
  engine::run_tasks(tasks, threads);
  return records;
}

}  // namespace

std::string_view confidence_band(float score) {
  if (score >= 0.9f) return "high";
  if (score >= 0.6f) return "medium";
  return "low";
}

std::vector<std::uint64_t> utf16_positions(std::string_view text) {
  std::vector<std::uint64_t> table;
  table.reserve(text.size() + 1);
  std::uint64_t units = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const base::Utf8Char c = base::decode_utf8(text, pos);
    for (std::size_t i = 0; i < c.len; ++i) table.push_back(units);
    units += utf16_units(c.cp);
    pos += c.len;
  }
  table.push_back(units);
  return table;
}

bool crf_wanted(const char* corvane_crf) {
  // Anything but the exact "0" (absent, empty, "00", " 0", bytes that are
  // not UTF-8) leaves the stage on.
  return corvane_crf == nullptr || std::string_view(corvane_crf) != "0";
}

const detect::Detector& process_detector() {
  // A function-local static: the first caller builds it, concurrent callers
  // wait for that one, and all share it read-only afterwards.
  static const detect::Detector detector =
      detect::build_detector({.crf = crf_wanted(std::getenv("CORVANE_CRF"))});
  return detector;
}

base::Result<Analysis> op_analyze(std::string_view text, std::string_view profile_word) {
  if (!valid_utf8(text)) {
    return base::fail("il testo da analizzare non è in UTF-8 valido");
  }
  engine::DocKind doc_kind;
  if (std::optional<engine::Profile> named = engine::parse_profile(profile_word)) {
    doc_kind = {*named, 1.0f};
  } else {
    doc_kind = engine::classify_profile(text);
  }
  const detect::Detector& detector = process_detector();

  base::Result<std::vector<detect::Finding>> findings =
      engine::analyze(detector, text, doc_kind.profile);
  if (!findings) return std::move(findings).take_error();

  Analysis analysis;
  analysis.findings = wire_records(text, *findings);
  analysis.kind.code = std::string(engine::key(doc_kind.profile));
  analysis.kind.label = std::string(engine::label(doc_kind.profile));
  analysis.kind.confidence = doc_kind.confidence;
  return analysis;
}

}  // namespace corvane::ops
