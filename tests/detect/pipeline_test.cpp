#include "detect/pipeline.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "detect/contextual.h"
#include "detect/crf.h"
#include "detect/crosscheck.h"
#include "detect/dictionary.h"
#include "detect/finding.h"
#include "detect/patterns.h"
#include "golden_findings.h"

namespace corvane::detect {
namespace {

const Detector& detector() {
  static const Detector d{builtin_pattern_rules(), builtin_context_rules()};
  return d;
}

std::string show(const std::vector<Finding>& findings) {
  std::ostringstream os;
  for (const Finding& f : findings) {
    os << "\n  " << source_name(f.source) << " " << f.rule << " " << key(f.kind) << " \""
       << f.text << "\" " << f.score << " @" << f.start << "-" << f.end;
  }
  return findings.empty() ? "(none)" : os.str();
}

std::vector<std::string> golden_lines(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const Finding& f : findings) {
    out.push_back(golden::line(key(f.kind), source_name(f.source),
                               f.review == ReviewState::Accepted, f.text));
  }
  return out;
}

// The invariants of any detect result: texts cut from the text, ordered by
// start, no two overlapping, review set from the score.
void expect_well_formed(std::string_view text, const std::vector<Finding>& found) {
  for (std::size_t i = 0; i < found.size(); ++i) {
    const Finding& f = found[i];
    ASSERT_LE(f.start, f.end);
    ASSERT_LE(f.end, text.size());
    EXPECT_EQ(f.text, text.substr(f.start, f.end - f.start)) << "finding " << i;
    EXPECT_EQ(f.review, review_for(f.score)) << f.text;
    if (i > 0) {
      EXPECT_LE(found[i - 1].end, f.start)
          << "overlap or disorder between \"" << found[i - 1].text << "\" and \"" << f.text << "\"";
    }
  }
}

// ---------------------------------------------------------------------------
// Fixture documents: every finding checked against the list beside them.

class PipelineFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(PipelineFixture, FindsExactlyTheListedFindings) {
  const std::string base = std::string(CORVANE_TEST_DATA) + "/detect/" + GetParam();
  const std::string text = golden::read_file(base + ".txt");
  ASSERT_FALSE(text.empty()) << base << ".txt";
  const std::vector<std::string> expected = golden::read_lines(base + ".detect");
  ASSERT_FALSE(expected.empty()) << base << ".detect";

