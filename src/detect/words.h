// Built-in Italian word lists that the name finders judge capitalised words
// by (surnames, first names, the particles that join a surname to the next
// word, and common, organisation and place words that are not names), and
// the six lower-case word sets built from them once per process.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

namespace corvane::detect {

// The lists, word for word in their fixed order. Accented letters are
// precomposed; apostrophes are ASCII. Some lists repeat a word: the sets
// below hold each lower-case form once.
extern const std::array<std::string_view, 259> SURNAMES;  // capitalised
extern const std::array<std::string_view, 251> FIRST_NAMES_FIRST_BLOCK;
extern const std::array<std::string_view, 162> FIRST_NAMES_SECOND_BLOCK;
extern const std::array<std::string_view, 21> NAME_PARTICLES;  // capitalised
extern const std::array<std::string_view, 132> STOP_WORDS;     // lower case
extern const std::array<std::string_view, 262> ORG_WORDS;      // lower case
extern const std::array<std::string_view, 36> PLACE_WORDS;     // lower case

// A set of owned lower-case words. A probe is a member when its full Unicode
// lower-case form equals an entry byte for byte (no normalisation, accents
// kept). Immutable once built; lookups from any thread need no lock.
class WordSet {
 public:
  // Room for `capacity` entries is reserved up front, so filling the set up
  // to that many entries never rehashes.
  explicit WordSet(std::size_t capacity);

  // Inserts the lower-case form of `word`; an entry already present is kept once.
  void insert_lowered(std::string_view word);
  // Whether the lower-case form of `word` is an entry (one temporary copy).
  bool contains(std::string_view word) const;
  // Whether `lower`, already lower-cased by the caller, is an entry.
  bool contains_lower(std::string_view lower) const;

  std::size_t size() const { return entries_.size(); }
  // Every entry (lower-case), in no particular order.
  const auto& entries() const { return entries_; }
  std::size_t bucket_count() const { return entries_.bucket_count(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> entries_;
};

// SURNAME_SET: room for 259, the lower-case SURNAMES in list order (254 entries).
WordSet build_surname_set();
// FIRST_NAME_SET: room for 413, the first block then the second (403 entries).
WordSet build_first_name_set();
// A set sized for `words` holding their lower-case forms; the list must not be empty.
WordSet word_set(std::span<const std::string_view> words);

// The six sets the name finders and the CRF features judge words by.
struct WordSets {
  WordSet surnames;     // SURNAME_SET, 254
  WordSet first_names;  // FIRST_NAME_SET, 403
  WordSet particles;    // PARTICLE_SET, 21
  WordSet stop_words;   // STOP_WORD_SET, 130
  WordSet org_words;    // ORG_WORD_SET, 261
  WordSet place_words;  // PLACE_WORD_SET, 36
};
// The six sets built from the lists above.
WordSets build_word_sets();

// The process-wide sets, built by the first caller (others wait) and then
// shared read-only, never rebuilt; a detector holds them.
const std::shared_ptr<const WordSets>& builtin_word_sets();
// Each of them alone.
const WordSet& surname_set();
const WordSet& first_name_set();
const WordSet& particle_set();
const WordSet& stop_word_set();
const WordSet& org_word_set();
const WordSet& place_word_set();

}  // namespace corvane::detect
