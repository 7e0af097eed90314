// The CRF person finder: a linear-chain conditional random field that labels
// every token of a line O (outside a name), B (first token of a name) or I
// (further token of a name), the built-in model it runs on, the token pattern
// and feature strings it reads, and the stage that turns confident, plausible
// name spans into PERSONA findings (source ner, rule "crf.persona").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/regex.h"
#include "base/result.h"
#include "detect/finding.h"
#include "detect/words.h"

namespace corvane::detect {

// Labels in their fixed order; every weight triple and the rows and columns
// of the transition matrix follow it.
inline constexpr unsigned kCrfO = 0;
inline constexpr unsigned kCrfB = 1;
inline constexpr unsigned kCrfI = 2;
inline constexpr std::size_t kCrfLabelCount = 3;

using CrfTriple = std::array<float, kCrfLabelCount>;
using CrfMatrix = std::array<CrfTriple, kCrfLabelCount>;

// A model: the weights of each feature for O, B, I and the transition matrix
// (row: label of the earlier token, column: label of the later one).
struct CrfModel {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, CrfTriple, Hash, std::equal_to<>> weights;
  CrfMatrix transitions{};

  // The weights of `feature`, or nullptr when the model has no such key.
  const CrfTriple* weight(std::string_view feature) const {
    auto it = weights.find(feature);
    return it == weights.end() ? nullptr : &it->second;
  }
};

// Reads a model document (one JSON object with "pesi" and "transizioni";
// other members skipped). The error is the description of the first fault.
base::Result<CrfModel> parse_crf_model(std::string_view document);

// Reads a document that is part of the program: a failure is a build error,
// so it stops the program with "modello CRF incorporato: " and the fault.
CrfModel crf_model_or_die(std::string_view document);

// The built-in model, loaded by the first caller (others wait) and shared
// read-only; a detector holds it. A built-in document that does not load
// stops the program with a message beginning "modello CRF incorporato".
const std::shared_ptr<const CrfModel>& builtin_crf_model();
const CrfModel& load_crf_model();

// The built-in model document as embedded at build time.
std::string_view crf_builtin_document();

// The process-wide token pattern: letter runs joined by apostrophes, digit
// runs, single symbols, single underscores.
const base::Regex& crf_token_regex();

// A token of one line: byte offsets in the line (end exclusive) and its text.
struct CrfToken {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string_view text;
};
// The tokens of `line`, left to right: the successive matches of the token
// pattern, found by a direct scan of ASCII text and the accented letters of
// Latin-1 (the pattern itself reads every token that holds or touches
// another character).
std::vector<CrfToken> crf_tokenize(std::string_view line);
// The same into `out`, which is cleared first and keeps its storage.
void crf_tokenize(std::string_view line, std::vector<CrfToken>& out);

// The word shape: X upper, x lower, d numeric, any other character itself,
// runs of one symbol collapsed ("Bassi" -> "Xx", "D'Angelo" -> "X'Xx").
std::string token_shape(std::string_view token);
// The same appended to `out`.
void append_token_shape(std::string& out, std::string_view token);

// The functions below judge words by `words` (the dictionary flags and the
// span checks); the built-in sets unless a detector passes its own.

// The feature strings of every token of one line, in the model's order.
// Labelling never builds them: it reads the same weights through the tables
// of a CrfLabeller. They are the definition the labeller is held to, and
// what a model is trained on.
std::vector<std::vector<std::string>> crf_token_features(
    std::span<const std::string_view> tokens, const WordSets& words = *builtin_word_sets());

// Decoded labels (0 O, 1 B, 2 I) and, per token, the probability of B or I.
struct CrfDecoding {
  std::vector<unsigned> labels;
  std::vector<float> probabilities;
};

// A model made ready for labelling, once: every feature key is resolved to a
// row of weights reached from what a token gives (its lower-cased form, its
// affixes, its shape, its dictionary flags) and what its neighbours give, so
// that scoring a line builds no feature string and makes no allocation per
// token. The emission scores are the sums of crf_token_features' weights, in
// the same order, so decoding gives what the feature strings give, bit for
// bit. Immutable once built; threads share one.
class CrfLabeller {
 public:
  CrfLabeller(std::shared_ptr<const CrfModel> model, std::shared_ptr<const WordSets> words);
  ~CrfLabeller();
  CrfLabeller(const CrfLabeller&) = delete;
  CrfLabeller& operator=(const CrfLabeller&) = delete;

  const CrfModel& model() const { return *model_; }
  const WordSets& words() const { return *words_; }

  // Which of its word sets hold the lower-case word `lower`: bit k for the
  // k-th of first names, surnames, stop words, particles, place words and
  // organisation words.
  unsigned word_flags(std::string_view lower) const;

  // Viterbi labels and forward-backward marginals of one line, all in single
  // precision.
  CrfDecoding decode(std::span<const std::string_view> tokens) const;

  // The resolved feature tables, and the working space of one caller that
  // is reused from line to line (both defined with the labeller).
  struct Tables;
  struct Scratch;
  // The two halves of decode, for the person finder, which needs the
  // marginals of a few tokens only: the labels of one line, `tokens` being
  // views of it as crf_tokenize gives them (its emission scores stay in
  // `scratch`), then the marginals of B or I of the tokens
  // first to last (included) of each of `ranges`, for the line `scratch` last
  // labelled; the other entries are 0. Both keep the storage they fill.
  void label(std::span<const CrfToken> tokens, Scratch& scratch, std::vector<unsigned>& labels) const;
  void marginals(Scratch& scratch, std::span<const std::pair<std::size_t, std::size_t>> ranges,
                 std::vector<float>& probabilities) const;

 private:
  std::shared_ptr<const CrfModel> model_;
  std::shared_ptr<const WordSets> words_;
  std::unique_ptr<const Tables> tables_;
};

// The built-in model under the built-in word sets, made ready by the first
// caller (others wait) and shared read-only; a detector holds it.
const std::shared_ptr<const CrfLabeller>& builtin_crf_labeller();

// decode under `model` and `words` (made ready for this one call).
CrfDecoding crf_decode(const CrfModel& model, std::span<const std::string_view> tokens,
                       const WordSets& words = *builtin_word_sets());
// The same under the built-in model (loaded on first use).
CrfDecoding crf_decode(std::span<const std::string_view> tokens);

// Turns the decoded spans of one line into findings appended to `out`,
// applying the confidence, word and dictionary checks. `text` is the whole
// text, `line_offset` the byte offset of the line in it.
void crf_line_findings(std::string_view text, std::size_t line_offset,
                       std::span<const CrfToken> tokens, const CrfDecoding& decoding,
                       std::vector<Finding>& out, const WordSets& sets = *builtin_word_sets());

// The CRF stage of detection: PERSONA findings by line, left to right; a
// line without a capitalised token is not decoded.
std::vector<Finding> detect_persons_crf(const CrfLabeller& labeller, std::string_view text);
// The same over the lines of text[first, end) only, `first` a line start and
// `end` a line start or the end of the text; the offsets are the whole
// text's. Blocks cut at line starts give, in order, the findings of the
// whole text.
std::vector<Finding> detect_persons_crf(const CrfLabeller& labeller, std::string_view text,
                                        std::size_t first, std::size_t end);
// The same under the built-in model and sets.
std::vector<Finding> detect_persons_crf(std::string_view text);

}  // namespace corvane::detect
