/*
 * Trains a three-label (O, B, I) linear-chain CRF that marks person names. Marked lines become
 * text with name spans, spans become per-token gold labels, and ProblemBuilder interns feature
 * strings across all sequences; build then drops rare features, keeps the fixed ones and gives
 * each remaining feature a trainable slot per label seen with it. objective sums the negative
 * log-likelihood and its gradient over threads, adding an L2 penalty, and lbfgs_minimise drives it
 * down. Transitions are never trained: they come from the fixed weights. model_document writes
 * features and transitions as JSON.
 */
#include "tools/crf/crf_training.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <thread>
#include <unordered_map>

namespace corvane::crftrain {

namespace {

// Subtracting the maximum keeps exp from overflowing: for {1000, 1000, -inf}, m=1000, s=1+1+0=2,
// result 1000+log 2. When every entry is -inf, -inf is returned instead of the NaN from -inf minus
// -inf.
double log_sum_exp(const double* x, std::size_t n) {
  double m = -std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < n; ++k) m = std::max(m, x[k]);
  if (std::isinf(m)) return m;
  double s = 0.0;
  for (std::size_t k = 0; k < n; ++k) s += std::exp(x[k] - m);
  return m + std::log(s);
}

// Adds d(-log p(y|x)) / d theta of one sequence to `gradient`, returns -log p.
double sequence_term(const Problem& problem, const Sequence& seq, const std::vector<double>& theta,
                     std::vector<double>& gradient) {
  const std::size_t n = seq.labels.size();
  // An empty sequence adds nothing to value or gradient.
  if (n == 0) return 0.0;
  const Matrix& T = problem.transitions;
  // E[i][y] sums token i's feature scores for label y and T[p][c] scores going from label p to c,
  // both in log space.
  const std::vector<Triple> E = emissions(problem, seq, theta);

  // alpha[i][c] is the log total score of every labelling of tokens 0..i ending in c, with E[i]
  // included; beta[i][p] covers tokens after i given p at i, without E[i].
  std::vector<Triple> alpha(n), beta(n);
  alpha[0] = E[0];
  for (std::size_t i = 1; i < n; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      const double x[3] = {alpha[i - 1][0] + T[0][c], alpha[i - 1][1] + T[1][c],
                           alpha[i - 1][2] + T[2][c]};
      alpha[i][c] = log_sum_exp(x, 3) + E[i][c];
    }
  }
  beta[n - 1] = {0.0, 0.0, 0.0};
  // `i-- > 0` runs i from n-2 down to 0 without unsigned wraparound; with n=1 the loop is skipped.
  for (std::size_t i = n - 1; i-- > 0;) {
    for (std::size_t p = 0; p < 3; ++p) {
      const double x[3] = {T[p][0] + E[i + 1][0] + beta[i + 1][0],
                           T[p][1] + E[i + 1][1] + beta[i + 1][1],
                           T[p][2] + E[i + 1][2] + beta[i + 1][2]};
      beta[i][p] = log_sum_exp(x, 3);
    }
  }
  const double log_z = log_sum_exp(alpha[n - 1].data(), 3);

  // Score of the gold labelling: its emissions plus its transitions.
  double gold = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    gold += E[i][seq.labels[i]];
    if (i > 0) gold += T[seq.labels[i - 1]][seq.labels[i]];
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t y = 0; y < 3; ++y) {
      // alpha includes E[i] and beta does not, so this is the label's marginal probability; d is
      // expected minus observed count, the gradient of -log p for each weight on that token.
      const double marginal = std::exp(alpha[i][y] + beta[i][y] - log_z);
      const double d = marginal - (seq.labels[i] == y ? 1.0 : 0.0);
      for (int f : seq.features[i]) {
        // k is -1 for fixed features and for labels never seen with the feature: no parameter, no
        // gradient.
        const int k = problem.param_index[static_cast<std::size_t>(f)][y];
        if (k >= 0) gradient[static_cast<std::size_t>(k)] += d;
      }
    }
  }
  // -log p(y|x) equals log Z minus the gold score, never negative.
  return log_z - gold;
}

}  // namespace

