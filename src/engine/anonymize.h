// Anonymizing an opened document: expansion of the accepted values, masking,
// the handler's output, and the leak check that reads the output back and
// withholds it (zeroed and emptied) when a masked value survives in it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "detect/finding.h"
#include "document/handler.h"
#include "engine/folded.h"
#include "mask/mask.h"

namespace corvane::engine {

// One reason why the output was withheld. For an occurrence in the document
// text: its byte offsets in the handler's text; 0 and 0 for a count message.
struct Leak {
  std::string message;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const Leak&, const Leak&) = default;
};

struct AnonymizeOutcome {
  std::string output;  // empty (zeroed first) when leaks is not empty
  std::string text;    // the masked text
  std::vector<mask::MappingEntry> mapping;
  std::vector<Leak> leaks;  // occurrence leaks, then count leaks
  std::vector<std::string> notes;
  std::string format;
};

inline constexpr std::string_view kLeakOccurrence =
    "occorrenza non segnalata di un valore oscurato altrove";
// A value left in the produced file beyond what the masked text shows:
// "{}" stands for the surplus count (kLeakCountOne for a surplus of 1); the
// message goes on with ": " and the places that hold the value
// (kLeakMorePlaces after the first kLeakPlacesShown of them).
inline constexpr std::string_view kLeakCount =
    "{} occorrenze di un valore sostituito restano nel file (fuori dal testo revisionato)";
inline constexpr std::string_view kLeakCountOne =
    "1 occorrenza di un valore sostituito resta nel file (fuori dal testo revisionato)";
inline constexpr std::size_t kLeakPlacesShown = 5;
// "{}" stands for the number of further places.
inline constexpr std::string_view kLeakMorePlaces = " e altre {} parti del file";
inline constexpr std::string_view kLeakOneMorePlace = " e un'altra parte del file";
// In place of a place whose own name holds a replaced value (a picture
// named after the person): the leak message never repeats a value.
inline constexpr std::string_view kLeakPlaceNamedAfterValue =
    "una parte del file il cui nome contiene un valore sostituito";

// The failure of an anonymization whose text makes the expression engine give
// up on the search for the values to replace (not expected on their literal
// patterns); no value is named in it.
inline constexpr std::string_view kAnonymizationTooComplex =
    "anonimizzazione non riuscita: il testo è troppo complesso per la ricerca dei valori da "
    "sostituire";

// Expands, masks, writes through the handler and checks the output. Fails
// with the handler's write_output / output_texts message, unchanged, or with
// kAnonymizationTooComplex. Every replaced value, expanded-finding text and
// produced byte is wiped before release on every path, failures included.
// `fold_window`: the bytes of a text folded at a time by the searches of the
// values (FoldedNeedleSet); the outcome does not depend on it.
base::Result<AnonymizeOutcome> anonymize_document(const document::DocumentHandler& handler,
                                                  std::vector<detect::Finding> findings,
                                                  mask::AnonymizationMode mode,
                                                  const std::vector<mask::MappingEntry>& seed,
                                                  std::size_t fold_window = kFoldWindow);

// The steps of the leak check, each by itself.

// The expanded findings are `expanded` followed by `added` (what
// propagated gives): the two lists are read as one.

// The values the leak check looks for: the masked stretches, in masking
// order, then each accepted finding's own text that is none of them; views
// into both lists. Byte-equal values are one distinct value.
struct LeakValues {
  std::vector<std::string_view> distinct;            // in the order of their first entry
  std::vector<std::vector<std::size_t>> entries_of;  // per distinct value, its entries ascending
};
LeakValues leak_values(const std::vector<std::string_view>& masked_values,
                       const std::vector<detect::Finding>& expanded,
                       const std::vector<detect::Finding>& added = {});

// The occurrence scan: every value, by itself, in every stretch between
// finding edges that is not replaced, each occurrence as a leak with its
// span; repeated values repeat their spans, in the order of the entries. An
// occurrence that an unaccepted finding shields is not reported. `needles`
// is the set over `values.distinct`.
std::vector<Leak> occurrence_leaks(std::string_view text, const std::vector<detect::Finding>& expanded,
                                   const LeakValues& values, FoldedNeedleSet& needles,
                                   const std::vector<detect::Finding>& added = {});

// The count scan: the occurrences of each value in the produced file's
// texts beyond those the masked text still shows (whole words only up to
// weight 7, as count_folded), one leak per value with its surplus and the
// places that hold it. Placeholders are left out on both sides. `needles`
// is the set over the distinct values.
std::vector<Leak> count_leaks(const std::vector<document::OutputText>& output_texts,
                              std::string_view masked_text, FoldedNeedleSet& needles);

}  // namespace corvane::engine
