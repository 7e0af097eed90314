// The one-pass search of many values (FoldedNeedleSet) and the expansion and
// leak check built on it, each against the plain road: one find_folded per
// value and haystack, every span tested against every finding, every gap
// searched for every value entry. Inputs are generated from words that stress
// the folding: case variants, glued values, dotted capitals, short values,
// precomposed and decomposed accents, ß, U+0130, damaged bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/anonymize.h"
#include "engine/folded.h"
#include "reference_expand.h"

namespace corvane::engine {
namespace {

using detect::EntityKind;
using detect::Finding;
using detect::ReviewState;
using testing::reference_expand;

const std::vector<std::string>& pieces() {
  static const std::vector<std::string> p = {
      "Neri",       "NERI",        "neri",          "N.E.R.I.",      "NeriRoma",     "Roma",
      "ROMA",       "Giulia",      "Giulia Neri",   "NERI Giulia",   "De Luca",      "DeLuca",
      "de-luca",    "Bo",          "BO",            "bo",            "AB",           "1.1",
      "12",         "x",           "Nicol\u00F2",   "Nicolo\u0300",  "Nicolo",       "Strau\u00DF",
      "STRAUSS",    "\u1E9E",      "\u00DF",        "\u0130stanbul", "i\u0307stanbul", "Istanbul",
      "\u00C9ric",  "\u00E9ric",   "e\u0301ric",    "Verdini",       "Rossetti",     "ROSSETTIni",
      "aaaa",       "aaaaaaaa",    "--",            "\xFF",          "Via Roma, 12", "SLANNA85M41F205W"};
  return p;
}

const std::vector<std::string>& separators() {
  static const std::vector<std::string> s = {" ", " ", ", ", ".", "-", "", "\n", " e ", "'"};
  return s;
}

// A random text of pieces; `bounds` receives the byte offset of every piece
// start and end (all on character boundaries).
std::string random_text(std::mt19937& rng, int pieces_count, std::vector<std::size_t>* bounds) {
  std::string text;
  if (bounds) bounds->push_back(0);
  for (int i = 0; i < pieces_count; ++i) {
    text += pieces()[rng() % pieces().size()];
    if (bounds) bounds->push_back(text.size());
    text += separators()[rng() % separators().size()];
    if (bounds) bounds->push_back(text.size());
  }
  return text;
}

std::string random_value(std::mt19937& rng) {
  std::string v = pieces()[rng() % pieces().size()];
  if (rng() % 4 == 0) v += separators()[rng() % separators().size()] + pieces()[rng() % pieces().size()];
  if (rng() % 8 == 0) v = "  " + v + "\t";
  return v;
}

std::string show(std::string_view s) { return "\u00AB" + std::string(s) + "\u00BB"; }

std::string show_spans(const std::vector<Span>& spans) {
  std::string out;
  for (const Span& s : spans) out += std::to_string(s.start) + "-" + std::to_string(s.end) + " ";
  return out;
}

// --- The set against find_folded, value by value --------------------------------

// The set's spans and counts in three random haystacks against find_folded
// and count_folded of each of `values` alone. Several haystacks go through
// the same set: its scratch must not carry over.
void expect_as_each_value_alone(FoldedNeedleSet& set, const std::vector<std::string>& values,
                                std::mt19937& rng) {
  ASSERT_EQ(set.size(), values.size());
  for (int h = 0; h < 3; ++h) {
    const std::string haystack = random_text(rng, static_cast<int>(rng() % 14), nullptr);
    const FoldedText folded = fold_alnum_indexed(haystack);
    const bool words_only = rng() % 2 == 0;
    std::vector<FoldedNeedleSet::Hit> expected;
    std::vector<std::pair<std::size_t, std::uint64_t>> expected_counts;
    for (std::size_t i = 0; i < values.size(); ++i) {
      ASSERT_EQ(set.weight(i), folded_weight(values[i]));
      std::vector<Span> spans = find_folded(haystack, values[i], words_only);
      if (!spans.empty()) expected.push_back(FoldedNeedleSet::Hit{i, std::move(spans)});
      if (const std::uint64_t c = count_folded(values[i], haystack)) expected_counts.emplace_back(i, c);
    }
    const std::vector<FoldedNeedleSet::Hit> hits = set.find(folded, haystack, words_only);
    std::string context = "haystack " + show(haystack) + " words_only " + std::to_string(words_only);
    ASSERT_EQ(hits.size(), expected.size()) << context;
    for (std::size_t k = 0; k < hits.size(); ++k) {
      ASSERT_EQ(hits[k].needle, expected[k].needle) << context;
      ASSERT_EQ(show_spans(hits[k].spans), show_spans(expected[k].spans))
          << context << " value " << show(values[hits[k].needle]);
    }
    ASSERT_EQ(set.count(folded, haystack), expected_counts) << context;
  }
}

TEST(FoldedNeedleSet, SameSpansAndCountsAsEachValueAlone) {
  std::mt19937 rng(31337);
  for (int round = 0; round < 1500; ++round) {
    std::vector<std::string> values;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) values.push_back(random_value(rng));
    if (rng() % 3 == 0) values.push_back(values[rng() % values.size()]);  // a repeat
    const std::vector<std::string_view> views(values.begin(), values.end());
    FoldedNeedleSet set(views);
    expect_as_each_value_alone(set, values, rng);
    if (HasFatalFailure()) return;
  }
}

// Aimed at another list (some of it values the set was built with, some of
// it new, in another order), the set searches as if built over that list.
TEST(FoldedNeedleSet, RegroupedSameSpansAndCountsAsEachValueAlone) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 1500; ++round) {
    std::vector<std::string> values;
    for (int i = 1 + static_cast<int>(rng() % 12); i > 0; --i) values.push_back(random_value(rng));
    FoldedNeedleSet set(std::vector<std::string_view>(values.begin(), values.end()));
    std::vector<std::string> next;
    for (const std::string& v : values) {
      if (rng() % 2 == 0) next.push_back(v);
    }
    for (int i = static_cast<int>(rng() % 4); i > 0; --i) next.push_back(random_value(rng));
    std::shuffle(next.begin(), next.end(), rng);
    set.regroup(std::vector<std::string_view>(next.begin(), next.end()));
    expect_as_each_value_alone(set, next, rng);
    if (HasFatalFailure()) return;
  }
}

