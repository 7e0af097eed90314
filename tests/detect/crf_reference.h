// The CRF stage as it was written before the labeller: the token pattern run
// with find_all, the feature strings of every token looked up one by one in
// the model's hash map, and the decoding over freshly allocated rows. Kept
// word for word as the plain reference that the fast stage is compared with
// on generated texts and models.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "detect/crf.h"

namespace corvane::detect::reference {

using base::decode_utf8;

inline std::vector<CrfToken> crf_tokenize(std::string_view line) {
  std::vector<CrfToken> tokens;
  for (const base::Match& m : crf_token_regex().find_all(line)) {
    if (m.end == m.start) continue;
    tokens.push_back({m.start, m.end, line.substr(m.start, m.end - m.start)});
  }
  return tokens;
}

inline std::string token_shape(std::string_view token) {
  // Each symbol is a view of a literal or of the token itself, so comparing
  // with the last one appended needs no copy.
  std::string shape;
  std::string_view last;
  for (std::size_t pos = 0; pos < token.size();) {
    const auto c = decode_utf8(token, pos);
    std::string_view symbol;
    if (base::is_uppercase(c.cp)) {
      symbol = "X";
    } else if (base::is_lowercase(c.cp)) {
      symbol = "x";
    } else if (base::is_numeric(c.cp)) {
      symbol = "d";
    } else {
      symbol = token.substr(pos, c.len);
    }
    if (symbol != last) {
      shape.append(symbol);
      last = symbol;
    }
    pos += c.len;
  }
  return shape;
}

namespace detail {

// The six dictionary flags in their fixed order, with the set each tests.
inline constexpr std::array<std::string_view, 6> kFlagNames = {"dn", "ds", "dc", "dp", "dl", "dg"};

inline std::array<const WordSet*, 6> flag_sets(const WordSets& sets) {
  return {&sets.first_names, &sets.surnames,    &sets.stop_words,
          &sets.particles,   &sets.place_words, &sets.org_words};
}

// What every token contributes to its own features and its neighbours'.
struct TokenInfo {
  std::string lower;
  std::string shape;
  unsigned flags = 0;  // bit k: kFlagNames[k]
  std::size_t chars = 0;
  std::size_t prefix3 = 0;   // byte length of the first three characters of lower
  std::size_t suffix3 = 0;   // byte offset where the last three characters begin
  std::size_t suffix2 = 0;   // byte offset where the last two characters begin
};

inline std::vector<TokenInfo> token_infos(std::span<const std::string_view> tokens,
                                   const WordSets& words) {
  std::vector<TokenInfo> infos(tokens.size());
  const std::array<const WordSet*, 6> sets = flag_sets(words);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    TokenInfo& info = infos[i];
    info.lower = base::to_lower(tokens[i]);
    info.shape = token_shape(tokens[i]);
    for (std::size_t k = 0; k < sets.size(); ++k) {
      if (sets[k]->contains_lower(info.lower)) info.flags |= 1u << k;
    }
    // Character count, the end of the third character and the starts of the
    // last three, in one pass over the lower-cased form.
    std::size_t last[3] = {0, 0, 0};  // starts of the three latest characters
    std::size_t chars = 0;
    info.prefix3 = info.lower.size();
    for (std::size_t pos = 0; pos < info.lower.size();) {
      if (chars == 3) info.prefix3 = pos;
      last[0] = last[1];
      last[1] = last[2];
      last[2] = pos;
      ++chars;
      pos += decode_utf8(info.lower, pos).len;
    }
    info.chars = chars;
    info.suffix3 = chars > 3 ? last[0] : 0;
    info.suffix2 = chars > 2 ? last[1] : 0;
  }
  return infos;
}

inline std::string_view length_bucket(std::size_t chars) {
  if (chars <= 1) return "1";
  if (chars <= 3) return "2";
  if (chars <= 6) return "4";
  return "7";
}

// Calls emit(i, feature) for every feature of every token, in list order. One
// scratch buffer holds each feature while it is handed over.
template <class Emit>
inline void for_each_feature(std::span<const std::string_view> tokens, const WordSets& words, Emit&& emit) {
  const std::vector<TokenInfo> infos = token_infos(tokens, words);
  const std::size_t n = infos.size();
  std::string f;
  auto put = [&](std::size_t i, std::initializer_list<std::string_view> parts) {
    f.clear();
    for (std::string_view p : parts) f.append(p);
    emit(i, std::string_view(f));
  };
  static constexpr std::array<int, 4> kOffsets = {-2, -1, 1, 2};
  static constexpr std::array<std::string_view, 4> kOffsetNames = {"-2", "-1", "1", "2"};
  for (std::size_t i = 0; i < n; ++i) {
    const TokenInfo& t = infos[i];
    const std::string_view lower = t.lower;
    put(i, {"b"});
    put(i, {"w:", lower});
    put(i, {"s:", t.shape});
    put(i, {"l:", length_bucket(t.chars)});
    put(i, {"p3:", lower.substr(0, t.prefix3)});
    put(i, {"s3:", lower.substr(t.suffix3)});
    put(i, {"s2:", lower.substr(t.suffix2)});
    for (std::size_t k = 0; k < kFlagNames.size(); ++k) {
      if (t.flags & (1u << k)) put(i, {kFlagNames[k]});
    }
    for (std::size_t o = 0; o < kOffsets.size(); ++o) {
      const int d = kOffsets[o];
      const long long j = static_cast<long long>(i) + d;
      const bool exists = j >= 0 && j < static_cast<long long>(n);
      if (!exists) {
        if (d == -1) put(i, {"-1:fuori"});
        if (d == 1) put(i, {"1:fuori"});
        continue;
      }
      const TokenInfo& u = infos[static_cast<std::size_t>(j)];
      put(i, {kOffsetNames[o], "w:", u.lower});
      if (d == -1 || d == 1) {
        put(i, {kOffsetNames[o], "s:", u.shape});
        for (std::size_t k = 0; k < kFlagNames.size(); ++k) {
          if (u.flags & (1u << k)) put(i, {kOffsetNames[o], kFlagNames[k]});
        }
      }
    }
    if (i > 0) put(i, {"ss:", infos[i - 1].shape, "|", t.shape});
    if (i + 1 < n) put(i, {"sn:", t.shape, "|", infos[i + 1].shape});
  }
}

// log(exp(x0) + exp(x1) + exp(x2)) around the largest value; NaN values are
// passed over when taking the maximum. When the maximum is infinite the sum
// is that infinity (subtracting it from itself would give NaN).
inline float log_sum_exp3(float x0, float x1, float x2) {
  float m = -std::numeric_limits<float>::infinity();
  if (x0 > m) m = x0;
  if (x1 > m) m = x1;
  if (x2 > m) m = x2;
  if (std::isinf(m)) return m;
  return m + logf(expf(x0 - m) + expf(x1 - m) + expf(x2 - m));
}

// Subtracts the row's largest finite value (NaN passed over) from each entry.
inline void shift_by_max(CrfTriple& row) {
  float m = -std::numeric_limits<float>::infinity();
  for (float x : row) {
    if (x > m) m = x;
  }
  if (!std::isfinite(m)) return;
  for (float& x : row) x -= m;
}

inline bool has_uppercase(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const auto c = decode_utf8(s, pos);
    if (base::is_uppercase(c.cp)) return true;
    pos += c.len;
  }
  return false;
}

