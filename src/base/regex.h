// Regular expressions on PCRE2 (UTF + UCP, JIT) with the semantics every rule
// of the product relies on: Unicode \w \s \b (Alphabetic, marks, Nd, Pc and
// Join_Control; White_Space), (?i) Unicode caseless, (?P<name>...), LF-only
// newlines, $ only at the very end outside multi-line mode. A compiled Regex
// is immutable and safe to share between threads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace corvane::base {

// A match, with byte offsets into the subject. Group 0 is the whole match;
// an unset group has start == end == npos.
struct Match {
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t start = 0;
  std::size_t end = 0;
  std::vector<std::pair<std::size_t, std::size_t>> groups;  // [0] == {start,end}

  bool has(std::size_t i) const { return i < groups.size() && groups[i].first != npos; }
  std::string_view group(std::string_view subject, std::size_t i) const {
    return has(i) ? subject.substr(groups[i].first, groups[i].second - groups[i].first)
                  : std::string_view();
  }
};

// Thrown when the engine fails while matching (a resource limit, never a
// plain "no match"). The engine's analysis and anonymization turn it into
// their Italian failure message.
class RegexFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Regex {
 public:
  // Compiles a pattern; a syntax error gives "regex non valida <pattern>: <engine text>".
  static Result<Regex> compile(std::string_view pattern);
  // Compiles a built-in pattern; a failure stops the program with that message.
  static Regex must(std::string_view pattern);

  // First match starting at or after byte `from`. The subject must be valid
  // UTF-8 (checked once, at the boundary, by the caller) and `from` a
  // character boundary (a start inside a character moves on to the next one;
  // bytes that are not valid UTF-8 never match, they cannot derail the
  // engine). Throws RegexFailure on an engine failure.
  std::optional<Match> find(std::string_view subject, std::size_t from = 0) const;
  // The same search, trying only starts from `from` up to `last_start`
  // (included), and filling `m` in place so that a caller running many
  // searches reuses its storage; false when no match starts there. The
  // match itself may run past `last_start`: lookarounds and the rest of the
  // pattern see the whole subject, so a match found is the one find gives.
  bool find_starting_by(std::string_view subject, std::size_t from, std::size_t last_start,
                        Match& m) const;
  // The whole-match span of find, without the groups: nothing is allocated.
  std::optional<std::pair<std::size_t, std::size_t>> find_span(std::string_view subject,
                                                               std::size_t from = 0) const;
  // Whether the whole subject matches (anchored at both ends).
  bool full_match(std::string_view subject) const;
  bool contains(std::string_view subject) const { return find(subject).has_value(); }
  // Successive non-overlapping matches, as an iteration over the whole subject
  // (after an empty match the search resumes one character further on).
  std::vector<Match> find_all(std::string_view subject) const;
  // The same with an engine failure as a value ("ricerca non riuscita con la
  // regex ..."), for a caller that has another way to go on.
  Result<std::vector<Match>> try_find_all(std::string_view subject) const;

  // Index of a named group, or -1.
  int group_index(std::string_view name) const;
  std::size_t group_count() const;
  // The pattern as written (before the Unicode rewrite).
  const std::string& pattern() const;

 private:
  struct Impl;
  explicit Regex(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// Escapes every character that has a meaning in a pattern, so the result
// matches the text literally.
std::string regex_escape(std::string_view literal);

}  // namespace corvane::base
