#include "engine/analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/regex.h"
#include "base/unicode.h"
#include "detect/context_words.h"
#include "detect/dictionary.h"
#include "detect/finding.h"
#include "detect/pipeline.h"

#include <unicode/uchar.h>

namespace corvane::engine {
namespace {

using detect::EntityKind;
using detect::Finding;
using detect::FindingSource;
using detect::ReviewState;

// A kept finding over the n-th occurrence (from 0) of `value` in `text`.
Finding kept(std::string_view text, std::string_view value, EntityKind kind, float score,
             int occurrence = 0) {
  std::size_t at = text.find(value);
  for (int i = 0; i < occurrence && at != std::string_view::npos; ++i) {
    at = text.find(value, at + 1);
  }
  if (at == std::string_view::npos) ADD_FAILURE() << "\"" << value << "\" not in the text";
  return detect::make_finding(FindingSource::Contesto, "prova", text, at, at + value.size(), score,
                              kind);
}

std::string show(const std::vector<Finding>& findings) {
  std::ostringstream os;
  os.precision(9);
  for (const Finding& f : findings) {
    os << "\n  " << detect::source_name(f.source) << " " << detect::key(f.kind) << " \"" << f.text
       << "\" " << f.score << (f.review == ReviewState::Accepted ? " accettato" : " proposto")
       << " @" << f.start << "-" << f.end;
  }
  return findings.empty() ? "(none)" : os.str();
}

std::vector<Finding> only_propagated(const std::vector<Finding>& all) {
  std::vector<Finding> out;
  for (const Finding& f : all) {
    if (f.source == FindingSource::Propagazione) out.push_back(f);
  }
  return out;
}

// What a propagated finding is expected to be: its text, score and state.
struct Expected {
  std::string text;
  float score;
  bool accepted;
  EntityKind kind = EntityKind::Persona;
};

void expect_propagated(const std::vector<Finding>& all, const std::vector<Expected>& expected) {
  const std::vector<Finding> got = only_propagated(all);
  ASSERT_EQ(got.size(), expected.size()) << show(all);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].text, expected[i].text) << show(all);
    EXPECT_EQ(got[i].score, expected[i].score) << got[i].text;
    EXPECT_EQ(got[i].review == ReviewState::Accepted, expected[i].accepted) << got[i].text;
    EXPECT_EQ(got[i].kind, expected[i].kind) << got[i].text;
    EXPECT_TRUE(got[i].rule.empty()) << got[i].rule;
  }
}

// ---------------------------------------------------------------------------
// The capitalisation test.

struct CapitalRow {
  const char* name;
  std::string_view matched;
  bool passes;
};

class Capitalisation : public ::testing::TestWithParam<CapitalRow> {};

