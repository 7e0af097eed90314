// The CRF person finder: tokens, shapes and feature strings, decoding on a
// tiny model checked by hand and against enumeration, the model loader, the
// span checks and the built-in model on hand-written sentences.
#include "detect/crf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "base/json.h"
#include "base/unicode.h"

namespace corvane::detect {
namespace {

std::vector<std::string> token_texts(std::string_view line) {
  std::vector<std::string> out;
  for (const CrfToken& t : crf_tokenize(line)) out.emplace_back(t.text);
  return out;
}

std::string joined(const std::vector<std::string>& xs) {
  std::string s;
  for (const std::string& x : xs) s += (s.empty() ? "" : " | ") + x;
  return s;
}

std::vector<std::vector<std::string>> features_of(std::vector<std::string_view> tokens) {
  return crf_token_features(tokens);
}

// ---------------------------------------------------------------- tokens

TEST(CrfTokens, PatternCutsLinesIntoTokens) {
  struct Case {
    const char* name;
    std::string_view line;
    std::vector<std::string> tokens;
  };
  // The cases fix these rules: an apostrophe of either kind joins letters only when a letter
  // follows it; each punctuation character is a token of its own; a change between letters and
  // digits splits a token; white space, including CR and the no-break space, never becomes a
  // token.
  const Case cases[] = {
      {"ASCII apostrophe joins", "Dell'Acqua", {"Dell'Acqua"}},
      {"typographic apostrophe joins", "Dell\u2019Acqua", {"Dell\u2019Acqua"}},
      {"hyphen is its own token", "Bassi-Ferri", {"Bassi", "-", "Ferri"}},
      {"letters and digits part", "A4", {"A", "4"}},
      {"each full stop a token", "...", {".", ".", "."}},
      {"title with full stop", "Sig. Giulia Bassi", {"Sig", ".", "Giulia", "Bassi"}},
      {"underscore alone", "a_b", {"a", "_", "b"}},
      {"trailing apostrophe stays apart", "po' di", {"po", "'", "di"}},
      {"white space never a token", " \t Anna\u00a0\r", {"Anna"}},
      {"accented letters", "Nicolò Città", {"Nicolò", "Città"}},
      {"empty line", "", {}},
  };
  // The case name is streamed into each failure, so a failing row can be told apart from the
  // others in the loop.
  for (const Case& c : cases) {
    EXPECT_EQ(joined(token_texts(c.line)), joined(c.tokens)) << c.name;
  }
}

TEST(CrfTokens, OffsetsAreBytesOfTheLine) {
  // Tokens are Sig, ".", ra and Nicolò. "Sig.ra " is 7 bytes, so Nicolò starts at 7; its six
  // letters take 7 bytes because ò takes 2, so it ends at 14.
  const auto tokens = crf_tokenize("Sig.ra Nicolò");
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[3].start, 7u);
  EXPECT_EQ(tokens[3].end, 14u);  // ò is two bytes
}

// 100000 pairs of "A'" and a final A make a 200001-byte line. It must come back as one token
// reaching the last byte, without the tokenizer throwing on so long a match.
TEST(CrfTokens, LongApostropheChainIsOneTokenWithoutEngineFailure) {
  std::string line;
  for (int i = 0; i < 100000; ++i) line += "A'";
  line += "A";
  std::vector<CrfToken> tokens;
  ASSERT_NO_THROW(tokens = crf_tokenize(line));
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].end, line.size());
}

// Upper-case letters become X, lower-case letters x and digits d (½ included); other characters
// stay as they are, and each run of one symbol collapses. So Bassi gives X then xxxx, which is Xx,
// and McDonald gives XxXx.
TEST(CrfTokens, ShapeCollapsesRunsOfOneSymbol) {
  struct Case {
    std::string_view token, shape;
  };
  const Case cases[] = {{"Bassi", "Xx"},       {"BASSI", "X"},         {"M", "X"},
                        {"de", "x"},           {"2024", "d"},          {".", "."},
                        {"D'Angelo", "X'Xx"},  {"Dell'Acqua", "Xx'Xx"}, {"dell'Acqua", "x'Xx"},
                        {"Dell\u2019Acqua", "Xx\u2019Xx"}, {"NICOLÒ", "X"}, {"½", "d"},
                        {"--", "-"},           {"McDonald", "XxXx"}};
  for (const Case& c : cases) EXPECT_EQ(token_shape(c.token), c.shape) << c.token;
}

