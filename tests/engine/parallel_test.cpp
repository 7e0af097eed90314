// Detection on several threads against the single-threaded pipeline, on
// generated texts full of the constructs that run over line breaks (a name
// under "COGNOME / SURNAME", a signature under "Cordiali saluti", a postcode
// and a municipality on the next line, CR LF ends) and with blocks of lines
// (dictionary, cross-check, CRF) as small as one line, so that every line
// break is a block boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>

#include "detect/crf.h"
#include "detect/pipeline.h"
#include "engine/analysis.h"
#include "engine/parallel.h"
#include "engine/profile_rules.h"

namespace corvane::engine {
namespace {

using detect::Finding;

constexpr const char* kPieces[] = {
    "Il paziente Mario Rossi", "Sig. Luca Bianchi", "nato a Roma il 12/03/1980",
    "Cordiali saluti,\nGiulia Ferrari", "COGNOME / SURNAME\nROSSI", "NOME / NAME\nMARIO",
    "Via Roma 12, 00100 Roma", "00100\nRoma", "00184 Roma (RM)", "residente in Via Verdi 3",
    "RSSMRA85T10H501Z", "IT60X0542811101000000123456", "P.IVA 12345678901", "tel. 333 1234567",
    "+39 06 1234 5678", "mario.rossi@esempio.it", "Rossi S.r.l.", "Acme\nS.p.A.",
    "promosso da Anna Maria Esposito", "Gentile Dott.ssa Chiara Gentile,", "Da: Marco Conti <",
    "la dipendente Francesca De Luca", "Esposito", "Chiara", "il contratto", "della Provincia",
    "targa AB 123 CD", "carta d'identità CA12345AB", "IP 192.168.1.1", ".", ",", ":", " ",
    "\n", "\r\n", "\n\n", "\t", "città", "perché", "D'Angelo", "Dell’Acqua",
};

std::string random_text(std::mt19937& rng, std::size_t pieces) {
  std::string text;
  for (std::size_t i = 0; i < pieces; ++i) {
    text += kPieces[rng() % std::size(kPieces)];
    text += rng() % 3 == 0 ? "\n" : " ";
  }
  return text;
}

std::string describe(const std::vector<Finding>& found) {
  std::string s;
  for (const Finding& f : found) {
    s += f.rule + " " + std::string(detect::key(f.kind)) + " " + std::to_string(f.start) + "-" +
         std::to_string(f.end) + " " + std::to_string(f.score) + "\n";
  }
  return s;
}

TEST(ParallelDetect, GivesTheSingleThreadedFindings) {
  const detect::Detector detector = detect::build_detector();
  std::mt19937 rng(35);
  std::size_t total = 0;
  for (int round = 0; round < 60; ++round) {
    const std::string text = random_text(rng, 1 + rng() % 120);
    const std::string expected = describe(detect::detect(detector, text));
    for (const std::size_t block : {std::size_t{1}, std::size_t{40}, std::size_t{1000}}) {
      const ParallelOptions options{.threads = 3, .crf_block = block};
      ASSERT_EQ(describe(parallel_detect(detector, text, options)), expected)
          << "block " << block << "\n" << text;
    }
    total += detect::detect(detector, text).size();
  }
  EXPECT_GT(total, 500u);
}

TEST(ParallelDetect, CandidatesKeepTheStageOrder) {
  const detect::Detector detector = detect::build_detector();
  std::mt19937 rng(36);
  for (int round = 0; round < 20; ++round) {
    const std::string text = random_text(rng, 80);
    const Profile profile = Profile::Sanitario;
    const ParallelParts parts =
        parallel_candidates(detector, text, &profile, {.threads = 4, .crf_block = 64});
    EXPECT_EQ(describe(parts.candidates), describe(detect::detect_candidates(detector, text)));
    EXPECT_EQ(describe(parts.profile), describe(profile_rules(text, profile)));
  }
}

TEST(ParallelDetect, CrfBlocksCutAtLineStartsGiveTheWholeText) {
  const auto& labeller = *detect::builtin_crf_labeller();
  std::mt19937 rng(37);
  for (int round = 0; round < 30; ++round) {
    const std::string text = random_text(rng, 60);
    const std::string whole = describe(detect::detect_persons_crf(labeller, text));
    std::vector<Finding> joined;
    std::size_t first = 0;
    while (first < text.size()) {
      const std::size_t nl = text.find('\n', first + rng() % 50);
      const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
      for (Finding& f : detect::detect_persons_crf(labeller, text, first, end)) joined.push_back(f);
      first = end;
    }
    EXPECT_EQ(describe(joined), whole) << text;
  }
}

// Resolution by pieces of the text against the whole at once (of raw
// candidates, and resolve_with of a resolved list and of one that is not),
// on random spans (empty ones, equal starts, ties of score and length, NaN scores,
// line breaks that end_at_line_breaks cuts at) short and long, a few over
// many pieces.
TEST(ParallelResolve, GivesTheResolutionOfTheWholeList) {
  std::mt19937 rng(39);
  const float scores[] = {0.5f, 0.7f, 0.9f, 0.95f, std::numeric_limits<float>::quiet_NaN()};
  const auto random_findings = [&](const std::string& text, std::size_t count, const std::string& rule) {
    std::vector<Finding> out;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t start = rng() % text.size();
      const std::uint64_t length = rng() % 50 == 0 ? rng() % 400 : rng() % 9;
      const std::uint64_t end = std::min<std::uint64_t>(text.size(), start + length);
      out.push_back(detect::make_finding(detect::FindingSource::Modello, rule + std::to_string(i), text, start, end,
                                         scores[rng() % std::size(scores)],
                                         static_cast<detect::EntityKind>(rng() % detect::kEntityKindCount)));
    }
    return out;
  };
  for (int round = 0; round < 200; ++round) {
    std::string text(500 + rng() % 3000, 'a');
    for (char& c : text) c = "ab \n"[rng() % 4];
    const std::vector<Finding> candidates = random_findings(text, rng() % 600, "c");
    const std::vector<Finding> more = random_findings(text, rng() % 40, "m");
    std::vector<Finding> trimmed = candidates;
    detect::end_at_line_breaks(trimmed);
    const std::vector<Finding> resolved = detect::resolve_overlaps(trimmed);
    const std::string expected = describe(detect::resolve_with(resolved, more));
    const std::string expected_with_unresolved = describe(detect::resolve_with(trimmed, more));
    for (const unsigned threads : {1u, 2u, 3u}) {
      ASSERT_EQ(describe(parallel_resolve(candidates, more, text.size(), threads)), expected)
          << "round " << round << ", " << threads << " threads";
      ASSERT_EQ(describe(parallel_resolve_with(resolved, more, text.size(), threads)), expected)
          << "round " << round << ", " << threads << " threads";
      ASSERT_EQ(describe(parallel_resolve_with(trimmed, more, text.size(), threads)), expected_with_unresolved)
          << "round " << round << ", " << threads << " threads";
    }
  }
}

// A text long enough for analyze to go parallel gives what the stages give
// one after the other.
TEST(ParallelDetect, AnalyzeOfALongTextIsTheSequentialOne) {
  const detect::Detector detector = detect::build_detector();
  std::mt19937 rng(38);
  std::string text;
  while (text.size() < kParallelDetectBytes + 1000) text += random_text(rng, 50);
  std::vector<Finding> found = detect::detect(detector, text);
  for (Finding& f : profile_rules(text, Profile::Generico)) found.push_back(f);
  const std::vector<Finding> expected =
      propagate(text, detect::resolve_overlaps(std::move(found)), VariantSearch::Auto, *detector.words);
  const auto analysed = analyze(detector, text, Profile::Generico);
  ASSERT_TRUE(analysed.ok());
  EXPECT_EQ(describe(analysed.value()), describe(expected));
}

}  // namespace
}  // namespace corvane::engine