// "[[" opens a name and "]]" closes it; markers are dropped and spans are half-open offsets into
// the cleaned text, e.g. "a [[Bc De]] f" gives "a Bc De f" with span (2, 7). A nested opening, a
// stray closing or an unclosed name gives nullopt.
std::optional<LabelledLine> parse_marked_line(std::string_view marked) {
  LabelledLine line;
  std::size_t open = std::string_view::npos;
  for (std::size_t i = 0; i < marked.size();) {
    if (marked.compare(i, 2, "[[") == 0) {
      if (open != std::string_view::npos) return std::nullopt;
      open = line.text.size();
      i += 2;
    } else if (marked.compare(i, 2, "]]") == 0) {
      if (open == std::string_view::npos) return std::nullopt;
      line.persons.emplace_back(open, line.text.size());
      open = std::string_view::npos;
      i += 2;
    } else {
      line.text.push_back(marked[i]);
      ++i;
    }
  }
  if (open != std::string_view::npos) return std::nullopt;
  return line;
}

std::vector<unsigned> gold_labels(const std::vector<detect::CrfToken>& tokens,
                                  const LabelledLine& line) {
  std::vector<unsigned> labels(tokens.size(), detect::kCrfO);
  for (const auto& [start, end] : line.persons) {
    bool first = true;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (tokens[i].start >= start && tokens[i].end <= end) {
        labels[i] = first ? detect::kCrfB : detect::kCrfI;
        first = false;
      }
    }
  }
  return labels;
}

// Built once on first use; listed features keep these weights and are never trained, one value per
// label, and transitions are indexed from label then to label.
const FixedWeights& builtin_fixed_weights() {
  static const FixedWeights fixed = [] {
    FixedWeights w;
    w.transitions = {{{3.6392, -0.3105, -14.616}, {-3.7885, -6.6972, 3.8309},
                      {-0.5698, -5.1581, 2.6392}}};
    w.features = {
        {"b", {1.1011, -0.9245, -0.6622}},     {"l:1", {4.3829, -0.3283, -2.9435}},
        {"l:2", {1.8632, -0.7951, -0.1006}},   {"l:4", {-1.691, -0.0171, 0.8957}},
        {"l:7", {-1.2713, -0.0696, 0.5745}},   {"dn", {-6.0187, 1.1538, 0.4312}},
        {"ds", {-2.7579, 2.1312, 1.8686}},     {"dc", {6.4812, -4.3994, 0.0}},
        {"dp", {-0.1005, -0.784, 1.1723}},     {"dl", {4.2817, -2.3252, 0.0}},
        {"dg", {9.1866, 0.0, 0.0}},            {"-1dn", {0.7037, 0.0, 1.028}},
        {"1ds", {0.7136, 0.1491, -1.0642}},    {"-1:fuori", {7.2634, 10.0008, 0.0}},
        {"1:fuori", {2.0533, 1.035, -1.3143}}, {"s:Xx", {-1.0295, 2.1027, -0.0505}},
        {"s:X", {-0.9001, 0.2596, 0.774}},     {"s:x", {3.707, 0.0, 0.0}},
        {"s:d", {7.6447, 0.0, 0.0}},           {"-1s:Xx", {0.6806, -2.7144, -0.094}},
        {"w:dott", {2.3877, 0.0, 0.0}},        {"w:de", {0.0, 0.9824, 0.4202}},
        {"-2w:sig", {0.0, 4.096, 0.0}},        {"p3:mar", {-1.3096, 1.0079, 0.0407}},
        {"s2:ni", {1.306, -0.2313, -1.2503}},  {"ss:Xx|Xx", {-1.7951, -2.2961, 7.3988}},
        {"sn:Xx|Xx", {3.4815, 0.2372, -5.2467}},
    };
    return w;
  }();
  return fixed;
}

