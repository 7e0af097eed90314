// The labeller against the stage as it was written before (crf_reference.h):
// tokens, shapes, feature strings, labels, marginals and findings on
// generated lines of Italian-like words, names, codes and odd characters,
// under the built-in model and under random models whose keys include every
// family and the awkward ones (a shape holding "|", keys no token produces).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "crf_reference.h"
#include "detect/crf.h"

namespace corvane::detect {
namespace {

// Pieces a generated line is made of: words the model and the dictionaries
// know, capitalised and lower-case, particles, titles, digits, codes,
// punctuation, both apostrophes, accents, characters whose lower-case form
// is longer or depends on the next one, marks, other scripts, spaces of
// several kinds.
constexpr const char* kPieces[] = {
    "Mario",  "Rossi",   "ROSSI",    "Giulia",   "de",       "De",       "Luca",     "Nicolò",
    "NICOLÒ", "D'Angelo", "Dell’Acqua", "dell'", "Sig",     ".",        ",",        ":",
    "il",     "la",      "contratto", "Via",     "Roma",     "Dott",     "srl",      "2024",
    "12",     "A4",      "_",        "|",        "||",       "-",        "’",        "'",
    "e\u0301", "\u0130stanbul", "ΟΔΟΣ", "Σ",     "straße",   "\uFB01ne", "\u0661\u0662", "中文",
    "😀",     "\u00A0",  "\t",       "\r",       "Ⅻ",        "𝐀𝐁",       "città",    "perché",
    "Anna Maria", "Bianchi", "Ferrari", "Esposito", "Gentile", "Marco", "Chiara",  "Francesca",
};

std::string random_line(std::mt19937& rng, std::size_t pieces) {
  std::string line;
  for (std::size_t i = 0; i < pieces; ++i) {
    line += kPieces[rng() % std::size(kPieces)];
    if (rng() % 4 != 0) line += ' ';
  }
  return line;
}

std::vector<std::string_view> texts_of(const std::vector<CrfToken>& tokens) {
  std::vector<std::string_view> texts;
  for (const CrfToken& t : tokens) texts.push_back(t.text);
  return texts;
}

std::string describe(const std::vector<Finding>& found) {
  std::string s;
  for (const Finding& f : found) {
    s += f.text + "@" + std::to_string(f.start) + "-" + std::to_string(f.end) + ":" +
         std::to_string(f.score) + "\n";
  }
  return s;
}

// The tokens of `line` start and end where the token pattern puts them.
void expect_tokens_of_pattern(const std::string& line) {
  const std::vector<CrfToken> fast = crf_tokenize(line);
  const std::vector<CrfToken> slow = reference::crf_tokenize(line);
  ASSERT_EQ(fast.size(), slow.size()) << line;
  for (std::size_t i = 0; i < fast.size(); ++i) {
    ASSERT_EQ(fast[i].start, slow[i].start) << line;
    ASSERT_EQ(fast[i].end, slow[i].end) << line;
  }
}

TEST(CrfLabeller, TokensAndShapesEqualTheTokenPattern) {
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    const std::string line = random_line(rng, 1 + rng() % 12);
    ASSERT_NO_FATAL_FAILURE(expect_tokens_of_pattern(line));
    for (const CrfToken& t : crf_tokenize(line)) {
      ASSERT_EQ(token_shape(t.text), reference::token_shape(t.text)) << t.text;
    }
  }
}

// The accented letters of Latin-1 are read without the pattern; every
// character from U+00C0 to U+00FF (the signs of multiplication and division
// among them, which are not letters) in the places where a direct reading
// could go wrong: inside and around ASCII letters, after an apostrophe, next
// to digits and underscores, before a combining mark or a typographic
// apostrophe, at the start and end of the line, and past sixteen bytes of
// letters.
TEST(CrfLabeller, LatinOneLettersAreTokenisedAsThePatternDoes) {
  // "@" stands for the character.
  const std::vector<std::string> contexts = {
      "@",          "a@b",        "@'x",        "x'@",        "dell'@ncora", "x''@",
      "12@",        "@12",        "_@_",        "@\u0301x",  "@\u2019x",   "x\u2019@",
      "(@)",        "@@@ @@",     "abcdefghijklmnopq@rs",   "ABCDEFGHIJKLMNOPQRSTUVWXYZ'@",
      " @",         "@ ",         "x@'",        "@.@",
  };
  for (char32_t cp = 0xC0; cp <= 0xFF; ++cp) {
    const std::string ch = {static_cast<char>(0xC3), static_cast<char>(0x80 + (cp - 0xC0))};
    for (const std::string& context : contexts) {
      std::string line;
      for (const char c : context) {
        if (c == '@') {
          line += ch;
        } else {
          line += c;
        }
      }
      ASSERT_NO_FATAL_FAILURE(expect_tokens_of_pattern(line));
    }
  }
}

// Long lines are read many bytes at a time: tokens that cross from one
// stretch to the next, apostrophes, accented letters and other characters
// at every distance from a stretch's end must come out as the pattern cuts
// them.
TEST(CrfLabeller, LongLinesAreTokenisedAsThePatternDoes) {
  std::mt19937 rng(19);
  for (int round = 0; round < 400; ++round) {
    ASSERT_NO_FATAL_FAILURE(expect_tokens_of_pattern(random_line(rng, 20 + rng() % 200)));
  }
  const std::vector<std::string> tails = {
      "x'y",   "x'",    "'x",    "x''y",  "dell'\u00e8", "\u00e8'x", "\u00e8\u00e8",
      "12'x",  "x12",   "12\u00e8", "\u00d7x", "x\u2019y", "e\u0301x", "\u00c3", "x_y",
      "x\u00e8y z", "ab cd", "\t\r\n", "\u0661\u0662", "caff\u00e8 l'\u00e0",
  };
  for (const std::string& tail : tails) {
    for (std::size_t lead = 40; lead <= 72; ++lead) {
      for (const char fill : {' ', 'a', '7', '.'}) {
        std::string line(lead, fill);
        line += tail;
        line += std::string(70, fill == 'a' ? ' ' : 'b');
        ASSERT_NO_FATAL_FAILURE(expect_tokens_of_pattern(line)) << lead << " " << fill;
      }
    }
  }
}

TEST(CrfLabeller, FeatureStringsAreTheOldOnes) {
  std::mt19937 rng(12);
  for (int round = 0; round < 500; ++round) {
    const std::string line = random_line(rng, 1 + rng() % 10);
    const auto texts = texts_of(crf_tokenize(line));
    EXPECT_EQ(crf_token_features(texts), reference::crf_token_features(texts, *builtin_word_sets()))
        << line;
  }
}

// Labels and marginals bit for bit: the emission scores are the same sums in
// the same order, and the passes the same operations.
void expect_same_decoding(const CrfModel& model, const std::string& line) {
  const auto texts = texts_of(crf_tokenize(line));
  const CrfDecoding fast = crf_decode(model, texts);
  const CrfDecoding slow = reference::crf_decode(model, texts, *builtin_word_sets());
  ASSERT_EQ(fast.labels, slow.labels) << line;
  ASSERT_EQ(fast.probabilities.size(), slow.probabilities.size()) << line;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(std::memcmp(&fast.probabilities[i], &slow.probabilities[i], sizeof(float)), 0)
        << line << ", token " << i << ": " << fast.probabilities[i] << " vs " << slow.probabilities[i];
  }
}

