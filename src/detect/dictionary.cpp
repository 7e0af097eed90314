#include "detect/dictionary.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "base/unicode.h"
#include "detect/context_words.h"
#include "detect/start_filter.h"
#include "detect/words.h"

namespace corvane::detect {
namespace {

constexpr float kConfirmed = 0.95f;
constexpr float kStrong = 0.9f;
constexpr float kUnlistedFirstName = 0.85f;
constexpr float kWeak = 0.8f;

// Words that, after a first name, continue a double first name (Gian Paolo,
// Giovanni Battista) and so are never taken for a surname.
constexpr std::array<std::string_view, 3> kFirstNameContinuations = {"paolo", "evangelista",
                                                                     "battista"};

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += base::decode_utf8(s, i).len;
  return n;
}

// A word without a lower-case letter is written in capitals (ROSSI, D'ANGELO).
bool has_lowercase(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {  // of ASCII, only a to z are lower-case letters
      if (b >= 'a' && b <= 'z') return true;
      ++i;
      continue;
    }
    const base::Utf8Char c = base::decode_utf8(s, i);
    if (base::is_lowercase(c.cp)) return true;
    i += c.len;
  }
  return false;
}

bool is_place_word(std::string_view word, const WordSets& sets) {
  return sets.place_words.contains(word);
}

// The word in front of byte `pos` (blanks before `pos` skipped, trailing full
// stops removed), so that "Via" or "P.za." before a name can be told.
std::string_view word_before(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  while (end > 0) {
    const std::size_t p = base::prev_char_start(text, end);
    if (!base::is_white_space(base::decode_utf8(text, p).cp)) break;
    end = p;
  }
  std::size_t begin = end;
  while (begin > 0) {
    const std::size_t p = base::prev_char_start(text, begin);
    if (base::is_white_space(base::decode_utf8(text, p).cp)) break;
    begin = p;
  }
  std::string_view word = text.substr(begin, end - begin);
  while (!word.empty() && word.back() == '.') word.remove_suffix(1);
  return word;
}

// The pieces of `s` between White_Space characters, empty pieces dropped.
std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < s.size();) {
    const base::Utf8Char c = base::decode_utf8(s, i);
    if (base::is_white_space(c.cp)) {
      if (i > begin) out.push_back(s.substr(begin, i - begin));
      begin = i + c.len;
    }
    i += c.len;
  }
  if (s.size() > begin) out.push_back(s.substr(begin));
  return out;
}

// The lower-case forms of a run's words, in place of the one each lookup
// would make: a word is looked up in several sets. The forms are document
// text, zeroed before their storage is reused for shorter ones or freed.
class LoweredWords {
 public:
  LoweredWords() = default;
  LoweredWords(const LoweredWords&) = delete;
  LoweredWords& operator=(const LoweredWords&) = delete;
  ~LoweredWords() { base::wipe(forms_); }

  void assign(std::span<const RunWord> words) {
    if (forms_.size() < words.size()) forms_.resize(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
      base::wipe(forms_[i]);
      base::append_lower(forms_[i], words[i].text);
    }
  }
  std::string_view operator[](std::size_t i) const { return forms_[i]; }

 private:
  std::vector<std::string> forms_;
};

// surname_at, with the words' lower-case forms at hand.
std::optional<SurnameHit> lowered_surname_at(std::span<const RunWord> words, const LoweredWords& lower,
                                     std::size_t i, const WordSets& sets) {
  const std::size_t n = words.size();
  if (i >= n) return std::nullopt;
  const std::string_view w = words[i].text;
  if (is_particle(w)) {
    if (i + 1 < n && is_surname_candidate(words[i + 1].text)) return SurnameHit{i + 2, kConfirmed};
    return std::nullopt;
  }
  if (!is_surname_candidate(w)) return std::nullopt;
  if (sets.surnames.contains_lower(lower[i])) return SurnameHit{i + 1, kConfirmed};
  if (sets.stop_words.contains_lower(lower[i])) return std::nullopt;
  const char last = lower[i].empty() ? '\0' : lower[i].back();
  if (char_count(lower[i]) >= 4 && (last == 'a' || last == 'e' || last == 'i' || last == 'o') &&
      !sets.first_names.contains_lower(lower[i])) {
    return SurnameHit{i + 1, kStrong};
  }
  return SurnameHit{i + 1, kWeak};
}