void ProblemBuilder::add(const std::vector<std::vector<std::string>>& features,
                         const std::vector<unsigned>& labels) {
  Sequence seq;
  seq.labels = labels;
  seq.features.resize(features.size());
  for (std::size_t i = 0; i < features.size(); ++i) {
    for (const std::string& f : features[i]) {
      // try_emplace gives the next id only on first sight; the three parallel vectors grow
      // together so an id indexes all of them.
      auto [it, inserted] = ids_.try_emplace(f, static_cast<int>(names_.size()));
      if (inserted) {
        names_.push_back(f);
        counts_.push_back(0);
        seen_labels_.push_back(0);
      }
      const auto id = static_cast<std::size_t>(it->second);
      ++counts_[id];
      seen_labels_[id] |= 1u << labels[i];
      seq.features[i].push_back(it->second);
    }
  }
  sequences_.push_back(std::move(seq));
}

// Rvalue-qualified because the builder's sequences are moved out.
Problem ProblemBuilder::build(const FixedWeights& fixed, const BuildOptions& options) && {
  for (const auto& [name, weights] : fixed.features) {
    (void)weights;
    // Fixed features are added even when never seen so the model always carries them.
    if (ids_.try_emplace(name, static_cast<int>(names_.size())).second) {
      names_.push_back(name);
      counts_.push_back(0);
      seen_labels_.push_back(0);
    }
  }
  Problem p;
  p.transitions = fixed.transitions;
  p.l2 = options.l2;
  std::vector<int> remap(names_.size(), -1);
  for (std::size_t id = 0; id < names_.size(); ++id) {
    auto f = fixed.features.find(names_[id]);
    const bool is_fixed = f != fixed.features.end();
    // Trainable features seen fewer than min_count times are dropped: remap stays -1 and they are
    // filtered from the sequences below.
    if (!is_fixed && counts_[id] < options.min_count) continue;
    remap[id] = static_cast<int>(p.feature_names.size());
    p.feature_names.push_back(names_[id]);
    std::array<int, 3> index{-1, -1, -1};
    if (is_fixed) {
      p.fixed.emplace_back(f->second);
    } else {
      p.fixed.emplace_back(std::nullopt);
      for (unsigned y = 0; y < 3; ++y) {
        // Slots go only to labels seen with the feature: mask 0b101 with param_count at 7 gives
        // index {7, -1, 8}.
        if (seen_labels_[id] & (1u << y)) index[y] = static_cast<int>(p.param_count++);
      }
    }
    p.param_index.push_back(index);
  }
  p.sequences = std::move(sequences_);
  // Each kept feature id is renumbered to its place in feature_names.
  for (Sequence& seq : p.sequences) {
    for (std::vector<int>& feats : seq.features) {
      std::vector<int> kept;
      kept.reserve(feats.size());
      for (int f : feats) {
        if (remap[static_cast<std::size_t>(f)] >= 0) kept.push_back(remap[static_cast<std::size_t>(f)]);
      }
      feats.swap(kept);
    }
  }
  return p;
}

std::vector<Triple> emissions(const Problem& problem, const Sequence& seq,
                              const std::vector<double>& theta) {
  std::vector<Triple> E(seq.features.size(), Triple{0.0, 0.0, 0.0});
  for (std::size_t i = 0; i < seq.features.size(); ++i) {
    for (int f : seq.features[i]) {
      const auto id = static_cast<std::size_t>(f);
      // Fixed weights are added directly; theta plays no part for them.
      if (problem.fixed[id]) {
        for (std::size_t y = 0; y < 3; ++y) E[i][y] += (*problem.fixed[id])[y];
        continue;
      }
      for (std::size_t y = 0; y < 3; ++y) {
        const int k = problem.param_index[id][y];
        if (k >= 0) E[i][y] += theta[static_cast<std::size_t>(k)];
      }
    }
  }
  return E;
}

