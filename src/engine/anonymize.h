// Anonymising an opened document: expansion of the accepted values, masking,
// the handler's output, and the leak check that reads the output back and
// withholds it (zeroed and emptied) when a masked value survives in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "detect/finding.h"
#include "document/handler.h"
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
// "{}" stands for the surplus count.
inline constexpr std::string_view kLeakCount =
    "{} occorrenze di un valore sostituito restano nel file (fuori dal testo revisionato)";

// The failure of an anonymisation whose text makes the expression engine give
// up on the search for the values to replace (not expected on their literal
// patterns); no value is named in it.
inline constexpr std::string_view kAnonymizationTooComplex =
    "anonimizzazione non riuscita: il testo è troppo complesso per la ricerca dei valori da "
    "sostituire";

// Expands, masks, writes through the handler and checks the output. Fails
// with the handler's write_output / output_texts message, unchanged, or with
// kAnonymizationTooComplex. Every replaced value, expanded-finding text and
// produced byte is wiped before release on every path, failures included.
base::Result<AnonymizeOutcome> anonymize_document(const document::DocumentHandler& handler,
                                                  const std::vector<detect::Finding>& findings,
                                                  mask::AnonymizationMode mode,
                                                  const std::vector<mask::MappingEntry>& seed);

}  // namespace corvane::engine