// Many values over a two-letter alphabet: long chains of failure links and
// values that are each other's prefixes, suffixes and middles.
TEST(FoldedNeedleSet, ManyOverlappingValuesOverTwoLetters) {
  std::mt19937 rng(99);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> values;
    const int n = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) {
      std::string v;
      const int len = 1 + static_cast<int>(rng() % 9);
      for (int k = 0; k < len; ++k) v.push_back("aAb."[rng() % 4]);
      values.push_back(v);
    }
    const std::vector<std::string_view> views(values.begin(), values.end());
    FoldedNeedleSet set(views);
    std::string haystack;
    const int hl = static_cast<int>(rng() % 200);
    for (int k = 0; k < hl; ++k) haystack.push_back("abB -"[rng() % 5]);
    const FoldedText folded = fold_alnum_indexed(haystack);
    const bool words_only = rng() % 2 == 0;
    std::vector<std::string> got(values.size());
    for (const auto& hit : set.find(folded, haystack, words_only)) got[hit.needle] = show_spans(hit.spans);
    for (std::size_t i = 0; i < values.size(); ++i) {
      ASSERT_EQ(got[i], show_spans(find_folded(haystack, values[i], words_only)))
          << "haystack " << show(haystack) << " value " << show(values[i]) << " words_only " << words_only;
    }
  }
}