TEST(CrfLabeller, DecodesLikeTheFeatureStringsUnderTheBuiltInModel) {
  std::mt19937 rng(13);
  for (int round = 0; round < 1500; ++round) {
    expect_same_decoding(load_crf_model(), random_line(rng, 1 + rng() % 40));
  }
}

// A model holding a weight for every feature the generated lines produce,
// and keys that no token can produce but that look like features.
// With `whole`, every weight is a whole number of at most `spread`, so
// that candidates tie in the Viterbi steps and in the log-sums.
CrfModel random_model(std::mt19937& rng, float spread = 4.0f, bool whole = false) {
  std::uniform_real_distribution<float> real(-spread, spread);
  auto u = [&](std::mt19937& r) { return whole ? std::round(real(r)) : real(r); };
  auto triple = [&] { return CrfTriple{u(rng), u(rng), u(rng)}; };
  CrfModel m;
  for (auto& row : m.transitions) {
    for (float& t : row) t = u(rng);
  }
  for (int k = 0; k < 40; ++k) {
    const auto texts = texts_of(crf_tokenize(random_line(rng, 6)));
    for (const auto& list : crf_token_features(texts)) {
      for (const std::string& f : list) {
        if (rng() % 3 != 0) m.weights.insert_or_assign(f, triple());
      }
    }
  }
  for (const char* odd : {"ss:|||", "sn:|||Xx", "ss:Xx||", "l:3", "w:Mario", "-3w:rossi", "1:dentro",
                          "dx", "-1dz", "s:", "w:", "p3:", "b:"}) {
    m.weights.insert_or_assign(odd, triple());
  }
  return m;
}