// Pass 1: the names inside one run of two to five capitalised words, whose
// lower-case forms `lower` holds.
void names_in_run(std::string_view text, std::span<const RunWord> w, const LoweredWords& lower,
                  const WordSets& sets, std::vector<Finding>& out) {
  const auto is_first_name = [&](std::size_t i) { return sets.first_names.contains_lower(lower[i]); };
  const auto surname_at = [&](std::size_t i) { return lowered_surname_at(w, lower, i, sets); };
  const std::size_t n = w.size();
  std::size_t u = 0;
  while (u < n) {
    if (sets.place_words.contains_lower(lower[u])) {
      ++u;
      continue;
    }
    std::size_t name_end = 0;  // index past the last word of the candidate
    float score = 0.0f;
    if (is_first_name(u)) {
      if (is_particle(w[u].text)) {
        ++u;
        continue;
      }
      std::size_t k = u + 1;
      if (u + 1 < n && is_first_name(u + 1) && surname_at(u + 2)) k = u + 2;
      const std::optional<SurnameHit> r = surname_at(k);
      // A name in capitals needs a confirmed surname.
      if (!r || (!has_lowercase(w[u].text) && r->score < kConfirmed)) {
        ++u;
        continue;
      }
      name_end = r->end;
      score = r->score;
    } else {
      std::optional<SurnameHit> unlisted;
      if (!sets.surnames.contains_lower(lower[u]) && is_surname_candidate(w[u].text) &&
          char_count(w[u].text) >= 3 && !sets.stop_words.contains_lower(lower[u]) && u + 1 < n &&
          has_lowercase(w[u + 1].text) == has_lowercase(w[u].text)) {
        unlisted = surname_at(u + 1);
        if (unlisted && unlisted->score < kConfirmed) unlisted.reset();
      }
      if (unlisted) {
        name_end = unlisted->end;
        score = kUnlistedFirstName;
      } else {
        // Surname first, then one or two first names.
        const std::optional<SurnameHit> r = surname_at(u);
        if (!r || r->end >= n || !is_first_name(r->end)) {
          ++u;
          continue;
        }
        const std::size_t e = r->end;
        name_end = (e + 1 < n && is_first_name(e + 1)) ? e + 2 : e + 1;
        if (r->score >= kConfirmed) {
          score = kConfirmed;
        } else if (!has_lowercase(w[u].text) && !has_lowercase(w[e].text)) {
          score = kStrong;
        } else {
          score = kWeak;
        }
      }
    }
    // Streets and places named after a person (via Marco Ferrari) are not persons.
    if (is_place_word(word_before(text, w[u].start), sets)) {
      ++u;
      continue;
    }
    push_dictionary_finding(out, text, w[u].start, w[name_end - 1].end, score);
    u = name_end;
  }
}

bool is_ascii_letter(unsigned char b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }
bool is_ascii_capital(unsigned char b) { return b >= 'A' && b <= 'Z'; }

// Where the starts from text[s] on that cannot open a name run end, as far
// as the bytes up to the second word tell: s itself when a run may start
// there. A run opens with a word (a capital, then letters), then blanks,
// then a capital; when the word at s is not followed so, no start inside
// its letters is either, since each meets the same rest of the text. A byte
// above ASCII or an apostrophe on the way is left for the expression to
// judge; so is a start above ASCII.
std::size_t past_impossible_starts(std::string_view text, std::size_t s) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  if (p[s] >= 0x80) return s;
  if (!is_ascii_capital(p[s])) return s + 1;
  std::size_t i = s + 1;
  while (i < n && is_ascii_letter(p[i])) ++i;
  const std::size_t word_end = i;
  if (i == n) return word_end;
  if (p[i] >= 0x80 || p[i] == '\'') return s;
  if (p[i] != ' ' && p[i] != '\t') return word_end;
  while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
  return i < n && (p[i] >= 0x80 || is_ascii_capital(p[i])) ? s : word_end;
}

// The ranges of `starts` without their leading starts where no name run can
// begin; a range left with none is dropped. The expression tries the starts
// of a range in order and gives the first match, so passing over starts that
// cannot match leaves its answer as it was. A word ruled out rules out the
// starts of the later ranges inside it too, so each word is read once
// ("AbAbAb..." is one word of many ranges).
std::vector<StartRange> run_starts(std::string_view text, std::span<const StartRange> starts) {
  std::vector<StartRange> out;
  out.reserve(starts.size());
  std::size_t ruled_out = 0;  // no run starts before it (of those tried here)
  for (StartRange r : starts) {
    r.first = std::max(r.first, ruled_out);
    while (r.first <= r.last && r.first < text.size()) {
      const std::size_t next = past_impossible_starts(text, r.first);
      if (next == r.first) break;
      r.first = ruled_out = next;
    }
    if (r.first <= r.last) out.push_back(r);
  }
  return out;
}