// A set that folds its haystacks a few bytes at a time finds what it finds
// over the whole folding, matches across every window edge included; left
// out, placeholders count as the spaces a copy of the text would hold.
TEST(FoldedNeedleSet, WindowsAndLeftOutSpansChangeNoSpanOrCount) {
  std::mt19937 rng(1618);
  const std::vector<std::string> placeholders = {"[PERSONA_1]", "[COMUNE]", "[X]"};
  for (int round = 0; round < 1500; ++round) {
    std::vector<std::string> values;
    for (int i = 1 + static_cast<int>(rng() % 8); i > 0; --i) values.push_back(random_value(rng));
    const std::size_t window = 1 + rng() % 9;
    FoldedNeedleSet set(std::vector<std::string_view>(values.begin(), values.end()), window);
    // Pieces with placeholders between some of them, glued or spaced.
    std::string haystack;
    std::string plain;
    std::vector<Span> left_out;
    for (int k = static_cast<int>(rng() % 10); k > 0; --k) {
      const std::string piece = random_text(rng, 1, nullptr);
      haystack += piece;
      plain += piece;
      if (rng() % 3 == 0) {
        const std::string& p = placeholders[rng() % placeholders.size()];
        left_out.push_back(Span{haystack.size(), haystack.size() + p.size()});
        haystack += p;
        plain += ' ';
      }
    }
    const bool words_only = rng() % 2 == 0;
    const std::string context = "haystack " + show(haystack) + " window " + std::to_string(window);
    const auto spans_of = [](const std::vector<FoldedNeedleSet::Hit>& hits) {
      std::string out;
      for (const FoldedNeedleSet::Hit& h : hits) {
        out += std::to_string(h.needle) + ": " + show_spans(h.spans) + "\n";
      }
      return out;
    };
    ASSERT_EQ(spans_of(set.find(haystack, words_only)),
              spans_of(set.find(fold_alnum_indexed(haystack), haystack, words_only)))
        << context;
    ASSERT_EQ(set.count(haystack), set.count(fold_alnum_indexed(haystack), haystack)) << context;
    ASSERT_EQ(set.count(haystack, left_out), set.count(fold_alnum_indexed(plain), plain)) << context;
  }
}

struct SetCase {
  const char* name;
  const char* haystack;
  std::vector<const char*> values;
  bool words_only;
  // Per value, the texts of its spans (empty for none).
  std::vector<std::vector<std::string>> found;
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class SetCases : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetCases, SpansPerValue) {
  const SetCase& c = GetParam();
  const std::vector<std::string_view> views(c.values.begin(), c.values.end());
  FoldedNeedleSet set(views);
  const std::string haystack = c.haystack;
  std::vector<std::vector<std::string>> got(c.values.size());
  for (const auto& hit : set.find(fold_alnum_indexed(haystack), haystack, c.words_only)) {
    for (const Span& s : hit.spans) got[hit.needle].push_back(haystack.substr(s.start, s.end - s.start));
  }
  EXPECT_EQ(got, c.found);
}

