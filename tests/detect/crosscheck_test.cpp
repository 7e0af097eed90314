/*
 * Tests the check that links each parsable codice fiscale finding to a person's name written in
 * the same text. Capitalised words are found by `name_words`, and each word is turned into packed
 * three-letter codes by `word_codes`. Pairs of adjacent words, and triples when neither inner pair
 * matched, are compared in both orders against the code halves; the gap between words must pass
 * `blank_gap`. Each piece is also checked against a slower equivalent: the word expression, the
 * validators' `cf_surname_code` and `cf_name_code`, `parse_cf_codes`, and a plain word-by-word
 * reference over 3000 generated texts.
 */
#include "detect/crosscheck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/regex.h"
#include "base/unicode.h"
#include "detect/validators.h"
#include "../../bench/detect_corpus.h"

namespace corvane::detect {
namespace {

// Valid codes (check character computed by the published rule) of the persons
// the cases below name.
constexpr std::string_view kMarcoFerrari = "FRRMRC80A01H501W";      // FRR MRC
constexpr std::string_view kAnnaMariaFerrari = "FRRNMR75C45F205X";  // FRR NMR
constexpr std::string_view kMarcoDeLuca = "DLCMRC70E12L219L";       // DLC MRC
constexpr std::string_view kMarcoAcqua = "CQAMRC82B03G273T";        // CQA MRC
constexpr std::string_view kMarioRossi = "RSSMRA80A01H501U";        // RSS MRA
constexpr std::string_view kMarcoDAngelo = "DNGMRC79D14F839S";      // DNG MRC

// Only kind, text and score are set; the cross-check reads the code from the finding's text.
Finding cf_finding(std::string_view code, float score = 0.95f) {
  Finding f;
  f.kind = EntityKind::Cf;
  f.text = std::string(code);
  f.score = score;
  return f;
}

std::string describe(const std::vector<Finding>& found) {
  std::ostringstream out;
  out << "[";
  for (const Finding& f : found) out << " «" << f.text << "»@" << f.start << "-" << f.end;
  out << " ]";
  return out.str();
}

// The pointers are taken after every finding is in the vector, so no later push_back can
// reallocate it and leave them dangling.
std::vector<Finding> run(std::string_view text, std::initializer_list<std::string_view> codes) {
  std::vector<Finding> cf;
  for (std::string_view c : codes) cf.push_back(cf_finding(c));
  std::vector<const Finding*> refs;
  for (const Finding& f : cf) refs.push_back(&f);
  return crosscheck_cf_names(text, refs);
}

// Each fixture code must pass the check-character test, so a mistyped code fails here rather than
// making a later case misleading.
TEST(CrosscheckFixtures, CodesAreValid) {
  for (std::string_view c : {kMarcoFerrari, kAnnaMariaFerrari, kMarcoDeLuca, kMarcoAcqua,
                             kMarioRossi, kMarcoDAngelo}) {
    EXPECT_TRUE(cf_check_ok(c)) << c;
  }
}

TEST(CrosscheckCfNames, FindsTheHolderByPairsAndTriples) {
  struct Row {
    const char* name;
    std::string_view text;
    std::vector<std::string_view> codes;
    std::vector<std::string> expected;  // finding texts, in output order
  };
  // The rows fix these rules. Words start with a capital; the gap between them is one to three
  // spaces or tabs; either order matches. A triple tries a two-word first name or surname, and is
  // skipped when either of its pairs matched. All pair findings come before triple findings.
  const std::vector<Row> rows = {
      {"first name then surname", "Il sig. Marco Ferrari firma.", {kMarcoFerrari},
       {"Marco Ferrari"}},
      {"surname then first name", "Ferrari Marco", {kMarcoFerrari}, {"Ferrari Marco"}},
      {"two spaces kept in the finding", "Marco  Ferrari", {kMarcoFerrari}, {"Marco  Ferrari"}},
      {"three blanks, tab included", "Marco \t Ferrari", {kMarcoFerrari}, {"Marco \t Ferrari"}},
      {"a tab", "Marco\tFerrari", {kMarcoFerrari}, {"Marco\tFerrari"}},
      {"four spaces", "Marco    Ferrari", {kMarcoFerrari}, {}},
      {"line break", "Marco\nFerrari", {kMarcoFerrari}, {}},
      {"comma", "Ferrari, Marco", {kMarcoFerrari}, {}},
      {"full stop", "Ferrari. Marco", {kMarcoFerrari}, {}},
      {"hyphen", "Marco-Ferrari", {kMarcoFerrari}, {}},
      {"small letters give no candidate", "marco ferrari", {kMarcoFerrari}, {}},
      {"capitals", "MARCO FERRARI", {kMarcoFerrari}, {"MARCO FERRARI"}},
      {"initial is not a candidate", "M. Ferrari", {kMarcoFerrari}, {}},
      {"other person's code", "Marco Ferrari", {kMarioRossi}, {}},
      {"two-word first name through (A, W3)", "Anna Maria Ferrari", {kAnnaMariaFerrari},
       {"Anna Maria Ferrari"}},
      {"two-word first name after the surname through (B, W1)", "Ferrari Anna Maria",
       {kAnnaMariaFerrari}, {"Ferrari Anna Maria"}},
      {"particle surname through (W1, B)", "Marco De Luca", {kMarcoDeLuca}, {"Marco De Luca"}},
      {"particle surname first through (W3, A)", "De Luca Marco", {kMarcoDeLuca},
       {"De Luca Marco"}},
      {"triple skipped when its first pair matched", "Ferrari Marco Luigi", {kMarcoFerrari},
       {"Ferrari Marco"}},
      {"triple skipped when its second pair matched", "Luigi Ferrari Marco", {kMarcoFerrari},
       {"Ferrari Marco"}},
      {"both pairs of one run reported", "Marco Ferrari Marco", {kMarcoFerrari},
       {"Marco Ferrari", "Ferrari Marco"}},
      {"one finding per occurrence", "Marco Ferrari; poi Ferrari Marco.", {kMarcoFerrari},
       {"Marco Ferrari", "Ferrari Marco"}},
      {"pairs before triples", "Anna Maria Ferrari e Marco Ferrari",
       {kAnnaMariaFerrari, kMarcoFerrari}, {"Marco Ferrari", "Anna Maria Ferrari"}},
      {"invalid bytes around the name", "\xFF\xC3Marco Ferrari\x80", {kMarcoFerrari},
       {"Marco Ferrari"}},
      {"second code of the list", "Mario Rossi", {kMarcoFerrari, kMarioRossi}, {"Mario Rossi"}},
      {"candidate begins at a capital inside a word", "dell'Acqua Marco", {kMarcoAcqua},
       {"Acqua Marco"}},
      {"ASCII apostrophe in the surname", "Marco D'Angelo", {kMarcoDAngelo}, {"Marco D'Angelo"}},
      {"typographic apostrophe in the surname", "D’Angelo Marco", {kMarcoDAngelo},
       {"D’Angelo Marco"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<Finding> cf;
    for (std::string_view c : r.codes) cf.push_back(cf_finding(c));
    std::vector<const Finding*> refs;
    // Built only after cf is complete, for the same reason as in run.
    for (const Finding& f : cf) refs.push_back(&f);
    const std::vector<Finding> found = crosscheck_cf_names(r.text, refs);
    std::vector<std::string> texts;
    for (const Finding& f : found) {
      texts.push_back(f.text);
      EXPECT_EQ(f.text, r.text.substr(f.start, f.end - f.start));
      EXPECT_EQ(f.kind, EntityKind::Persona);
      EXPECT_EQ(f.source, FindingSource::Validato);
      EXPECT_EQ(f.rule, "cf.verifica_incrociata");
      // Every cross-check finding is a Persona with this fixed source, rule and score of 0.97,
      // accepted without review.
      EXPECT_EQ(f.score, 0.97f);
      EXPECT_EQ(f.review, ReviewState::Accepted);
    }
    EXPECT_EQ(texts, r.expected) << "text «" << r.text << "» found " << describe(found);
  }
}

TEST(CrosscheckCfNames, FindingOffsetsCoverTheGap) {
  // "Egr. " is 5 bytes, so the span is 5 to 19, with both spaces of the gap inside it.
  const std::vector<Finding> found = run("Egr. Marco  Ferrari", {kMarcoFerrari});
  ASSERT_EQ(found.size(), 1u) << describe(found);
  EXPECT_EQ(found[0].start, 5u);
  EXPECT_EQ(found[0].end, 19u);
}

TEST(CrosscheckCfNames, NothingWithoutAParsableCode) {
  const std::string text = "Marco Ferrari, codice FRRMRC80A01H501X";  // wrong check character
  EXPECT_TRUE(crosscheck_cf_names(text, {}).empty());
  const Finding bad = cf_finding("FRRMRC80A01H501X");
  const Finding not_a_code = cf_finding("Marco Ferrari");
  // Wrong check character, text that is no code at all, and a null entry: none of them yields a
  // finding.
  const Finding* refs[] = {&bad, &not_a_code, nullptr};
  EXPECT_TRUE(crosscheck_cf_names(text, refs).empty());
}

TEST(CrosscheckCfNames, CodeWrittenInGroupsAndSmallLettersStillParses) {
  const Finding code = cf_finding("frr mrc 80a01 h501w");
  const Finding* refs[] = {&code};
  EXPECT_EQ(crosscheck_cf_names("Marco Ferrari", refs).size(), 1u);
}

// Every character of one or two bytes as a word's first letter, inside a
// word and after a capital, at every alignment, over the whole text and over
// stretches of its lines: the scan steps over bytes and characters that
// cannot begin a word without the expression.
TEST(NameWords, OneAndTwoByteCharactersAsTheExpressionReadsThem) {
  std::string text;
  std::vector<std::size_t> line_starts = {0};
  // Code point 0x800 is the first to take three UTF-8 bytes. The line feed is left out so that
  // only the inserted newlines break lines, and one newline after every 16 code points gives the
  // line boundaries for the windows below.
  for (char32_t c = 1; c < 0x800; ++c) {
    for (std::string_view before : {"", "a", "Z", "D'", "Ab"}) {
      text += before;
      if (c != '\n') base::append_utf8(text, c);
      text += "bc ";
    }
    if (c % 16 == 0) {
      text += '\n';
      line_starts.push_back(text.size());
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> words;
  for (const base::Match& m : base::Regex::must("\\p{Lu}[\\p{L}'’]+").find_all(text)) {
    words.emplace_back(m.start, m.end);
  }
  const auto spans = [](const std::vector<WordSpan>& found) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const WordSpan& w : found) out.emplace_back(w.start, w.end);
    return out;
  };
  EXPECT_EQ(spans(name_words(text)), words);
  // Each window covers 7 lines. name_words with bounds must return exactly the words whose start
  // lies inside the window, as the unbounded result cut down.
  for (std::size_t k = 0; k + 7 < line_starts.size(); k += 7) {
    const std::size_t from = line_starts[k], to = line_starts[k + 7];
    std::vector<std::pair<std::size_t, std::size_t>> expected;
    for (const auto& w : words) {
      if (w.first >= from && w.first < to) expected.push_back(w);
    }
    ASSERT_EQ(spans(name_words(text, from, to)), expected) << from << "-" << to;
  }
}

// The packed codes are the validators' codes: words of every shape (few or
// many consonants, vowels only, no letters, apostrophes, capitals, accents
// that decompose, letters that do not), then random ASCII words.
TEST(WordCodes, AreTheValidatorsCodesPacked) {
  const auto packed = [](const std::string& code) {
    // Packs a three-character code with byte i at bits 8i. A code of any other length packs to all
    // ones, which is what word_codes must give for a word with no code.
    if (code.size() != 3) return 0xFFFFFFFFu;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 3; ++i) v |= std::uint32_t{static_cast<unsigned char>(code[i])} << (8 * i);
    return v;
  };
  const auto check = [&](std::string_view word) {
    const WordCodes c = word_codes(word);
    EXPECT_EQ(c.surname_code, packed(cf_surname_code(word))) << "surname of «" << word << "»";
    EXPECT_EQ(c.name_code, packed(cf_name_code(word))) << "name of «" << word << "»";
  };
  for (std::string_view word :
       {"Rossi", "Marco", "Francesca", "Gianfranco", "Bjmrkt", "Aeiou", "Io", "Ugo", "Fo", "X",
        "", "'", "D'Angelo", "dell'Acqua", "MARCO", "mArCo", "Nicol\u00F2", "\u00C8lena",
        "Ni\u00F1o", "\u00D8rsted", "Stra\u00DFe", "Ma\u0301rio", "\u0141ukasz", "O\u2019Neil"}) {
    check(word);
  }
  std::mt19937 rng(20261217);
  // Random words of 0 to 8 characters from this set; the set includes the apostrophe, so empty
  // words and words of apostrophes alone occur.
  const std::string_view letters = "abcdeiouxyzBCDEFGHIJKLMNOPQRSTUVWXYZ'";
  for (int round = 0; round < 2000; ++round) {
    std::string word;
    const int n = static_cast<int>(rng() % 9);
    for (int i = 0; i < n; ++i) word.push_back(letters[rng() % letters.size()]);
    check(word);
  }
}

// The halves read in place from a plain code are those parse_cf_codes reads:
// generated valid codes (some in omocodia form), each with one character
// changed, codes written in groups or small letters, and random strings.
TEST(CfCodeHalves, AreTheParsedCodesPacked) {
  const auto packed = [](std::string_view code) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 3; ++i) v |= std::uint32_t{static_cast<unsigned char>(code[i])} << (8 * i);
    return v;
  };
  int valid = 0;
  const auto check = [&](std::string_view code) {
    const std::optional<CfCodes> parsed = parse_cf_codes(code);
    const std::optional<WordCodes> halves = cf_code_halves(code);
    // A plain code must yield halves exactly when parse_cf_codes accepts it; only then are the
    // halves compared.
    ASSERT_EQ(halves.has_value(), parsed.has_value()) << "«" << code << "»";
    if (!parsed) return;
    ++valid;
    EXPECT_EQ(halves->surname_code, packed(parsed->surname_code)) << "«" << code << "»";
    EXPECT_EQ(halves->name_code, packed(parsed->name_code)) << "«" << code << "»";
  };
  for (std::string_view code : {kMarcoFerrari, kAnnaMariaFerrari, kMarcoDeLuca, kMarcoAcqua,
                                kMarioRossi, kMarcoDAngelo, std::string_view("frrmrc80a01h501w"),
                                std::string_view("FRR MRC 80A01 H501W"), std::string_view("FRRMRC80A01H501"),
                                std::string_view("")}) {
    check(code);
  }
  std::mt19937 rng(20261217);
  const std::string_view alphabet = "ABCDEHLMPRSTUVXZ0123456789";
  for (int round = 0; round < 3000; ++round) {
    std::string code = bench::corpus_detail::codice_fiscale(rng);
    // Every third code is rewritten: a digit at one of its digit positions becomes the letter at
    // that index in the list, and the check character is computed again, so the code stays valid.
    if (round % 3 == 0) {
      // Omocodia: a digit of the code written as its letter.
      static constexpr std::size_t kDigitPlaces[] = {6, 7, 9, 10, 12, 13, 14};
      const std::size_t at = kDigitPlaces[rng() % 7];
      code[at] = "LMNPQRSTUV"[code[at] - '0'];
      code[15] = bench::corpus_detail::cf_check_char(code.substr(0, 15));
    }
    check(code);
    std::string changed = code;
    // One random character is replaced; the result may or may not still check, and only agreement
    // with the parser is required.
    changed[rng() % 16] = alphabet[rng() % alphabet.size()];
    check(changed);
    std::string noise;
    for (int i = 0; i < 16; ++i) noise.push_back(alphabet[rng() % alphabet.size()]);
    check(noise);
  }
  // Enough of the generated codes must check for the comparison to mean something.
  EXPECT_GT(valid, 2000);
}

TEST(BlankGap, OneToThreeSpacesOrTabs) {
  struct Row {
    const char* name;
    std::string_view text;
    std::size_t from, to;
    bool blank;
  };
  // The gap is the byte range [from, to): it must hold one to three bytes, each a space or a tab.
  // An empty, reversed or out-of-range span gives false rather than failing.
  const Row rows[] = {
      {"empty gap", "ab", 1, 1, false},
      {"one space", "a b", 1, 2, true},
      {"three mixed", "a \t b", 1, 4, true},
      {"four spaces", "a    b", 1, 5, false},
      {"line feed", "a\nb", 1, 2, false},
      {"no-break space", "a\xC2\xA0" "b", 1, 3, false},
      {"letter", "axb", 1, 2, false},
      {"reversed range", "a b", 2, 1, false},
      {"past the end", "a b", 1, 9, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(blank_gap(r.text, r.from, r.to), r.blank);
  }
}

TEST(PairMatchesCf, TriesBothOrdersAndNeedsABlankGap) {
  const std::vector<CfCodes> codes = {*parse_cf_codes(kMarcoFerrari)};
  const std::string_view text = "Marco Ferrari\nMarco";
  const WordSpan marco{0, 5}, ferrari{6, 13}, marco2{14, 19};
  EXPECT_TRUE(pair_matches_cf(text, codes, marco, ferrari));
  EXPECT_TRUE(pair_matches_cf("Ferrari Marco", codes, {0, 7}, {8, 13}));
  // Ferrari and the second Marco are separated by a line feed, so the pair fails even though the
  // codes fit.
  EXPECT_FALSE(pair_matches_cf(text, codes, ferrari, marco2));
  EXPECT_FALSE(pair_matches_cf(text, {}, marco, ferrari));
}

// The cross-check written the plain way, word by word and code by code, to
// hold the one that builds each word's codes once against.
std::vector<std::pair<std::size_t, std::size_t>> reference_spans(
    std::string_view text, const std::vector<std::string_view>& code_texts) {
  // Codes that do not parse are dropped; if none is left, there is nothing to find.
  std::vector<CfCodes> codes;
  for (std::string_view c : code_texts) {
    if (auto parsed = parse_cf_codes(c)) codes.push_back(*parsed);
  }
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (codes.empty()) return out;
  std::vector<WordSpan> w;
  for (const base::Match& m : base::Regex::must("\\p{Lu}[\\p{L}'’]+").find_all(text)) {
    w.push_back({m.start, m.end});
  }
  auto t = [&](WordSpan s) { return std::string(text.substr(s.start, s.end - s.start)); };
  // Every pair of neighbouring words is tried, in text order; all pair findings come first.
  for (std::size_t i = 0; i + 1 < w.size(); ++i) {
    if (pair_matches_cf(text, codes, w[i], w[i + 1])) out.push_back({w[i].start, w[i + 1].end});
  }
  // A triple counts only when both of its gaps are blank and neither of its pairs matched. The two
  // joined words are tried as surname or first name in both positions.
  for (std::size_t i = 0; i + 2 < w.size(); ++i) {
    if (!blank_gap(text, w[i].end, w[i + 1].start) || !blank_gap(text, w[i + 1].end, w[i + 2].start))
      continue;
    if (pair_matches_cf(text, codes, w[i], w[i + 1]) ||
        pair_matches_cf(text, codes, w[i + 1], w[i + 2]))
      continue;
    const std::string a = t(w[i]) + t(w[i + 1]), b = t(w[i + 1]) + t(w[i + 2]);
    for (const CfCodes& c : codes) {
      if (cf_codes_match(c, a, t(w[i + 2])) || cf_codes_match(c, t(w[i + 2]), a) ||
          cf_codes_match(c, b, t(w[i])) || cf_codes_match(c, t(w[i]), b)) {
        out.push_back({w[i].start, w[i + 2].end});
        // One span per triple, however many codes fit it.
        break;
      }
    }
  }
  return out;
}

TEST(CrosscheckCfNames, AgreesWithAPlainReferenceOnGeneratedTexts) {
  // Weighted towards the words of the codes below, so that matches are common.
  const std::string_view vocabulary[] = {"Marco", "Ferrari", "Marco",      "Ferrari", "Anna",
                                         "Maria", "De",      "Luca",       "MARCO",   "ferrari",
                                         "M.",    "Acqua",   "dell'Acqua", "Rossi",   "Mario"};
  const std::string_view separators[] = {" ",  " ",    "  ", "\t", " \t ",
                                         "    ", "\n", ", ", "-"};
  const std::string_view all_codes[] = {kMarcoFerrari, kAnnaMariaFerrari, kMarcoDeLuca,
                                        kMarcoAcqua,   kMarioRossi,       "FRRMRC80A01H501X"};
  std::mt19937 rng(20261216);
  int rounds_with_findings = 0;
  int triple_findings = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int words = 2 + static_cast<int>(rng() % 10);
    for (int i = 0; i < words; ++i) {
      if (i > 0) text += separators[rng() % std::size(separators)];
      text += vocabulary[rng() % std::size(vocabulary)];
    }
    std::vector<std::string_view> codes;
    const int n = static_cast<int>(rng() % 4);
    for (int i = 0; i < n; ++i) codes.push_back(all_codes[rng() % std::size(all_codes)]);
    std::vector<Finding> cf;
    for (std::string_view c : codes) cf.push_back(cf_finding(c));
    std::vector<const Finding*> refs;
    for (const Finding& f : cf) refs.push_back(&f);
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const Finding& f : crosscheck_cf_names(text, refs)) spans.push_back({f.start, f.end});
    // Spans must match the reference exactly, in the same order.
    ASSERT_EQ(spans, reference_spans(text, codes)) << "text «" << text << "»";
    rounds_with_findings += spans.empty() ? 0 : 1;
    for (auto [start, end] : spans) {
      int gaps = 0;
      // Counts runs of blanks inside the span; two runs mean three words, that is, a triple
      // finding.
      for (std::size_t i = start + 1; i < end; ++i) {
        const bool blank = text[i] == ' ' || text[i] == '\t';
        const bool before = text[i - 1] == ' ' || text[i - 1] == '\t';
        gaps += blank && !before ? 1 : 0;
      }
      triple_findings += gaps == 2 ? 1 : 0;
    }
  }
  // The generator must reach pairs and triples often enough to mean something.
  EXPECT_GT(rounds_with_findings, 150);
  EXPECT_GT(triple_findings, 15);
}

}  // namespace
}  // namespace corvane::detect