inline bool is_apostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }

// The words of a span text: maximal runs of alphabetic characters and
// apostrophes, each with its character count.
struct SpanWord {
  std::string_view text;
  std::size_t chars;
};
inline std::vector<SpanWord> span_words(std::string_view s) {
  std::vector<SpanWord> words;
  std::size_t start = 0, chars = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < s.size();) {
    const auto c = decode_utf8(s, pos);
    const bool part = base::is_alphabetic(c.cp) || is_apostrophe(c.cp);
    if (part && !in_word) {
      in_word = true;
      start = pos;
      chars = 0;
    }
    if (!part && in_word) {
      words.push_back({s.substr(start, pos - start), chars});
      in_word = false;
    }
    if (part) ++chars;
    pos += c.len;
  }
  if (in_word) words.push_back({s.substr(start), chars});
  return words;
}

inline bool is_name_particle(std::string_view word) {
  for (std::string_view p : NAME_PARTICLES) {
    if (base::equals_ignore_ascii_case(word, p)) return true;
  }
  return false;
}

inline bool starts_lowercase(std::string_view word) {
  return !word.empty() && base::is_lowercase(decode_utf8(word, 0).cp);
}

}  // namespace detail

// The feature strings as the old stage built them.
inline std::vector<std::vector<std::string>> crf_token_features(std::span<const std::string_view> tokens,
                                                               const WordSets& words) {
  std::vector<std::vector<std::string>> features(tokens.size());
  detail::for_each_feature(tokens, words,
                           [&](std::size_t i, std::string_view f) { features[i].emplace_back(f); });
  return features;
}