// -------------------------------------------------------------- features

TEST(CrfFeatures, GiuliaAfterSigHasItsOwnAndNeighbourFeaturesInOrder) {
  // The order is the token's own features (bias, lowered word, shape, length, three-letter prefix,
  // three- and two-letter suffixes, flags), then two tokens back, one back, one ahead, then the
  // shape pairs with the previous token (ss) and the next one (sn). Length is capped: Giulia has
  // six letters yet gives l:4.
  const auto f = features_of({"Sig", ".", "Giulia", "Bassi"});
  ASSERT_EQ(f.size(), 4u);
  const std::vector<std::string> expected = {
      "b",      "w:giulia", "s:Xx",   "l:4",  "p3:giu",  "s3:lia",  "s2:ia", "dn",
      "-2w:sig", "-1w:.",   "-1s:.",  "1w:bassi", "1s:Xx", "1ds",   "ss:.|Xx", "sn:Xx|Xx"};
  EXPECT_EQ(joined(f[2]), joined(expected));
}

TEST(CrfFeatures, LineEdgesAndShortTokens) {
  struct Case {
    const char* name;
    std::vector<std::string_view> tokens;
    std::size_t index;
    std::vector<std::string> expected;
  };
  // At a line edge, a missing neighbour becomes -1:fuori or 1:fuori, and the ss and sn pairs that
  // would need it are left out. Prefix and suffix features are clipped to a short token, so M
  // gives p3:m, s3:m and s2:m.
  const Case cases[] = {
      {"one token alone on its line", {"M"}, 0,
       {"b", "w:m", "s:X", "l:1", "p3:m", "s3:m", "s2:m", "-1:fuori", "1:fuori"}},
      {"first of two", {"De", "Luca"}, 0,
       {"b", "w:de", "s:Xx", "l:2", "p3:de", "s3:de", "s2:de", "dp", "-1:fuori", "1w:luca",
        "1s:Xx", "1dn", "sn:Xx|Xx"}},
      {"last of three", {"per", "Anna", "2024"}, 2,
       {"b", "w:2024", "s:d", "l:4", "p3:202", "s3:024", "s2:24", "-2w:per", "-1w:anna",
        "-1s:Xx", "-1dn", "1:fuori", "ss:Xx|d"}},
  };
  for (const Case& c : cases) {
    const auto f = features_of(c.tokens);
    ASSERT_LT(c.index, f.size()) << c.name;
    EXPECT_EQ(joined(f[c.index]), joined(c.expected)) << c.name;
  }
}

TEST(CrfFeatures, TokenInBothNameSetsFlagsItselfAndItsNeighbour) {
  // Simone sits in both name sets, so it carries dn and ds; Rossi then sees it as -1dn and -1ds,
  // and Simone sees Rossi's surname flag as 1ds.
  const auto f = features_of({"Simone", "Rossi"});
  auto has = [](const std::vector<std::string>& xs, std::string_view x) {
    return std::find(xs.begin(), xs.end(), x) != xs.end();
  };
  EXPECT_TRUE(has(f[0], "dn") && has(f[0], "ds")) << joined(f[0]);
  EXPECT_TRUE(has(f[1], "-1dn") && has(f[1], "-1ds")) << joined(f[1]);
  EXPECT_TRUE(has(f[0], "1ds")) << joined(f[0]);
}

// Braced empty input must give an empty outer list, not a list holding one empty list.
TEST(CrfFeatures, EveryTokenStartsWithBiasAndEmptyInputGivesNothing) {
  EXPECT_TRUE(crf_token_features({}).empty());
  for (const auto& list : features_of({"Via", "Roma", ",", "10"})) {
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0], "b");
  }
}

// -------------------------------------------------------------- decoding

