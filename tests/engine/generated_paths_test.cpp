// The faster roads of the analysis against the plain ones they replaced, on
// 1,000 generated texts of 1 KB to 2 MB (sizes spread evenly on a log scale,
// the detection benchmarks' prose with awkward characters spliced in: capital
// sigma, U+0130, the long s, the Kelvin sign, typographic apostrophes,
// decomposed accents, no-break spaces, characters outside the BMP):
// - overlap resolution, against the stable sorts of the findings themselves;
// - the capitalised words of the cross-check, against its expression;
// - the dictionary names tried only from capitals, against their
//   expressions tried everywhere;
// - the byte runs of several filters in one pass, against one pass each;
// - folding with its position map, against folding character by character;
// - the lowering of the profile classification, against the whole-string one;
// - the field kind of every line (the identity profile's labels), read in one pass,
//   against the search of each label in the upper-cased line, and whether
//   each of its upper-cased words is a label word, against the list read
//   word by word;
// - the profile rules tried only where their byte runs allow, against
//   their expressions over the whole text (the identity and medical
//   profiles, which hold the shared rules too);
// - propagation through the automaton, against one expression scan per
//   value (texts up to 64 KB: the plain road costs the values times the text),
//   and its findings merged into the kept list, against both lists resolved
//   together; the profile's findings resolved into the detected ones
//   likewise;
// - anonymizing (findings reviewed every way, values left in the produced
//   file's other parts), against the road that built a search of the values
//   for the expansion and another for the leak scans.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/fold.h"
#include "base/regex.h"
#include "../../bench/detect_corpus.h"
#include "base/unicode.h"
#include "detect/contextual.h"
#include "detect/crosscheck.h"
#include "detect/dictionary.h"
#include "detect/finding.h"
#include "detect/patterns.h"
#include "detect/start_filter.h"
#include "engine/analysis.h"
#include "engine/anonymize.h"
#include "engine/profile_rules.h"
#include "reference_anonymize.h"

namespace corvane::engine {
namespace {

using detect::Finding;

constexpr int kTexts = 1000;

std::string generated_text(int i) {
  std::mt19937 rng(static_cast<std::uint32_t>(1000 + i));
  const double exponent = std::uniform_real_distribution<double>(std::log(1024.0), std::log(2.0 * 1024 * 1024))(rng);
  const auto size = static_cast<std::size_t>(std::exp(exponent));
  std::string text = bench::detect_corpus(size, static_cast<std::uint32_t>(i)).substr(0, size);
  // The corpus is cut at a byte: back to the last whole character.
  while (!text.empty() && !base::is_valid_utf8(text)) text.pop_back();
  static const std::vector<std::string> awkward = {
      "\u03A3", "\u0130stanbul", "\u017F", "\u212A", "dell\u2019Acqua", "D\u2019ANGELO",
      "Nicolo\u0300", "\u00C9LISE", "\u00A0", "\U0001F600", "\u02BC", "\u00DF", "\u1E9E",
      "Mar\u00EDa Jos\u00E9", "\u00C0ngela"};
  const std::size_t splices = 1 + text.size() / 2000;
  for (std::size_t k = 0; k < splices && !text.empty(); ++k) {
    std::size_t at = rng() % text.size();
    while (at < text.size() && static_cast<unsigned char>(text[at]) >= 0x80) ++at;
    text.insert(at, awkward[rng() % awkward.size()]);
  }
  return text;
}

// The resolution as it was: stable sorts of the findings by priority, then
// by start, the kept ones checked against every kept span.
std::vector<Finding> reference_resolve(std::vector<Finding> findings) {
  if (findings.size() < 2) return findings;
  const auto rank = [](float s) { return std::isnan(s) ? -std::numeric_limits<float>::infinity() : s; };
  std::stable_sort(findings.begin(), findings.end(), [&](const Finding& a, const Finding& b) {
    if (rank(a.score) != rank(b.score)) return rank(a.score) > rank(b.score);
    if (a.end - a.start != b.end - b.start) return a.end - a.start > b.end - b.start;
    return a.start < b.start;
  });
  std::vector<Finding> kept;
  std::map<std::uint64_t, std::uint64_t> spans;  // kept non-empty spans, disjoint
  std::set<std::uint64_t> empties;               // kept empty spans
  for (Finding& f : findings) {
    auto it = spans.lower_bound(f.end);
    bool overlaps = it != spans.begin() && std::prev(it)->second > f.start;
    const auto e = empties.upper_bound(f.start);
    overlaps = overlaps || (e != empties.end() && *e < f.end);
    if (overlaps) continue;
    if (f.start < f.end) {
      spans.emplace(f.start, f.end);
    } else {
      empties.insert(f.start);
    }
    kept.push_back(std::move(f));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Finding& a, const Finding& b) { return a.start < b.start; });
  return kept;
}

std::string describe(const std::vector<Finding>& findings) {
  std::string out;
  for (const Finding& f : findings) {
    out += std::to_string(f.start) + "-" + std::to_string(f.end) + " " + std::string(detect::key(f.kind)) +
           " " + std::to_string(f.score) + " " + std::to_string(static_cast<int>(f.source)) + " " + f.rule +
           " " + f.text.str() + "\n";
  }
  return out;
}

// Candidates with every kind of tie: the pattern and contextual findings of
// the text, each also copied with a NaN score, with an equal score and a
// span one byte shorter, and as an empty finding at its start.
std::vector<Finding> candidates(std::string_view text) {
  std::vector<Finding> found;
  detect::detect_patterns(text, found);
  detect::apply_context_rules(detect::builtin_context_rules(), text, found);
  const std::size_t n = found.size();
  for (std::size_t i = 0; i < n; ++i) {
    Finding f = found[i];
    if (i % 3 == 0) f.score = std::numeric_limits<float>::quiet_NaN();
    if (i % 3 == 1 && f.end > f.start) --f.end;
    if (i % 3 == 2) f.end = f.start;
    found.push_back(std::move(f));
  }
  return found;
}

std::vector<std::pair<std::size_t, std::size_t>> spans_of(const std::vector<detect::WordSpan>& words) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const detect::WordSpan& w : words) out.emplace_back(w.start, w.end);
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> reference_words(std::string_view text) {
  static const base::Regex re = base::Regex::must("\\p{Lu}[\\p{L}'\u2019]+");
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const base::Match& m : re.find_all(text)) out.emplace_back(m.start, m.end);
  return out;
}