using namespace detail;

inline CrfDecoding crf_decode(const CrfModel& model, std::span<const std::string_view> tokens,
                       const WordSets& words) {
  CrfDecoding out;
  const std::size_t n = tokens.size();
  if (n == 0) return out;
  constexpr std::size_t L = kCrfLabelCount;
  const CrfMatrix& T = model.transitions;

  std::vector<CrfTriple> E(n, CrfTriple{0.0f, 0.0f, 0.0f});
  for_each_feature(tokens, words, [&](std::size_t i, std::string_view f) {
    if (const CrfTriple* w = model.weight(f)) {
      for (std::size_t y = 0; y < L; ++y) E[i][y] += (*w)[y];
    }
  });

  // Viterbi; a later candidate wins only when strictly greater, so ties go
  // to the lower label.
  std::vector<CrfTriple> V(n);
  std::vector<std::array<unsigned, L>> back(n);
  V[0] = E[0];
  for (std::size_t i = 1; i < n; ++i) {
    for (std::size_t c = 0; c < L; ++c) {
      float best = V[i - 1][0] + T[0][c];
      unsigned arg = 0;
      for (unsigned p = 1; p < L; ++p) {
        const float cand = V[i - 1][p] + T[p][c];
        if (cand > best) {
          best = cand;
          arg = p;
        }
      }
      V[i][c] = best + E[i][c];
      back[i][c] = arg;
    }
  }
  out.labels.assign(n, 0);
  unsigned last = 0;
  for (unsigned c = 1; c < L; ++c) {
    if (V[n - 1][c] > V[n - 1][last]) last = c;
  }
  out.labels[n - 1] = last;
  for (std::size_t i = n - 1; i >= 1; --i) out.labels[i - 1] = back[i][out.labels[i]];

  // Forward and backward in log space. Each row is shifted by its own
  // largest value as soon as it is computed, and each token's marginals are
  // normalised by that token's own sum: in real arithmetic this is the same
  // as dividing by Z, but unshifted scores grow with the line and in single
  // precision their rounding swamps the marginals of long lines (a paragraph
  // of a thousand tokens gave names a probability near 0.5, or above 1).
  std::vector<CrfTriple> alpha(n), beta(n);
  alpha[0] = E[0];
  shift_by_max(alpha[0]);
  for (std::size_t i = 1; i < n; ++i) {
    for (std::size_t c = 0; c < L; ++c) {
      alpha[i][c] = log_sum_exp3(alpha[i - 1][0] + T[0][c], alpha[i - 1][1] + T[1][c],
                                 alpha[i - 1][2] + T[2][c]) +
                    E[i][c];
    }
    shift_by_max(alpha[i]);
  }
  beta[n - 1] = CrfTriple{0.0f, 0.0f, 0.0f};
  for (std::size_t i = n - 1; i-- > 0;) {
    for (std::size_t p = 0; p < L; ++p) {
      beta[i][p] = log_sum_exp3(T[p][0] + E[i + 1][0] + beta[i + 1][0],
                                T[p][1] + E[i + 1][1] + beta[i + 1][1],
                                T[p][2] + E[i + 1][2] + beta[i + 1][2]);
    }
    shift_by_max(beta[i]);
  }
  out.probabilities.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float log_z = log_sum_exp3(alpha[i][0] + beta[i][0], alpha[i][1] + beta[i][1],
                                     alpha[i][2] + beta[i][2]);
    out.probabilities[i] =
        expf(alpha[i][1] + beta[i][1] - log_z) + expf(alpha[i][2] + beta[i][2] - log_z);
  }
  return out;
}

