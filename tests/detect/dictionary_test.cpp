/*
 * Tests the dictionary name detector: whole-text detection through detect_dictionary_names, and
 * the helpers it relies on (run splitting, surname grading, word-list lookups, surname extraction
 * and the run regex). Table rows go through check_rows. It compares each result list as a whole
 * against the expected text, score and review state, then checks per-finding rules: the span must
 * match the text, and the kind, source and rule must be fixed. Scores are compared with exact
 * float equality, so the expectations must be the very constants the detector assigns. The last
 * test requires the filtered scan of dictionary_names_in to agree with its plain mode on texts
 * with accented and damaged bytes.
 */
#include "detect/dictionary.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace corvane::detect {
namespace {

// Short aliases keep the expectation tables narrow; they stand only for these two review states.
constexpr ReviewState A = ReviewState::Accepted;
constexpr ReviewState P = ReviewState::Proposed;

// Expected finding for a row. It has no offsets, because check_rows checks each span against the
// finding's own start and end instead.
struct Expected {
  std::string text;
  float score;
  ReviewState review;
};

// Renders findings for failure messages in the same layout as the Expected overload, so the
// expected and found lines of a failure can be read side by side. The last test also compares two
// finding lists by this string, which covers text, score and review but not offsets.
std::string describe(const std::vector<Finding>& found) {
  std::ostringstream out;
  out << "[";
  for (const Finding& f : found) {
    out << " «" << f.text << "» " << f.score << (f.review == A ? " accettato" : " proposto");
  }
  out << " ]";
  return out.str();
}

std::string describe(const std::vector<Expected>& expected) {
  std::ostringstream out;
  out << "[";
  for (const Expected& e : expected) {
    out << " «" << e.text << "» " << e.score << (e.review == A ? " accettato" : " proposto");
  }
  out << " ]";
  return out.str();
}

// The name goes into SCOPED_TRACE so that a failure points at its row; expected lists the findings
// in the order the detector returns them.
struct Row {
  const char* name;
  std::string text;
  std::vector<Expected> expected;
};

// One EXPECT_TRUE covers the whole list, so a failure prints both full lists instead of a cascade
// of single mismatches. Order matters: found element i must equal expected element i.
void check_rows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::vector<Finding> found = detect_dictionary_names(r.text);
    // The sizes must match before r.expected[i] is indexed; the loop stops at the first
    // difference.
    bool same = found.size() == r.expected.size();
    for (std::size_t i = 0; same && i < found.size(); ++i) {
      same = found[i].text == r.expected[i].text && found[i].score == r.expected[i].score &&
             found[i].review == r.expected[i].review;
    }
    EXPECT_TRUE(same) << "text «" << r.text << "»\n  expected " << describe(r.expected)
                      << "\n  found    " << describe(found);
    // This check holds whatever the expectation: each finding's text must be exactly the input
    // bytes from start to end, so the offsets are byte offsets into the UTF-8 input.
    for (const Finding& f : found) {
      EXPECT_EQ(f.text, r.text.substr(f.start, f.end - f.start));
      EXPECT_EQ(f.kind, EntityKind::Persona);
      EXPECT_EQ(f.source, FindingSource::Dizionario);
      EXPECT_EQ(f.rule, "nomi.it");
    }
  }
}