// Folding character by character, every folded byte with the offset of the
// character that made it.
base::FoldedText reference_fold(std::string_view text) {
  base::FoldedText ft;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t len = std::max<std::size_t>(base::decode_utf8(text, pos).len, 1);
    const base::Secret folded = base::fold_alnum(text.substr(pos, len));
    ft.folded.append(folded);
    ft.positions.insert(ft.positions.end(), folded.size(), static_cast<std::uint32_t>(pos));
    pos += len;
  }
  return ft;
}

// The field kind as it was: every needle searched in the upper-cased line.
std::optional<detect::EntityKind> reference_field_kind(std::string_view line) {
  const std::string upper_line = base::to_upper(line);
  for (const IdFieldLabel& group : ID_FIELD_LABELS) {
    for (std::string_view needle : group.needles) {
      if (!needle.empty() && upper_line.find(needle) != std::string::npos) return group.kind;
    }
  }
  return std::nullopt;
}

// The label words as they were read: each word of the list compared in turn.
bool reference_label_word(std::string_view token) {
  for (std::string_view w : ID_LABEL_WORDS) {
    if (token == w) return true;
    if (w.size() >= 3 && token.starts_with(w) && token.size() <= w.size() + 2) return true;
    if (w.size() >= 5 && token.find(w) != std::string_view::npos) return true;
  }
  return false;
}

std::vector<std::pair<std::size_t, std::size_t>> ranges_of(const std::vector<detect::StartRange>& r) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const detect::StartRange& s : r) out.emplace_back(s.first, s.last);
  return out;
}