// log-probability reference: every label sequence enumerated in double.
struct Reference {
  std::vector<unsigned> best;
  std::vector<double> probabilities;
};
// Each token's score for each label is the sum of the weights of those of its features that the
// model holds; features the model lacks add nothing. Every one of the 3^n sequences is then scored
// in double. With random weights in [-3, 3], three weighted features per token and six tokens, |s|
// stays below 54 + 15 = 69, so exp does not overflow.
Reference enumerate(const CrfModel& model, const std::vector<std::string_view>& tokens) {
  const auto feats = crf_token_features(tokens);
  const std::size_t n = tokens.size();
  std::vector<std::array<double, 3>> E(n, {0, 0, 0});
  for (std::size_t i = 0; i < n; ++i)
    for (const auto& f : feats[i])
      if (const CrfTriple* w = model.weight(f))
        for (int y = 0; y < 3; ++y) E[i][y] += (*w)[y];
  // Counts 3^n sequences; n is at most 6 in the random test, so total is at most 729.
  std::size_t total = 1;
  for (std::size_t i = 0; i < n; ++i) total *= 3;
  Reference r;
  r.probabilities.assign(n, 0.0);
  // A start of -1e300 makes the first sequence enumerated always the first best.
  double z = 0.0, best_score = -1e300;
  std::vector<double> mass(n, 0.0);
  for (std::size_t code = 0; code < total; ++code) {
    std::vector<unsigned> y(n);
    std::size_t c = code;
    // Reads the code as base-3 digits, token 0 least significant, so code 0 is the all-O sequence.
    // Because the comparison below is strict, ties keep the earliest code.
    for (std::size_t i = 0; i < n; ++i, c /= 3) y[i] = static_cast<unsigned>(c % 3);
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      s += E[i][y[i]];
      // Transitions are indexed [previous label][current label], the same way the decoder's matrix
      // is read.
      if (i > 0) s += model.transitions[y[i - 1]][y[i]];
    }
    const double e = std::exp(s);
    z += e;
    for (std::size_t i = 0; i < n; ++i)
      if (y[i] != kCrfO) mass[i] += e;
    if (s > best_score) {
      best_score = s;
      r.best = y;
    }
  }
  // A token's marginal is the weight of the sequences that give it B or I, divided by the weight
  // of all sequences.
  for (std::size_t i = 0; i < n; ++i) r.probabilities[i] = mass[i] / z;
  return r;
}

TEST(CrfDecode, HandComputedMarginalsAndPaths) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, CrfTriple>> weights;
    CrfMatrix transitions;
    std::vector<std::string_view> tokens;
    std::vector<unsigned> labels;
    std::vector<float> probabilities;
  };
  // The cases need labels and marginals worked by hand: three labels with equal scores make each
  // label 1/3 likely; weights 1, 1, 0 give P(B or I) = (e+1)/(2e+1), which equals 1 - 1/(2 +
  // e^-1).
  const float ln2 = std::log(2.0f);
  const Case cases[] = {
      // All scores equal: every label 1/3, so B-or-I 2/3; ties go to O.
      {"empty model ties to O", {}, {}, {"Anna", "Rossi"}, {0, 0}, {2.0f / 3, 2.0f / 3}},
      // exp(0) : exp(ln 2) : exp(0) = 1 : 2 : 1.
      {"one token weighted", {{"w:anna", {0.0f, ln2, 0.0f}}}, {}, {"Anna"}, {1}, {0.75f}},
      {"tie between O and B goes to O", {{"w:anna", {1.0f, 1.0f, 0.0f}}}, {}, {"Anna"}, {0},
       {1.0f - 1.0f / (2.0f + std::exp(-1.0f))}},
      {"tie between B and I goes to B", {{"w:anna", {0.0f, 3.0f, 3.0f}}}, {}, {"Anna"}, {1},
       {2.0f * std::exp(3.0f) / (1.0f + 2.0f * std::exp(3.0f))}},
      // Transitions forbid O -> I and reward B -> I: the path is B I.
      {"transitions shape the path",
       {{"w:anna", {0.0f, 2.0f, 0.0f}}, {"w:rossi", {0.0f, 0.0f, 1.0f}}},
       {{{0.0f, 0.0f, -50.0f}, {0.0f, -50.0f, 2.0f}, {0.0f, 0.0f, 0.0f}}},
       {"Anna", "Rossi"},
       {1, 2},
       {}},
  };
  for (const Case& c : cases) {
    CrfModel m;
    for (const auto& [k, w] : c.weights) m.weights.emplace(k, w);
    // An empty braced matrix zero-fills every transition, so those cases depend on emissions
    // alone.
    m.transitions = c.transitions;
    const CrfDecoding d = crf_decode(m, c.tokens);
    EXPECT_EQ(d.labels, c.labels) << c.name;
    ASSERT_EQ(d.probabilities.size(), c.tokens.size()) << c.name;
    const Reference ref = enumerate(m, c.tokens);
    for (std::size_t i = 0; i < c.tokens.size(); ++i) {
      if (!c.probabilities.empty()) {
        EXPECT_NEAR(d.probabilities[i], c.probabilities[i], 1e-6) << c.name << ", token " << i;
      }
      // Every case, hand-worked or not, is also held to the brute-force marginals, at a looser
      // tolerance than the hand values.
      EXPECT_NEAR(d.probabilities[i], ref.probabilities[i], 1e-5) << c.name << ", token " << i;
    }
  }
}

