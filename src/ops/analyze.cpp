#include "ops/analyze.h"

#include <cstdlib>
#include <utility>

#include "base/unicode.h"
#include "engine/analysis.h"
#include "engine/profile.h"

namespace corvane::ops {
namespace {

// UTF-16 code units of one decoded character: two above U+FFFF; a damaged
// byte, decoded as U+FFFD, one.
std::uint64_t utf16_units(char32_t cp) { return cp > 0xFFFF ? 2 : 1; }

// Walks the text once for offsets that mostly come in rising order (the
// findings are sorted by start and never overlap), giving what the position
// table of utf16_positions holds at each offset without building it.
class Utf16Cursor {
 public:
  explicit Utf16Cursor(std::string_view text) : text_(text) {}

  // Code units of the characters that end at or before `offset`.
  std::uint64_t at(std::uint64_t offset) {
    if (offset < pos_) pos_ = units_ = 0;  // out of order: start over
    // ASCII, most of a text: one byte, one unit.
    const std::uint64_t ascii_from = pos_;
    while (pos_ < offset && pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) < 0x80) ++pos_;
    units_ += pos_ - ascii_from;
    while (pos_ < text_.size()) {
      const base::Utf8Char c = base::decode_utf8(text_, pos_);
      if (pos_ + c.len > offset) break;
      pos_ += c.len;
      units_ += utf16_units(c.cp);
    }
    return units_;
  }

 private:
  std::string_view text_;
  std::uint64_t pos_ = 0;
  std::uint64_t units_ = 0;
};

FindingJs to_wire(const detect::Finding& f, Utf16Cursor& cursor) {
  FindingJs js;
  js.kind = std::string(detect::key(f.kind));
  js.label = std::string(detect::label(f.kind));
  js.start = f.start;
  js.end = f.end;
  js.u16_start = cursor.at(f.start);
  js.u16_end = cursor.at(f.end);
  js.text = f.text;
  js.score = f.score;
  js.band = std::string(confidence_band(f.score));
  js.accepted = f.review == detect::ReviewState::Accepted;
  js.source = std::string(detect::source_name(f.source));
  return js;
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
  if (!base::is_valid_utf8(text)) {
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
  analysis.findings.reserve(findings->size());
  Utf16Cursor cursor(text);
  for (const detect::Finding& f : *findings) analysis.findings.push_back(to_wire(f, cursor));
  analysis.kind.code = std::string(engine::key(doc_kind.profile));
  analysis.kind.label = std::string(engine::label(doc_kind.profile));
  analysis.kind.confidence = doc_kind.confidence;
  return analysis;
}

}  // namespace corvane::ops
