/*
 * Answers two word-list questions for the contextual rules: whether a word is one of
 * NON_NAME_WORDS, via a lazily built index bucketed by byte length so only equal-length words are
 * compared ignoring ASCII case, and whether a text opens with a street word followed by white
 * space.
 */
#include "detect/context_words.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/unicode.h"

namespace corvane::detect {
namespace {

// NON_NAME_WORDS grouped by byte length, so a word meets only candidates of
// its own length.
struct WordsByLength {
  // Computed at compile time to size the buckets; longer queries are rejected before indexing.
  static constexpr std::size_t kMaxLength = [] {
    std::size_t longest = 0;
    for (std::string_view w : NON_NAME_WORDS) longest = std::max(longest, w.size());
    return longest;
  }();
  std::array<std::vector<std::string_view>, kMaxLength + 1> buckets;

  WordsByLength() {
    for (std::string_view w : NON_NAME_WORDS) buckets[w.size()].push_back(w);
  }
};

const WordsByLength& non_name_index() {
  static const WordsByLength index;
  return index;
}

}  // namespace

bool is_non_name_word(std::string_view word) {
  if (word.size() > WordsByLength::kMaxLength) return false;
  for (std::string_view w : non_name_index().buckets[word.size()]) {
    if (base::equals_ignore_ascii_case(word, w)) return true;
  }
  return false;
}

bool begins_with_street_word(std::string_view text) {
  for (std::string_view prefix : STREET_PREFIXES) {
    // Requiring more text than the prefix keeps the decode inside the text; "Viale 3" fails for
    // "Via" because "l" is not white space.
    if (text.size() > prefix.size() && text.substr(0, prefix.size()) == prefix &&
        base::is_white_space(base::decode_utf8(text, prefix.size()).cp)) {
      return true;
    }
  }
  return false;
}

}  // namespace corvane::detect