INSTANTIATE_TEST_SUITE_P(
    Folded, SetCases,
    ::testing::Values(
        // A value that is the tail of another is still found where both end.
        SetCase{"suffix_values", "Giulia Neri, Neri", {"Giulia Neri", "Neri"}, true,
                {{"Giulia Neri"}, {"Neri", "Neri"}}},
        SetCase{"overlapping_runs_leftmost_first", "aaaaaaaaa", {"aaaa", "aaaaa"}, false,
                {{"aaaa", "aaaa"}, {"aaaaa"}}},
        SetCase{"rejected_occurrence_still_moves_on", "xverdi verdi", {"verdi"}, true, {{"verdi"}}},
        SetCase{"same_folded_form_twice", "VERDI", {"Verdi", "V.E.R.D.I."}, true, {{"VERDI"}, {"VERDI"}}},
        // Short values in any case, whole words only.
        SetCase{"short_any_case", "Sig. Bo. BO bo Bob", {"Bo", "bo", "BO"}, true,
                {{"Bo", "BO", "bo"}, {"Bo", "BO", "bo"}, {"Bo", "BO", "bo"}}},
        // One folded form, two punctuations: two groups on one pattern.
        SetCase{"short_same_form_other_punctuation", "1.1 11 1-1", {"1.1", "11", "1-1"}, true,
                {{"1.1"}, {"11"}, {"1-1"}}},
        SetCase{"short_in_damaged_text", "\xFF" "Bo\xC3" "Bo", {"Bo"}, true, {{"Bo", "Bo"}}},
        SetCase{"short_damaged_needle", "ab \xFF ab", {"\xFF" "a"}, true, {{}}},
        // U+0130 is I with a combining dot: canonically equivalent to the
        // written pair, and both fold to i.
        SetCase{"dotted_capital_i", "\u0130stanbul e i\u0307stanbul", {"\u0130STANBUL", "Istanbul"}, true,
                {{"\u0130stanbul", "i\u0307stanbul"}, {"\u0130stanbul", "i\u0307stanbul"}}},
        // The accent written apart goes with the span.
        SetCase{"decomposed_accent_in_span", "Nicolo\u0300 e Nicol\u00F2", {"Nicolo"}, true,
                {{"Nicolo\u0300", "Nicol\u00F2"}}},
        SetCase{"nothing_to_search", "-- --", {"--", ""}, true, {{}, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The expansion against the plain road ------------------------------------------

std::string describe(const std::vector<Finding>& fs) {
  std::string s;
  for (const Finding& f : fs) {
    s += std::to_string(f.start) + "-" + std::to_string(f.end) + " " + show(f.text) + " k" +
         std::to_string(static_cast<int>(f.kind)) + " r" + std::to_string(static_cast<int>(f.review)) + " s" +
         std::to_string(f.score) + " src" + std::to_string(static_cast<int>(f.source)) + "\n";
  }
  return s;
}

// Findings on piece boundaries, with their texts, random review states and
// kinds; some repeat a text accepted elsewhere.
std::vector<Finding> random_findings(std::mt19937& rng, std::string_view text,
                                     const std::vector<std::size_t>& bounds) {
  std::vector<Finding> findings;
  const int k = static_cast<int>(rng() % 9);
  for (int i = 0; i < k; ++i) {
    // Mostly one piece, else any stretch between two bounds (empty ones too).
    const std::size_t piece = 2 * (rng() % (bounds.size() / 2));
    std::size_t a = bounds[piece];
    std::size_t b = bounds[piece + 1];
    if (rng() % 4 == 0) {
      a = bounds[rng() % bounds.size()];
      b = bounds[rng() % bounds.size()];
      if (a > b) std::swap(a, b);
      if (b - a > 40) b = a;
    }
    Finding f;
    f.source = detect::FindingSource::Modello;
    f.start = a;
    f.end = b;
    f.text = std::string(text.substr(a, b - a));
    f.score = 0.9f + 0.01f * static_cast<float>(rng() % 10);
    const unsigned r = rng() % 5;
    f.review = r < 3 ? ReviewState::Accepted : r == 3 ? ReviewState::Rejected : ReviewState::Proposed;
    f.kind = static_cast<EntityKind>(rng() % detect::kEntityKindCount);
    findings.push_back(f);
  }
  return findings;
}

TEST(ExpandAcceptedOnePass, AgreesWithPlainRoadOnGeneratedTexts) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 1500; ++round) {
    std::vector<std::size_t> bounds;
    const std::string text = random_text(rng, 2 + static_cast<int>(rng() % 16), &bounds);
    const std::vector<Finding> findings = random_findings(rng, text, bounds);
    ASSERT_EQ(describe(expand_accepted(text, findings)), describe(reference_expand(text, findings)))
        << "text " << show(text) << "\nfindings\n" << describe(findings);
  }
}

// --- The leak check against the plain road -----------------------------------------

// Output: the text with the replacements applied, then `hidden` (what a
// reader finds outside the document text), read back as two texts.
class PlainHandler : public document::DocumentHandler {
 public:
  PlainHandler(std::string text, std::string hidden) : text_(std::move(text)), hidden_(std::move(hidden)) {}
  std::string_view format() const override { return "txt"; }
  std::string_view text() const override { return text_; }
  base::Result<std::string> write_output(const std::vector<document::Replacement>& rs) const override {
    return document::apply_replacements(text_, rs);
  }
  base::Result<std::vector<document::OutputText>> output_texts(std::string_view bytes) const override {
    return std::vector<document::OutputText>{{std::string(bytes), "testo", true},
                                             {hidden_, "parte nascosta", false}};
  }
  std::vector<std::string> notes() const override { return {}; }

 private:
  std::string text_;
  std::string hidden_;
};

// Every "[KEY]" and "[KEY_N]" of a known kind replaced by a space.
std::string without_placeholders(std::string_view t) {
  std::string out;
  std::size_t i = 0;
  while (i < t.size()) {
    const std::size_t close = t[i] == '[' ? t.find(']', i) : std::string_view::npos;
    if (close != std::string_view::npos) {
      std::string_view inner = t.substr(i + 1, close - i - 1);
      const std::size_t underscore = inner.rfind('_');
      if (underscore != std::string_view::npos && underscore + 1 < inner.size() &&
          inner.size() - underscore - 1 <= 5 &&
          inner.find_first_not_of("0123456789", underscore + 1) == std::string_view::npos) {
        inner = inner.substr(0, underscore);
      }
      if (detect::from_key(inner) && inner == detect::key(*detect::from_key(inner))) {
        out.push_back(' ');
        i = close + 1;
        continue;
      }
    }
    out.push_back(t[i++]);
  }
  return out;
}

struct Plain {
  std::string text;
  std::string output;
  std::vector<Leak> leaks;
};

// The leak check step by step as it reads: every gap searched for every
// value entry, every distinct value counted in every text.
Plain reference_anonymize(const PlainHandler& handler, const std::vector<Finding>& findings,
                          mask::AnonymizationMode mode) {
  const std::string_view text = handler.text();
  const std::vector<Finding> expanded = reference_expand(text, findings);
  const mask::MaskResult masked = mask::mask_text(text, expanded, mode, {});
  Plain plain;
  plain.text = masked.text;
  plain.output = *handler.write_output(masked.replacements);
  const std::vector<document::OutputText> texts = *handler.output_texts(plain.output);
  // The masked values, then every accepted finding's own text not among them.
  std::vector<std::string> values(masked.values.begin(), masked.values.end());
  for (const Finding& f : expanded) {
    if (f.review != ReviewState::Accepted || f.start >= f.end) continue;
    if (std::find(values.begin(), values.end(), f.text.str()) == values.end()) values.push_back(f.text);
  }
  // The text cut at every finding edge; a stretch inside an accepted
  // finding is not searched, one inside unaccepted ones only is, and an
  // occurrence there is passed over when one of them covers it and folds
  // as it does.
  std::vector<std::uint64_t> cuts{0, text.size()};
  for (const Finding& f : expanded) {
    cuts.push_back(f.start);
    cuts.push_back(f.end);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    const std::uint64_t from = cuts[i];
    const std::uint64_t to = cuts[i + 1];
    bool replaced = false;
    for (const Finding& f : expanded) {
      replaced = replaced || (f.review == ReviewState::Accepted && f.start <= from && to <= f.end);
    }
    if (replaced) continue;
    const std::string_view piece = text.substr(from, to - from);
    for (const std::string& v : values) {
      for (const Span& s : find_folded(piece, v, true)) {
        const std::uint64_t start = from + s.start;
        const std::uint64_t end = from + s.end;
        bool kept = false;
        for (const Finding& f : expanded) {
          kept = kept || (f.review != ReviewState::Accepted && f.start <= start && end <= f.end &&
                          base::fold_alnum(f.text) == base::fold_alnum(text.substr(start, end - start)));
        }
        if (!kept) plain.leaks.push_back(Leak{std::string(kLeakOccurrence), start, end});
      }
    }
  }
  std::vector<std::string> counted;
  for (const std::string& v : values) {
    if (std::find(counted.begin(), counted.end(), v) != counted.end()) continue;
    counted.push_back(v);
    const std::uint64_t in_shown = count_folded(v, without_placeholders(texts[0].text));
    const std::uint64_t in_hidden = count_folded(v, without_placeholders(texts[1].text));
    const std::uint64_t in_text = count_folded(v, without_placeholders(masked.text));
    if (in_shown + in_hidden > in_text) {
      const std::uint64_t surplus = in_shown + in_hidden - in_text;
      std::string message =
          surplus == 1 ? "1 occorrenza di un valore sostituito resta nel file (fuori dal testo revisionato)"
                       : std::to_string(surplus) +
                             " occorrenze di un valore sostituito restano nel file (fuori dal testo "
                             "revisionato)";
      // The reading of the text is named only when it shows more than the
      // masked text; the hidden part whenever it holds the value.
      message += ": ";
      if (in_shown > in_text) message += in_hidden > 0 ? "testo, parte nascosta" : "testo";
      else message += "parte nascosta";
      plain.leaks.push_back(Leak{std::move(message), 0, 0});
    }
  }
  if (!plain.leaks.empty()) plain.output.clear();
  return plain;
}

std::string describe(const std::vector<Leak>& leaks) {
  std::string s;
  for (const Leak& l : leaks) s += show(l.message) + " " + std::to_string(l.start) + "-" + std::to_string(l.end) + "\n";
  return s;
}

TEST(AnonymizeOnePass, SameLeaksTextAndOutputAsPlainRoad) {
  std::mt19937 rng(2718);
  int with_leaks = 0;
  for (int round = 0; round < 1200; ++round) {
    std::vector<std::size_t> bounds;
    const std::string text = random_text(rng, 2 + static_cast<int>(rng() % 16), &bounds);
    const std::string hidden = random_text(rng, static_cast<int>(rng() % 6), nullptr);
    const PlainHandler handler(text, hidden);
    const std::vector<Finding> findings = random_findings(rng, text, bounds);
    const auto mode = static_cast<mask::AnonymizationMode>(rng() % 3);
    const base::Result<AnonymizeOutcome> got = anonymize_document(handler, findings, mode, {});
    ASSERT_TRUE(got.ok()) << got.error();
    const Plain want = reference_anonymize(handler, findings, mode);
    const std::string context = "text " + show(text) + " hidden " + show(hidden) + "\nfindings\n" + describe(findings);
    ASSERT_EQ(describe(got->leaks), describe(want.leaks)) << context;
    ASSERT_EQ(got->text, want.text) << context;
    ASSERT_EQ(got->output, want.output) << context;
    with_leaks += !want.leaks.empty();
  }
  // The generator must reach both outcomes for the comparison to mean much.
  EXPECT_GT(with_leaks, 100);
  EXPECT_LT(with_leaks, 1100);
}

// However small the windows the values are searched in, anonymizing gives
// the same outcome byte for byte.
TEST(AnonymizeOnePass, SameOutcomeWhateverTheFoldWindow) {
  std::mt19937 rng(1414);
  for (int round = 0; round < 600; ++round) {
    std::vector<std::size_t> bounds;
    const std::string text = random_text(rng, 2 + static_cast<int>(rng() % 16), &bounds);
    const PlainHandler handler(text, random_text(rng, static_cast<int>(rng() % 6), nullptr));
    const std::vector<Finding> findings = random_findings(rng, text, bounds);
    const auto mode = static_cast<mask::AnonymizationMode>(rng() % 3);
    const std::size_t window = 1 + rng() % 12;
    const base::Result<AnonymizeOutcome> whole = anonymize_document(handler, findings, mode, {});
    const base::Result<AnonymizeOutcome> windowed = anonymize_document(handler, findings, mode, {}, window);
    ASSERT_TRUE(whole.ok() && windowed.ok());
    const std::string context = "text " + show(text) + " window " + std::to_string(window);
    ASSERT_EQ(describe(windowed->leaks), describe(whole->leaks)) << context;
    ASSERT_EQ(windowed->text, whole->text) << context;
    ASSERT_EQ(windowed->output, whole->output) << context;
  }
}

}  // namespace
}  // namespace corvane::engine