// Grades after a first name: 0.95 accepted for a listed surname or a particle followed by a
// candidate, 0.9 for an unlisted word whose shape fits (ten letters ending in i), and 0.8 proposed
// for other candidates, including a second first name. A run in capitals is kept only when the
// surname is listed. The typographic apostrophe is not folded to the ASCII one, so that spelling
// falls back to the 0.9 shape grade.
TEST(DictionaryNames, FirstNameFirst) {
  check_rows({
      {"listed surname", "Marco Ferrari", {{"Marco Ferrari", 0.95f, A}}},
      {"particle and surname candidate", "Marco De Luca", {{"Marco De Luca", 0.95f, A}}},
      {"double first name and listed surname", "Anna Maria Ferrari",
       {{"Anna Maria Ferrari", 0.95f, A}}},
      {"unlisted word of ten letters ending in i", "Marco Bianchetti",
       {{"Marco Bianchetti", 0.9f, A}}},
      {"other surname candidate", "Marco Kwan", {{"Marco Kwan", 0.8f, P}}},
      {"second first name as surname", "Anna Maria", {{"Anna Maria", 0.8f, P}}},
      {"capitals with a confirmed surname", "MARCO FERRARI", {{"MARCO FERRARI", 0.95f, A}}},
      {"capitals without a confirmed surname", "MARCO BIANCHETTI", {}},
      {"ASCII apostrophe surname is listed", "Marco D'Angelo", {{"Marco D'Angelo", 0.95f, A}}},
      {"typographic apostrophe surname is not listed", "Marco D’Angelo",
       {{"Marco D’Angelo", 0.9f, A}}},
      {"apostrophe with a small letter after it", "Luca Dell'acqua",
       {{"Luca Dell'acqua", 0.9f, A}}},
      {"name at the very start and mid-sentence", "Marco Ferrari ha scritto a Laura Verdi.",
       {{"Marco Ferrari", 0.95f, A}, {"Laura Verdi", 0.95f, A}}},
  });
}

// In surname-first order a listed surname gives 0.95. An unlisted surname gives 0.8 proposed in
// mixed case but 0.9 accepted in capitals, the reverse of the capitals rule in first-name-first
// order. An unlisted first name before a listed surname gives 0.85 proposed, and gives nothing
// when the two words differ in letter case or the unlisted word is a stop word.
TEST(DictionaryNames, SurnameFirstAndUnlistedFirstName) {
  check_rows({
      {"confirmed surname", "Ferrari Marco", {{"Ferrari Marco", 0.95f, A}}},
      {"unconfirmed surname in mixed case", "Bianchetti Marco", {{"Bianchetti Marco", 0.8f, P}}},
      {"unconfirmed surname in capitals", "BIANCHETTI MARCO", {{"BIANCHETTI MARCO", 0.9f, A}}},
      {"two first names after the surname", "Ferrari Marco Luigi",
       {{"Ferrari Marco Luigi", 0.95f, A}}},
      {"particle surname first", "De Luca Marco", {{"De Luca Marco", 0.95f, A}}},
      {"unlisted first name and listed surname", "Kevin Ferrari", {{"Kevin Ferrari", 0.85f, P}}},
      {"unlisted first name in another letter case", "KEVIN Ferrari", {}},
      {"unlisted word is a stop word", "Presente Ferrari", {}},
  });
}

// A street or square word before a run suppresses the names after it, in any case and also when
// abbreviated with a full stop. Words on both the surname list and a stop or place list read as
// surnames after a first name, but a place word opening a run is skipped rather than taken as a
// surname.
TEST(DictionaryNames, WordsThatAreNotNames) {
  check_rows({
      {"street in small letters", "abita in via Marco Ferrari 3", {}},
      {"street capitalised", "Via Giuseppe Bianchetti", {}},
      {"square", "Piazza Anna Verdi", {}},
      {"square in capitals", "PIAZZA ANNA VERDI", {}},
      {"abbreviated street with full stops", "largo. Anna Verdi", {}},
      {"non-name word before a first name", "Gentile Marco", {}},
      {"Paolo continues a first name", "Marco Paolo", {}},
      {"Battista in capitals", "Giovanni BATTISTA", {}},
      {"surname that is also a stop word", "Marco Maggio", {{"Marco Maggio", 0.95f, A}}},
      {"stop word that is no surname", "Marco Giugno", {}},
      {"surname that is also a place word, after a first name", "Marco Villa",
       {{"Marco Villa", 0.95f, A}}},
      {"place word skipped at the start of a run", "Villa Marco", {}},
      {"first name that is also a place word", "Santo Ferrari", {}},
      {"one-letter word is no surname", "Marco X", {}},
  });
}

