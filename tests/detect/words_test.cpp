/*
 * Checks the fixed word lists and the sets built from them. The lists are `std::span`s of
 * `string_view`: tests pin their length, their ends and a few inner entries, and check how entries
 * are spelled and cased. The `WordSet`s come from accessors that hand back one shared object. Each
 * set keeps every lower-case form once, is sized for its whole list before filling, and answers
 * `contains` by folding the probe to lower case and matching it exactly. `contains_lower` expects
 * a probe that is already lower-cased.
 */
#include "detect/words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/unicode.h"

namespace corvane::detect {
namespace {

// An entry dropped or moved in any list shows up here as a wrong size or a wrong word at either
// end.
TEST(WordLists, KeepTheirLengthAndOrder) {
  struct Row {
    const char* name;
    std::span<const std::string_view> list;
    std::size_t length;
    std::string_view first;
    std::string_view last;
  };
  const Row rows[] = {
      {"surnames", SURNAMES, 259, "Rossi", "Zappa"},
      {"first names, first block", FIRST_NAMES_FIRST_BLOCK, 251, "Adele", "Wanda"},
      {"first names, second block", FIRST_NAMES_SECOND_BLOCK, 162, "Achille", "Zaira"},
      {"particles", NAME_PARTICLES, 21, "De", "El"},
      {"stop words", STOP_WORDS, 132, "secondo", "ministero"},
      {"organisation words", ORG_WORDS, 262, "agenzia", "vani"},
      {"place words", PLACE_WORDS, 36, "via", "porta"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // ASSERT ends the whole test on the first wrong length, so `front()` and `back()` are only
    // read on a list that has the expected size.
    ASSERT_EQ(r.list.size(), r.length);
    EXPECT_EQ(r.list.front(), r.first);
    EXPECT_EQ(r.list.back(), r.last);
  }
  // A few inner positions, where a reordering or a dropped word would show.
  EXPECT_EQ(SURNAMES[80], "De Luca");
  EXPECT_EQ(SURNAMES[200], "Guarino");
  EXPECT_EQ(FIRST_NAMES_FIRST_BLOCK[187], "Nicolò");
  EXPECT_EQ(STOP_WORDS[14], "per");
  EXPECT_EQ(PLACE_WORDS[11], "santo");
}

// Names and particles must open with a capital, and the three word lists must already be all lower
// case. Entries in every list must use the ASCII apostrophe and precomposed accents, because the
// sets match bytes exactly after lowering.
TEST(WordLists, StoreAsciiApostrophesPrecomposedAccentsAndTheirCase) {
  const std::span<const std::string_view> capitalised[] = {
      SURNAMES, FIRST_NAMES_FIRST_BLOCK, FIRST_NAMES_SECOND_BLOCK, NAME_PARTICLES};
  const std::span<const std::string_view> lower[] = {STOP_WORDS, ORG_WORDS, PLACE_WORDS};
  auto check_plain = [](std::string_view w) {
    // The typographic apostrophe is a multi-byte UTF-8 sequence; as the membership rows show, a
    // probe written with it never matches.
    EXPECT_EQ(w.find("’"), std::string_view::npos) << w;
    // Combining accents (U+0300 to U+036F) begin with 0xCC or 0xCD in UTF-8.
    EXPECT_EQ(w.find_first_of("\xCC\xCD"), std::string_view::npos) << w;
  };
  for (auto list : capitalised) {
    for (std::string_view w : list) {
      check_plain(w);
      // Only the first code point is decoded, so an accented capital such as É counts as upper
      // case.
      EXPECT_TRUE(base::is_uppercase(base::decode_utf8(w, 0).cp)) << w;
    }
  }
  for (auto list : lower) {
    for (std::string_view w : list) {
      check_plain(w);
      EXPECT_EQ(base::to_lower(w), w);
    }
  }
}

// Each expected size is the list length minus repeats by lower-case form. Surnames give 259 − 5 =
// 254. The two first-name blocks give 251 + 162 = 413, minus ten names in both = 403. Stop words
// give 132 − 2 = 130, and organisation words give 262 − 1 = 261.
TEST(WordSets, HoldEachLowerCaseFormOnce) {
  struct Row {
    const char* name;
    // A reference is enough because each accessor returns the same long-lived set on every call.
    const WordSet& set;
    std::size_t entries;
  };
  const Row rows[] = {
      {"SURNAME_SET (Gallo, Testa, Pace, Sanna, Pellegrino twice)", surname_set(), 254},
      {"FIRST_NAME_SET (ten names in both blocks)", first_name_set(), 403},
      {"PARTICLE_SET", particle_set(), 21},
      {"STOP_WORD_SET (allegato, servizio twice)", stop_word_set(), 130},
      {"ORG_WORD_SET (unità twice)", org_word_set(), 261},
      {"PLACE_WORD_SET", place_word_set(), 36},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.set.size(), r.entries);
  }
  for (std::string_view w : {"Gallo", "Testa", "Pace", "Sanna", "Pellegrino"}) {
    EXPECT_TRUE(surname_set().contains(w)) << w;
  }
  for (std::string_view w : {"Aldo", "Bianca", "Giulio", "Ines", "Nadia", "Nicolò", "Roberta",
                             "Rocco", "Tiziano", "Ugo"}) {
    EXPECT_TRUE(first_name_set().contains(w)) << w;
  }
}

// Equal bucket counts show the set reserved room for every list entry, duplicates included, before
// the first insertion.
TEST(WordSets, AreSizedForTheirListBeforeTheFirstInsertion) {
  // A set that had to grow while being filled would have rehashed into more
  // buckets than one reserved for the whole list up front.
  EXPECT_EQ(build_surname_set().bucket_count(), WordSet(SURNAMES.size()).bucket_count());
  // 413 is the two first-name blocks together, 251 + 162, before duplicates are removed.
  EXPECT_EQ(build_first_name_set().bucket_count(), WordSet(413).bucket_count());
  EXPECT_EQ(word_set(ORG_WORDS).bucket_count(), WordSet(ORG_WORDS.size()).bucket_count());
}

// The probes are written in lower case or capitalised at will, since `contains` folds case. A word
// found in two sets can therefore be reported under either kind.
TEST(WordSets, WordsListedInMoreThanOneSet) {
  struct Row {
    std::string_view word;
    const WordSet& a;
    const WordSet& b;
    const char* sets;
  };
  std::vector<Row> rows;
  for (std::string_view w : {"Bruno", "Franco", "Giordano", "Leone", "Marino", "Orlando", "Romano",
                             "Romeo", "Simone", "Stella", "Viola"}) {
    rows.push_back({w, surname_set(), first_name_set(), "surname and first name"});
  }
  rows.push_back({"gentile", surname_set(), stop_word_set(), "surname and stop word"});
  rows.push_back({"maggio", surname_set(), stop_word_set(), "surname and stop word"});
  rows.push_back({"piazza", surname_set(), place_word_set(), "surname and place word"});
  rows.push_back({"villa", surname_set(), place_word_set(), "surname and place word"});
  rows.push_back({"santo", first_name_set(), place_word_set(), "first name and place word"});
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.word) + ": " + r.sets);
    EXPECT_TRUE(r.a.contains(r.word));
    EXPECT_TRUE(r.b.contains(r.word));
  }
}