TEST_P(Capitalisation, JudgesTheMatchedText) {
  EXPECT_EQ(passes_capitalisation(GetParam().matched), GetParam().passes)
      << "\"" << GetParam().matched << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Analysis, Capitalisation,
    ::testing::Values(CapitalRow{"Capitalised", "Anna Verdi", true},
                      CapitalRow{"AllCapitals", "ANNA VERDI", true},
                      CapitalRow{"LowerInitial", "verdi", false},
                      CapitalRow{"LowerStreet", "via roma", false},
                      CapitalRow{"ParticleAfterName", "Anna de Verdi", true},
                      CapitalRow{"ParticleFirst", "de Verdi", false},
                      CapitalRow{"ParticleInCapitalsIgnoringCase", "Anna DELLA Valle", true},
                      CapitalRow{"LowerWordNotParticle", "Anna la Verdi e", false},
                      CapitalRow{"HyphenCutsPieces", "Anna-maria", false},
                      CapitalRow{"HyphenCapitalised", "Anna-Maria", true},
                      CapitalRow{"AccentedCapital", "Élodie Rossi", true},
                      CapitalRow{"NoBreakSpaceCuts", "Anna\u00a0verdi", false},
                      CapitalRow{"DigitsAndDotsIgnored", "Via Roma 12 .", true},
                      CapitalRow{"NoLetterPiece", "12 34", true},
                      CapitalRow{"ApostropheFirstIgnored", "'ndrea", true},
                      CapitalRow{"Empty", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Analysis, NameLikeKindsAreTheFiveProperNames) {
  std::string got;
  for (int k = 0; k < detect::kEntityKindCount; ++k) {
    if (is_name_like(static_cast<EntityKind>(k))) got += std::to_string(k) + " ";
  }
  EXPECT_EQ(got, "0 7 9 10 14 ");
}

// ---------------------------------------------------------------------------
// Variants.

struct VariantRow {
  const char* name;
  std::string_view text;
  EntityKind kind;
  float score;
  std::vector<Variant> variants;
};

class Variants : public ::testing::TestWithParam<VariantRow> {};

TEST_P(Variants, OfOneKeptFinding) {
  const VariantRow& row = GetParam();
  Finding f = detect::make_finding(FindingSource::Contesto, "prova", row.text, 0, row.text.size(),
                                   row.score, row.kind);
  const std::vector<Variant> got = propagation_variants(f);
  ASSERT_EQ(got.size(), row.variants.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].text, row.variants[i].text);
    EXPECT_EQ(got[i].score, row.variants[i].score) << got[i].text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Analysis, Variants,
    ::testing::Values(
        VariantRow{"StrongPerson", "Anna Verdi", EntityKind::Persona, 0.95f,
                   {{"Anna Verdi", 0.97f * 0.95f}, {"Verdi", 0.9f}}},
        VariantRow{"WeakerPerson", "Anna Verdi", EntityKind::Persona, 0.87f,
                   {{"Anna Verdi", 0.97f * 0.87f}, {"Verdi", 0.75f}}},
        VariantRow{"AtTheThreshold", "Anna Verdi", EntityKind::Persona, 0.85f,
                   {{"Anna Verdi", 0.97f * 0.85f}, {"Verdi", 0.75f}}},
        VariantRow{"JustBelowTheThreshold", "Anna Verdi", EntityKind::Persona, 0.8499f, {}},
        VariantRow{"NotANumber", "Anna Verdi", EntityKind::Persona,
                   std::numeric_limits<float>::quiet_NaN(), {}},
        // Corte is a non-name word: only the full text is propagated.
        VariantRow{"SurnameIsNonNameWord", "Luca Corte", EntityKind::Persona, 0.95f,
                   {{"Luca Corte", 0.97f * 0.95f}}},
        VariantRow{"SurnameIsNonNameWordInCapitals", "LUCA CORTE", EntityKind::Persona, 0.95f,
                   {{"LUCA CORTE", 0.97f * 0.95f}}},
        VariantRow{"NoSurnameOfAFirstNameAlone", "Marco", EntityKind::Persona, 0.95f,
                   {{"Marco", 0.97f * 0.95f}}},
        VariantRow{"OnlyPersonsGetASurname", "Anna Verdi", EntityKind::Organizzazione, 0.95f,
                   {{"Anna Verdi", 0.97f * 0.95f}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Analysis, PropagatedScoresInSinglePrecision) {
  // The figures of a person scored 0.87: 0.8439 for the full name (proposed).
  EXPECT_EQ(kVariantFactor * 0.87f, 0.8439f);
  EXPECT_LT(kVariantFactor * 0.87f, 0.9f);
}

// ---------------------------------------------------------------------------
// Propagation over a given kept list.

TEST(Propagation, StrongPersonReachesCapitalsAndTheLoneSurname) {
  const std::string_view text = "Anna Verdi ha firmato. Poi ANNA VERDI e Verdi sono tornati.";
  const std::vector<Finding> all =
      propagate(text, {kept(text, "Anna Verdi", EntityKind::Persona, 0.95f)});
  expect_propagated(all, {{"ANNA VERDI", 0.97f * 0.95f, true}, {"Verdi", 0.9f, true}});
}

TEST(Propagation, WeakerPersonGivesProposedFindings) {
  const std::string_view text = "Anna Verdi ha firmato. Poi ANNA VERDI e Verdi sono tornati.";
  const std::vector<Finding> all =
      propagate(text, {kept(text, "Anna Verdi", EntityKind::Persona, 0.87f)});
  expect_propagated(all, {{"ANNA VERDI", 0.8439f, false}, {"Verdi", 0.75f, false}});
}

// Once a value is accepted, its other occurrences are replaced too: they keep
// the propagated score (the review shows them as medium findings the user
// can untick) but come accepted. A value that is only proposed stays so.
TEST(Propagation, OccurrencesOfAnAcceptedValueAreAccepted) {
  const std::string_view text = "Anna Verdi ha firmato. Poi ANNA VERDI e Verdi sono tornati.";
  expect_propagated(propagate(text, {kept(text, "Anna Verdi", EntityKind::Persona, 0.9f)}),
                    {{"ANNA VERDI", 0.97f * 0.9f, true}, {"Verdi", 0.9f, true}});
  // The first of two kept findings with the value is only proposed: its
  // score goes to the copies, the acceptance of the second one decides.
  const std::string_view twice = "Anna Verdi, poi Anna Verdi; infine ANNA VERDI.";
  expect_propagated(propagate(twice, {kept(twice, "Anna Verdi", EntityKind::Persona, 0.88f, 0),
                                      kept(twice, "Anna Verdi", EntityKind::Persona, 0.9f, 1)}),
                    {{"ANNA VERDI", 0.97f * 0.88f, true}});
  // Accepted by score alone at 0.9; a code of 0.9 reaches 0.873.
  const std::string_view code = "CF RSSMRA78E14A794H e rssmra78e14a794h";
  expect_propagated(propagate(code, {kept(code, "RSSMRA78E14A794H", EntityKind::Cf, 0.9f)}),
                    {{"rssmra78e14a794h", 0.97f * 0.9f, true, EntityKind::Cf}});
}

TEST(Propagation, BelowTheThresholdNothingIsAdded) {
  const std::string_view text = "Anna Verdi ha firmato. Poi ANNA VERDI.";
  EXPECT_TRUE(
      only_propagated(propagate(text, {kept(text, "Anna Verdi", EntityKind::Persona, 0.8499f)}))
          .empty());
}

TEST(Propagation, LowerCaseRunningTextIsNotAName) {
  const std::string_view text = "Anna Verdi ama i prati verdi e la VERDI di casa.";
  expect_propagated(propagate(text, {kept(text, "Anna Verdi", EntityKind::Persona, 0.95f)}),
                    {{"VERDI", 0.9f, true}});
}

TEST(Propagation, LowerCaseStreetIsNotAnAddress) {
  const std::string_view text = "Abita in Via Roma 4. Si gira in via roma 4 e poi VIA ROMA 4.";
  expect_propagated(
      propagate(text, {kept(text, "Via Roma 4", EntityKind::Indirizzo, 0.92f)}),
      {{"VIA ROMA 4", 0.97f * 0.92f, true, EntityKind::Indirizzo}});
}

TEST(Propagation, ParticlesOnlyAfterACapitalisedWord) {
  const std::string_view text = "Anna de Verdi firma. Poi ANNA DE VERDI, anna de verdi.";
  expect_propagated(propagate(text, {kept(text, "Anna de Verdi", EntityKind::Persona, 0.95f)}),
                    {{"ANNA DE VERDI", 0.97f * 0.95f, true}});
}

TEST(Propagation, NonNameSurnameIsNotPropagatedAlone) {
  const std::string_view text = "Luca Corte testimonia. La Corte e la CORTE; LUCA CORTE.";
  expect_propagated(propagate(text, {kept(text, "Luca Corte", EntityKind::Persona, 0.95f)}),
                    {{"LUCA CORTE", 0.97f * 0.95f, true}});
}

TEST(Propagation, OtherKindsIgnoreCapitalisation) {
  const std::string_view text =
      "CF RSSMRA78E14A794H, mail Mario.Rossi@Esempio.it. Poi rssmra78e14a794h e "
      "mario.rossi@esempio.it.";
  const std::vector<Finding> all =
      propagate(text, {kept(text, "RSSMRA78E14A794H", EntityKind::Cf, 0.99f),
                       kept(text, "Mario.Rossi@Esempio.it", EntityKind::Email, 0.98f)});
  expect_propagated(all, {{"rssmra78e14a794h", 0.97f * 0.99f, true, EntityKind::Cf},
                          {"mario.rossi@esempio.it", 0.97f * 0.98f, true, EntityKind::Email}});
}

TEST(Propagation, WholeWordsOnly) {
  const std::string_view text = "Verdi firma; Verdini, LucaVerdi e Verdi_ no, Verdi sì.";
  expect_propagated(propagate(text, {kept(text, "Verdi", EntityKind::Persona, 0.95f)}),
                    {{"Verdi", 0.97f * 0.95f, true}});
}

TEST(Propagation, EdgesOfNonWordCharactersNeedAWordCharacterBeside) {
  // \b before "+" holds only after a word character, \b after "." only
  // before one.
  const std::string_view text = "tel +393471234567 poi +393471234567 e x+393471234567.";
  expect_propagated(
      propagate(text, {kept(text, "+393471234567", EntityKind::Telefono, 0.95f)}),
      {{"+393471234567", 0.97f * 0.95f, true, EntityKind::Telefono}});
  EXPECT_EQ(only_propagated(propagate(
                text, {kept(text, "+393471234567", EntityKind::Telefono, 0.95f)}))[0]
                .start,
            text.find("x+") + 1);

  const std::string_view dotted = "targa AB 123 CD. poi AB 123 CD. e AB 123 CD.x";
  const std::vector<Finding> all =
      propagate(dotted, {kept(dotted, "AB 123 CD.", EntityKind::Targa, 0.9f)});
  const std::vector<Finding> got = only_propagated(all);
  ASSERT_EQ(got.size(), 1u) << show(all);
  EXPECT_EQ(got[0].start, dotted.rfind("AB 123 CD.x"));
}

TEST(Propagation, OccurrenceOverlappingAWeakKeptFindingIsNotAdded) {
  const std::string_view text = "Anna Verdi firma. Dopo: Verdi Mario, e ancora Verdi.";
  const std::vector<Finding> all =
      propagate(text, {kept(text, "Anna Verdi", EntityKind::Persona, 0.95f),
                       kept(text, "Verdi Mario", EntityKind::Persona, 0.3f)});
  expect_propagated(all, {{"Verdi", 0.9f, true}});
  EXPECT_EQ(only_propagated(all)[0].start, text.rfind("Verdi"));
}

TEST(Propagation, SameTextTwiceGivesTheOccurrencesToTheFirst) {
  const std::string_view text = "Rossi (luogo) e Rossi (persona); poi Rossi.";
  const std::vector<Finding> all =
      propagate(text, {kept(text, "Rossi", EntityKind::LuogoNascita, 0.9f, 0),
                       kept(text, "Rossi", EntityKind::Persona, 0.99f, 1)});
  expect_propagated(all, {{"Rossi", 0.97f * 0.9f, true, EntityKind::LuogoNascita}});
}

TEST(Propagation, KeptListIsKeptWholeAndTheResultOrderedByStart) {
  const std::string_view text = "Verdi, Anna Verdi, VERDI, Rossi, ANNA VERDI.";
  const std::vector<Finding> all =
      propagate(text, {kept(text, "Rossi", EntityKind::Persona, 0.5f),
                       kept(text, "Anna Verdi", EntityKind::Persona, 0.95f)});
  ASSERT_EQ(all.size(), 5u) << show(all);
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_LE(all[i - 1].end, all[i].start) << show(all);
  }
  EXPECT_EQ(all[0].text, "Verdi");
  EXPECT_EQ(all[1].text, "Anna Verdi");
  EXPECT_EQ(all[3].text, "Rossi");
  EXPECT_EQ(all[3].score, 0.5f);
}

TEST(Propagation, EmptyKeptListAndEmptyText) {
  EXPECT_TRUE(propagate("Anna Verdi", {}).empty());
  EXPECT_TRUE(propagate("", {}).empty());
}

// A straightforward reference: every variant of every kept finding searched
// (no skipping of repeated texts), every match compared with every finding.
std::vector<Finding> reference_propagate(std::string_view text, std::vector<Finding> kept_list) {
  auto overlaps = [](const Finding& f, std::size_t s, std::size_t e) {
    return f.start < e && s < f.end;
  };
  std::vector<Finding> added;
  for (const Finding& k : kept_list) {
    for (const Variant& v : propagation_variants(k)) {
      if (v.text.empty()) continue;
      auto re = base::Regex::compile("(?i)\\b" + base::regex_escape(v.text) + "\\b");
      if (!re.ok()) continue;
      for (const base::Match& m : re->find_all(text)) {
        bool clash = false;
        for (const Finding& f : kept_list) clash = clash || overlaps(f, m.start, m.end);
        for (const Finding& f : added) clash = clash || overlaps(f, m.start, m.end);
        if (clash) continue;
        const std::string_view matched = text.substr(m.start, m.end - m.start);
        if (is_name_like(k.kind) && !passes_capitalisation(matched)) continue;
        Finding f;
        f.source = FindingSource::Propagazione;
        f.text = std::string(matched);
        f.start = m.start;
        f.end = m.end;
        f.score = v.score;
        bool value_accepted = k.review == ReviewState::Accepted;
        for (const Finding& other : kept_list) {
          value_accepted = value_accepted ||
                           (other.review == ReviewState::Accepted && other.text == v.text);
        }
        f.review = value_accepted ? ReviewState::Accepted : detect::review_for(v.score);
        f.kind = k.kind;
        added.push_back(f);
      }
    }
  }
  kept_list.insert(kept_list.end(), added.begin(), added.end());
  return detect::resolve_overlaps(std::move(kept_list));
}

TEST(Propagation, AgreesWithAStraightforwardReferenceOnRandomLists) {
  const std::vector<std::string_view> words = {"Anna", "Verdi", "VERDI", "verdi", "de", "Rossi",
                                               "ROSSI", "Luca", "Corte", "e", ",", "Via",
                                               "Roma", "12"};
  const std::vector<EntityKind> kinds = {EntityKind::Persona, EntityKind::Comune, EntityKind::Cf,
                                         EntityKind::Indirizzo};
  std::mt19937 rng(20240317);
  for (int round = 0; round < 1000; ++round) {
    std::string text;
    std::vector<std::size_t> word_starts;
    const int n = 4 + static_cast<int>(rng() % 20);
    for (int i = 0; i < n; ++i) {
      if (!text.empty()) text += ' ';
      word_starts.push_back(text.size());
      text += words[rng() % words.size()];
    }
    // Kept findings over one to five words, possibly overlapping each other.
    std::vector<Finding> kept_list;
    const int k = static_cast<int>(rng() % 7);
    for (int i = 0; i < k; ++i) {
      const std::size_t first = rng() % word_starts.size();
      const std::size_t last = std::min(word_starts.size() - 1, first + rng() % 5);
      std::size_t end = word_starts[last];
      while (end < text.size() && text[end] != ' ') ++end;
      const float score = (rng() % 2) ? 0.95f : 0.86f;
      kept_list.push_back(detect::make_finding(FindingSource::Contesto, "prova", text,
                                               word_starts[first], end, score,
                                               kinds[rng() % kinds.size()]));
    }
    const std::vector<Finding> want = reference_propagate(text, kept_list);
    ASSERT_EQ(show(propagate(text, kept_list, VariantSearch::PerVariant)), show(want))
        << "scan per variant, text: " << text;
    ASSERT_EQ(show(propagate(text, kept_list, VariantSearch::OnePass)), show(want))
        << "one pass, text: " << text;
  }
}

// The single pass reads the text in blocks of 64 bytes and skips most
// starts by a table of the variants' first three keys: values of two and
// three letters, letters above ASCII (K and the Kelvin sign share a key),
// punctuation above ASCII, a value that opens with punctuation right after
// a letter, and words running over a block's edge must all be found as the
// expressions find them. The text opens with a filler of a
// random length, so each word falls at every place of a block.
TEST(Propagation, OnePassAgreesWithTheReferenceAcrossBlocks) {
  const std::vector<std::string_view> words = {
      "Li",     "LI",   "li",    "Bo",      "Bò",     "Niccolò", "NICCOLÒ", "Ètore",  "ètore", "Kai",
      "\u212Aai", "Zoë",  "ZOË",   "da",      "Lì",     "—",       "Né",      "né",     "Ana",   "Anak",
      "Anna's", "x_y",  "12",    "Ünal",    "ünal",   "e",       "+39",     "Ana+39"};
  const std::vector<EntityKind> kinds = {EntityKind::Persona, EntityKind::Cf, EntityKind::Comune};
  std::mt19937 rng(20261217);
  for (int round = 0; round < 600; ++round) {
    std::string text(rng() % 70, rng() % 2 ? ' ' : 'a');
    std::vector<std::size_t> word_starts;
    const int n = 8 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      text += rng() % 3 ? " " : (rng() % 2 ? "-" : "\u00A0");
      word_starts.push_back(text.size());
      text += words[rng() % words.size()];
    }
    std::vector<Finding> kept_list;
    const int k = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < k; ++i) {
      const std::size_t first = rng() % word_starts.size();
      const std::size_t last = std::min(word_starts.size() - 1, first + rng() % 2);
      std::size_t end = word_starts[last];
      while (end < text.size() && text[end] != ' ' && text[end] != '-' &&
             text.compare(end, 2, "\u00A0") != 0) {
        ++end;
      }
      kept_list.push_back(detect::make_finding(FindingSource::Contesto, "prova", text, word_starts[first],
                                               end, rng() % 2 ? 0.95f : 0.86f, kinds[rng() % kinds.size()]));
    }
    const std::vector<Finding> want = reference_propagate(text, kept_list);
    ASSERT_EQ(show(propagate(text, kept_list, VariantSearch::OnePass)), show(want)) << "text: " << text;
  }
  // One sentence at every offset over two blocks' edges: each of its
  // characters once opens a block and once closes one.
  const std::string sentence = "Ana+39 Bò+39 Niccolò-Li e \u212Aai Zoë\u00A0né —Li; valori: +39 Li Kai Niccolò";
  for (std::size_t offset = 0; offset <= 130; ++offset) {
    const std::string text = std::string(offset, ' ') + sentence;
    std::vector<Finding> kept_list;
    for (const std::string_view value : {"+39", "Li", "Kai", "Niccolò"}) {
      const std::size_t at = text.rfind(value);
      kept_list.push_back(detect::make_finding(FindingSource::Contesto, "prova", text, at, at + value.size(),
                                               0.95f, value == "+39" ? EntityKind::Cf : EntityKind::Persona));
    }
    const std::vector<Finding> want = reference_propagate(text, kept_list);
    ASSERT_GT(want.size(), kept_list.size() + 4);
    ASSERT_EQ(show(propagate(text, kept_list, VariantSearch::OnePass)), show(want)) << "offset " << offset;
  }
}

// The single pass rules most starts out by an exact table of the first
// three ASCII keys, which it gives up past 63 distinct keys in a place, and
// walks the ends of words only at the punctuation that opens some value,
// up to four such characters; a value's keys past those it shares with
// another are compared as a tail. Each row's values are found as the
// expressions find them, in any case and beside any neighbour.
TEST(Propagation, OnePassAgreesWhateverTheValuesOpenWith) {
  struct Row {
    const char* name;
    std::vector<std::string> values;
  };
  std::vector<Row> rows = {
      {"two and three keys, third above ASCII, shared and lone tails",
       {"Li", "Ro", "Rossi", "Rossini", "Rossetti Anna", "Roè", "Lià Bo", "Rossi Mario", "Rossi Maria"}},
      {"letters of U+00C0-U+00FF first, and a third key from U+0100 on",
       {"Èrica", "èrba", "Àè", "ÀÈÌ", "Þór", "ßa", "×y", "Ølaf", "Ñoño", "Liǎ", "µg", "Ùmberto"}},
      {"four punctuation openers", {".Rossi@example.it", ",Bo", "(Bianchi)", "+39 333", "Verdi"}},
      {"five punctuation openers", {".Rossi@example.it", ",Bo", "(Bianchi)", "+39 333", "#Ana", "Verdi"}},
  };
  // Every printable ASCII character once first and once second: more keys
  // than the table's columns hold.
  Row many{"more keys than columns", {}};
  for (char c = '!'; c <= '~'; ++c) {
    many.values.push_back(std::string("a") + c + "x");
    many.values.push_back(std::string(1, c) + "bz");
  }
  rows.push_back(many);
  const std::vector<std::string_view> sides = {" ", "", ".", "x", "è", "_", "-"};
  std::mt19937 rng(20261219);
  for (const Row& row : rows) {
    std::string text;
    std::vector<Finding> kept_list;
    for (const std::string& v : row.values) {
      const std::size_t at = text.size();
      text += v;
      kept_list.push_back(detect::make_finding(FindingSource::Validato, "prova", text, at, text.size(), 0.99f,
                                               EntityKind::Cf));
      text += " ; ";
    }
    for (int i = 0; i < 400; ++i) {
      std::string v = row.values[rng() % row.values.size()];
      if (rng() % 3 == 0) v = base::to_upper(v);
      if (rng() % 4 == 0 && static_cast<unsigned char>(v.back()) < 0x80) v.pop_back();  // a value cut short
      text += sides[rng() % sides.size()];
      text += v;
      text += sides[rng() % sides.size()];
    }
    const std::vector<Finding> per_variant = propagate(text, kept_list, VariantSearch::PerVariant);
    ASSERT_GT(only_propagated(per_variant).size(), 50u) << row.name;
    EXPECT_EQ(show(propagate(text, kept_list, VariantSearch::OnePass)), show(per_variant)) << row.name;
  }
}

// Many distinct strong values in one list, so Auto takes the single pass.
TEST(Propagation, ManyValuesInOnePassAgreeWithTheReference) {
  std::string text;
  std::vector<Finding> kept_list;
  for (int i = 0; i < 120; ++i) {
    const std::string name = "Nome" + std::to_string(i) + " Cognome" + std::to_string(i % 40);
    kept_list.push_back(detect::make_finding(FindingSource::Dizionario, "nomi.it",
                                             text + name, text.size(), text.size() + name.size(),
                                             i % 3 ? 0.95f : 0.86f, EntityKind::Persona));
    text += name + ", ";
  }
  for (int i = 0; i < 300; ++i) {
    text += (i % 4 == 0 ? "cognome" : "COGNOME") + std::to_string(i % 45) + " e Nome" +
            std::to_string(i % 130) + " COGNOME" + std::to_string(i % 40) + "; ";
  }
  const std::vector<Finding> want = reference_propagate(text, kept_list);
  ASSERT_GT(want.size(), kept_list.size() + 100);
  EXPECT_EQ(show(propagate(text, kept_list)), show(want));
  EXPECT_EQ(show(propagate(text, kept_list, VariantSearch::PerVariant)), show(want));
}

// Caseless matching relates a character to its capital, small and title
// forms (K, k and the Kelvin sign; s, S and the long s; the three sigmas):
// the single pass must find every such occurrence the expression finds.
TEST(Propagation, OnePassFindsEveryCaselessForm) {
  std::string text;
  std::vector<Finding> kept_list;
  auto utf8 = [](char32_t c) {
    std::string s;
    base::append_utf8(s, c);
    return s;
  };
  for (char32_t c = 0x41; c < 0x1F000; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    const std::array<char32_t, 3> forms = {static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))),
                                           static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))),
                                           static_cast<char32_t>(u_totitle(static_cast<UChar32>(c)))};
    if (forms[0] == c && forms[1] == c && forms[2] == c) continue;
    const std::size_t at = text.size();
    text += 'q';
    text += utf8(c);
    text += 'z';
    kept_list.push_back(detect::make_finding(FindingSource::Validato, "prova", text, at,
                                             text.size(), 0.99f, EntityKind::Cf));
    for (char32_t f : forms) {
      text += " Q";
      text += utf8(f);
      text += 'Z';
    }
    text += ' ';
  }
  ASSERT_GT(kept_list.size(), 2000u);
  const std::vector<Finding> per_variant = propagate(text, kept_list, VariantSearch::PerVariant);
  const std::vector<Finding> one_pass = propagate(text, kept_list, VariantSearch::OnePass);
  ASSERT_GT(per_variant.size(), 2 * kept_list.size());
  EXPECT_EQ(show(one_pass), show(per_variant));
}

