// Analysis of one text under a document profile: detection plus the profile's
// rules, resolved into one list, then the propagation of strong findings to
// their other occurrences (whole words, any case; for persons the surname
// alone too, and for proper names only occurrences that look like one).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "detect/finding.h"
#include "detect/pipeline.h"
#include "engine/profile.h"

namespace corvane::engine {

// A kept finding is propagated from this score on (a NaN score never is).
inline constexpr float kPropagationThreshold = 0.85f;
// Further occurrences of a finding's own text get this factor times its score.
inline constexpr float kVariantFactor = 0.97f;
// The lone surname of a person scored at least 0.9, and of a weaker one.
inline constexpr float kStrongSurnameScore = 0.9f;
inline constexpr float kWeakSurnameScore = 0.75f;

// A text to look for again and the score its occurrences get.
struct Variant {
  std::string text;
  float score = 0.0f;
  friend bool operator==(const Variant&, const Variant&) = default;
};

// The variants of one kept finding: none below the threshold, else its own
// text and, for a person, its surname (told by `words`) unless that is a
// non-name word.
std::vector<Variant> propagation_variants(const detect::Finding& kept,
                                          const detect::WordSets& words = *detect::builtin_word_sets());

// PERSONA, INDIRIZZO, COMUNE, LUOGO_NASCITA and ORGANIZZAZIONE: further
// occurrences must pass the capitalisation test.
bool is_name_like(detect::EntityKind kind);

// Whether a matched text reads as a proper name: every piece (cut at white
// space and "-") that begins with a letter begins with a capital, or is a
// name particle after an accepted piece.
bool passes_capitalisation(std::string_view matched);

// How propagation finds the occurrences of its variants; both give the same
// findings. PerVariant scans the text once per variant with the variant's
// expression; OnePass finds the places where any variant could match in one
// pass over the text (by case-folded characters) and runs a variant's
// expression only there. Auto takes one scan per variant for a few
// variants over a long text, the single pass otherwise.
enum class VariantSearch { Auto, PerVariant, OnePass };

// The kept list followed by the findings propagated from it, resolved into
// one list ordered by start. `kept` is any list of findings of `text` (valid
// UTF-8); occurrences overlapping a kept or an already propagated finding
// are not added, and propagated findings are not propagated again.
std::vector<detect::Finding> propagate(std::string_view text, std::vector<detect::Finding> kept,
                                       VariantSearch search = VariantSearch::Auto,
                                       const detect::WordSets& words = *detect::builtin_word_sets());

// The failure of an analysis whose text makes the expression engine give up
// (a resource limit): a partial list would pass personal data off as absent.
// The engine's own message is not passed on: it names the expression, and a
// propagated value is part of one.
inline constexpr std::string_view kAnalysisTooComplex =
    "analisi non riuscita: il testo è troppo complesso per la ricerca dei dati personali";

// detect, then profile_rules appended, resolved (the kept list), then
// propagate with the detector's word sets. `text` must be valid UTF-8. Fails
// only with kAnalysisTooComplex.
base::Result<std::vector<detect::Finding>> analyze(const detect::Detector& detector,
                                                   std::string_view text, Profile profile);

}  // namespace corvane::engine
