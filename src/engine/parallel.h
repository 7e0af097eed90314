// Detection of long texts on several threads. The stages' work is cut into
// independent tasks (each pattern rule and groups of contextual rules over
// the whole text, the profile's rules, the dictionary names and the CRF
// stage over blocks of whole lines), run on a few threads started for the
// call, then the codice-fiscale cross-check over the same blocks, and put
// together in the order the single-threaded pipeline gives, so the result
// is the same list, finding for finding. Expressions may match across line
// breaks (white space runs over them, some rules read two lines), so only
// the stages whose names never run over a line break are cut into blocks.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "detect/finding.h"
#include "detect/pipeline.h"
#include "engine/profile.h"

namespace corvane::engine {

// From this size on, analyze detects on several threads when the process
// may run on more than one core.
inline constexpr std::size_t kParallelDetectBytes = 256 * 1024;

// The cores this process may run on (its affinity where the system tells
// it), at most 8.
unsigned detection_threads();

struct ParallelOptions {
  unsigned threads = 0;          // 0: detection_threads()
  // Bytes per block of whole lines (dictionary, cross-check, CRF; cut at a
  // line start); 0: chosen from the text.
  std::size_t crf_block = 0;
};

// What detect::detect_candidates gives and, when `profile` is given, what
// profile_rules gives, found together. Throws base::RegexFailure as they do
// (the failure of the earliest task, once every thread has stopped).
struct ParallelParts {
  std::vector<detect::Finding> candidates;
  std::vector<detect::Finding> profile;
};
ParallelParts parallel_candidates(const detect::Detector& detector, std::string_view text,
                                  const Profile* profile, const ParallelOptions& options = {});

// Runs every task, each once, on `threads` threads (the caller's among
// them); afterwards rethrows the failure of the earliest task that failed.
void run_tasks(std::vector<std::function<void()>>& tasks, unsigned threads);

// detect::end_at_line_breaks and detect::resolve_overlaps of `candidates`,
// then detect::resolve_with of that and `more`, on `threads` threads: the
// same list. The text (of `text_size` bytes) is cut where no finding of
// either list runs over the cut, and each piece is decided on its own.
std::vector<detect::Finding> parallel_resolve(std::vector<detect::Finding> candidates,
                                              std::vector<detect::Finding> more, std::size_t text_size,
                                              unsigned threads);

// detect::resolve_with of `resolved` and `more` the same way: the same list
// (the pieces of a list that resolve_overlaps leaves as it is are such
// lists too, and any other is resolved whole in either case).
std::vector<detect::Finding> parallel_resolve_with(std::vector<detect::Finding> resolved,
                                                   std::vector<detect::Finding> more, std::size_t text_size,
                                                   unsigned threads);

// detect::detect on several threads: the same findings.
std::vector<detect::Finding> parallel_detect(const detect::Detector& detector, std::string_view text,
                                             const ParallelOptions& options = {});

}  // namespace corvane::engine