TEST(Propagation, KelvinSignLongSAndSigmasMatchCaselessly) {
  // kessel, then the Greek capitals ODOS ending in a capital sigma; later the
  // Kelvin sign for K, a long s, and the small Greek word with a final sigma.
  const std::string_view text =
      "kessel \u039F\u0394\u039F\u03A3; poi \u212Aessel, KE\u017FSEL, \u03BF\u03B4\u03BF\u03C2.";
  for (VariantSearch mode : {VariantSearch::PerVariant, VariantSearch::OnePass}) {
    const std::vector<Finding> all =
        propagate(text,
                  {kept(text, "kessel", EntityKind::Cf, 0.99f),
                   kept(text, "\u039F\u0394\u039F\u03A3", EntityKind::Cf, 0.99f)},
                  mode);
    std::vector<std::string> got;
    for (const Finding& f : only_propagated(all)) got.push_back(f.text);
    EXPECT_EQ(got, (std::vector<std::string>{"\u212Aessel", "KE\u017FSEL",
                                             "\u03BF\u03B4\u03BF\u03C2"}))
        << show(all);
  }
}

// The single pass reads the word boundaries of an ASCII value on ASCII text
// itself: every kind of neighbour (none, space, underscore, digit, letter,
// punctuation, and characters above ASCII, which the expression judges)
// around values that begin and end with word and other characters.
TEST(Propagation, OnePassJudgesWordBoundariesAsTheExpression) {
  const std::vector<std::string_view> values = {"Rossi", "S.p.A.", "(Bianchi", "12-34", "_x_", "k"};
  const std::vector<std::string_view> sides = {"", " ", "_", "7", "a", "Z", ".", "(", "-",
                                               "\u00E9", "\u00A0", "\u212A", "\u2019"};
  std::string text;
  std::vector<Finding> kept_list;
  for (std::string_view v : values) {
    const std::size_t at = text.size();
    text += v;
    kept_list.push_back(detect::make_finding(FindingSource::Validato, "prova", text, at, text.size(),
                                             0.99f, EntityKind::Cf));
    text += " ; ";
  }
  for (std::string_view v : values) {
    for (std::string_view left : sides) {
      for (std::string_view right : sides) {
        text += left;
        text += v;
        text += right;
        text += " ; ";
      }
    }
  }
  // The value at the very end of the text, with nothing after it.
  text += "Rossi";
  const std::vector<Finding> per_variant = propagate(text, kept_list, VariantSearch::PerVariant);
  ASSERT_GT(only_propagated(per_variant).size(), 200u);
  EXPECT_EQ(show(propagate(text, kept_list, VariantSearch::OnePass)), show(per_variant));
}