// A run never crosses a line break or a comma, but any mix of spaces and tabs joins its words, and
// the whole blank stays inside the finding. Six words are cut after five: the first five give two
// names plus a leftover word, and the lone sixth word cannot form a run.
TEST(DictionaryNames, RunsEndAtLineBreaksCommasAndFiveWords) {
  check_rows({
      {"line break", "Marco\nFerrari", {}},
      {"carriage return", "Marco\r\nFerrari", {}},
      {"comma", "Ferrari, Marco", {}},
      {"tabs and spaces join", "Marco \t Ferrari", {{"Marco \t Ferrari", 0.95f, A}}},
      {"six words cut after five", "Marco Ferrari Luca Bianchi Anna Verdi",
       {{"Marco Ferrari", 0.95f, A}, {"Luca Bianchi", 0.95f, A}}},
  });
}

// The initial-plus-surname pass needs a listed surname and at most one blank after the full stop.
// It takes a single surname, which may include a particle, and an initial glued to a preceding
// letter does not count. Its findings come after every run finding, so the list is not sorted by
// start, and a span already taken by a run wins.
TEST(DictionaryNames, InitialAndSurname) {
  check_rows({
      {"initial and listed surname", "firmato M. Ferrari", {{"M. Ferrari", 0.9f, A}}},
      {"no space after the full stop", "M.Ferrari", {{"M.Ferrari", 0.9f, A}}},
      {"two spaces", "M.  Ferrari", {}},
      {"initial and particle surname", "M. De Luca", {{"M. De Luca", 0.9f, A}}},
      {"second word left out", "M. Ferrari Verdi", {{"M. Ferrari", 0.9f, A}}},
      {"unlisted surname", "M. Bianchetti", {}},
      {"initial inside a word", "XM. Ferrari", {}},
      {"overlapping a name run", "M. Ferrari Marco", {{"Ferrari Marco", 0.95f, A}}},
      {"name runs before initials", "M. Rossi e Marco Ferrari",
       {{"Marco Ferrari", 0.95f, A}, {"M. Rossi", 0.9f, A}}},
  });
}

// Each repetition gives two run findings and one initial finding, so 2000 repetitions give 6000
// findings. The initial before the surname-first run overlaps that run and is dropped.
TEST(DictionaryNames, ManyNamesKeepTheirPassOrder) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "Marco Ferrari, M. Bianchi; M. Rossi Luca. ";
  const std::vector<Finding> found = detect_dictionary_names(text);
  // Per repetition: Marco Ferrari and Rossi Luca from runs, M. Bianchi from pass 2.
  ASSERT_EQ(found.size(), 6000u);
  for (std::size_t i = 0; i < 4000; ++i) {
    ASSERT_EQ(found[i].text, i % 2 == 0 ? "Marco Ferrari" : "Rossi Luca") << i;
  }
  for (std::size_t i = 4000; i < 6000; ++i) ASSERT_EQ(found[i].text, "M. Bianchi") << i;
  // Strictly rising starts are required only over the run part; the initial part is checked by
  // text alone.
  for (std::size_t i = 1; i < 4000; ++i) ASSERT_LT(found[i - 1].start, found[i].start);
}

// Empty input and a sentence of lower-case words both yield an empty list.
TEST(DictionaryNames, EmptyNameFreeAndDamagedText) {
  EXPECT_TRUE(detect_dictionary_names("").empty());
  EXPECT_TRUE(detect_dictionary_names("il contratto è firmato oggi.").empty());
  // Bytes that are not UTF-8 are never part of a name and do not stop the scan.
  check_rows({
      {"invalid bytes between names", "\xFF\xFEMarco Ferrari \xC3 via\xE2\x82 Anna Verdi \x80",
       {{"Marco Ferrari", 0.95f, A}, {"Anna Verdi", 0.95f, A}}},
      {"invalid byte before a place word", "\xC3 via Anna Verdi", {}},
  });
}

