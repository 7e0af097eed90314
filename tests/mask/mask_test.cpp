/*
 * Tests mask_text and its helpers by building findings over Italian sample texts and checking the
 * masked text, the placeholder per replacement, the values and the mapping. The cases cover the
 * three anonymization modes, linking several written forms of one person to one token, numbering
 * above tokens already in the text or the seed, and merging overlapping accepted findings. Further
 * cases check random-input properties, out-of-text preconditions, mapping_key and
 * collect_full_names, token_regex groups, wiping of freed mapping memory, and a reversible round
 * trip. The helpers at and span build accepted findings, while tokens and describe flatten results
 * so they can be compared.
 */
#include "mask/mask.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "freed_memory.h"

namespace corvane::mask {
namespace {

using detect::EntityKind;
using detect::Finding;
using detect::ReviewState;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A finding over the `nth` occurrence (0-based) of `value` in `text`.
Finding at(std::string_view text, std::string_view value, EntityKind kind,
           ReviewState review = ReviewState::Accepted, int nth = 0) {
  // Searches from pos + 1 rather than past the match, so overlapping occurrences count; for "Neri
  // firma, Sala paga, Neri conferma e Neri ritira." nth = 2 lands on the third "Neri".
  std::size_t pos = text.find(value);
  for (int i = 0; i < nth && pos != std::string_view::npos; ++i) pos = text.find(value, pos + 1);
  // EXPECT_NE only records the failure, naming value and text, and the function still goes on to
  // build and return a finding.
  EXPECT_NE(pos, std::string_view::npos) << "«" << value << "» not in «" << text << "»";
  Finding f;
  f.text = std::string(value);
  f.start = pos;
  f.end = pos + value.size();
  f.score = 0.95f;
  f.review = review;
  f.kind = kind;
  return f;
}

// Builds an accepted finding from explicit byte offsets, for cases at() cannot express, such as
// identical adjacent texts, overlapping spans or random ranges; start must not exceed end, and
// start must lie within text.
Finding span(std::string_view text, std::uint64_t start, std::uint64_t end, EntityKind kind) {
  Finding f;
  f.text = std::string(text.substr(start, end - start));
  f.start = start;
  f.end = end;
  f.score = 0.95f;
  f.review = ReviewState::Accepted;
  f.kind = kind;
  return f;
}

// Copies each replacement's placeholder into an owned string, so whole lists compare with
// EXPECT_EQ and failures print readably.
std::vector<std::string> tokens(const std::vector<document::Replacement>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) out.emplace_back(r.replacement);
  return out;
}

// Renders one line per entry as "token key «original»" followed by " +«variant»" for each variant;
// it serves as a failure message and, in TwoListsMaskAsTheirJoin, as a textual comparison of two
// mappings.
std::string describe(const std::vector<MappingEntry>& mapping) {
  std::string s;
  for (const MappingEntry& e : mapping) {
    s += e.token + " " + std::string(detect::key(e.kind)) + " «" + e.original + "»";
    for (const std::string& v : e.variants) s += " +«" + v + "»";
    s += "\n";
  }
  return s;
}

// --- The three modes ---------------------------------------------------------

constexpr std::string_view kTwoKinds = "Paziente Giulia Neri, CF NREGLI80A41H501X, visitata.";

// masked is the expected output text, placeholders the expected token per replacement in order,
// and mapping whether entries are expected at all.
struct ModeCase {
  const char* name;
  AnonymizationMode mode;
  const char* masked;
  std::vector<std::string> placeholders;
  bool mapping;
};

class Modes : public ::testing::TestWithParam<ModeCase> {};

// Each mode gets the same two findings; spans and values must match the findings in every mode,
// and only the mapping flag differs.
TEST_P(Modes, PlaceholdersAndMapping) {
  const ModeCase& c = GetParam();
  const std::vector<Finding> findings = {at(kTwoKinds, "Giulia Neri", EntityKind::Persona),
                                         at(kTwoKinds, "NREGLI80A41H501X", EntityKind::Cf)};
  // The trailing {} is an empty seed mapping.
  const MaskResult r = mask_text(kTwoKinds, findings, c.mode, {});
  EXPECT_EQ(r.text, c.masked);
  EXPECT_EQ(tokens(r.replacements), c.placeholders);
  ASSERT_EQ(r.replacements.size(), 2u);
  EXPECT_EQ(r.replacements[0].start, findings[0].start);
  EXPECT_EQ(r.replacements[0].end, findings[0].end);
  EXPECT_EQ(r.replacements[1].start, findings[1].start);
  EXPECT_EQ(r.replacements[1].end, findings[1].end);
  // The values keep the original texts even in the modes that drop the mapping.
  EXPECT_THAT(r.values, ElementsAre("Giulia Neri", "NREGLI80A41H501X"));
  if (c.mapping) {
    ASSERT_EQ(r.mapping.size(), 2u) << describe(r.mapping);
    EXPECT_EQ(r.mapping[0].token, "[PERSONA_1]");
    EXPECT_EQ(r.mapping[0].original, "Giulia Neri");
    EXPECT_EQ(r.mapping[1].token, "[CF_1]");
    EXPECT_EQ(r.mapping[1].kind, EntityKind::Cf);
  } else {
    EXPECT_THAT(r.mapping, IsEmpty()) << describe(r.mapping);
  }
}

// Irreversible writes bare [KIND] tokens; IrreversibleConsistent numbers them but keeps no
// mapping; Reversible numbers them and keeps the mapping. The last lambda names each instance
// after its case.
INSTANTIATE_TEST_SUITE_P(
    Mask, Modes,
    ::testing::Values(
        ModeCase{"irreversible_unnumbered", AnonymizationMode::Irreversible,
                 "Paziente [PERSONA], CF [CF], visitata.", {"[PERSONA]", "[CF]"}, false},
        ModeCase{"consistent_numbered_no_mapping", AnonymizationMode::IrreversibleConsistent,
                 "Paziente [PERSONA_1], CF [CF_1], visitata.", {"[PERSONA_1]", "[CF_1]"}, false},
        ModeCase{"reversible_numbered_with_mapping", AnonymizationMode::Reversible,
                 "Paziente [PERSONA_1], CF [CF_1], visitata.", {"[PERSONA_1]", "[CF_1]"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The replacements view the result's own placeholders, one text for every
// place of a value: a result moved (here, by a list growing) still reads
// them, in every mode, also those whose mapping is dropped.
TEST(MaskPlaceholders, SharedByTheirPlacesAndKeptThroughMoves) {
  const std::string_view text = "Neri firma, Sala paga, Neri conferma e Neri ritira.";
  const std::vector<Finding> findings = {at(text, "Neri", EntityKind::Persona),
                                         at(text, "Sala", EntityKind::Persona),
                                         at(text, "Neri", EntityKind::Persona, ReviewState::Accepted, 1),
                                         at(text, "Neri", EntityKind::Persona, ReviewState::Accepted, 2)};
  struct Case {
    AnonymizationMode mode;
    std::vector<std::string> placeholders;
  };
  // The three places of "Neri" get one token in each mode, while "Sala" gets [PERSONA_2] in the
  // numbered modes.
  const std::vector<Case> cases = {
      {AnonymizationMode::Irreversible, {"[PERSONA]", "[PERSONA]", "[PERSONA]", "[PERSONA]"}},
      {AnonymizationMode::IrreversibleConsistent, {"[PERSONA_1]", "[PERSONA_2]", "[PERSONA_1]", "[PERSONA_1]"}},
      {AnonymizationMode::Reversible, {"[PERSONA_1]", "[PERSONA_2]", "[PERSONA_1]", "[PERSONA_1]"}},
  };
  for (const Case& c : cases) {
    std::vector<MaskResult> kept;
    kept.push_back(mask_text(text, findings, c.mode, {}));
    // Eight more push_backs make the vector reallocate, so the first result is moved, possibly
    // several times, before its replacements are read.
    for (int i = 0; i < 8; ++i) kept.push_back(mask_text(text, findings, c.mode, {}));
    const std::vector<document::Replacement>& rs = kept.front().replacements;
    EXPECT_EQ(tokens(rs), c.placeholders) << "mode " << int(c.mode);
    ASSERT_EQ(rs.size(), 4u);
    // Equal data() pointers show the places of "Neri" read one stored placeholder rather than
    // separate copies.
    EXPECT_EQ(rs[0].replacement.data(), rs[2].replacement.data()) << "mode " << int(c.mode);
    EXPECT_EQ(rs[0].replacement.data(), rs[3].replacement.data()) << "mode " << int(c.mode);
  }
}

// --- One placeholder for the written forms of one value ----------------------

TEST(MaskLinking, ThreeFormsOfOnePersonShareOneToken) {
  const std::string_view text = "Giulia Neri firma. NERI Giulia conferma. La sig.ra Neri paga.";
  const std::vector<Finding> findings = {at(text, "Giulia Neri", EntityKind::Persona),
                                         at(text, "NERI Giulia", EntityKind::Persona),
                                         at(text, "Neri", EntityKind::Persona, ReviewState::Accepted, 1)};
  // The first form met becomes the entry's original, and the other forms are kept as variants in
  // text order, while values still hold each form as written.
  const MaskResult r = mask_text(text, findings, AnonymizationMode::Reversible, {});
  EXPECT_EQ(r.text, "[PERSONA_1] firma. [PERSONA_1] conferma. La sig.ra [PERSONA_1] paga.");
  ASSERT_EQ(r.mapping.size(), 1u) << describe(r.mapping);
  EXPECT_EQ(r.mapping[0].original, "Giulia Neri");
  EXPECT_THAT(r.mapping[0].variants, ElementsAre("NERI Giulia", "Neri"));
  EXPECT_EQ(r.replacements.size(), 3u);
  EXPECT_THAT(r.values, ElementsAre("Giulia Neri", "NERI Giulia", "Neri"));
}

// The lone surname comes first, yet the full name becomes the original and "Neri" its variant, so
// linking is not simply first-come.
TEST(MaskLinking, SurnameBeforeFullNameGivesWayToTheLongerForm) {
  const std::string_view text = "Neri ha chiamato; Giulia Neri richiamerà.";
  const std::vector<Finding> findings = {at(text, "Neri", EntityKind::Persona),
                                         at(text, "Giulia Neri", EntityKind::Persona)};
  const MaskResult r = mask_text(text, findings, AnonymizationMode::Reversible, {});
  ASSERT_EQ(r.mapping.size(), 1u) << describe(r.mapping);
  EXPECT_EQ(r.mapping[0].original, "Giulia Neri");
  EXPECT_THAT(r.mapping[0].variants, ElementsAre("Neri"));
  EXPECT_EQ(r.text, "[PERSONA_1] ha chiamato; [PERSONA_1] richiamerà.");
}

// nth = 2 picks the lone "Giulia"; it matches both full names but joins the first listed, so
// [PERSONA_2] keeps no variants.
TEST(MaskLinking, FirstNameJoinsAndFirstFullNameWins) {
  const std::string_view text = "Giulia Neri e Giulia Rossi; poi Giulia.";
  const std::vector<Finding> findings = {at(text, "Giulia Neri", EntityKind::Persona),
                                         at(text, "Giulia Rossi", EntityKind::Persona),
                                         at(text, "Giulia", EntityKind::Persona, ReviewState::Accepted, 2)};
  const MaskResult r = mask_text(text, findings, AnonymizationMode::Reversible, {});
  EXPECT_EQ(r.text, "[PERSONA_1] e [PERSONA_2]; poi [PERSONA_1].");
  ASSERT_EQ(r.mapping.size(), 2u) << describe(r.mapping);
  EXPECT_THAT(r.mapping[0].variants, ElementsAre("Giulia"));
  EXPECT_THAT(r.mapping[1].variants, IsEmpty());
}

// A one-word person that is part of no multi-word name is not merged; it gets the next number.
TEST(MaskLinking, LoneOneWordPersonGetsItsOwnEntry) {
  const std::string_view text = "Giulia Neri e Bianchi.";
  const std::vector<Finding> findings = {at(text, "Giulia Neri", EntityKind::Persona),
                                         at(text, "Bianchi", EntityKind::Persona)};
  const MaskResult r = mask_text(text, findings, AnonymizationMode::Reversible, {});
  EXPECT_EQ(r.text, "[PERSONA_1] e [PERSONA_2].");
  ASSERT_EQ(r.mapping.size(), 2u);
  EXPECT_EQ(r.mapping[1].original, "Bianchi");
}

// span is used because at() with nth = 0 would point both findings at the first "Neri"; an
// identical text is not recorded again as a variant.
TEST(MaskLinking, SameTextTwiceInARowListedTwice) {
  const std::string_view text = "Neri Neri";
  const std::vector<Finding> findings = {span(text, 0, 4, EntityKind::Persona),
                                         span(text, 5, 9, EntityKind::Persona)};
  const MaskResult r = mask_text(text, findings, AnonymizationMode::Reversible, {});
  EXPECT_EQ(r.text, "[PERSONA_1] [PERSONA_1]");
  EXPECT_THAT(r.values, ElementsAre("Neri", "Neri"));
  ASSERT_EQ(r.mapping.size(), 1u);
  EXPECT_THAT(r.mapping[0].variants, IsEmpty());
}

// Only Accepted findings are masked; the Proposed and Rejected ones are left untouched and give no
// value.
TEST(MaskLinking, ProposedAndRejectedStayAsWritten) {
  const std::string_view text = "Rossi, Verdi, Bianchi";
  const std::vector<Finding> findings = {
      at(text, "Rossi", EntityKind::Persona, ReviewState::Proposed),
      at(text, "Verdi", EntityKind::Persona, ReviewState::Rejected),
      at(text, "Bianchi", EntityKind::Persona)};
  const MaskResult r = mask_text(text, findings, AnonymizationMode::Reversible, {});
  EXPECT_EQ(r.text, "Rossi, Verdi, [PERSONA_1]");
  EXPECT_THAT(r.values, ElementsAre("Bianchi"));
}

TEST(MaskLinking, EmptyInputsGiveTheTextBack) {
  // With no findings the text comes back unchanged, with no mapping and no replacements; the
  // second call checks the empty text.
  const MaskResult none = mask_text("testo", {}, AnonymizationMode::Reversible, {});
  EXPECT_EQ(none.text, "testo");
  EXPECT_THAT(none.mapping, IsEmpty());
  EXPECT_THAT(none.replacements, IsEmpty());
  const MaskResult empty = mask_text("", {}, AnonymizationMode::Irreversible, {});
  EXPECT_EQ(empty.text, "");
}

// --- Numbering ---------------------------------------------------------------

struct NumberingCase {
  const char* name;
  std::string prefix;              // placeholders already written in the text
  std::vector<MappingEntry> seed;  // reversible seed
  std::vector<std::string> expected;  // tokens for a new person, CF, IBAN
};

class Numbering : public ::testing::TestWithParam<NumberingCase> {};

// Both numbered modes must give the same tokens, whether the in-use numbers come from the text or
// the seed.
TEST_P(Numbering, ContinuesAboveWhatIsInUse) {
  const NumberingCase& c = GetParam();
  // With an empty prefix the text starts with a space, which does not change the expected tokens.
  const std::string text = c.prefix + " Luca Bassi RSSMRA80A01H501U IT60X0542811101000000123456";
  const std::vector<Finding> findings = {at(text, "Luca Bassi", EntityKind::Persona),
                                         at(text, "RSSMRA80A01H501U", EntityKind::Cf),
                                         at(text, "IT60X0542811101000000123456", EntityKind::Iban)};
  for (AnonymizationMode mode : {AnonymizationMode::IrreversibleConsistent, AnonymizationMode::Reversible}) {
    const MaskResult r = mask_text(text, findings, mode, c.seed);
    EXPECT_EQ(tokens(r.replacements), c.expected) << "mode " << int(mode);
  }
}

// Each case gives the tokens expected for the new person, CF and IBAN: [PERSONA_3] and [CF_12] in
// the text lead to 4 and 13, while kinds not in use start at 1.
INSTANTIATE_TEST_SUITE_P(
    Mask, Numbering,
    ::testing::Values(
        NumberingCase{"nothing_in_use", "", {}, {"[PERSONA_1]", "[CF_1]", "[IBAN_1]"}},
        NumberingCase{"above_text_placeholders", "[PERSONA_3] e [CF_12]", {},
                      {"[PERSONA_4]", "[CF_13]", "[IBAN_1]"}},
        NumberingCase{"unknown_key_ignored", "[ABC_9] [PERSONA_2]", {},
                      {"[PERSONA_3]", "[CF_1]", "[IBAN_1]"}},
        NumberingCase{"six_digits_not_a_token", "[PERSONA_123456]", {},
                      {"[PERSONA_1]", "[CF_1]", "[IBAN_1]"}},
        NumberingCase{"other_unicode_digits_ignored", "[CF_\u0661\u0662]", {},
                      {"[PERSONA_1]", "[CF_1]", "[IBAN_1]"}},
        NumberingCase{"underscored_key", "[LUOGO_NASCITA_4] [PERSONA_1]", {},
                      {"[PERSONA_2]", "[CF_1]", "[IBAN_1]"}},
        NumberingCase{"above_seed_token", "",
                      {MappingEntry("[PERSONA_7]", EntityKind::Persona, "Anna Sala")},
                      {"[PERSONA_8]", "[CF_1]", "[IBAN_1]"}},
        NumberingCase{"seed_token_not_matching_counts_zero", "[PERSONA_2]",
                      {MappingEntry("PERSONA-9", EntityKind::Persona, "Anna Sala")},
                      {"[PERSONA_3]", "[CF_1]", "[IBAN_1]"}},
        // A malformed seed entry of kind PERSONA carrying a CF token: the CF
        // counter is raised too, so no new CF can be given the same token.
        NumberingCase{"seed_token_of_another_kind", "",
                      {MappingEntry("[CF_5]", EntityKind::Persona, "Anna Sala")},
                      {"[PERSONA_6]", "[CF_6]", "[IBAN_1]"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The seed's spaced IBAN and the plain one share a mapping key, so the plain form reuses [IBAN_1]
// and is added as a variant of the seed entry.
TEST(MaskSeed, SeedEntryTakesAnotherWritingOfItsValue) {
  const std::string_view text = "Bonifico su IT60X0542811101000000123456.";
  const std::vector<MappingEntry> seed = {
      MappingEntry("[IBAN_1]", EntityKind::Iban, "IT60 X054 2811 1010 0000 0123 456")};
  const MaskResult r = mask_text(text, {at(text, "IT60X0542811101000000123456", EntityKind::Iban)},
                                 AnonymizationMode::Reversible, seed);
  EXPECT_EQ(r.text, "Bonifico su [IBAN_1].");
  ASSERT_EQ(r.mapping.size(), 1u) << describe(r.mapping);
  EXPECT_EQ(r.mapping[0].original, "IT60 X054 2811 1010 0000 0123 456");
  EXPECT_THAT(r.mapping[0].variants, ElementsAre("IT60X0542811101000000123456"));
}

// Seed entries keep their order at the front even when unused; "Sala" matches the seed's
// [PERSONA_2], and the new "Neri" is numbered 3, above the seed's highest token.
TEST(MaskSeed, SeedEntriesComeFirstAndUnusedOnesStay) {
  const std::string_view text = "Neri e Sala.";
  const std::vector<MappingEntry> seed = {
      MappingEntry("[PERSONA_1]", EntityKind::Persona, "Mario Rossi"),
      MappingEntry("[PERSONA_2]", EntityKind::Persona, "Anna Sala", {"Sala"})};
  const MaskResult r = mask_text(text, {at(text, "Neri", EntityKind::Persona), at(text, "Sala", EntityKind::Persona)},
                                 AnonymizationMode::Reversible, seed);
  EXPECT_EQ(r.text, "[PERSONA_3] e [PERSONA_2].") << describe(r.mapping);
  ASSERT_EQ(r.mapping.size(), 3u);
  EXPECT_EQ(r.mapping[0].original, "Mario Rossi");
  EXPECT_THAT(r.mapping[1].variants, ElementsAre("Sala"));
  EXPECT_EQ(r.mapping[2].original, "Neri");
}

// Irreversible mode writes the bare token and keeps no mapping even when the seed holds the same
// value.
TEST(MaskSeed, IrreversibleModeIgnoresSeedForms) {
  const std::string_view text = "Sala.";
  const std::vector<MappingEntry> seed = {MappingEntry("[PERSONA_2]", EntityKind::Persona, "Sala")};
  const MaskResult r = mask_text(text, {at(text, "Sala", EntityKind::Persona)},
                                 AnonymizationMode::Irreversible, seed);
  EXPECT_EQ(r.text, "[PERSONA].");
  EXPECT_THAT(r.mapping, IsEmpty());
}

// --- Overlapping accepted findings ---------------------------------------------

struct OverlapCase {
  const char* name;
  std::string text;
  // spans are byte ranges given in list order, and replaced lists the replacement ranges expected
  // after merging.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // in list order
  const char* masked;
  std::vector<std::string> values;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> replaced;
};

class Overlaps : public ::testing::TestWithParam<OverlapCase> {};

// All findings are Persona in Reversible mode; the first entry's original must equal the first
// merged value, so the bytes a merge adds can be restored.
TEST_P(Overlaps, EveryAcceptedByteIsCovered) {
  const OverlapCase& c = GetParam();
  std::vector<Finding> findings;
  for (auto [s, e] : c.spans) findings.push_back(span(c.text, s, e, EntityKind::Persona));
  const MaskResult r = mask_text(c.text, findings, AnonymizationMode::Reversible, {});
  EXPECT_EQ(r.text, c.masked);
  EXPECT_THAT(r.values, ElementsAreArray(c.values));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> replaced;
  for (const auto& rep : r.replacements) replaced.emplace_back(rep.start, rep.end);
  EXPECT_EQ(replaced, c.replaced);
  // The mapping keeps every covered byte, so the text can be restored.
  ASSERT_FALSE(r.mapping.empty());
  EXPECT_EQ(r.mapping[0].original, c.values[0]);
}

// The findings given as two lists (as anonymizing keeps the expansion's
// own) mask as the one list they make, wherever the list is cut: the
// same-start cases show the second list ordered after the first.
TEST_P(Overlaps, TwoListsMaskAsTheirJoin) {
  // The two-list overload is compared with the one-list call for every cut from 0 to n; cut 0 puts
  // all findings in the second list and cut n all in the first.
  const OverlapCase& c = GetParam();
  std::vector<Finding> all;
  for (auto [s, e] : c.spans) all.push_back(span(c.text, s, e, EntityKind::Persona));
  const MaskResult joined = mask_text(c.text, all, AnonymizationMode::Reversible, {});
  for (std::size_t cut = 0; cut <= all.size(); ++cut) {
    const std::vector<Finding> first(all.begin(), all.begin() + cut);
    const std::vector<Finding> second(all.begin() + cut, all.end());
    const MaskResult r = mask_text(c.text, first, second, AnonymizationMode::Reversible, {});
    EXPECT_EQ(r.text, joined.text) << cut;
    EXPECT_EQ(r.values, joined.values) << cut;
    EXPECT_EQ(describe(r.mapping), describe(joined.mapping)) << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mask, Overlaps,
    ::testing::Values(
        // The second finding starts inside the first and ends beyond it: the
        // first replacement grows over the tail instead of leaving "Rossi".
        OverlapCase{"tail_extends_replacement", "Giulia Neri Rossi firma", {{0, 11}, {7, 17}},
                    "[PERSONA_1] firma", {"Giulia Neri Rossi"}, {{0, 17}}},
        OverlapCase{"chained_tails", "Anna Maria Sala Neri.", {{0, 10}, {5, 15}, {11, 20}},
                    "[PERSONA_1].", {"Anna Maria Sala Neri"}, {{0, 20}}},
        OverlapCase{"contained_is_skipped", "Giulia Neri Rossi", {{0, 17}, {7, 11}},
                    "[PERSONA_1]", {"Giulia Neri Rossi"}, {{0, 17}}},
        OverlapCase{"same_start_first_listed_wins", "Neri Rossi", {{0, 10}, {0, 4}},
                    "[PERSONA_1]", {"Neri Rossi"}, {{0, 10}}},
        OverlapCase{"same_start_longer_later_extends", "Neri Rossi", {{0, 4}, {0, 10}},
                    "[PERSONA_1]", {"Neri Rossi"}, {{0, 10}}},
        OverlapCase{"touching_are_separate", "NeriRossi", {{0, 4}, {4, 9}},
                    "[PERSONA_1][PERSONA_2]", {"Neri", "Rossi"}, {{0, 4}, {4, 9}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Random overlapping accepted spans: the replacements ascend without
// overlapping, cover exactly the bytes the accepted findings cover, carry
// the covered text as their value, and rebuild the masked text.
TEST(MaskProperties, ReplacementsCoverEveryAcceptedByte) {
  // A fixed seed makes the 3000 rounds repeat the same inputs on every run.
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int len = 1 + static_cast<int>(rng() % 30);
    // Texts of 1 to 30 bytes from letters and spaces, with space twice as likely, so multi-word
    // and empty-word spans both occur.
    for (int i = 0; i < len; ++i) text.push_back("ab  N"[rng() % 5]);
    std::vector<Finding> findings;
    const int k = static_cast<int>(rng() % 6);
    std::vector<bool> accepted_byte(text.size(), false);
    for (int i = 0; i < k; ++i) {
      // Both ends are drawn from [0, size] and ordered, so empty spans and spans touching the end
      // are included.
      std::uint64_t a = rng() % (text.size() + 1);
      std::uint64_t b = rng() % (text.size() + 1);
      if (a > b) std::swap(a, b);
      Finding f = span(text, a, b, static_cast<EntityKind>(rng() % 3));
      // About one finding in four is rejected; only accepted ones mark the bytes the replacements
      // must cover.
      if (rng() % 4 == 0) f.review = ReviewState::Rejected;
      if (f.review == ReviewState::Accepted) {
        for (std::uint64_t j = a; j < b; ++j) accepted_byte[j] = true;
      }
      findings.push_back(f);
    }
    // The mode is drawn from the three values, so every property below must hold in every mode.
    const auto mode = static_cast<AnonymizationMode>(rng() % 3);
    const MaskResult r = mask_text(text, findings, mode, {});
    std::vector<bool> replaced_byte(text.size(), false);
    std::string rebuilt;
    std::uint64_t cursor = 0;
    ASSERT_EQ(r.values.size(), r.replacements.size());
    for (std::size_t i = 0; i < r.replacements.size(); ++i) {
      const document::Replacement& rep = r.replacements[i];
      // Each replacement must start at or after the previous end, which means they ascend and
      // never overlap.
      ASSERT_GE(rep.start, cursor) << "round " << round << " «" << text << "»";
      ASSERT_LE(rep.end, text.size());
      EXPECT_EQ(r.values[i], text.substr(rep.start, rep.end - rep.start));
      EXPECT_EQ(r.values[i].data(), text.data() + rep.start) << "a value is a view, not a copy";
      for (std::uint64_t j = rep.start; j < rep.end; ++j) replaced_byte[j] = true;
      // Copying the untouched gap and then the placeholder rebuilds what the masked text must
      // equal.
      rebuilt += text.substr(cursor, rep.start - cursor) + std::string(rep.replacement);
      cursor = rep.end;
    }
    rebuilt += text.substr(cursor);
    EXPECT_EQ(rebuilt, r.text);
    // The covered bytes must match the accepted ones exactly, neither dropping a byte nor masking
    // a rejected-only one.
    ASSERT_EQ(replaced_byte, accepted_byte) << "round " << round << " «" << text << "»";
  }
}

TEST(MaskPrecondition, FindingOutsideTheTextStopsTheProgram) {
  Finding f;
  f.start = 2;
  f.end = 40;
  f.review = ReviewState::Accepted;
  // An end past the text's five bytes must stop the program with a message containing "fuori dal
  // testo".
  EXPECT_DEATH((void)mask_text("breve", {f}, AnonymizationMode::Reversible, {}), "fuori dal testo");
  // "è" is two bytes: offset 1 lies inside it.
  Finding g;
  g.start = 1;
  g.end = 2;
  g.review = ReviewState::Accepted;
  // A start inside a multibyte character must stop the program with a message containing
  // "confine".
  EXPECT_DEATH((void)mask_text("è", {g}, AnonymizationMode::Reversible, {}), "confine");
}

// --- Matching keys -------------------------------------------------------------

struct KeyCase {
  const char* name;
  EntityKind kind;
  const char* text;
  const char* key;
};

class MappingKey : public ::testing::TestWithParam<KeyCase> {};

// mapping_key reduces a value to the form used to link its writings, per kind: persons are lowered
// with white space collapsed and words sorted, IBAN and plate drop spaces, phones keep only
// digits, and address and email keep punctuation.
TEST_P(MappingKey, Forms) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(mapping_key(c.kind, c.text), c.key);
}

INSTANTIATE_TEST_SUITE_P(
    Mask, MappingKey,
    ::testing::Values(
        KeyCase{"person_spaces_and_case", EntityKind::Persona, "Giulia  NERI", "giulia neri"},
        KeyCase{"person_word_order", EntityKind::Persona, "Neri Giulia", "giulia neri"},
        KeyCase{"person_prefix_sorts_first", EntityKind::Persona, "Anna Ann", "ann anna"},
        KeyCase{"person_sorted_by_lowered_words", EntityKind::Persona, "Zoe ADA\tbruno", "ada bruno zoe"},
        KeyCase{"person_unicode_white_space", EntityKind::Persona, "\u00A0De\u2003Luca\t", "de luca"},
        KeyCase{"iban_spaced", EntityKind::Iban, "IT60 X054 2811 1010 0000 0123 456",
                "it60x0542811101000000123456"},
        KeyCase{"iban_plain", EntityKind::Iban, "IT60X0542811101000000123456", "it60x0542811101000000123456"},
        KeyCase{"phone_digits_only", EntityKind::Telefono, "+39 06-123.4567", "39061234567"},
        KeyCase{"plate_accented_letters_kept", EntityKind::Targa, "ÀB 123 CD", "àb123cd"},
        KeyCase{"address_punctuation_kept", EntityKind::Indirizzo, "Via Roma, 1", "via roma, 1"},
        KeyCase{"email_lowered", EntityKind::Email, " Anna.Sala@Example.IT ", "anna.sala@example.it"},
        KeyCase{"final_sigma_of_whole_string", EntityKind::Organizzazione, "ΟΔΟΣ Α", "οδος α"},
        KeyCase{"no_words", EntityKind::Persona, " \t\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Only multi-word Persona findings are collected; "Rossi" and the address are skipped.
TEST(FullNames, OnlyMultiWordPersonsWithLowerCasedWords) {
  const std::string_view text = "Giulia NERI, Rossi, Via Roma 1, Ànna  Maria Sala";
  const std::vector<Finding> findings = {at(text, "Giulia NERI", EntityKind::Persona),
                                         at(text, "Rossi", EntityKind::Persona),
                                         at(text, "Via Roma 1", EntityKind::Indirizzo),
                                         at(text, "Ànna  Maria Sala", EntityKind::Persona)};
  const std::vector<FullName> names = collect_full_names(findings, text);
  ASSERT_EQ(names.size(), 2u);
  // The key sorts the lowered words, while words keep text order; "ànna" sorts last because its
  // first UTF-8 byte is above every ASCII letter, giving "maria sala ànna".
  EXPECT_EQ(names[0].key, "giulia neri");
  EXPECT_THAT(names[0].words, ElementsAre("giulia", "neri"));
  EXPECT_EQ(names[1].key, "maria sala ànna");
  EXPECT_THAT(names[1].words, ElementsAre("ànna", "maria", "sala"));
}

// Group 1 is the key, which may contain underscores, and group 2 is the number; the lower-case
// "[persona_1]" is not matched.
TEST(TokenRegex, GroupsAreKeyAndNumber) {
  const base::Regex& re = token_regex();
  const std::string subject = "vedi [LUOGO_NASCITA_12] e [persona_1]";
  const std::vector<base::Match> ms = re.find_all(subject);
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].group(subject, 1), "LUOGO_NASCITA");
  EXPECT_EQ(ms[0].group(subject, 2), "12");
  // The same object comes back on each call.
  EXPECT_EQ(&re, &token_regex()) << "built once";
}

// --- Wiping --------------------------------------------------------------------

TEST(MappingWipe, ReleasedEntryLeavesNoString) {
  // Long strings live in their own blocks; short variants live inline in the
  // list's slots. A shortened original still holds its old tail beyond the
  // used length.
  const std::string original = "Ottavio Quintavalle di Bassano";
  const std::string variant = "QuintavalleO";
  const std::string token = "[PERSONA_12345]";
  // The scan watches freed blocks for these three strings, and unwiped counts blocks that still
  // held one after being released.
  support::FreedMemoryScan scan({original, variant, token});
  {
    MappingEntry e(token, EntityKind::Persona, original, {variant, "Q. Ottavio"});
    // Shrinking the original leaves its old tail in the buffer, which must also be wiped.
    e.original.resize(7);
    // The entry is moved, copied and pushed twice, so copies are released through each of these
    // paths when the scope ends.
    MappingEntry moved(std::move(e));
    MappingEntry copied = moved;
    std::vector<MappingEntry> list;
    list.push_back(std::move(copied));
    list.push_back(moved);  // grows the list: its old slots are released
  }
  scan.stop();
  // With no frees observed, an unwiped count of zero would prove nothing, so both are checked.
  EXPECT_GT(scan.frees(), 0) << "the scan did not run";
  EXPECT_EQ(scan.unwiped(), 0);
}

// --- Reversible round trip -------------------------------------------------------

// Puts each entry's original back in place of its token.
std::string restore(std::string text, const std::vector<MappingEntry>& mapping) {
  for (const MappingEntry& e : mapping) {
    for (std::size_t pos = text.find(e.token); pos != std::string::npos;
         pos = text.find(e.token, pos + e.original.size())) {
      text.replace(pos, e.token.size(), e.original);
    }
  }
  return text;
}

TEST(MaskRoundTrip, OriginalsComeBackWhereNoEntryHasVariants) {
  // The text already holds "[PERSONA_1]", which has no mapping entry and must survive the round
  // trip as written.
  const std::string_view text =
      "Il dott. Marco Galli (CF GLLMRC70C12F205Z) e Anna Sala, IBAN IT60X0542811101000000123456; "
      "Marco Galli firma. [PERSONA_1] era già nel testo.";
  const std::vector<Finding> findings = {
      at(text, "Marco Galli", EntityKind::Persona), at(text, "GLLMRC70C12F205Z", EntityKind::Cf),
      at(text, "Anna Sala", EntityKind::Persona), at(text, "IT60X0542811101000000123456", EntityKind::Iban),
      at(text, "Marco Galli", EntityKind::Persona, ReviewState::Accepted, 1)};
  const MaskResult r = mask_text(text, findings, AnonymizationMode::Reversible, {});
  // The round trip is exact only because each value has one written form, which this line asserts.
  for (const MappingEntry& e : r.mapping) ASSERT_THAT(e.variants, IsEmpty()) << describe(r.mapping);
  // Numbering starts at 2 because "[PERSONA_1]" is already in use in the text.
  EXPECT_EQ(r.mapping[0].token, "[PERSONA_2]") << "numbered above the token already in the text";
  EXPECT_EQ(restore(r.text, r.mapping), text);
}

}  // namespace
}  // namespace corvane::mask