TEST(CrfDecode, AgreesWithEnumerationOnRandomModels) {
  // The fixed seed makes every round reproducible. The weights cover each word, the Xx shape and
  // the line-start marker, so both emissions and transitions vary from round to round.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  const std::vector<std::string_view> words = {"Il", "sig", ".", "Mario", "Rossi", "di", "Roma"};
  for (int round = 0; round < 50; ++round) {
    CrfModel m;
    for (auto& row : m.transitions)
      for (float& t : row) t = u(rng);
    for (std::string_view w : words) {
      m.weights.emplace("w:" + base::to_lower(w), CrfTriple{u(rng), u(rng), u(rng)});
    }
    m.weights.emplace("s:Xx", CrfTriple{u(rng), u(rng), u(rng)});
    m.weights.emplace("-1:fuori", CrfTriple{u(rng), u(rng), u(rng)});
    std::vector<std::string_view> tokens;
    // Lines of 1 to 6 tokens keep the enumeration at 729 sequences or fewer.
    const std::size_t n = 1 + rng() % 6;
    for (std::size_t i = 0; i < n; ++i) tokens.push_back(words[rng() % words.size()]);
    const CrfDecoding d = crf_decode(m, tokens);
    const Reference ref = enumerate(m, tokens);
    EXPECT_EQ(d.labels, ref.best) << "round " << round;
    for (std::size_t i = 0; i < n; ++i) {
      // The float decoder is held to 2e-4 of the double reference.
      EXPECT_NEAR(d.probabilities[i], ref.probabilities[i], 2e-4) << "round " << round;
    }
  }
}

// Scores near 800 lie far beyond the float range of exp, which ends near 88, so these checks pass
// only if the decoder keeps its sums within range. The token e has no weights and zero
// transitions, so its three labels tie: it gets O and a probability of 2/3.
TEST(CrfDecode, HugeScoresStayFreeOfNaN) {
  CrfModel m;
  m.weights.emplace("w:anna", CrfTriple{0.0f, 500.0f, 0.0f});
  m.weights.emplace("w:rossi", CrfTriple{-400.0f, 0.0f, 300.0f});
  const CrfDecoding d = crf_decode(m, std::vector<std::string_view>{"Anna", "Rossi", "e"});
  ASSERT_EQ(d.probabilities.size(), 3u);
  EXPECT_EQ(d.labels, (std::vector<unsigned>{1, 2, 0}));
  // Scores near 800 leave single precision about 1e-4 of room.
  EXPECT_NEAR(d.probabilities[0], 1.0f, 1e-3);
  EXPECT_NEAR(d.probabilities[1], 1.0f, 1e-3);
  EXPECT_NEAR(d.probabilities[2], 2.0f / 3, 1e-3);
  for (float p : d.probabilities) EXPECT_FALSE(std::isnan(p));
}

TEST(CrfDecode, MarginalsOfALongLineMatchThoseOfAShortOne) {
  // Scores grow with the line; the marginals of a token deep inside a long
  // line must still be those of the same token inside a short one.
  CrfModel m;
  m.weights.emplace("w:mario", CrfTriple{0.0f, 4.0f, 1.0f});
  m.weights.emplace("w:rossi", CrfTriple{0.5f, 0.0f, 4.5f});
  m.transitions = {{{1.0f, 0.5f, -6.0f}, {-2.0f, -3.0f, 3.0f}, {0.2f, 1.0f, 1.5f}}};
  auto line = [](std::size_t pairs) {
    std::vector<std::string_view> t;
    for (std::size_t k = 0; k < pairs; ++k) {
      t.push_back("Mario");
      t.push_back("Rossi");
    }
    return t;
  };
  // The short line's tokens 20 and 21 are the Mario and Rossi at its middle; k % 2 picks which of
  // them token k of the long line must match.
  const CrfDecoding short_line = crf_decode(m, line(20));
  const CrfDecoding long_line = crf_decode(m, line(3000));
  ASSERT_EQ(long_line.probabilities.size(), 6000u);
  for (std::size_t k : {2000u, 3000u, 3001u, 4500u}) {
    EXPECT_NEAR(long_line.probabilities[k], short_line.probabilities[20 + k % 2], 1e-4) << "token " << k;
  }
  // A bound just above 1 allows for float rounding and catches marginals that grow with the length
  // of the line.
  for (float p : long_line.probabilities) ASSERT_LE(p, 1.0001f);
}