// surname_at grades the word at index as the start of a surname. end is the word index one past
// the surname, so a particle plus its following word gives end 3. A particle at the end of the
// run, or before a non-name word, gives no hit, and so does an index past the last word.
TEST(SurnameAt, GradesBySurnameEvidence) {
  struct Case {
    const char* name;
    std::string run;
    std::size_t index;
    bool hit;
    std::size_t end;
    float score;
  };
  const Case cases[] = {
      {"listed", "Marco Ferrari", 1, true, 2, 0.95f},
      {"particle takes the next word", "Marco De Kwan", 1, true, 3, 0.95f},
      {"particle at the end", "Marco De", 1, false, 0, 0.0f},
      {"particle before a non-name word", "Marco Di Via", 1, false, 0, 0.0f},
      {"vowel ending, four letters", "Marco Bora", 1, true, 2, 0.9f},
      {"vowel ending but first name", "Anna Maria", 1, true, 2, 0.8f},
      {"accented vowel ending", "Marco Mosè", 1, true, 2, 0.8f},
      {"three letters", "Marco Ara", 1, true, 2, 0.8f},
      {"stop word", "Marco Luglio", 1, false, 0, 0.0f},
      {"index past the run", "Marco Ferrari", 2, false, 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole string is the range, so the indexes in the cases count words, not bytes.
    const std::vector<RunWord> words = run_words(c.run, 0, c.run.size());
    const std::optional<SurnameHit> hit = surname_at(words, c.index);
    ASSERT_EQ(hit.has_value(), c.hit);
    if (hit) {
      EXPECT_EQ(hit->end, c.end);
      EXPECT_EQ(hit->score, c.score);
    }
  }
}

// run_words splits only the byte range [from, to) at runs of spaces and tabs, and its offsets are
// absolute positions in the whole text. Worked example: the range starts at 2, so the first word
// starts at 2 and ends at 6; a space, a tab and a space follow, so the next word starts at 9.
TEST(RunWords, SplitAtSpacesAndTabsWithOffsets) {
  const std::string text = "x Anna \t Maria  Ferrari";
  const std::vector<RunWord> words = run_words(text, 2, text.size());
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].text, "Anna");
  EXPECT_EQ(words[0].start, 2u);
  EXPECT_EQ(words[1].text, "Maria");
  EXPECT_EQ(words[1].start, 9u);
  EXPECT_EQ(words[2].text, "Ferrari");
  EXPECT_EQ(words[2].end, text.size());
}

// The run is one name token followed by one to four more, each after spaces or tabs, so it spans 2
// to 5 tokens on one line. In the sample, seven single letters give a five-token run of 9 bytes
// and then a two-token run of 3 bytes; the newline ends that run, and the last two letters form a
// third.
TEST(NameRunRegex, TwoToFiveTokensOnOneLine) {
  EXPECT_EQ(name_run_regex().pattern(),
            std::string(NAME_TOKEN) + "(?:[ \\t]+" + std::string(NAME_TOKEN) + "){1,4}");
  const std::vector<base::Match> runs = name_run_regex().find_all("A B C D E F G\nH I");
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].end - runs[0].start, 9u);  // A B C D E
  EXPECT_EQ(runs[1].end - runs[1].start, 3u);  // F G
  EXPECT_EQ(runs[2].end - runs[2].start, 3u);  // H I
}

// The four lookups are separate answers for the same word. In these cases particles are never
// surname candidates, a word can be both a first name and a surname, capital-letter forms still
// match the lists, one letter is no candidate, and two letters are.
TEST(Lookups, ParticlesCandidatesAndLists) {
  struct Case {
    const char* name;
    std::string_view word;
    bool particle, candidate, first_name, surname;
  };
  const Case cases[] = {
      {"particle", "De", true, false, false, false},
      {"particle in capitals", "DELLA", true, false, false, false},
      {"name that is both", "Simone", false, true, true, true},
      {"surname in capitals", "ROSSI", false, true, false, true},
      {"non-name word", "Tel", false, false, false, false},
      {"non-name word in capitals", "UFFICIO", false, false, false, false},
      {"double first name continuation", "Evangelista", false, false, false, false},
      {"one letter", "M", false, false, false, false},
      {"two letters", "Xu", false, true, false, false},
      {"accented first name", "Giosuè", false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_particle(c.word), c.particle);
    EXPECT_EQ(is_surname_candidate(c.word), c.candidate);
    EXPECT_EQ(is_first_name(c.word), c.first_name);
    EXPECT_EQ(is_surname(c.word), c.surname);
  }
}

