/*
 * Checks the text-folding and matching functions against fixed cases and against simple reference
 * versions. fold_alnum, its indexed form and folded_weight are run on the same cases. find_folded
 * and find_folded_in must agree with each other, with the expected spans and, on random text, with
 * a byte-by-byte reference. count_folded is checked for how the needle's weight decides between
 * whole-word and inside-word counts. expand_accepted is checked for what it appends after the
 * input findings, for which findings block an occurrence, and against reference_expand on random
 * and long texts, with spans compared as offset strings.
 */
#include "engine/folded.h"
#include "reference_expand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace corvane::engine {
namespace {

using detect::EntityKind;
using detect::Finding;
using detect::ReviewState;
using testing::reference_expand;

// Spans as the text they cut, for readable failures.
std::vector<std::string> cut(std::string_view haystack, const std::vector<Span>& spans) {
  // Spans are half-open byte ranges [start, end) of the haystack; turning them into their text
  // makes a failing case print the cut words rather than bare offsets.
  std::vector<std::string> out;
  for (const Span& s : spans) out.emplace_back(haystack.substr(s.start, s.end - s.start));
  return out;
}

// --- Folding -------------------------------------------------------------------

struct FoldCase {
  // Used as the generated test name by the lambda at the end of the instantiation, so it must be a
  // valid, unique identifier.
  const char* name;
  const char* text;
  const char* folded;
  // Expected folded_weight; in every case below it equals the folded characters, not bytes: the
  // Hangul case folds to 9 bytes and weighs 3.
  std::size_t weight;
};

class Fold : public ::testing::TestWithParam<FoldCase> {};

// All three functions run on the same input, so plain folding, indexed folding and weight cannot
// drift apart.
TEST_P(Fold, LettersAndDigitsLowerCased) {
  const FoldCase& c = GetParam();
  EXPECT_EQ(fold_alnum(c.text), c.folded);
  EXPECT_EQ(fold_alnum_indexed(c.text).folded, c.folded);
  EXPECT_EQ(folded_weight(c.text), c.weight);
}

INSTANTIATE_TEST_SUITE_P(
    Folded, Fold,
    ::testing::Values(
        FoldCase{"dotted_capitals", "V.E.R.D.I.", "verdi", 5},
        FoldCase{"glued_surname", "DeLuca", "deluca", 6},
        FoldCase{"hyphenated", "de-luca", "deluca", 6},
        FoldCase{"address", "Via Roma, 12/B", "viaroma12b", 10},
        // Compared after canonical decomposition: accents written either
        // way fold alike, and both go.
        FoldCase{"precomposed_accent_decomposed", "\u00C9RIC", "eric", 4},
        FoldCase{"combining_accent_dropped", "e\u0301", "e", 1},
        FoldCase{"two_marks_in_either_order", "a\u0323\u0302 a\u0302\u0323 \u1EAD", "aaa", 3},
        FoldCase{"dotted_capital_i", "\u0130", "i", 1},
        FoldCase{"angstrom_sign_singleton", "\u212B", "a", 1},
        FoldCase{"hangul_syllable_to_jamo", "\uAC01", "\u1100\u1161\u11A8", 3},
        FoldCase{"apostrophe_dropped", "D'Amico", "damico", 6},
        FoldCase{"superscript_digit_kept", "n\u00B2", "n\u00B2", 2},
        FoldCase{"punctuation_only", " .-/ ", "", 0},
        FoldCase{"empty", "", "", 0},
        FoldCase{"damaged_bytes_dropped", "ab\xFF\xC3" "cd", "abcd", 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FoldIndex, EveryFoldedByteMapsToItsCharacter) {
  // "İ" and "é" (2 bytes each) fold to one; "😀" is dropped; a Hangul
  // syllable (3 bytes) gives three jamo of 3 bytes.
  const std::string text = "\u0130.\u00E9\U0001F600b\uAC01";
  // positions holds one entry per folded byte: the byte offset, in text, of the character it came
  // from.
  const FoldedText ft = fold_alnum_indexed(text);
  EXPECT_EQ(ft.folded, "ieb\u1100\u1161\u11A8");
  // Traced: "İ" at bytes 0-1 gives i→0; "." at 2 is dropped; "é" at 3-4 gives e→3; the 4-byte
  // emoji at 5-8 is dropped; "b"→9; the Hangul syllable at 10-12 gives nine jamo bytes, all →10.
  // Twelve entries for twelve folded bytes.
  EXPECT_EQ(ft.positions, (std::vector<std::uint32_t>{0, 3, 9, 10, 10, 10, 10, 10, 10, 10, 10, 10}));
}

// --- find_folded ------------------------------------------------------------------

struct FindCase {
  const char* name;
  const char* haystack;
  const char* needle;
  bool words_only;
  // Expected span texts, in the order the spans come back; empty when nothing may match.
  std::vector<std::string> found;
};

class Find : public ::testing::TestWithParam<FindCase> {};

TEST_P(Find, Spans) {
  const FindCase& c = GetParam();
  // Argument order here is haystack, needle, words_only.
  const std::vector<Span> spans = find_folded(c.haystack, c.needle, c.words_only);
  EXPECT_EQ(cut(c.haystack, spans), c.found);
  const FoldedText ft = fold_alnum_indexed(c.haystack);
  // The pre-folded entry point must give exactly the same spans as the one that folds the haystack
  // itself.
  EXPECT_EQ(find_folded_in(ft, c.haystack, c.needle, c.words_only), spans) << "same over a pre-folded text";
}

// In non_overlapping, "aaaa" in nine "a"s matches at 0-3, the search resumes at 4 and matches 4-7,
// and the single byte left cannot match, so two spans.
INSTANTIATE_TEST_SUITE_P(
    Folded, Find,
    ::testing::Values(
        FindCase{"case_variants", "Il sig. VERDI e la sig.ra Verdi", "Verdi", true, {"VERDI", "Verdi"}},
        FindCase{"dotted_without_final_dot", "firma: V.E.R.D.I.", "Verdi", true, {"V.E.R.D.I"}},
        FindCase{"inside_word_rejected", "Verdini e LucaVerdi", "Verdi", true, {}},
        FindCase{"inside_word_allowed", "Verdini e LucaVerdi", "Verdi", false, {"Verdi", "Verdi"}},
        FindCase{"spacing_and_hyphens", "DeLuca, de-luca, DE  LUCA", "De Luca", true,
                 {"DeLuca", "de-luca", "DE  LUCA"}},
        FindCase{"rejected_still_moves_on", "xverdi verdi", "verdi", true, {"verdi"}},
        FindCase{"non_overlapping", "aaaaaaaaa", "aaaa", false, {"aaaa", "aaaa"}},
        // Canonically equivalent spellings are one value; the accents written
        // apart go with the span.
        FindCase{"accents_after_decomposition", "Nicolo e Nicol\u00F2 e Nicolo\u0300 e NICOLO'",
                 "Nicol\u00F2", true, {"Nicolo", "Nicol\u00F2", "Nicolo\u0300", "NICOLO"}},
        FindCase{"decomposed_needle", "Nicol\u00F2 Ferrari", "Nicolo\u0300 Ferrari", true,
                 {"Nicol\u00F2 Ferrari"}},
        FindCase{"apart_accent_is_no_word_edge", "Re\u0300Verdi e\u0301 Verdi\u0301x Verdi",
                 "Verdi", true, {"Verdi"}},
        FindCase{"never_inside_one_character", "\uAC01\uAC01", "\u1161\u11A8\u1100\u1161", false, {}},
        FindCase{"neighbour_accented_letter", "àVerdi Verdi", "Verdi", true, {"Verdi"}},
        FindCase{"edges_of_haystack", "Verdi", "verdi", true, {"Verdi"}},
        FindCase{"damaged_neighbour_is_no_letter", "\xFFVerdi\xFE", "Verdi", true, {"Verdi"}},
        // Weight 3 or less: any case, whole words only, in the needle's own
        // written form: punctuation and accents compared.
        FindCase{"short_any_case_whole_word", "Sig. Bo. BO LUCA, bo, Bob, Bologna", "Bo", true,
                 {"Bo", "BO", "bo"}},
        FindCase{"short_ignores_words_only", "Bo Bob", "Bo", false, {"Bo"}},
        FindCase{"short_trimmed", "Ugo, ugo", "  Ugo\t", true, {"Ugo", "ugo"}},
        FindCase{"short_not_across_punctuation", "B.O. B O B-O BO", "Bo", true, {"BO"}},
        FindCase{"short_own_punctuation", "costo 1+1 e 1.1", "1.1", true, {"1.1"}},
        FindCase{"short_accents_either_way", "R\u00C9 Re\u0301 re RE\u0301 R\u00E8", "R\u00E9", true,
                 {"R\u00C9", "Re\u0301", "RE\u0301"}},
        FindCase{"short_without_accent", "R\u00C9 re RE", "Re", true, {"re", "RE"}},
        FindCase{"short_apart_accent_glued", "Rè\u0301Li Li", "Li", true, {"Li"}},
        FindCase{"short_in_damaged_text", "\xFF" "Bo\xC3" "Bo", "Bo", true, {"Bo", "Bo"}},
        FindCase{"weight_four_is_folded", "Bobo e BOBO", "Bobo", true, {"Bobo", "BOBO"}},
        FindCase{"punctuation_needle", "a.b - c", " .- ", true, {}},
        FindCase{"empty_needle", "abc", "", true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A deliberately simple reference for long needles: at every folded position
// compare the needle byte by byte, leftmost first, never overlapping.
std::vector<Span> reference_find(std::string_view haystack, std::string_view needle, bool words_only) {
  // Folds the needle with the same function as the haystack, so both sides are compared in one
  // form.
  const std::string fn = fold_alnum(needle);
  const FoldedText ft = fold_alnum_indexed(haystack);
  std::vector<Span> out;
  std::size_t i = 0;
  // A mismatch moves one folded byte on; a match jumps past the whole needle, so matches never
  // overlap and the leftmost wins. With "aaaaaaaaa" and "aaaa": matches at 0 and 4, then 8 + 4 > 9
  // ends the loop.
  while (i + fn.size() <= ft.folded.size()) {
    if (ft.folded.compare(i, fn.size(), fn) != 0) {
      ++i;
      continue;
    }
    // start is where the first matched character begins; last is where the last one begins, not
    // where it ends.
    const std::uint64_t start = ft.positions[i];
    const std::uint64_t last = ft.positions[i + fn.size() - 1];
    std::uint64_t end = last + 1;
    while (end < haystack.size() && (static_cast<unsigned char>(haystack[end]) & 0xC0) == 0x80) ++end;
    // Only ASCII letters and digits count as word neighbours; enough here because the random
    // alphabet below is pure ASCII.
    auto alnum = [&](std::size_t p) {
      const char c = haystack[p];
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    // A match is glued when the byte just before or just after the span is a letter or digit;
    // words_only drops glued matches, though the search still skips past them.
    const bool glued = (start > 0 && alnum(start - 1)) || (end < haystack.size() && alnum(end));
    if (!words_only || !glued) out.push_back(Span{start, end});
    i += fn.size();
  }
  return out;
}

TEST(FindFolded, AgreesWithSimpleReferenceOnRandomText) {
  // Fixed seed, so a failing round repeats on every run.
  std::mt19937 rng(20240607);
  // Space, dot and hyphen fold away, so matches often cross punctuation and case changes.
  const std::string alphabet = "abAB .-";
  for (int round = 0; round < 3000; ++round) {
    std::string haystack;
    std::string needle;
    const int hl = static_cast<int>(rng() % 24);
    for (int i = 0; i < hl; ++i) haystack.push_back(alphabet[rng() % alphabet.size()]);
    // Needles of 4 to 7 letters fold to weight 4 or more, keeping clear of the short-needle rule
    // (weight 3 or less) that the reference does not model.
    const int nl = 4 + static_cast<int>(rng() % 4);
    for (int i = 0; i < nl; ++i) needle.push_back("abAB"[rng() % 4]);
    const bool words_only = rng() % 2 == 0;
    ASSERT_EQ(find_folded(haystack, needle, words_only), reference_find(haystack, needle, words_only))
        << "haystack «" << haystack << "» needle «" << needle << "» words_only " << words_only;
  }
}

// --- count_folded ---------------------------------------------------------------

struct CountCase {
  const char* name;
  const char* needle;
  const char* haystack;
  // Expected number of occurrences counted by count_folded.
  std::uint64_t count;
};

class Count : public ::testing::TestWithParam<CountCase> {};

TEST_P(Count, WholeWordChoiceByWeight) {
  const CountCase& c = GetParam();
  // count_folded takes the needle first and the haystack second, the reverse of find_folded.
  EXPECT_EQ(count_folded(c.needle, c.haystack), c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Folded, Count,
    ::testing::Values(
        CountCase{"weight_7_whole_words_only", "Bianchi", "Bianchi xBIANCHIx Bianchini", 1},
        CountCase{"weight_8_inside_words_too", "Rossetti", "Rossetti xROSSETTIx Rossettini", 3},
        CountCase{"weight_3_any_case_whole_words", "Bo", "Bo BO bo Bob B.O.", 3},
        CountCase{"weight_4_folded", "Sala", "Sala SALA s.a.l.a Salame", 3},
        CountCase{"nothing_to_count", "--", "-- -- --", 0},
        CountCase{"empty_needle", "", "abc", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- expand_accepted --------------------------------------------------------------

Finding finding(std::string_view text, std::string_view value, EntityKind kind, ReviewState review,
                float score = 0.95f) {
  // Places the finding at the first occurrence of value; the EXPECT_NE flags a value missing from
  // text, whose offsets would otherwise be computed from npos.
  const std::size_t pos = text.find(value);
  EXPECT_NE(pos, std::string_view::npos);
  Finding f;
  // Source and rule are set here so that appended findings can be told apart: they carry
  // Propagazione and an empty rule.
  f.source = detect::FindingSource::Modello;
  f.rule = "crf.persona";
  f.text = std::string(value);
  f.start = pos;
  f.end = pos + value.size();
  f.score = score;
  f.review = review;
  f.kind = kind;
  return f;
}

TEST(ExpandAccepted, AddsFurtherOccurrencesOnce) {
  const std::string text = "Anna Verdi ha scritto. ANNA VERDI firma. Anna  Verdi.";
  std::vector<Finding> findings = {finding(text, "Anna Verdi", EntityKind::Persona, ReviewState::Accepted, 0.93f)};
  // Out size 4 is the two input findings followed by the two other spellings; the duplicate does
  // not add its occurrences a second time.
  findings.push_back(findings[0]);  // the same text accepted again adds nothing more
  const std::vector<Finding> before = findings;
  const std::vector<Finding> out = expand_accepted(text, findings);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[2].text, "ANNA VERDI");
  EXPECT_EQ(out[3].text, "Anna  Verdi");
  for (std::size_t i = 2; i < out.size(); ++i) {
    EXPECT_EQ(out[i].source, detect::FindingSource::Propagazione);
    EXPECT_EQ(out[i].rule, "");
    EXPECT_EQ(out[i].review, ReviewState::Accepted);
    EXPECT_EQ(out[i].kind, EntityKind::Persona);
    EXPECT_EQ(out[i].score, 0.93f);
    EXPECT_EQ(text.substr(out[i].start, out[i].end - out[i].start), out[i].text);
  }
  // The input vector keeps its size, since expand_accepted returns a new list.
  EXPECT_EQ(findings.size(), before.size()) << "input untouched";
}

// An unaccepted finding blocks only its own occurrence of the value; one
// over it (or a proposed value) blocks nothing, and is not expanded itself.
TEST(ExpandAccepted, UnacceptedFindingsBlockOnlyTheirOwnOccurrence) {
  const std::string text = "Sala firma; SALA (citata); Sala paga; SALA srl; Neri, NERI.";
  std::vector<Finding> findings = {finding(text, "Sala", EntityKind::Persona, ReviewState::Accepted)};
  // Narrowed below to the first "SALA" alone, so this rejected finding sits exactly on one
  // occurrence and blocks only that one.
  findings.push_back(finding(text, "SALA (citata)", EntityKind::Persona, ReviewState::Rejected));
  findings.back().start = text.find("SALA");
  findings.back().end = findings.back().start + 4;
  findings.back().text = "SALA";
  // This rejected finding spans "SALA srl", wider than the occurrence inside it, so it blocks
  // nothing: out[5] is that "SALA".
  findings.push_back(finding(text, "SALA srl", EntityKind::Organizzazione, ReviewState::Rejected));
  // A proposed finding is not expanded, so neither "Neri" nor "NERI" appears in the output; 4
  // inputs plus "Sala paga" and "SALA srl" make 6.
  findings.push_back(finding(text, "Neri", EntityKind::Persona, ReviewState::Proposed, 0.7f));
  const std::vector<Finding> out = expand_accepted(text, findings);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[4].start, text.rfind("Sala"));
  EXPECT_EQ(out[5].start, text.find("SALA srl"));
  EXPECT_EQ(out[5].text, "SALA");
}

TEST(ExpandAccepted, DistinctTextsUseTheirFirstKindAndScore) {
  const std::string text = "Bassi, Bassi, BASSI";
  std::vector<Finding> findings = {finding(text, "Bassi", EntityKind::Persona, ReviewState::Accepted, 0.91f)};
  Finding second = findings[0];
  // Bytes 7-12 are the second "Bassi"; giving it another kind and score shows that the appended
  // "BASSI" takes the values of the first finding with that text.
  second.start = 7;
  second.end = 12;
  second.kind = EntityKind::Organizzazione;
  second.score = 0.99f;
  findings.push_back(second);
  const std::vector<Finding> out = expand_accepted(text, findings);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2].text, "BASSI");
  EXPECT_EQ(out[2].kind, EntityKind::Persona);
  EXPECT_EQ(out[2].score, 0.91f);
}

TEST(ExpandAccepted, ManyOccurrencesGrowTheListIntact) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "Quillard, ";
  std::vector<Finding> findings = {finding(text, "Quillard", EntityKind::Persona, ReviewState::Accepted)};
  const std::vector<Finding> out = expand_accepted(text, findings);
  // 200 occurrences and one input finding: the input plus 199 appended, the already covered
  // occurrence not repeated.
  ASSERT_EQ(out.size(), 200u);
  for (const Finding& f : out) ASSERT_EQ(f.text, "Quillard");
}

// Only the offsets are compared, as one string, so a mismatch prints both lists of spans in full.
std::string spans_of(const std::vector<Finding>& fs) {
  std::string s;
  for (const Finding& f : fs) s += std::to_string(f.start) + "-" + std::to_string(f.end) + " ";
  return s;
}

TEST(ExpandAccepted, AgreesWithPlainReferenceOnRandomFindings) {
  std::mt19937 rng(7);
  const std::vector<std::string> words = {"Sala", "SALA", "s.a.l.a", "Neri", "NERI", "x", "Salami", "-"};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int n = 3 + static_cast<int>(rng() % 10);
    // Words are glued to the next about one time in three, giving occurrences inside longer words
    // and across punctuation.
    for (int i = 0; i < n; ++i) text += words[rng() % words.size()] + (rng() % 3 ? " " : "");
    std::vector<Finding> findings;
    const int k = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < k; ++i) {
      std::uint64_t a = rng() % (text.size() + 1);
      std::uint64_t b = rng() % (text.size() + 1);
      if (a > b) std::swap(a, b);
      // Spans are random and need not cover the text they claim; empty spans are included on
      // purpose.
      if (rng() % 4 == 0) b = a;  // empty spans too
      Finding f;
      f.text = rng() % 2 ? "Sala" : "Neri";
      f.start = a;
      f.end = b;
      // The review state is drawn from the first three values of ReviewState.
      f.review = static_cast<ReviewState>(rng() % 3);
      findings.push_back(f);
    }
    ASSERT_EQ(spans_of(expand_accepted(text, findings)), spans_of(reference_expand(text, findings)))
        << "text «" << text << "» findings " << spans_of(findings);
  }
}

// Texts of a few hundred bytes, with findings longer than 64 bytes and
// occurrences on either side of every multiple of 64: what the expansion
// keeps of each occurrence does not depend on where it falls.
TEST(ExpandAccepted, AgreesWithPlainReferenceOnLongTexts) {
  std::mt19937 rng(11);
  const std::vector<std::string> words = {"Sala", "SALA", "s.a.l.a", "Neri", "NERI", "x", "Salami", "-", "Bo", "BO"};
  for (int round = 0; round < 500; ++round) {
    std::string text;
    const int n = 20 + static_cast<int>(rng() % 80);
    for (int i = 0; i < n; ++i) text += words[rng() % words.size()] + (rng() % 3 ? " " : "");
    std::vector<Finding> findings;
    const int k = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < k; ++i) {
      std::uint64_t a = rng() % (text.size() + 1);
      // Spans up to 149 bytes long, so a single finding can cover more than one 64-byte block.
      std::uint64_t b = std::min<std::uint64_t>(text.size(), a + rng() % 150);
      if (rng() % 5 == 0) b = a;
      // An end past the text is passed on unchanged to both implementations, which must still
      // agree.
      if (rng() % 10 == 0) b = text.size() + 10;  // past the end
      Finding f;
      f.text = std::vector<std::string>{"Sala", "Neri", "Bo"}[rng() % 3];
      f.start = a;
      f.end = b;
      f.review = static_cast<ReviewState>(rng() % 3);
      findings.push_back(f);
    }
    ASSERT_EQ(spans_of(expand_accepted(text, findings)), spans_of(reference_expand(text, findings)))
        << "text «" << text << "» findings " << spans_of(findings);
  }
}

// An accepted finding over one byte blocks the occurrence that holds that
// byte, and only that one, at every place of a text of 200 bytes.
TEST(ExpandAccepted, OneCoveredByteBlocksItsOccurrenceWhereverItFalls) {
  std::string text;
  // 40 copies of "Sala ", 200 bytes: occurrence k covers bytes 5k to 5k+3, and byte 5k+4 is a
  // space.
  for (int i = 0; i < 40; ++i) text += "Sala ";
  // Starts at 5 because the first occurrence is already covered by findings[0].
  for (std::uint64_t p = 5; p < text.size(); ++p) {
    std::vector<Finding> findings(2);
    findings[0].text = "Sala";
    findings[0].start = 0;
    findings[0].end = 4;
    findings[0].review = ReviewState::Accepted;
    // The second finding is accepted too, but covers one byte only.
    findings[1] = findings[0];
    findings[1].start = p;
    findings[1].end = p + 1;
    const std::vector<Finding> out = expand_accepted(text, findings);
    ASSERT_EQ(spans_of(out), spans_of(reference_expand(text, findings))) << "byte " << p;
    // 40 occurrences, the first and the one holding byte p (none on a space) found.
    ASSERT_EQ(out.size(), p % 5 == 4 ? 2 + 39 : 2 + 38) << "byte " << p;
  }
}

}  // namespace
}  // namespace corvane::engine