TEST(CrfDecode, NoTokensGiveEmptyLists) {
  const CrfModel m;
  const CrfDecoding d = crf_decode(m, std::vector<std::string_view>{});
  EXPECT_TRUE(d.labels.empty());
  EXPECT_TRUE(d.probabilities.empty());
}

// ---------------------------------------------------------------- loader

constexpr std::string_view kRows = "[[1,2,3],[4,5,6],[7,8,9]]";

// Builds a model document with the two required members, so each case below needs to spell out
// only the part it breaks.
std::string doc(std::string_view pesi, std::string_view transizioni = kRows) {
  return std::string("{\"pesi\":") + std::string(pesi) + ",\"transizioni\":" +
         std::string(transizioni) + "}";
}

TEST(CrfLoader, RefusesMalformedDocuments) {
  struct Case {
    const char* name;
    std::string text;
    std::string_view fault;  // a part of the message
  };
  // An empty fault matches any message, because find("") is always 0, so the not-JSON case checks
  // only that parsing fails. The second transizioni is added by cutting the closing brace off a
  // valid document.
  const Case cases[] = {
      {"not JSON", "pesi", ""},
      {"empty text", "", "EOF"},
      {"trailing text after the object", doc("{}") + " x", "trailing"},
      {"top level is an array", "[1,2,3]", "invalid type"},
      {"pesi missing", "{\"transizioni\":[[1,2,3],[4,5,6],[7,8,9]]}", "missing field `pesi`"},
      {"transizioni missing", "{\"pesi\":{}}", "missing field `transizioni`"},
      {"pesi twice", "{\"pesi\":{},\"pesi\":{},\"transizioni\":[[1,2,3],[4,5,6],[7,8,9]]}",
       "duplicate field `pesi`"},
      {"transizioni twice", doc("{}") .substr(0, doc("{}").size() - 1) + ",\"transizioni\":" +
                                std::string(kRows) + "}",
       "duplicate field `transizioni`"},
      {"pesi not an object", doc("[]"), "invalid type"},
      {"weight triple too short", doc("{\"b\":[1,2]}"), "invalid length 2"},
      {"weight triple too long", doc("{\"b\":[1,2,3,4]}"), "invalid length 4"},
      {"weight not a number", doc("{\"b\":[1,\"2\",3]}"), "invalid type"},
      {"weight null", doc("{\"b\":[1,null,3]}"), "invalid type"},
      {"weights not an array", doc("{\"b\":3}"), "invalid type"},
      {"two transition rows", doc("{}", "[[1,2,3],[4,5,6]]"), "invalid length 2"},
      {"transition row of four", doc("{}", "[[1,2,3],[4,5,6],[7,8,9,0]]"), "invalid length 4"},
      {"transitions not an array", doc("{}", "{}"), "invalid type"},
  };
  for (const Case& c : cases) {
    auto r = parse_crf_model(c.text);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_NE(r.error().find(c.fault), std::string::npos) << c.name << ": " << r.error();
  }
}

TEST(CrfLoader, ABuiltInDocumentThatFailsStopsTheProgram) {
  // The threadsafe style runs the death statement in a freshly started copy of the test program.
  // The ^ anchors each message at the start of the dying process's error output.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(crf_model_or_die("{\"transizioni\":[[1,2,3],[4,5,6],[7,8,9]]}"),
               "^modello CRF incorporato: missing field `pesi`");
  EXPECT_DEATH(crf_model_or_die("{"), "^modello CRF incorporato: EOF while parsing");
}

TEST(CrfLoader, ReadsWeightsAndTransitionsInAnyMemberOrder) {
  // Unknown members (versione, altro, etichette) are skipped, transizioni comes before pesi, and
  // 3e1 must be read as 30.
  const std::string text =
      "{\"versione\":1,\"transizioni\":[[0.1,-2,3e1],[4,5,6],[7,8,9]],\"altro\":{\"x\":[1]},"
      "\"pesi\":{\"w:anna\":[0.1,-14.616,1e-3],\"b\":[0,0,0]},\"etichette\":[\"O\",\"B\",\"I\"]}";
  auto r = parse_crf_model(text);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->weights.size(), 2u);
  const CrfTriple* w = r->weight("w:anna");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ((*w)[0], 0.1f);  // narrowed to the nearest float
  EXPECT_EQ((*w)[1], -14.616f);
  EXPECT_EQ((*w)[2], 0.001f);
  EXPECT_EQ(r->transitions[0][2], 30.0f);
  EXPECT_EQ(r->transitions[2][0], 7.0f);
  EXPECT_EQ(r->weight("w:bassi"), nullptr);
}