// surname_part drops a leading title and cuts the surname out of a full name. It gives nullopt
// when there is a single word, when only a particle would be left, or when the surname has two
// letters. Every unlisted word before a first name counts as surname. Any blank, line breaks
// included, separates words, and the result is built from the words alone, so collapsed blanks do
// not appear in it.
TEST(SurnamePart, CutsTheSurnameOutOfAFullName) {
  struct Case {
    const char* name;
    std::string_view person;
    std::optional<std::string> surname;
  };
  const Case cases[] = {
      {"first name first", "Marco Ferrari", "Ferrari"},
      {"surname first", "Ferrari Marco", "Ferrari"},
      {"particle surname", "Marco De Luca", "De Luca"},
      {"title dropped", "Dott. Marco Ferrari", "Ferrari"},
      {"one word", "Marco", std::nullopt},
      {"only a title left with the name", "Dott. Marco", std::nullopt},
      {"surname of two letters", "Marco Li", std::nullopt},
      {"particle surname first leaves only the particle", "De Luca Marco", std::nullopt},
      {"surname before two first names", "Ferrari Anna Maria", "Ferrari"},
      {"two unlisted words before a first name", "Bianchetti Kwan Marco", "Bianchetti Kwan"},
      {"blanks collapsed", "Anna \t Maria   Ferrari", "Ferrari"},
      {"line break separates words", "Marco\nFerrari", "Ferrari"},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(surname_part(c.person), c.surname) << "person «" << c.person << "»";
  }
}


// The starts the byte filter leaves, against every start: names right after
// accented letters in either case, initials after them, and a damaged byte.
TEST(DictionaryNames, FilteredStartsFindWhatEveryStartFinds) {
  // Every text must give at least one finding, so the two modes cannot pass by agreeing on an
  // empty result.
  const std::string_view texts[] = {
      "\u00E8Mario Rossi e\u00E0\u00E8 Anna Verdi, citt\u00E0 Maria Bianchi",
      "perch\u00E9 G. Verdi, \u00E8\u00E8 M. Rossi, \u00C8Mario Neri, \u00ECLaria Bruno",
      "\u00C0lba Rossi \u00FFGiulia Conti \u00C3\u00A0Luca Gallo \xC3\xA0\xC3 Paolo Ricci",
      "\u00C9milie Dubois, \u00F2\u00D2scar Russo, d\u2019Anna Greco",
      // Initials: after other capitals, above ASCII, at the very end.
      "ABM. Rossi, \u00C8. Bianchi, \u00E8G.Verdi, \u00D8. Neri, Mario R. Conti, Anna B.",
      // Runs after the words that open sentences: joined by tabs and long
      // blanks, in capitals, with apostrophes, glued to a hyphen, cut by a
      // line break, and at the very end, where the second word is missing.
      "Il Sig. Mario\tRossi firma. ROSSI MARIO e Mario-Rossi, D'Angelo Marco\nLuca Bianchi",
      "La Presidente Giulia   Conti, l'avv. Anna Dell'Acqua, Nicol\u00F2 Greco e \u00C9lena Ricci",
      "AB CD Ef Gh: Anna Maria Ferrari \t Luca",
      "Marco Ferrari ",
      "Si allega copia. Marco Ferrari",
  };
  const WordSets& sets = *builtin_word_sets();
  for (std::string_view text : texts) {
    std::vector<Finding> names, initials, plain_names, plain_initials;
    // The default mode filters candidate starts, while NameSearch::Plain tries every start. Names
    // and initials come back in separate output vectors.
    dictionary_names_in(text, 0, text.size(), sets, names, initials);
    dictionary_names_in(text, 0, text.size(), sets, plain_names, plain_initials, NameSearch::Plain);
    // The modes are compared on text, score and review, which is what describe prints; offsets are
    // not compared.
    EXPECT_EQ(describe(names), describe(plain_names)) << text;
    EXPECT_EQ(describe(initials), describe(plain_initials)) << text;
    EXPECT_FALSE(names.empty() && initials.empty()) << text;
  }
}

}  // namespace
}  // namespace corvane::detect