double objective(const Problem& problem, const std::vector<double>& theta,
                 std::vector<double>& gradient, unsigned threads) {
  // Zero threads means one. Each thread has its own gradient and value, so nothing is shared while
  // writing; sequences go round robin, so with 3 threads thread 1 takes 1, 4, 7 and so on.
  threads = std::max(1u, threads);
  const std::size_t count = problem.sequences.size();
  std::vector<std::vector<double>> grads(threads, std::vector<double>(theta.size(), 0.0));
  std::vector<double> values(threads, 0.0);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (std::size_t s = t; s < count; s += threads) {
        values[t] += sequence_term(problem, problem.sequences[s], theta, grads[t]);
      }
    });
  }
  for (std::thread& w : workers) w.join();
  gradient.assign(theta.size(), 0.0);
  double value = 0.0;
  // Merged after every join in thread order.
  for (unsigned t = 0; t < threads; ++t) {
    value += values[t];
    for (std::size_t k = 0; k < theta.size(); ++k) gradient[k] += grads[t][k];
  }
  // The penalty 0.5 * l2 * theta² is added once here, not per thread, with gradient l2 * theta.
  for (std::size_t k = 0; k < theta.size(); ++k) {
    value += 0.5 * problem.l2 * theta[k] * theta[k];
    gradient[k] += problem.l2 * theta[k];
  }
  return value;
}

std::vector<double> lbfgs_minimise(const ObjectiveFn& f, std::vector<double> x,
                                   const LbfgsOptions& options) {
  const std::size_t n = x.size();
  auto dot = [n](const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0.0;
    for (std::size_t k = 0; k < n; ++k) s += a[k] * b[k];
    return s;
  };
  std::vector<double> g(n);
  // f must fill the gradient for its point and return the value there.
  double fx = f(x, g);
  std::vector<std::vector<double>> S, Y;
  std::vector<double> rho;
  std::vector<double> d(n), x_new(n), g_new(n);
  for (std::size_t iter = 0; iter < options.max_iterations; ++iter) {
    // Two-loop recursion: d = -H g.
    d = g;
    std::vector<double> a(S.size());
    // First loop of the recursion, newest pair to oldest.
    for (std::size_t j = S.size(); j-- > 0;) {
      a[j] = rho[j] * dot(S[j], d);
      for (std::size_t k = 0; k < n; ++k) d[k] -= a[j] * Y[j][k];
    }
    // With no history the direction is scaled to unit length, gamma = 1/|g|; otherwise s·y / y·y
    // of the newest pair.
    const double gamma = S.empty() ? 1.0 / std::max(1e-12, std::sqrt(dot(g, g)))
                                   : dot(S.back(), Y.back()) / dot(Y.back(), Y.back());
    for (std::size_t k = 0; k < n; ++k) d[k] *= gamma;
    for (std::size_t j = 0; j < S.size(); ++j) {
      const double b = rho[j] * dot(Y[j], d);
      for (std::size_t k = 0; k < n; ++k) d[k] += S[j][k] * (a[j] - b);
    }
    for (std::size_t k = 0; k < n; ++k) d[k] = -d[k];
    double slope = dot(g, d);
    if (slope >= 0.0) {  // not a descent direction: restart from the gradient
      S.clear();
      Y.clear();
      rho.clear();
      for (std::size_t k = 0; k < n; ++k) d[k] = -g[k];
      slope = dot(g, d);
    }
    // A zero slope can only come from a zero gradient: nothing left to descend.
    if (slope == 0.0) break;
    double step = 1.0;
    double f_new = 0.0;
    bool accepted = false;
    // Backtracking: halve the step up to 40 times and take the first finite value with sufficient
    // decrease; the last try is near 2e-12, and if none passes the run stops at the current x.
    for (int tries = 0; tries < 40; ++tries) {
      for (std::size_t k = 0; k < n; ++k) x_new[k] = x[k] + step * d[k];
      f_new = f(x_new, g_new);
      if (std::isfinite(f_new) && f_new <= fx + 1e-4 * step * slope) {
        accepted = true;
        break;
      }
      step *= 0.5;
    }
    if (!accepted) break;
    std::vector<double> s(n), y(n);
    for (std::size_t k = 0; k < n; ++k) {
      s[k] = x_new[k] - x[k];
      y[k] = g_new[k] - g[k];
    }
    const double sy = dot(s, y);
    // Pairs with s·y not clearly positive are skipped to keep the implicit Hessian positive
    // definite; the step itself is still taken. At capacity the oldest pair goes.
    if (sy > 1e-12) {
      if (S.size() == options.memory) {
        S.erase(S.begin());
        Y.erase(Y.begin());
        rho.erase(rho.begin());
      }
      S.push_back(std::move(s));
      Y.push_back(std::move(y));
      rho.push_back(1.0 / sy);
    }
    // The denominator is at least 1, so objectives below 1 are judged by absolute decrease; the
    // check comes after the step is taken.
    const double decrease = (fx - f_new) / std::max(1.0, std::fabs(fx));
    x.swap(x_new);
    g.swap(g_new);
    fx = f_new;
    if (options.verbose) {
      std::fprintf(stderr, "iterazione %zu: obiettivo %.6f passo %.3g\n", iter + 1, fx, step);
    }
    if (decrease < options.tolerance) break;
  }
  return x;
}