TEST(CrfLoader, BuiltInModelCarriesTheFixedWeights) {
  const CrfModel& m = load_crf_model();
  // Both calls must give the same object, not two parses of the document.
  EXPECT_EQ(&m, builtin_crf_model().get()) << "one built-in model per process";
  const CrfMatrix expected = {{{3.6392f, -0.3105f, -14.616f},
                               {-3.7885f, -6.6972f, 3.8309f},
                               {-0.5698f, -5.1581f, 2.6392f}}};
  EXPECT_EQ(m.transitions, expected);
  struct Row {
    const char* feature;
    CrfTriple w;
  };
  // A few entries are spot-checked against exact float values.
  const Row rows[] = {{"b", {1.1011f, -0.9245f, -0.6622f}},
                      {"dg", {9.1866f, 0.0f, 0.0f}},
                      {"-1:fuori", {7.2634f, 10.0008f, 0.0f}},
                      {"ss:Xx|Xx", {-1.7951f, -2.2961f, 7.3988f}},
                      {"sn:Xx|Xx", {3.4815f, 0.2372f, -5.2467f}},
                      {"-2w:sig", {0.0f, 4.096f, 0.0f}}};
  for (const Row& r : rows) {
    const CrfTriple* w = m.weight(r.feature);
    ASSERT_NE(w, nullptr) << r.feature;
    EXPECT_EQ(*w, r.w) << r.feature;
  }
  // Keys in ascending byte order; the document is one object.
  auto parsed = base::parse_json(crf_builtin_document());
  ASSERT_TRUE(parsed.ok());
  const auto& members = parsed->find("pesi")->as_object().members();
  EXPECT_EQ(members.size(), m.weights.size());
  for (std::size_t k = 1; k < members.size(); ++k) {
    ASSERT_LT(members[k - 1].key, members[k].key) << "at member " << k;
  }
}

// ------------------------------------------------------------ span checks

struct SpanCase {
  const char* name;
  std::string line;
  std::vector<unsigned> labels;
  std::vector<float> probabilities;
  std::vector<std::string> texts;  // findings expected, left to right
  std::vector<float> scores;
};

std::string describe(const std::vector<Finding>& fs) {
  std::ostringstream os;
  for (const Finding& f : fs) os << "[" << f.text << " " << f.score << "]";
  return os.str();
}