  const std::vector<Finding> found = detect(detector(), text);
  expect_well_formed(text, found);
  const std::string diff =
      golden::difference(expected, golden_lines(found), golden::read_tolerated(base + ".detect"));
  EXPECT_TRUE(diff.empty()) << GetParam() << ".detect differs:\n" << diff;
}

INSTANTIATE_TEST_SUITE_P(Documents, PipelineFixture,
                         ::testing::Values("lettera", "referto", "contratto", "fattura", "cv"),
                         [](const auto& info) { return std::string(info.param); });

TEST(PipelineFixtures, TogetherHoldEveryKindDetectionFinds) {
  // DATA (a plain date) comes only from the profile rules, so the analysis
  // fixture lists carry it; detection itself finds the other sixteen.
  std::set<std::string> seen;
  for (const char* name : {"lettera", "referto", "contratto", "fattura", "cv"}) {
    for (const std::string& l :
         golden::read_lines(std::string(CORVANE_TEST_DATA) + "/detect/" + name + ".detect")) {
      seen.insert(l.substr(0, l.find('\t')));
    }
  }
  std::string missing;
  for (int k = 0; k < kEntityKindCount; ++k) {
    const auto kind = static_cast<EntityKind>(k);
    if (kind != EntityKind::Data && !seen.contains(std::string(key(kind)))) {
      missing += " " + std::string(key(kind));
    }
  }
  EXPECT_TRUE(missing.empty()) << "kinds not in any list:" << missing;
}

// ---------------------------------------------------------------------------
// Ties and stage order.

struct TieRow {
  const char* name;
  std::string_view text;
  std::string_view found_text;
  std::string_view kept_rule;
  float kept_score;
};

class PipelineTies : public ::testing::TestWithParam<TieRow> {};

TEST_P(PipelineTies, KeepsTheExpectedCandidate) {
  const TieRow& row = GetParam();
  const std::vector<Finding> found = detect(detector(), row.text);
  ASSERT_EQ(found.size(), 1u) << show(found);
  EXPECT_EQ(found[0].text, row.found_text);
  EXPECT_EQ(found[0].rule, row.kept_rule) << show(detect_candidates(detector(), row.text));
  EXPECT_EQ(found[0].score, row.kept_score);
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, PipelineTies,
    ::testing::Values(
        // Without a cue the international rule's 0.95 beats the other's 0.7.
        TieRow{"MobileWithoutCue", "Chiamate il +39 347 123 4567 oggi", "+39 347 123 4567",
               "it.telefono.internazionale", 0.95f},
        // With a cue both score 0.95; it.telefono, appended first, survives.
        TieRow{"MobileWithCue", "Tel. +39 347 123 4567", "+39 347 123 4567", "it.telefono",
               0.95f},
        // The label rule (contextual stage) and the CRF both give 0.9 on the
        // same span: the earlier stage wins.
        TieRow{"ContextBeforeCrf", "Nominativo: MARIO BIANCHETTI", "MARIO BIANCHETTI",
               "persona.etichetta", 0.9f},
        // Both card rules: 0.75 + 0.2 rounds to 0.95 and 0.8 + 0.15 to the
        // next float above it, so the grouped rule wins on score, not order.
        TieRow{"CardScoresInSinglePrecision", "Pagata con carta Visa 4539 1488 0343 6467.",
               "4539 1488 0343 6467", "carta_pagamento.gruppi", 0.8f + 0.15f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pipeline, MobileIsACandidateOfBothTelephoneRules) {
  const std::string_view text = "Chiamate il +39 347 123 4567 oggi";
  std::vector<std::string> rules;
  for (const Finding& f : detect_candidates(detector(), text)) {
    if (f.kind == EntityKind::Telefono) {
      EXPECT_EQ(f.text, "+39 347 123 4567") << f.rule;
      rules.push_back(f.rule);
    }
  }
  EXPECT_EQ(rules, (std::vector<std::string>{"it.telefono", "it.telefono.internazionale"}));
}

TEST(Pipeline, CandidatesComeInStageOrder) {
  // A text that every stage has something to say about.
  const std::string_view text =
      "Il dott. Marco Bianchi, codice fiscale BNCMRC80A01F205F, nato a Pavia.\n"
      "Nominativo: MARIO BIANCHETTI\n";
  const std::vector<Finding> all = detect_candidates(detector(), text);
  auto rank = [](const Finding& f) {
    if (f.rule == CROSSCHECK_RULE) return 2;
    switch (f.source) {
      case FindingSource::Validato:
      case FindingSource::Modello:
        return 0;
      case FindingSource::Contesto:
        return 1;
      case FindingSource::Dizionario:
        return 3;
      default:
        return 4;
    }
  };
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_LE(rank(all[i - 1]), rank(all[i])) << show(all);
  }
}

// ---------------------------------------------------------------------------
// The cross-check sees only the strong codes found before it.

struct CrossRow {
  const char* name;
  std::string_view text;
  bool person_expected;
};

class PipelineCrossCheck : public ::testing::TestWithParam<CrossRow> {};

TEST_P(PipelineCrossCheck, FindsTheHolderOnlyOfAStrongCode) {
  const CrossRow& row = GetParam();
  bool crosschecked = false;
  for (const Finding& f : detect(detector(), row.text)) {
    if (f.rule == CROSSCHECK_RULE) {
      crosschecked = true;
      EXPECT_EQ(f.text, "Roberto Conti");
      EXPECT_EQ(f.score, CROSSCHECK_SCORE);
    }
  }
  EXPECT_EQ(crosschecked, row.person_expected) << show(detect(detector(), row.text));
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, PipelineCrossCheck,
    ::testing::Values(
        CrossRow{"ValidCode", "Roberto Conti, CNTRRT70A30H501O", true},
        // The same shape with a wrong check letter is a weak 0.55 candidate.
        CrossRow{"CodeFailingItsCheck", "Roberto Conti, CNTRRT70A30H501A", false},
        // No code at all: the stage runs with an empty list and adds nothing.
        CrossRow{"NoCode", "Roberto Conti ha firmato il contratto.", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Texts without findings, hostile texts.

TEST(Pipeline, EmptyAndPlainTextsGiveNothing) {
  for (std::string_view text : {std::string_view(""), std::string_view("il gatto dorme sul divano."),
                                std::string_view("\n\n\t  \n")}) {
    const std::vector<Finding> found = detect(detector(), text);
    EXPECT_TRUE(found.empty()) << "\"" << text << "\":" << show(found);
  }
}

struct HostileRow {
  const char* name;
  std::string text;
};

class PipelineHostile : public ::testing::TestWithParam<HostileRow> {};

// Long lines without a break, long runs of capitalised words and of digits:
// the pipeline ends and gives a well-formed list (its cost is measured by the
// analysis benchmark).
TEST_P(PipelineHostile, GivesAWellFormedList) {
  const std::string& text = GetParam().text;
  const std::vector<Finding> found = detect(detector(), text);
  expect_well_formed(text, found);
}

std::string repeat(std::string_view piece, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += piece;
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, PipelineHostile,
    ::testing::Values(HostileRow{"DigitRun", repeat("7", 100'000)},
                      HostileRow{"SpacedDigits", repeat("3 ", 100'000)},
                      HostileRow{"CapitalisedWords", repeat("Rossi Mario ", 100'000)},
                      HostileRow{"CapitalsOnly", repeat("ROSSI MARIO BIANCHI ", 100'000)},
                      HostileRow{"StreetWords", repeat("Via Via Roma ", 100'000)},
                      HostileRow{"AtSigns", repeat("a@b.", 100'000)},
                      HostileRow{"DottedNumbers", repeat("1.2.", 100'000)},
                      HostileRow{"NatoCues", repeat("nato a Roma il ", 100'000)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The CRF switch belongs to the detector: two of them live in one process.

constexpr std::string_view kCrfText =
    "Tra la società Immobiliare Aurora S.r.l. e il signor Mario Rossi.\n"
    "Nominativo: MARIO BIANCHETTI\n";

// The candidates of the first four stages, called one by one.
std::vector<Finding> four_stages(std::string_view text) {
  std::vector<Finding> four;
  detect_patterns(detector().patterns, text, four);
  apply_context_rules(detector().context_rules, text, four);
  std::vector<const Finding*> strong;
  for (const Finding& f : four) {
    if (f.kind == EntityKind::Cf && f.score >= 0.9f) strong.push_back(&f);
  }
  std::vector<Finding> cross = crosscheck_cf_names(text, strong);
  std::vector<Finding> dict = detect_dictionary_names(text);
  four.insert(four.end(), cross.begin(), cross.end());
  four.insert(four.end(), dict.begin(), dict.end());
  return four;
}

std::vector<std::string> spans(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const Finding& f : findings) {
    out.push_back(f.rule + " " + std::to_string(f.start) + "-" + std::to_string(f.end));
  }
  return out;
}

TEST(PipelineCrfSwitch, TwoDetectorsWithAndWithoutTheCrfStage) {
  const Detector with_crf = build_detector();
  const Detector without_crf = build_detector({.crf = false});
  ASSERT_NE(with_crf.crf, nullptr);
  EXPECT_EQ(without_crf.crf, nullptr);
  EXPECT_EQ(with_crf.words, without_crf.words) << "the built-in word sets are shared";

  // Interleaved calls: neither detector's switch leaks into the other.
  for (int round = 0; round < 2; ++round) {
    const std::vector<Finding> on = detect_candidates(with_crf, kCrfText);
    const std::vector<Finding> off = detect_candidates(without_crf, kCrfText);
    bool ner = false;
    for (const Finding& f : on) ner = ner || f.source == FindingSource::Ner;
    EXPECT_TRUE(ner) << show(on);
    EXPECT_EQ(spans(off), spans(four_stages(kCrfText))) << "only the CRF stage is off";
    std::vector<Finding> on_without_ner;
    for (const Finding& f : on) {
      if (f.source != FindingSource::Ner) on_without_ner.push_back(f);
    }
    EXPECT_EQ(spans(on_without_ner), spans(off));
  }
  EXPECT_EQ(show(detect(with_crf, kCrfText)), show(detect(detector(), kCrfText)))
      << "a detector built from the two rule lists runs the CRF stage";
}

}  // namespace
}  // namespace corvane::detect