TEST(GeneratedTexts, FasterRoadsGiveWhatThePlainOnesGave) {
  const std::vector<detect::ByteRun> filters = {
      detect::byte_run("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 16, 0),
      detect::byte_run("0123456789", 11, 3), detect::byte_run("0123456789 -", 13, 0),
      detect::byte_run("0123456789 .-+", 8, 4), detect::byte_run("0123456789.", 7, 0)};
  std::vector<const detect::ByteRun*> filter_list;
  for (const detect::ByteRun& f : filters) filter_list.push_back(&f);
  std::size_t propagated_texts = 0;
  for (int i = 0; i < kTexts; ++i) {
    const std::string text = generated_text(i);
    SCOPED_TRACE("text " + std::to_string(i) + " of " + std::to_string(text.size()) + " bytes");

    std::vector<Finding> found = candidates(text);
    ASSERT_EQ(describe(detect::resolve_overlaps(found)), describe(reference_resolve(found)));

    ASSERT_EQ(spans_of(detect::name_words(text)), reference_words(text));

    {
      std::vector<Finding> names, initials, plain_names, plain_initials;
      const detect::WordSets& sets = *detect::builtin_word_sets();
      detect::dictionary_names_in(text, 0, text.size(), sets, names, initials);
      detect::dictionary_names_in(text, 0, text.size(), sets, plain_names, plain_initials,
                                  detect::NameSearch::Plain);
      ASSERT_EQ(describe(names), describe(plain_names));
      ASSERT_EQ(describe(initials), describe(plain_initials));
    }

    std::vector<std::vector<detect::StartRange>> together;
    detect::byte_run_ranges(filter_list, text, together);
    for (std::size_t k = 0; k < filters.size(); ++k) {
      std::vector<detect::StartRange> alone;
      detect::byte_run_ranges(filters[k], text, alone);
      ASSERT_EQ(ranges_of(together[k]), ranges_of(alone)) << "filter " << k;
    }

    const base::FoldedText fold = base::fold_alnum_indexed(text);
    const base::FoldedText want = reference_fold(text);
    ASSERT_EQ(fold.folded, want.folded);
    ASSERT_EQ(fold.positions, want.positions);

    std::string lower;
    base::append_lower(lower, text);
    ASSERT_EQ(lower, base::to_lower(text));

    for (std::size_t start = 0; start <= text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string_view line = std::string_view(text).substr(start, end - start);
      ASSERT_EQ(identity_field_kind(line), reference_field_kind(line)) << "line at " << start;
      for (std::size_t w = 0; w <= line.size();) {
        std::size_t sp = line.find(' ', w);
        if (sp == std::string_view::npos) sp = line.size();
        const std::string token = base::to_upper(line.substr(w, sp - w));
        ASSERT_EQ(is_id_label_word(token), reference_label_word(token)) << token;
        w = sp + 1;
      }
      start = end + 1;
    }

    for (const Profile p : {Profile::Identita, Profile::Sanitario}) {
      ASSERT_EQ(describe(profile_rules(text, p)), describe(profile_rules(text, p, RuleSearch::Plain)))
          << key(p);
    }

    if (text.size() <= 64 * 1024) {
      ++propagated_texts;
      const std::vector<Finding> detected = detect::resolve_overlaps(found);
      const std::vector<Finding> extra = profile_rules(text, Profile::Generico);
      std::vector<Finding> both = detected;
      both.insert(both.end(), extra.begin(), extra.end());
      const std::vector<Finding> kept = reference_resolve(std::move(both));
      ASSERT_EQ(describe(detect::resolve_with(detected, extra)), describe(kept));
      const std::vector<Finding> propagated = propagate(text, kept, VariantSearch::OnePass);
      ASSERT_EQ(describe(propagated), describe(propagate(text, kept, VariantSearch::PerVariant)));
      // The propagated findings merged into the kept list, against both
      // resolved again as they were.
      std::vector<Finding> together = kept;
      for (const Finding& f : propagated) {
        if (f.source == detect::FindingSource::Propagazione) together.push_back(f);
      }
      ASSERT_EQ(describe(propagated), describe(reference_resolve(std::move(together))));
    }
  }
  EXPECT_GT(propagated_texts, 400u);
}

// A text document whose produced file holds, beside the masked text, parts
// the review never saw: a comment that repeats some values, and a part named
// after one of them.
class GeneratedDocument : public document::DocumentHandler {
 public:
  GeneratedDocument(std::string text, std::vector<std::string> comment, std::string named)
      : text_(std::move(text)), comment_(std::move(comment)), named_(std::move(named)) {}
  std::string_view format() const override { return "txt"; }
  std::string_view text() const override { return text_; }
  base::Result<std::string> write_output(const std::vector<document::Replacement>& rs) const override {
    return document::apply_replacements(text_, rs);
  }
  base::Result<std::vector<document::OutputText>> output_texts(std::string_view bytes) const override {
    std::vector<document::OutputText> texts{{std::string(bytes), "testo", true}};
    std::string comment;
    for (const std::string& v : comment_) comment += v + " e ";
    texts.push_back({comment, "commento", false});
    texts.push_back({comment_.empty() ? "" : comment_[0], "parte " + named_, false});
    return texts;
  }
  std::vector<std::string> notes() const override { return {"nota"}; }

 private:
  std::string text_;
  std::vector<std::string> comment_;
  std::string named_;
};

std::string describe(const AnonymizeOutcome& o) {
  std::string out = o.format + "\n" + o.text + "\n--\n" + o.output + "\n--\n";
  for (const mask::MappingEntry& e : o.mapping) {
    out += e.token.str() + " " + std::string(detect::key(e.kind)) + " " + e.original.str();
    for (const base::Secret& v : e.variants) out += " | " + v.str();
    out += "\n";
  }
  for (const Leak& l : o.leaks) out += std::to_string(l.start) + "-" + std::to_string(l.end) + " " + l.message + "\n";
  for (const std::string& n : o.notes) out += n + "\n";
  return out;
}

// Empty when equal, else where the two first differ, with a little of each:
// the whole texts would bury the place.
std::string first_difference(std::string_view got, std::string_view want) {
  if (got == want) return {};
  const auto at = static_cast<std::size_t>(
      std::mismatch(got.begin(), got.begin() + std::min(got.size(), want.size()), want.begin()).first -
      got.begin());
  const std::size_t from = at > 40 ? at - 40 : 0;
  return "at byte " + std::to_string(at) + ": got \"" + std::string(got.substr(from, 120)) + "\", want \"" +
         std::string(want.substr(from, 120)) + "\"";
}

TEST(GeneratedTexts, AnonymizingGivesWhatThePlainRoadGave) {
  std::size_t with_leaks = 0;
  for (int i = 0; i < kTexts; ++i) {
    const std::string text = generated_text(i);
    SCOPED_TRACE("text " + std::to_string(i) + " of " + std::to_string(text.size()) + " bytes");
    std::mt19937 rng(static_cast<std::uint32_t>(7000 + i));
    // The pattern findings, reviewed every way, and some of them again one
    // character wider, so that accepted ones overlap and stretches merge.
    std::vector<Finding> findings;
    detect::detect_patterns(text, findings);
    const std::size_t n = findings.size();
    for (std::size_t k = 0; k < n; ++k) {
      findings[k].review = static_cast<detect::ReviewState>(rng() % 3);
      if (rng() % 8 == 0 && findings[k].end < text.size() &&
          static_cast<unsigned char>(text[findings[k].end]) < 0x80) {
        Finding wider = findings[k];
        ++wider.end;
        wider.text = text.substr(wider.start, wider.end - wider.start);
        wider.review = detect::ReviewState::Accepted;
        findings.push_back(std::move(wider));
      }
    }
    std::vector<std::string> comment;
    for (const Finding& f : findings) {
      if (rng() % 16 == 0) comment.push_back(f.text.str());
    }
    const GeneratedDocument document(text, comment, comment.empty() ? "indice" : comment.back());
    const auto mode = static_cast<mask::AnonymizationMode>(i % 3);
    std::vector<mask::MappingEntry> seed;
    if (i % 5 == 0) seed.emplace_back("[PERSONA_4]", detect::EntityKind::Persona, "Mario Rossi");
    const base::Result<AnonymizeOutcome> got = anonymize_document(document, findings, mode, seed);
    const base::Result<AnonymizeOutcome> want = testing::reference_anonymize(document, findings, mode, seed);
    ASSERT_TRUE(got.ok() && want.ok());
    ASSERT_EQ(first_difference(describe(*got), describe(*want)), "");
    with_leaks += got->leaks.empty() ? 0 : 1;
  }
  EXPECT_GT(with_leaks, 100u);
}

}  // namespace
}  // namespace corvane::engine