// The cases fix these rules. A span needs two words; lower-case words pass only as particles; an
// initial, a place word or an organisation word ends the span. The first token's probability,
// which is the smaller one in these cases, decides the score: with a known name, 0.97 or more
// scores 0.9 and 0.85 or more scores 0.8; an unknown name needs 0.97 to score 0.8. A NaN
// probability is skipped.
TEST(CrfSpans, ChecksAndScoresOfDecodedSpans) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const SpanCase cases[] = {
      {"particle in lower case passes", "Giulia de Bassi", {1, 2, 2}, {0.98f, 0.98f, 0.98f},
       {"Giulia de Bassi"}, {0.9f}},
      {"lower-case word that is no particle", "Giulia bassi", {1, 2}, {0.99f, 0.99f}, {}, {}},
      {"initial leaves one word", "G. Bassi", {1, 2, 2}, {0.99f, 0.99f, 0.99f}, {}, {}},
      {"place word", "Via Mario Rossi", {1, 2, 2}, {0.99f, 0.99f, 0.99f}, {}, {}},
      {"organisation word", "Banca Mario Rossi", {1, 2, 2}, {0.99f, 0.99f, 0.99f}, {}, {}},
      {"lone surname", "Rossi", {1}, {0.99f}, {}, {}},
      {"B B gives two one-word spans", "Mario Rossi", {1, 1}, {0.99f, 0.99f}, {}, {}},
      {"dictionary, t 0.98", "Mario Rossi", {1, 2}, {0.98f, 0.99f}, {"Mario Rossi"}, {0.9f}},
      {"dictionary, t 0.96", "Mario Rossi", {1, 2}, {0.96f, 0.99f}, {"Mario Rossi"}, {0.8f}},
      {"dictionary, t 0.84", "Mario Rossi", {1, 2}, {0.84f, 0.99f}, {}, {}},
      {"no dictionary, t 0.98", "Xyzzo Qwerto", {1, 2}, {0.98f, 0.99f}, {"Xyzzo Qwerto"}, {0.8f}},
      {"no dictionary, t 0.96", "Xyzzo Qwerto", {1, 2}, {0.96f, 0.99f}, {}, {}},
      {"exactly 0.97", "Mario Rossi", {1, 2}, {0.97f, 0.97f}, {"Mario Rossi"}, {0.9f}},
      {"exactly 0.85", "Mario Rossi", {1, 2}, {0.85f, 0.9f}, {"Mario Rossi"}, {0.8f}},
      {"below 0.6", "Mario Rossi", {1, 2}, {0.59f, 0.99f}, {}, {}},
      {"NaN probability passed over", "Mario Rossi", {1, 2}, {nan, 0.99f}, {"Mario Rossi"},
       {0.9f}},
      {"I after O begins a span; B I I O I", "Mario Rossi Bianchi e Anna Verdi",
       {1, 2, 2, 0, 2, 2}, {0.99f, 0.99f, 0.99f, 0.1f, 0.99f, 0.99f},
       {"Mario Rossi Bianchi", "Anna Verdi"}, {0.9f, 0.9f}},
      {"no upper-case letter", "mario rossi", {1, 2}, {0.99f, 0.99f}, {}, {}},
      {"text between tokens kept as written", "Mario \u00a0 Rossi", {1, 2}, {0.99f, 0.99f},
       {"Mario \u00a0 Rossi"}, {0.9f}},
      {"apostrophe surname", "Luca D'Angelo", {1, 2}, {0.99f, 0.99f}, {"Luca D'Angelo"}, {0.9f}},
      {"upper-case name", "MARIO ROSSI", {1, 2}, {0.99f, 0.99f}, {"MARIO ROSSI"}, {0.9f}},
  };
  for (const SpanCase& c : cases) {
    const auto tokens = crf_tokenize(c.line);
    ASSERT_EQ(tokens.size(), c.labels.size()) << c.name;
    // The decoding is built directly, so only the span checks run, not the model.
    CrfDecoding d{c.labels, c.probabilities};
    std::vector<Finding> out;
    crf_line_findings(c.line, 0, tokens, d, out);
    ASSERT_EQ(out.size(), c.texts.size()) << c.name << ": " << describe(out);
    for (std::size_t k = 0; k < out.size(); ++k) {
      EXPECT_EQ(out[k].text, c.texts[k]) << c.name;
      EXPECT_EQ(out[k].score, c.scores[k]) << c.name;
      // A finding is Accepted at a score of 0.9 and Proposed below it.
      EXPECT_EQ(out[k].review, c.scores[k] >= 0.9f ? ReviewState::Accepted : ReviewState::Proposed)
          << c.name;
      EXPECT_EQ(out[k].source, FindingSource::Ner) << c.name;
      EXPECT_EQ(out[k].rule, "crf.persona") << c.name;
      EXPECT_EQ(out[k].kind, EntityKind::Persona) << c.name;
    }
  }
}

TEST(CrfSpans, OffsetsCountFromTheWholeText) {
  // "Oggetto\r\n" is 9 bytes, so the line starts at 9; its 12 bytes include the CR. Token offsets
  // are relative to the line, and the finding must add 9 to them, giving 9 to 20.
  const std::string text = "Oggetto\r\nMario Rossi\r\n";
  const std::size_t line_offset = 9;
  const auto tokens = crf_tokenize(std::string_view(text).substr(line_offset, 12));
  CrfDecoding d{{1, 2}, {0.99f, 0.99f}};
  std::vector<Finding> out;
  crf_line_findings(text, line_offset, tokens, d, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].start, 9u);
  EXPECT_EQ(out[0].end, 20u);
  EXPECT_EQ(out[0].text, "Mario Rossi");
}

// ------------------------------------------------------- built-in model