TEST(CrfLabeller, DecodesLikeTheFeatureStringsUnderRandomModels) {
  std::mt19937 rng(14);
  for (int round = 0; round < 40; ++round) {
    const CrfModel model = random_model(rng);
    for (int line = 0; line < 25; ++line) expect_same_decoding(model, random_line(rng, 1 + rng() % 30));
  }
}

// Ties are settled in favour of the lower label at every step, however the
// three labels' candidates are compared.
TEST(CrfLabeller, DecodesLikeTheFeatureStringsWhereScoresTie) {
  std::mt19937 rng(18);
  for (const float spread : {0.0f, 1.0f, 2.0f}) {
    for (int round = 0; round < 15; ++round) {
      const CrfModel model = random_model(rng, spread, true);
      for (int line = 0; line < 25; ++line) expect_same_decoding(model, random_line(rng, 1 + rng() % 30));
    }
  }
}

// A model that knows hundreds of shapes keeps its shape pairs hashed rather
// than in a square table; the pairs the lines give must be found the same.
TEST(CrfLabeller, DecodesLikeTheFeatureStringsUnderAModelOfManyShapes) {
  std::mt19937 rng(17);
  for (int round = 0; round < 5; ++round) {
    CrfModel model = random_model(rng);
    for (int k = 0; k < 400; ++k) model.weights.insert_or_assign("s:q" + std::to_string(k), CrfTriple{});
    for (int line = 0; line < 25; ++line) expect_same_decoding(model, random_line(rng, 1 + rng() % 30));
  }
}

// Wide weights make most terms of the passes' log-sums negligible, many of
// them near the bound below which they are skipped, on either side of it.
TEST(CrfLabeller, DecodesLikeTheFeatureStringsWhereTermsVanish) {
  std::mt19937 rng(16);
  for (const float spread : {9.0f, 14.0f, 40.0f}) {
    for (int round = 0; round < 15; ++round) {
      const CrfModel model = random_model(rng, spread);
      for (int line = 0; line < 25; ++line) expect_same_decoding(model, random_line(rng, 1 + rng() % 40));
    }
  }
}

// Whole texts of many lines, CR LF and empty lines among them: the same
// findings, in the same order, from the same spans and scores.
TEST(CrfLabeller, FindsWhatTheOldStageFinds) {
  std::mt19937 rng(15);
  std::size_t found = 0;
  for (int round = 0; round < 60; ++round) {
    std::string text;
    for (int line = 0, lines = 1 + static_cast<int>(rng() % 30); line < lines; ++line) {
      text += random_line(rng, rng() % 25);
      text += rng() % 5 == 0 ? "\r\n" : "\n";
    }
    const std::vector<Finding> fast = detect_persons_crf(text);
    EXPECT_EQ(describe(fast),
              describe(reference::detect_persons_crf(load_crf_model(), *builtin_word_sets(), text)))
        << text;
    found += fast.size();
  }
  EXPECT_GT(found, 100u) << "the texts must hold names for the comparison to mean anything";
}

// Under random models the labels, and so the spans whose marginals are
// needed, fall anywhere; long lines that repeat short words and codes make
// the labeller find most tokens again among those it met before.
TEST(CrfLabeller, FindsWhatTheOldStageFindsUnderRandomModels) {
  std::mt19937 rng(20);
  std::size_t found = 0;
  for (int round = 0; round < 12; ++round) {
    const auto model = std::make_shared<const CrfModel>(random_model(rng));
    const CrfLabeller labeller(model, builtin_word_sets());
    std::string text;
    for (int line = 0; line < 8; ++line) {
      text += random_line(rng, 30 + rng() % 150);
      text += '\n';
    }
    const std::vector<Finding> fast = detect_persons_crf(labeller, text);
    EXPECT_EQ(describe(fast), describe(reference::detect_persons_crf(*model, *builtin_word_sets(), text)))
        << text;
    found += fast.size();
  }
  EXPECT_GT(found, 20u) << "the texts must hold names for the comparison to mean anything";
}

}  // namespace
}  // namespace corvane::detect
