#include "detect/crosscheck.h"

#include <optional>
#include <string>

#include "base/regex.h"

namespace corvane::detect {
namespace {

// A capital followed by letters and apostrophes; no word boundary, so a name
// glued to lower-case letters (dell'Acqua) yields the capitalised part.
const base::Regex& name_word_regex() {
  static const base::Regex re = base::Regex::must("\\p{Lu}[\\p{L}'’]+");
  return re;
}

std::string_view word_text(std::string_view text, WordSpan w) {
  return text.substr(w.start, w.end - w.start);
}

void push_crosscheck_finding(std::vector<Finding>& out, std::string_view text, std::size_t start,
                             std::size_t end) {
  out.push_back(make_finding(FindingSource::Validato, std::string(CROSSCHECK_RULE), text, start,
                             end, CROSSCHECK_SCORE, EntityKind::Persona));
}

}  // namespace

bool blank_gap(std::string_view text, std::size_t from, std::size_t to) {
  if (from >= to || to > text.size() || to - from > 3) return false;
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] != ' ' && text[i] != '\t') return false;
  }
  return true;
}

bool pair_matches_cf(std::string_view text, std::span<const CfCodes> codes, WordSpan first,
                     WordSpan second) {
  if (!blank_gap(text, first.end, second.start)) return false;
  const std::string_view a = word_text(text, first);
  const std::string_view b = word_text(text, second);
  for (const CfCodes& c : codes) {
    if (cf_codes_match(c, a, b) || cf_codes_match(c, b, a)) return true;
  }
  return false;
}

std::vector<Finding> crosscheck_cf_names(std::string_view text,
                                         std::span<const Finding* const> strong_cf) {
  std::vector<CfCodes> codes;
  for (const Finding* f : strong_cf) {
    if (f == nullptr) continue;
    if (std::optional<CfCodes> c = parse_cf_codes(f->text)) codes.push_back(std::move(*c));
  }
  std::vector<Finding> out;
  if (codes.empty()) return out;

  std::vector<WordSpan> words;
  for (const base::Match& m : name_word_regex().find_all(text)) words.push_back({m.start, m.end});

  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (pair_matches_cf(text, codes, words[i], words[i + 1])) {
      push_crosscheck_finding(out, text, words[i].start, words[i + 1].end);
    }
  }

  std::string joined_a;
  std::string joined_b;
  for (std::size_t i = 0; i + 2 < words.size(); ++i) {
    const WordSpan w1 = words[i], w2 = words[i + 1], w3 = words[i + 2];
    if (!blank_gap(text, w1.end, w2.start) || !blank_gap(text, w2.end, w3.start)) continue;
    // A pair already reported covers these words; the triple would only repeat it.
    if (pair_matches_cf(text, codes, w1, w2) || pair_matches_cf(text, codes, w2, w3)) continue;
    const std::string_view t1 = word_text(text, w1), t2 = word_text(text, w2),
                           t3 = word_text(text, w3);
    // The codes come from letters only, so the words are joined without a gap.
    joined_a.assign(t1).append(t2);
    joined_b.assign(t2).append(t3);
    for (const CfCodes& c : codes) {
      if (cf_codes_match(c, joined_a, t3) || cf_codes_match(c, t3, joined_a) ||
          cf_codes_match(c, joined_b, t1) || cf_codes_match(c, t1, joined_b)) {
        push_crosscheck_finding(out, text, w1.start, w3.end);
        break;
      }
    }
  }
  return out;
}

}  // namespace corvane::detect