// Lowering is the only change made to a probe. Spaces, punctuation, apostrophe style and
// decomposed accents are kept as given, so any of these makes an exact match fail. A two-word
// entry matches only whole, with a single space.
TEST(WordSets, MembershipIsTheExactLowerCaseForm) {
  struct Row {
    const char* name;
    const WordSet& set;
    std::string_view probe;
    bool member;
  };
  const Row rows[] = {
      {"capitalised", surname_set(), "Rossi", true},
      {"capitals", surname_set(), "ROSSI", true},
      {"small letters", surname_set(), "rossi", true},
      {"two-word entry as written", surname_set(), "De Luca", true},
      {"two-word entry in small letters", surname_set(), "de luca", true},
      {"first word of a two-word entry", surname_set(), "De", false},
      {"second word of a two-word entry", surname_set(), "Luca", false},
      {"two-word entry with two spaces", surname_set(), "De  Luca", false},
      {"two-word entry glued", surname_set(), "DeLuca", false},
      {"Lo Russo", surname_set(), "lo russo", true},
      {"ASCII apostrophe", surname_set(), "D'Angelo", true},
      {"ASCII apostrophe in capitals", surname_set(), "D'AMICO", true},
      {"typographic apostrophe", surname_set(), "D’Angelo", false},
      {"typographic apostrophe, D'Alessandro", surname_set(), "D’Alessandro", false},
      {"precomposed accent", first_name_set(), "Nicolò", true},
      {"precomposed accent in capitals", first_name_set(), "NICOLÒ", true},
      {"accent left out", first_name_set(), "Nicolo", false},
      {"combining accent", first_name_set(), "Nicolo\xCC\x80", false},
      {"leading space", surname_set(), " Rossi", false},
      {"trailing comma", surname_set(), "Rossi,", false},
      {"empty probe", surname_set(), "", false},
      {"particle in small letters", particle_set(), "della", true},
      {"accented stop word in capitals", stop_word_set(), "LUNEDÌ", true},
      {"organisation word", org_word_set(), "Tribunale", true},
      {"place word", place_word_set(), "Lungomare", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The guillemets make leading or trailing spaces in a failing probe visible.
    EXPECT_EQ(r.set.contains(r.probe), r.member) << "probe «" << r.probe << "»";
  }
  EXPECT_TRUE(surname_set().contains_lower("rossi"));
  // `contains_lower` skips the folding step, so a capitalised probe is simply not found.
  EXPECT_FALSE(surname_set().contains_lower("Rossi")) << "contains_lower takes a lowered probe";
}

// Equal addresses show each accessor builds its set once and returns the same object afterwards.
TEST(WordSets, AccessorsHandOutOneSharedSet) {
  EXPECT_EQ(&surname_set(), &surname_set());
  EXPECT_EQ(&place_word_set(), &place_word_set());
}

}  // namespace
}  // namespace corvane::detect