std::string read_fixture(const char* name) {
  std::ifstream in(std::string(CORVANE_TEST_DATA) + "/crf/" + name, std::ios::binary);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can be used only in functions
  // returning void; a missing file then yields an empty text and a recorded failure.
  EXPECT_TRUE(in.good()) << name;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The fixture's lines joined with CR LF, and the byte spans of the persons
// written [[like this]] in it.
struct Marked {
  std::string text;
  // Byte ranges in text, start inclusive and end exclusive.
  std::vector<std::pair<std::size_t, std::size_t>> persons;
};
Marked unmark(const std::string& fixture) {
  Marked m;
  std::istringstream in(fixture);
  std::string line;
  while (std::getline(in, line)) {
    // The markers are dropped from the text, so each recorded offset is a position in the unmarked
    // text.
    for (std::size_t i = 0; i < line.size();) {
      if (line.compare(i, 2, "[[") == 0) {
        m.persons.emplace_back(m.text.size(), 0);
        i += 2;
      } else if (line.compare(i, 2, "]]") == 0) {
        m.persons.back().second = m.text.size();
        i += 2;
      } else {
        m.text.push_back(line[i++]);
      }
    }
    // getline drops the LF, so each line is ended again with CR LF.
    m.text += "\r\n";
  }
  return m;
}

TEST(CrfBuiltInModel, FindsThePersonsOfHandWrittenSentences) {
  const Marked m = unmark(read_fixture("con_persone.txt"));
  const std::vector<Finding> found = detect_persons_crf(m.text);
  std::vector<std::string> expected, got;
  // Text plus start offset, joined into one string, so a mismatch prints both lists whole.
  for (const auto& [s, e] : m.persons) expected.push_back(m.text.substr(s, e - s) + "@" + std::to_string(s));
  for (const Finding& f : found) {
    got.push_back(f.text + "@" + std::to_string(f.start));
    EXPECT_EQ(m.text.substr(f.start, f.end - f.start), f.text);
    // No finding on this fixture may have a score below 0.8.
    EXPECT_GE(f.score, 0.8f) << f.text;
  }
  EXPECT_EQ(joined(got), joined(expected));
}

TEST(CrfBuiltInModel, FindsNobodyInCapitalisedLinesWithoutNames) {
  const std::string text = read_fixture("senza_persone.txt");
  EXPECT_EQ(describe(detect_persons_crf(text)), "");
}

// The hand-written evaluation set of news, narrative, letters, minutes and
// court texts: the CRF stage keeps the precision and the recall of names of
// two or more words that the committed model reaches (a retrained model or a
// faster decoder that does worse fails here). Lone surnames and first names
// are marked too, but a span needs two words, so only the analysis's
// propagation can find them.
TEST(CrfBuiltInModel, KeepsItsScoresOnTheEvaluationSet) {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> persons;
  std::istringstream in(read_fixture("valutazione.txt"));
  std::string line;
  // Comment lines starting with # are skipped. Each line is unmarked on its own, so its person
  // offsets are shifted by the length of the text gathered so far.
  while (std::getline(in, line)) {
    if (line.starts_with("#")) continue;
    Marked m = unmark(line);
    for (const auto& [s, e] : m.persons) persons.emplace_back(text.size() + s, text.size() + e);
    text += m.text;
  }
  std::size_t multi = 0, multi_hit = 0, hit = 0;
  const std::vector<Finding> found = detect_persons_crf(text);
  for (const auto& [s, e] : persons) {
    // A space inside the marked span counts it as a name of several words, the only kind that
    // recall is measured on.
    const bool several = text.substr(s, e - s).find(' ') != std::string::npos;
    bool match = false;
    for (const Finding& f : found) match = match || (f.start == s && f.end == e);
    multi += several;
    multi_hit += several && match;
    hit += match;
  }
  ASSERT_GE(persons.size(), 250u);
  // Precision counts a finding right if it matches any marked person exactly, single words
  // included; recall counts only names of several words.
  const double precision = static_cast<double>(hit) / static_cast<double>(found.size());
  const double recall = static_cast<double>(multi_hit) / static_cast<double>(multi);
  EXPECT_GE(precision, 0.94) << hit << " of " << found.size() << " findings right";
  EXPECT_GE(recall, 0.92) << multi_hit << " of " << multi << " names of several words found";
}

TEST(CrfBuiltInModel, NameAcrossALineFeedIsNeverOneSpan) {
  // A bare LF ends the line, so Chiara and Fontana are decoded apart and neither alone makes a
  // two-word span.
  const std::vector<Finding> found = detect_persons_crf("Cordiali saluti, Chiara\nFontana");
  EXPECT_EQ(describe(found), "");
}

}  // namespace
}  // namespace corvane::detect