// A match that overlaps a kept finding still hides the candidate that starts
// inside it: after «ab-ab» at 11 the expression goes on at 16, so «ab-ab»
// at 14 is never a match.
TEST(Propagation, DroppedMatchStillHidesTheCandidateInsideIt) {
  const std::string_view text = "ab-ab, poi ab-ab-ab.";
  for (VariantSearch mode : {VariantSearch::PerVariant, VariantSearch::OnePass}) {
    const std::vector<Finding> all =
        propagate(text,
                  {kept(text, "ab-ab", EntityKind::Cf, 0.99f),
                   kept(text, "ab", EntityKind::Cf, 0.3f, 2)},
                  mode);
    EXPECT_TRUE(only_propagated(all).empty()) << show(all);
  }
}

// ---------------------------------------------------------------------------
// analyze: detection, profile rules, propagation.

const detect::Detector& detector() {
  static const detect::Detector d{detect::builtin_pattern_rules(),
                                  detect::builtin_context_rules()};
  return d;
}

TEST(Analyze, EmptyTextGivesNothing) {
  EXPECT_TRUE(analyze(detector(), "", Profile::Generico)->empty());
  EXPECT_TRUE(analyze(detector(), "", Profile::Identita)->empty());
}

TEST(Analyze, ProfileRulesJoinDetection) {
  const std::string_view text = "Data referto: 12/03/2024\nEsito negativo.\n";
  auto has_date = [&](Profile p) {
    const base::Result<std::vector<Finding>> found = analyze(detector(), text, p);
    for (const Finding& f : *found) {
      if (f.kind == EntityKind::Data && f.text == "12/03/2024") return true;
    }
    return false;
  };
  EXPECT_TRUE(has_date(Profile::Sanitario));
  EXPECT_FALSE(has_date(Profile::Generico));
}

