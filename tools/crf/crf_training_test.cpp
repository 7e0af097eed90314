// The trainer's likelihood and gradient against brute-force enumeration of
// every label sequence, the L-BFGS on functions with a known minimum, and the
// document writer's number form.
#include "tools/crf/crf_training.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "base/json.h"

namespace corvane::crftrain {
namespace {

// A problem with `features` features, every (feature, label) pair free, and
// random sequences of the given lengths over them.
Problem tiny_problem(std::mt19937& rng, std::size_t features, std::vector<std::size_t> lengths) {
  Problem p;
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  for (auto& row : p.transitions)
    for (double& t : row) t = u(rng);
  for (std::size_t f = 0; f < features; ++f) {
    std::string name = "f";
    name += std::to_string(f);
    p.feature_names.push_back(name);
    p.fixed.emplace_back(std::nullopt);
    // Feature f's weight for label y is parameter 3f + y, so five features give parameters 0 to 14
    // and param_count is 3 * features.
    p.param_index.push_back({static_cast<int>(3 * f), static_cast<int>(3 * f + 1),
                             static_cast<int>(3 * f + 2)});
  }
  // One fixed feature and one pair without a weight, as in a real model.
  p.fixed[0] = Triple{0.5, -1.0, 0.25};
  // Feature 0 is fixed and has no parameter, and feature 1 has none for label 2, yet param_count
  // still counts them, so parameters 0, 1, 2 and 5 exist in theta but no token can reach them.
  p.param_index[0] = {-1, -1, -1};
  p.param_index[1][2] = -1;
  p.param_count = 3 * features;
  p.l2 = 0.3;
  // Each token gets two feature ids drawn independently, so a token may carry the same id twice,
  // and brute_force then counts it twice.
  std::uniform_int_distribution<std::size_t> pick(0, features - 1);
  std::uniform_int_distribution<unsigned> label(0, 2);
  for (std::size_t n : lengths) {
    Sequence s;
    for (std::size_t i = 0; i < n; ++i) {
      s.features.push_back({static_cast<int>(pick(rng)), static_cast<int>(pick(rng))});
      s.labels.push_back(label(rng));
    }
    p.sequences.push_back(s);
  }
  return p;
}

// Objective and gradient by summing over all 3^n label sequences.
double brute_force(const Problem& p, const std::vector<double>& theta, std::vector<double>& grad) {
  // The gradient is rebuilt from zero, so the caller's vector may hold any size or contents.
  grad.assign(theta.size(), 0.0);
  double value = 0.0;
  for (const Sequence& s : p.sequences) {
    const std::size_t n = s.labels.size();
    const std::vector<Triple> E = emissions(p, s, theta);
    auto score = [&](const std::vector<unsigned>& y) {
      double v = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        v += E[i][y[i]];
        if (i > 0) v += p.transitions[y[i - 1]][y[i]];
      }
      return v;
    };
    std::size_t total = 1;
    // total is 3^n; the longest sequence used here (6 tokens) gives 729 label sequences.
    for (std::size_t i = 0; i < n; ++i) total *= 3;
    std::vector<double> scores(total);
    std::vector<std::vector<unsigned>> ys(total, std::vector<unsigned>(n));
    double z = 0.0;
    for (std::size_t code = 0; code < total; ++code) {
      std::size_t c = code;
      // code is read as a base-3 number with digit i as the label of token i: code 5 with n = 2
      // gives y = {2, 1}.
      for (std::size_t i = 0; i < n; ++i, c /= 3) ys[code][i] = static_cast<unsigned>(c % 3);
      scores[code] = score(ys[code]);
      z += std::exp(scores[code]);
    }
    // Each sequence adds its negative log-likelihood, log Z minus the gold sequence's score.
    value += std::log(z) - score(s.labels);
    // The model's expected count: every parameter reached by a (feature, label) pair gains the
    // probability of every label sequence that puts that label on that token.
    for (std::size_t code = 0; code < total; ++code) {
      const double prob = std::exp(scores[code]) / z;
      for (std::size_t i = 0; i < n; ++i) {
        for (int f : s.features[i]) {
          const int k = p.param_index[static_cast<std::size_t>(f)][ys[code][i]];
          if (k >= 0) grad[static_cast<std::size_t>(k)] += prob;
        }
      }
    }
    // The observed count is then subtracted, once per gold (feature, label) occurrence, so the
    // gradient is expected minus observed.
    for (std::size_t i = 0; i < n; ++i) {
      for (int f : s.features[i]) {
        const int k = p.param_index[static_cast<std::size_t>(f)][s.labels[i]];
        if (k >= 0) grad[static_cast<std::size_t>(k)] -= 1.0;
      }
    }
  }
  // The penalty covers every parameter, including those no token reaches, so their gradient is l2
  // * theta alone.
  for (std::size_t k = 0; k < theta.size(); ++k) {
    value += 0.5 * p.l2 * theta[k] * theta[k];
    grad[k] += p.l2 * theta[k];
  }
  return value;
}

TEST(CrfTrainingObjective, MatchesBruteForceEnumeration) {
  std::mt19937 rng(7);
  struct Case {
    const char* name;
    std::vector<std::size_t> lengths;
    unsigned threads;
  };
  // A single token has no transitions; the last case spreads five sequences over three threads, so
  // summing the threads' parts is checked too.
  const Case cases[] = {
      {"one token", {1}, 1},
      {"two tokens", {2}, 1},
      {"several lines", {3, 1, 4, 2}, 1},
      {"several lines on three threads", {5, 3, 4, 1, 2}, 3},
  };
  for (const Case& c : cases) {
    // The generator is shared across cases, so each case draws a different problem.
    Problem p = tiny_problem(rng, 5, c.lengths);
    std::uniform_real_distribution<double> u(-1.5, 1.5);
    std::vector<double> theta(p.param_count);
    for (double& t : theta) t = u(rng);
    std::vector<double> g_fast, g_brute;
    const double fast = objective(p, theta, g_fast, c.threads);
    const double brute = brute_force(p, theta, g_brute);
    EXPECT_NEAR(fast, brute, 1e-9) << c.name;
    ASSERT_EQ(g_fast.size(), g_brute.size()) << c.name;
    for (std::size_t k = 0; k < g_fast.size(); ++k) {
      EXPECT_NEAR(g_fast[k], g_brute[k], 1e-9) << c.name << ", parameter " << k;
    }
    // A parameter that no token can reach has only the penalty's gradient.
    EXPECT_NEAR(g_fast[5], p.l2 * theta[5], 1e-12) << c.name << ": pair without weight";
  }
}

TEST(CrfTrainingObjective, GradientAgreesWithFiniteDifferences) {
  std::mt19937 rng(11);
  Problem p = tiny_problem(rng, 6, {4, 6, 2});
  std::vector<double> theta(p.param_count, 0.1);
  std::vector<double> g, scratch;
  objective(p, theta, g);
  // With six features there are 18 parameters, and this samples 3, 7, 11 and 15, none of them
  // among the unreachable ones.
  for (std::size_t k = 3; k < theta.size(); k += 4) {
    std::vector<double> plus = theta, minus = theta;
    plus[k] += 1e-6;
    minus[k] -= 1e-6;
    // A central difference with step 1e-6 has an error of order h squared, well within the 1e-5
    // tolerance.
    const double numeric = (objective(p, plus, scratch) - objective(p, minus, scratch)) / 2e-6;
    EXPECT_NEAR(g[k], numeric, 1e-5) << "parameter " << k;
  }
}

TEST(CrfTrainingLbfgs, FindsTheMinimumOfKnownFunctions) {
  // Rosenbrock: minimum 0 at (1, 1).
  auto rosenbrock = [](const std::vector<double>& x, std::vector<double>& g) {
    const double a = 1.0 - x[0], b = x[1] - x[0] * x[0];
    g = {-2.0 * a - 400.0 * x[0] * b, 200.0 * b};
    return a * a + 100.0 * b * b;
  };
  // The tolerance is tiny, so the runs end by convergence or by the 500-iteration cap rather than
  // stopping early.
  LbfgsOptions opts{.memory = 6, .max_iterations = 500, .tolerance = 1e-14};
  // The minimum lies at the end of a long curved valley, which a plain gradient descent crosses
  // slowly.
  std::vector<double> x = lbfgs_minimise(rosenbrock, {-1.2, 1.0}, opts);
  EXPECT_NEAR(x[0], 1.0, 1e-4);
  EXPECT_NEAR(x[1], 1.0, 1e-4);

  // A separable quadratic with minimum at (3, -2, 0.5).
  auto quadratic = [](const std::vector<double>& x, std::vector<double>& g) {
    // Curvatures 1, 10 and 100 make the quadratic ill-conditioned, so the result depends on the
    // L-BFGS memory scaling each direction.
    const double c[3] = {3.0, -2.0, 0.5}, w[3] = {1.0, 10.0, 100.0};
    double v = 0.0;
    g.assign(3, 0.0);
    for (int k = 0; k < 3; ++k) {
      v += w[k] * (x[k] - c[k]) * (x[k] - c[k]);
      g[k] = 2.0 * w[k] * (x[k] - c[k]);
    }
    return v;
  };
  x = lbfgs_minimise(quadratic, {0.0, 0.0, 0.0}, opts);
  EXPECT_NEAR(x[0], 3.0, 1e-5);
  EXPECT_NEAR(x[1], -2.0, 1e-5);
  EXPECT_NEAR(x[2], 0.5, 1e-5);
}

TEST(CrfTrainingDocument, WeightsHaveAtMostFourDecimals) {
  struct Case {
    double w;
    const char* text;
  };
  // A negative value that rounds to zero prints as "0.0" without a sign, and whole numbers keep
  // one decimal.
  const Case cases[] = {{-14.616, "-14.616"}, {0.0, "0.0"},        {-0.00001, "0.0"},
                        {9.18664, "9.1866"},  {10.00075, "10.0008"}, {2.0, "2.0"},
                        {-0.094, "-0.094"}};
  for (const Case& c : cases) EXPECT_EQ(format_weight(c.w), c.text) << c.w;
}

TEST(CrfTrainingDocument, WrittenModelLoadsWithFixedWeightsAsWritten) {
  ProblemBuilder builder;
  const std::vector<std::string_view> tokens = {"Sig", ".", "Giulia", "Bassi", "\"x\""};
  // The labels are O, O, B, I, O, so "Giulia" is seen only under label 1.
  builder.add(detect::crf_token_features(tokens), {0, 0, 1, 2, 0});
  // With min_count 1, every feature seen once is kept.
  Problem p = std::move(builder).build(builtin_fixed_weights(), {.min_count = 1, .l2 = 1.0});
  std::vector<double> theta(p.param_count, 0.5);
  const std::string doc = model_document(p, theta);
  // A fixed feature is written with its fixed triple, not with the 0.5 given to every free
  // parameter.
  EXPECT_NE(doc.find("\"dg\": [9.1866, 0.0, 0.0]"), std::string::npos);
  // The transitions are written from the fixed matrix, independent of theta.
  EXPECT_NE(doc.find("\"transizioni\": [[3.6392, -0.3105, -14.616], [-3.7885, -6.6972, 3.8309], "
                     "[-0.5698, -5.1581, 2.6392]]"),
            std::string::npos);
  auto model = detect::parse_crf_model(doc);
  ASSERT_TRUE(model.ok()) << model.error();
  // Each kept feature, free or fixed, becomes exactly one key under "pesi".
  EXPECT_EQ(model->weights.size(), p.feature_names.size());
  // "w:giulia" was seen only on a B token: O and I stay exactly 0.
  const detect::CrfTriple* giulia = model->weight("w:giulia");
  ASSERT_NE(giulia, nullptr);
  EXPECT_EQ((*giulia)[0], 0.0f);
  // 0.5 is exact in single precision, so the equality holds after the model is parsed as floats.
  EXPECT_EQ((*giulia)[1], 0.5f);
  EXPECT_EQ((*giulia)[2], 0.0f);
  // The key contains a double quote, which the writer has to escape for the parser to read it
  // back.
  ASSERT_NE(model->weight("w:\"x\""), nullptr) << "a key with a quote survives the round trip";

  // Keys stand in ascending byte order.
  auto parsed = base::parse_json(doc);
  ASSERT_TRUE(parsed.ok());
  const auto& members = parsed->find("pesi")->as_object().members();
  for (std::size_t k = 1; k < members.size(); ++k) {
    // Strictly less also rules out a duplicate key.
    EXPECT_LT(members[k - 1].key, members[k].key);
  }
}

TEST(CrfTrainingCorpus, MarkedLinesGiveSpansAndLabels) {
  auto line = parse_marked_line("Il sig. [[Mario De Rossi]] e [[Anna Bassi]].");
  ASSERT_TRUE(line.has_value());
  // The brackets are removed and the spans index the unmarked text.
  EXPECT_EQ(line->text, "Il sig. Mario De Rossi e Anna Bassi.");
  ASSERT_EQ(line->persons.size(), 2u);
  EXPECT_EQ(line->text.substr(line->persons[0].first,
                              line->persons[0].second - line->persons[0].first),
            "Mario De Rossi");
  const auto tokens = detect::crf_tokenize(line->text);
  // Ten tokens (Il, sig, ., Mario, De, Rossi, e, Anna, Bassi, .), with 0 for O, 1 for B and 2 for
  // I.
  EXPECT_EQ(gold_labels(tokens, *line),
            (std::vector<unsigned>{0, 0, 0, 1, 2, 2, 0, 1, 2, 0}));
  // An unclosed mark, a close with no open, and a nested mark each give nothing.
  EXPECT_FALSE(parse_marked_line("[[aperta").has_value());
  EXPECT_FALSE(parse_marked_line("chiusa]]").has_value());
  EXPECT_FALSE(parse_marked_line("[[a [[b]] c]]").has_value());
}

}  // namespace
}  // namespace corvane::crftrain
