// Training of the built-in CRF person model: labelled corpus lines, the
// L2-regularised conditional log-likelihood of the 3-label linear-chain CRF
// on the product's own token features, a small L-BFGS, and the model
// document writer. Training arithmetic is in double precision; the product
// decodes the written model in single precision.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "detect/crf.h"

namespace corvane::crftrain {

using Triple = std::array<double, 3>;
using Matrix = std::array<Triple, 3>;

// A corpus line: its plain text and the byte spans of the persons in it.
struct LabelledLine {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> persons;
};

// Reads a line in which every person is written [[like this]]; nothing for
// unbalanced or nested brackets.
std::optional<LabelledLine> parse_marked_line(std::string_view marked);

// The gold label of every token: B for the first token inside a person span,
// I for the following ones, O outside.
std::vector<unsigned> gold_labels(const std::vector<detect::CrfToken>& tokens,
                                  const LabelledLine& line);

// The weights held fixed during training, with the transition matrix.
struct FixedWeights {
  std::map<std::string, Triple> features;
  Matrix transitions{};
};
// The weights and transitions every built-in model carries unchanged.
const FixedWeights& builtin_fixed_weights();

// One training sequence: feature ids per token and gold labels.
struct Sequence {
  std::vector<std::vector<int>> features;
  std::vector<unsigned> labels;
};

// The training problem: kept features, which (feature, label) pairs carry a
// free weight, the fixed weights and the regularisation.
struct Problem {
  std::vector<std::string> feature_names;       // id -> feature string
  std::vector<std::array<int, 3>> param_index;  // id -> parameter per label, or -1
  std::vector<std::optional<Triple>> fixed;     // id -> fixed weights
  Matrix transitions{};
  double l2 = 1.0;  // the penalty is l2 / 2 * |theta|^2
  std::size_t param_count = 0;
  std::vector<Sequence> sequences;
};

struct BuildOptions {
  std::size_t min_count = 1;  // features seen fewer times are dropped
  double l2 = 1.0;
};

// Collects labelled lines one at a time, interning feature strings, then
// builds the problem: drops features seen fewer than min_count times, gives
// a free weight to every seen (kept feature, label) pair, and keeps every
// fixed feature (seen or not) at its fixed triple.
class ProblemBuilder {
 public:
  void add(const std::vector<std::vector<std::string>>& features,
           const std::vector<unsigned>& labels);
  Problem build(const FixedWeights& fixed, const BuildOptions& options) &&;

 private:
  std::unordered_map<std::string, int> ids_;
  std::vector<std::string> names_;
  std::vector<std::size_t> counts_;
  std::vector<unsigned> seen_labels_;  // bit y: seen on a token labelled y
  std::vector<Sequence> sequences_;
};

// Negative penalised log-likelihood and its gradient at theta, over the
// problem's sequences, split over `threads` threads.
double objective(const Problem& problem, const std::vector<double>& theta,
                 std::vector<double>& gradient, unsigned threads = 1);

// The emission scores of one sequence at theta (three per token).
std::vector<Triple> emissions(const Problem& problem, const Sequence& seq,
                              const std::vector<double>& theta);

struct LbfgsOptions {
  std::size_t memory = 8;
  std::size_t max_iterations = 300;
  double tolerance = 1e-7;  // stop when the relative decrease falls below it
  bool verbose = false;
};
// Minimises f (value and gradient) from x with L-BFGS and a backtracking
// line search under the Armijo condition.
using ObjectiveFn = std::function<double(const std::vector<double>&, std::vector<double>&)>;
std::vector<double> lbfgs_minimise(const ObjectiveFn& f, std::vector<double> x,
                                   const LbfgsOptions& options);

// The model document: "etichette", "pesi" (keys in ascending byte order,
// every kept feature with its free or fixed weights), "transizioni",
// "versione" 1; numbers with at most four decimals.
std::string model_document(const Problem& problem, const std::vector<double>& theta);

// A number with at most four decimals and no trailing zeros ("-14.616", "0.0").
std::string format_weight(double w);

}  // namespace corvane::crftrain