// Four decimals, then trailing zeros trimmed while one digit stays after the point: 0.5 gives
// "0.5", 2 gives "2.0", -0.00001 gives "-0.0" and then "0.0".
std::string format_weight(double w) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", w);
  std::string s(buf);
  while (s.size() > 1 && s.back() == '0' && s[s.size() - 2] != '.') s.pop_back();
  if (s == "-0.0") s = "0.0";
  return s;
}

namespace {

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

void append_triple(std::string& out, const Triple& t) {
  out.push_back('[');
  for (std::size_t y = 0; y < 3; ++y) {
    if (y > 0) out.append(", ");
    out.append(format_weight(t[y]));
  }
  out.push_back(']');
}

}  // namespace

std::string model_document(const Problem& problem, const std::vector<double>& theta) {
  // Features are written sorted by name, so equal problems and weights give identical documents.
  std::vector<std::size_t> order(problem.feature_names.size());
  std::iota(order.begin(), order.end(), 0);
  // std::string compares bytes as unsigned char: ascending byte order.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return problem.feature_names[a] < problem.feature_names[b];
  });
  std::string out = "{\n  \"etichette\": [\"O\", \"B\", \"I\"],\n  \"pesi\": {\n";
  bool first = true;
  for (std::size_t id : order) {
    Triple t{0.0, 0.0, 0.0};
    // Fixed features write their fixed weights; others read theta slot by slot, with 0.0 for
    // labels that have no slot.
    if (problem.fixed[id]) {
      t = *problem.fixed[id];
    } else {
      for (std::size_t y = 0; y < 3; ++y) {
        const int k = problem.param_index[id][y];
        if (k >= 0) t[y] = theta[static_cast<std::size_t>(k)];
      }
    }
    if (!first) out += ",\n";
    first = false;
    out += "    ";
    append_json_string(out, problem.feature_names[id]);
    out += ": ";
    append_triple(out, t);
  }
  out += "\n  },\n  \"transizioni\": [";
  for (std::size_t p = 0; p < 3; ++p) {
    if (p > 0) out += ", ";
    append_triple(out, problem.transitions[p]);
  }
  out += "],\n  \"versione\": 1\n}\n";
  return out;
}

}  // namespace corvane::crftrain