// Whether [start, end) overlaps one of `sorted`, findings in text order that
// do not overlap each other (so their ends are in order too).
bool overlaps_any(std::span<const Finding> sorted, std::size_t start, std::size_t end) {
  auto it = std::upper_bound(sorted.begin(), sorted.end(), start,
                             [](std::size_t s, const Finding& f) { return s < f.end; });
  return it != sorted.end() && it->start < end;
}

}  // namespace

const base::Regex& name_run_regex() {
  static const base::Regex re = base::Regex::must(std::string(NAME_TOKEN) + "(?:[ \\t]+" +
                                                  std::string(NAME_TOKEN) + "){1,4}");
  return re;
}

const base::Regex& initial_surname_regex() {
  static const base::Regex re = base::Regex::must(
      "\\b\\p{Lu}\\.[ \\t]?(\\p{Lu}[\\p{L}]*(?:['’]\\p{Lu}?[\\p{L}]+)?(?:[ \\t]+\\p{Lu}[\\p{L}]+)?)");
  return re;
}

std::vector<RunWord> run_words(std::string_view text, std::size_t start, std::size_t end) {
  std::vector<RunWord> out;
  std::size_t begin = start;
  for (std::size_t i = start; i <= end; ++i) {
    if (i == end || text[i] == ' ' || text[i] == '\t') {
      if (i > begin) out.push_back({text.substr(begin, i - begin), begin, i});
      begin = i + 1;
    }
  }
  return out;
}

bool is_first_name(std::string_view word, const WordSets& sets) {
  return sets.first_names.contains(word);
}

bool is_surname(std::string_view word, const WordSets& sets) { return sets.surnames.contains(word); }

bool is_particle(std::string_view word) {
  // Words are compared at equal length only, so a word longer or shorter
  // than every particle (most words) is none.
  static const auto [shortest, longest] = [] {
    const auto shorter = [](std::string_view a, std::string_view b) { return a.size() < b.size(); };
    const auto [lo, hi] = std::minmax_element(NAME_PARTICLES.begin(), NAME_PARTICLES.end(), shorter);
    return std::pair{lo->size(), hi->size()};
  }();
  if (word.size() < shortest || word.size() > longest) return false;
  return std::any_of(NAME_PARTICLES.begin(), NAME_PARTICLES.end(), [&](std::string_view p) {
    return base::equals_ignore_ascii_case(word, p);
  });
}

bool is_surname_candidate(std::string_view word) {
  if (char_count(word) < 2 || is_non_name_word(word) || is_particle(word)) return false;
  return std::none_of(kFirstNameContinuations.begin(), kFirstNameContinuations.end(),
                      [&](std::string_view c) { return base::equals_ignore_ascii_case(word, c); });
}

std::optional<SurnameHit> surname_at(std::span<const RunWord> words, std::size_t i,
                                     const WordSets& sets) {
  LoweredWords lower;
  lower.assign(words);
  return lowered_surname_at(words, lower, i, sets);
}

void push_dictionary_finding(std::vector<Finding>& findings, std::string_view text,
                             std::size_t start, std::size_t end, float score) {
  findings.push_back(make_finding(FindingSource::Dizionario, std::string(DICTIONARY_RULE), text,
                                  start, end, score, EntityKind::Persona));
}