inline void crf_line_findings(std::string_view text, std::size_t line_offset,
                       std::span<const CrfToken> tokens, const CrfDecoding& decoding,
                       std::vector<Finding>& out, const WordSets& sets) {
  const std::size_t n = std::min({tokens.size(), decoding.labels.size(), decoding.probabilities.size()});
  std::size_t i = 0;
  while (i < n) {
    if (decoding.labels[i] == kCrfO) {
      ++i;
      continue;
    }
    // A B or an I begins a span; following I tokens extend it.
    const std::size_t first = i;
    ++i;
    while (i < n && decoding.labels[i] == kCrfI) ++i;
    const std::size_t last = i - 1;

    float t = 1.0f;
    for (std::size_t k = first; k <= last; ++k) {
      if (decoding.probabilities[k] < t) t = decoding.probabilities[k];
    }
    if (!(t >= 0.6f)) continue;

    const std::size_t start = line_offset + tokens[first].start;
    const std::size_t end = line_offset + tokens[last].end;
    if (end <= start || end > text.size()) continue;
    const std::string_view span = text.substr(start, end - start);
    if (!has_uppercase(span)) continue;

    const std::vector<SpanWord> words = span_words(span);
    bool plausible = true;
    for (const SpanWord& w : words) {
      if (w.chars >= 2 && starts_lowercase(w.text) && !is_name_particle(w.text)) {
        plausible = false;
        break;
      }
    }
    if (!plausible) continue;

    std::vector<std::string> W;
    for (const SpanWord& w : words) {
      if (w.chars >= 2) W.push_back(base::to_lower(w.text));
    }
    std::size_t c_count = 0;
    bool dictionary_word = false;
    bool common_word = false;
    for (const std::string& w : W) {
      if (sets.org_words.contains_lower(w) || sets.stop_words.contains_lower(w) ||
          sets.place_words.contains_lower(w)) {
        common_word = true;
      }
      if (sets.particles.contains_lower(w)) continue;
      ++c_count;
      if (sets.first_names.contains_lower(w) || sets.surnames.contains_lower(w)) {
        dictionary_word = true;
      }
    }
    if (c_count < 2 || common_word) continue;

    float score;
    if (t >= 0.97f) {
      score = dictionary_word ? 0.9f : 0.8f;
    } else if (t >= 0.85f && dictionary_word) {
      score = 0.8f;
    } else {
      continue;
    }
    out.push_back(make_finding(FindingSource::Ner, "crf.persona", text, start, end, score,
                               EntityKind::Persona));
  }
}

inline std::vector<Finding> detect_persons_crf(const CrfModel& model, const WordSets& words,
                                        std::string_view text) {
  std::vector<Finding> findings;
  std::size_t offset = 0;
  while (true) {
    const std::size_t nl = text.find('\n', offset);
    const std::size_t len = (nl == std::string_view::npos ? text.size() : nl) - offset;
    const std::string_view line = text.substr(offset, len);
    const std::vector<CrfToken> tokens = reference::crf_tokenize(line);
    bool capitalised = false;
    for (const CrfToken& tok : tokens) {
      if (base::is_uppercase(decode_utf8(tok.text, 0).cp)) {
        capitalised = true;
        break;
      }
    }
    if (capitalised) {
      std::vector<std::string_view> texts;
      texts.reserve(tokens.size());
      for (const CrfToken& tok : tokens) texts.push_back(tok.text);
      const CrfDecoding decoding = reference::crf_decode(model, texts, words);
      reference::crf_line_findings(text, offset, tokens, decoding, findings, words);
    }
    if (nl == std::string_view::npos) break;
    offset = nl + 1;
  }
  return findings;
}

}  // namespace corvane::detect::reference
