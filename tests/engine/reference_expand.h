// The expansion of accepted values written as plainly as it can be: every
// span tested against every finding of the list so far. The tests compare
// expand_accepted with it.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "engine/folded.h"

namespace corvane::engine::testing {

inline std::vector<detect::Finding> reference_expand(std::string_view text,
                                                     const std::vector<detect::Finding>& findings) {
  std::vector<detect::Finding> out = findings;
  std::vector<std::string> handled;
  for (const detect::Finding& f : findings) {
    if (f.review != detect::ReviewState::Accepted) continue;
    if (std::find(handled.begin(), handled.end(), f.text) != handled.end()) continue;
    handled.push_back(f.text);
    for (const Span& s : find_folded(text, f.text, true)) {
      bool taken = false;
      // An accepted finding takes any span it overlaps; an unaccepted one
      // only a span it covers that folds as its own text.
      for (const detect::Finding& r : out) {
        if (r.review == detect::ReviewState::Accepted) {
          taken = taken || (s.start < r.end && r.start < s.end);
        } else {
          taken = taken || (r.start <= s.start && s.end <= r.end && r.start < r.end &&
                            base::fold_alnum(r.text) ==
                                base::fold_alnum(text.substr(s.start, s.end - s.start)));
        }
      }
      if (taken) continue;
      detect::Finding added;
      added.source = detect::FindingSource::Propagazione;
      added.text = std::string(text.substr(s.start, s.end - s.start));
      added.start = s.start;
      added.end = s.end;
      added.score = f.score;
      added.review = detect::ReviewState::Accepted;
      added.kind = f.kind;
      out.push_back(added);
    }
  }
  return out;
}

}  // namespace corvane::engine::testing