void dictionary_names_in(std::string_view text, std::size_t from, std::size_t to, const WordSets& sets,
                         std::vector<Finding>& names, std::vector<Finding>& initials, NameSearch search) {
  // Neither expression reads past a line break, so each stretch of whole
  // lines has its own successive matches; the words before a name are read
  // in the whole text.
  const std::size_t names_from = names.size();
  // Both expressions' matches begin with a capital: an ASCII one or a
  // character above ASCII. The runs of such bytes are the only starts
  // tried (the expressions' own search has no first byte to look for and
  // enters the matcher at every byte).
  static const ByteRun capitals = byte_run("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1, 0);
  std::vector<StartRange> starts;
  if (search == NameSearch::Plain) {
    if (from < to) starts.push_back({from, to - 1});
  } else {
    byte_run_ranges(capitals, text.substr(from, to - from), starts);
    // The accented lower-case letters U+00E0-U+00FF (C3 A0-BF), common in
    // Italian, begin a range each as bytes above ASCII, yet no match
    // opens with one: the starts they take are passed over.
    std::size_t kept = 0;
    for (StartRange r : starts) {
      r.first += from;
      r.last += from;
      while (r.first <= r.last && r.first + 1 < text.size() && text[r.first] == '\xC3' &&
             static_cast<unsigned char>(text[r.first + 1]) >= 0xA0 &&
             static_cast<unsigned char>(text[r.first + 1]) <= 0xBF) {
        r.first += 2;
      }
      if (r.first <= r.last) starts[kept++] = r;
    }
    starts.resize(kept);
  }
  // Most capitals open a sentence's first word, never a run of names: the
  // expression is not asked there.
  const std::vector<StartRange> name_starts =
      search == NameSearch::Plain ? starts : run_starts(text, starts);
  base::Match m;
  RangedSearch runs(name_run_regex(), text, name_starts);
  LoweredWords lower;
  for (std::size_t pos = from; pos < to && runs.next(pos, m); pos = m.end) {
    const std::vector<RunWord> words = run_words(text, m.start, m.end);
    lower.assign(words);
    names_in_run(text, words, lower, sets, names);
  }
  const std::span<const Finding> stretch_names(names.data() + names_from, names.size() - names_from);
  // An initial is a capital with a dot right after it: of the capitals'
  // starts only those are tried.
  std::vector<StartRange> dotted;
  if (search == NameSearch::Plain) {
    dotted = starts;
  } else {
    for (const StartRange& r : starts) {
      for (std::size_t at = r.first; at <= r.last; ++at) {
        std::size_t after = at + 1;  // past an ASCII capital
        if (static_cast<unsigned char>(text[at]) >= 0x80) {
          if (!base::is_char_boundary(text, at)) continue;
          after = at + base::decode_utf8(text, at).len;
        }
        if (after < text.size() && text[after] == '.') dotted.push_back({at, at});
      }
    }
  }
  RangedSearch initials_search(initial_surname_regex(), text, dotted);
  for (std::size_t pos = from; pos < to && initials_search.next(pos, m); pos = m.end) {
    if (!m.has(1)) continue;
    const std::vector<RunWord> g = run_words(text, m.groups[1].first, m.groups[1].second);
    if (g.empty()) continue;
    const bool particle_pair = g.size() == 2 && is_particle(g[0].text) &&
                               is_surname_candidate(g[1].text);
    if (!particle_pair && !is_surname(g[0].text, sets)) continue;
    // Pass-2 matches never overlap each other, so only the name runs can clash.
    if (overlaps_any(stretch_names, m.start, m.end)) continue;
    const std::size_t end = (g.size() == 1 || particle_pair) ? g.back().end : g[0].end;
    push_dictionary_finding(initials, text, m.start, end, kStrong);
  }
}

std::vector<Finding> detect_dictionary_names(std::string_view text, const WordSets& sets) {
  std::vector<Finding> out;
  std::vector<Finding> initials;
  dictionary_names_in(text, 0, text.size(), sets, out, initials);
  out.insert(out.end(), std::make_move_iterator(initials.begin()),
             std::make_move_iterator(initials.end()));
  return out;
}

std::optional<std::string> surname_part(std::string_view person, const WordSets& sets) {
  std::vector<std::string_view> words;
  for (std::string_view w : split_white_space(person)) {
    if (w.back() != '.') words.push_back(w);
  }
  const std::size_t n = words.size();
  if (n < 2) return std::nullopt;
  std::size_t first = n - 1;  // chosen words: [first, last]
  std::size_t last = n - 1;
  if (n >= 3 && is_particle(words[n - 2])) {
    first = n - 2;
  } else if (!is_first_name(words[0], sets) && is_first_name(words[n - 1], sets)) {
    first = 0;
    last = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!is_first_name(words[i], sets)) last = i;
    }
  }
  std::string out;
  std::size_t letters = 0;
  for (std::size_t i = first; i <= last; ++i) {
    if (!out.empty()) out += ' ';
    out += words[i];
    for (std::size_t j = 0; j < words[i].size();) {
      const base::Utf8Char c = base::decode_utf8(words[i], j);
      if (base::is_alphabetic(c.cp)) ++letters;
      j += c.len;
    }
  }
  if (letters < 3) return std::nullopt;
  return out;
}

}  // namespace corvane::detect