TEST(Analyze, StrongDetectionIsPropagatedToItsOtherOccurrences) {
  const std::string_view text =
      "Il sottoscritto Mario Rossi, codice fiscale RSSMRA78E14A794H, dichiara.\n"
      "Sul tavolo i fiori rossi restano agli atti. Firmato: Rossi\n";
  const std::vector<Finding> all = analyze(detector(), text, Profile::Generico).value();
  std::vector<std::string> propagated;
  for (const Finding& f : only_propagated(all)) {
    propagated.push_back(std::string(detect::key(f.kind)) + " " + f.text);
  }
  EXPECT_EQ(propagated, (std::vector<std::string>{"PERSONA Rossi"}))
      << show(all);
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_LE(all[i - 1].end, all[i].start) << show(all);
  }
}

// A name never swallows the next line: «IBAN» stays a label, and the other
// copies of the name are found again.
TEST(Analyze, NamesEndAtTheLineBreak) {
  const std::string_view text =
      "Il sottoscritto Prassede Scipioni\nIBAN IT60X0542811101000000123456\n"
      "Egregio Dott. Ottavio Quintavalle\nComune di Roma\n"
      "Firmato: Prassede Scipioni";
  const std::vector<Finding> all = analyze(detector(), text, Profile::Generico).value();
  std::vector<std::string> names;
  for (const Finding& f : all) {
    if (f.kind == EntityKind::Persona) names.push_back(f.text);
    if (detect::is_name_kind(f.kind) || f.kind == EntityKind::Organizzazione) {
      EXPECT_EQ(std::string_view(f.text).find('\n'), std::string_view::npos) << show(all);
    }
  }
  EXPECT_EQ(std::count(names.begin(), names.end(), "Prassede Scipioni"), 2) << show(all);
  EXPECT_NE(std::find(names.begin(), names.end(), "Ottavio Quintavalle"), names.end()) << show(all);
}

TEST(Analyze, EngineGivingUpFailsTheWholeAnalysis) {
  // A rule whose backtracking exhausts the engine on this text: the
  // analysis fails with its sentence instead of returning what the other
  // rules found.
  detect::Detector hostile = detect::build_detector();
  detect::PatternRule rule = hostile.patterns.front();
  rule.regex = base::Regex::must(R"((?:a|a)+(?:b|b)+(?:c|d))");
  hostile.patterns.push_back(rule);
  const std::string text = "Il sig. Mario Rossi. " + std::string(40, 'a') + std::string(40, 'b');
  const base::Result<std::vector<Finding>> r = analyze(hostile, text, Profile::Generico);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kAnalysisTooComplex);
  EXPECT_TRUE(analyze(detector(), text, Profile::Generico).ok());
}

}  // namespace
}  // namespace corvane::engine
