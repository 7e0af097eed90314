/*
 * Tests the pattern stage one rule at a time and then as a whole. Each rule case turns its
 * expected (text, score, source) triples into lines through show. found_by runs every built-in
 * rule on the text, keeps only the named rule's findings and turns them into lines the same way,
 * so a failure prints two readable lists. Along the way it checks that each finding's text is the
 * byte slice it claims and that its review follows its score. The later tests cover the rule
 * table's order, appending behind existing findings, empty and invalid input, the e-mail search
 * against a plain reference expression over random texts, and long lines that must still finish.
 */
#include "detect/patterns.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace corvane::detect {
namespace {

// One expected finding. The score is compared through its printed form, so a sum such as 0.75f +
// 0.2f must come out as the same float the detector computes.
struct Expect {
  std::string text;
  float score;
  FindingSource source;
};

std::string show(const std::string& text, float score, FindingSource source) {
  char buf[32];
  // Nine significant digits tell apart any two floats, so 0.95f and the next float above it print
  // differently; 32 bytes hold that with room to spare.
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(score));
  return "[" + text + "] " + buf + " " + std::string(source_name(source));
}

// The findings of one rule, one line each, for a readable difference.
std::vector<std::string> found_by(std::string_view rule, std::string_view text) {
  std::vector<Finding> out;
  detect_patterns(text, out);
  std::vector<std::string> lines;
  for (const auto& f : out) {
    // Findings of the other rules on the same text are skipped, so a case judges one rule alone,
    // in the order the stage appended them.
    if (f.rule != rule) continue;
    // The text must be exactly the bytes [start, end) of the input, with no trimming or
    // normalising.
    EXPECT_EQ(f.text, text.substr(f.start, f.end - f.start)) << rule;
    EXPECT_EQ(f.review, review_for(f.score)) << rule;
    lines.push_back(show(f.text, f.score, f.source));
  }
  return lines;
}

// An empty expected list means the rule must find nothing in the text; name and text are printed
// on failure.
struct RuleCase {
  const char* name;
  const char* rule;
  std::string text;
  std::vector<Expect> expected;
};

// Each case builds its wanted lines with show, the same formatter found_by uses, so only real
// differences in text, score or source fail.
void run_cases(const std::vector<RuleCase>& cases) {
  for (const auto& c : cases) {
    std::vector<std::string> want;
    for (const auto& e : c.expected) want.push_back(show(e.text, e.score, e.source));
    EXPECT_EQ(found_by(c.rule, c.text), want) << c.name << "\n  text: " << c.text;
  }
}

constexpr auto V = FindingSource::Validato;
constexpr auto M = FindingSource::Modello;

// The order matters beyond naming: later tests take entries by index (5 for e-mail, 8 for plates),
// and findings come out in this rule order.
TEST(PatternRules, BuiltinOrder) {
  const std::vector<std::string> names = {"it.codice_fiscale",
                                          "iban",
                                          "it.partita_iva",
                                          "carta_pagamento",
                                          "carta_pagamento.gruppi",
                                          "email",
                                          "it.telefono",
                                          "it.telefono.internazionale",
                                          "it.targa",
                                          "it.carta_identita",
                                          "ipv4"};
  const auto& rules = builtin_pattern_rules();
  // Asserted first, so the loop never indexes past a shorter table.
  ASSERT_EQ(rules.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(rules[i].name, names[i]) << i;
  // Built once: the same table every time.
  EXPECT_EQ(&builtin_pattern_rules(), &rules);
}

// A valid code scores 0.99 with or without a cue. A code whose check letter fails falls back to
// 0.55 from the Modello source, or 0.75 after a cue. Here "C.F.:" and "cf " count as cues, while
// "codice" alone does not; a leading letter stops the match.
TEST(PatternRules, CodiceFiscale) {
  run_cases({
      {"valid, no cue",
       "it.codice_fiscale",
       "Il contribuente RSSMRA85T10A562S.",
       {{"RSSMRA85T10A562S", 0.99f, V}}},
      {"valid with cue: boost capped at 0.99",
       "it.codice_fiscale",
       "codice fiscale RSSMRA85T10A562S",
       {{"RSSMRA85T10A562S", 0.99f, V}}},
      {"small letters",
       "it.codice_fiscale",
       "cod rssmra85t10a562s",
       {{"rssmra85t10a562s", 0.99f, V}}},
      {"omocodia", "it.codice_fiscale", "RSSMRAURTMLARSNL", {{"RSSMRAURTMLARSNL", 0.99f, V}}},
      {"O read for 0", "it.codice_fiscale", "RSSMRA85T1OA562S", {{"RSSMRA85T1OA562S", 0.99f, V}}},
      {"wrong check, no cue: fallback",
       "it.codice_fiscale",
       "codice RSSMRA85T10A562T",
       {{"RSSMRA85T10A562T", 0.55f, M}}},
      {"wrong check after cue",
       "it.codice_fiscale",
       "C.F.: RSSMRA85T10A562T",
       {{"RSSMRA85T10A562T", 0.55f + 0.2f, M}}},
      {"cue cf followed by a blank",
       "it.codice_fiscale",
       "cf RSSMRA85T10A562T",
       {{"RSSMRA85T10A562T", 0.55f + 0.2f, M}}},
      {"inside a longer word", "it.codice_fiscale", "XRSSMRA85T10A562S", {}},
  });
}

// A failing check drops a grouped IBAN instead of lowering its score. A capital word after the
// groups is cut off, and each IBAN in a run is found on its own, even behind a rejected one.
TEST(PatternRules, Iban) {
  run_cases({
      {"plain Italian",
       "iban",
       "IBAN IT60X0542811101000000123456",
       {{"IT60X0542811101000000123456", 0.99f, V}}},
      {"German", "iban", "DE89370400440532013000", {{"DE89370400440532013000", 0.99f, V}}},
      {"groups followed by a capital word: cut back",
       "iban",
       "IBAN IT60 X054 2811 1010 0000 0123 456 ROSSI MARIO",
       {{"IT60 X054 2811 1010 0000 0123 456", 0.99f, V}}},
      {"groups with a wrong check digit: dropped", "iban", "IT61 X054 2811 1010 0000 0123 456", {}},
      {"two grouped IBANs in a row: both found",
       "iban",
       "IT60 X054 2811 1010 0000 0123 456 IT51 X030 0203 2800 0040 0162 854",
       {{"IT60 X054 2811 1010 0000 0123 456", 0.99f, V},
        {"IT51 X030 0203 2800 0040 0162 854", 0.99f, V}}},
      {"three in a row",
       "iban",
       "IT60 X054 2811 1010 0000 0123 456 DE89 3704 0044 0532 0130 00 IT51 X030 0203 2800 0040 "
       "0162 854",
       {{"IT60 X054 2811 1010 0000 0123 456", 0.99f, V},
        {"DE89 3704 0044 0532 0130 00", 0.99f, V},
        {"IT51 X030 0203 2800 0040 0162 854", 0.99f, V}}},
      {"a rejected IBAN does not hide the next one",
       "iban",
       "IT00 0000 0000 0000 0000 0000 000 IT60 X054 2811 1010 0000 0123 456",
       {{"IT60 X054 2811 1010 0000 0123 456", 0.99f, V}}},
  });
}

TEST(PatternRules, PartitaIva) {
  // "p.iva " (6) + 34 x + a blank puts the cue's start 41 characters before the candidate, one
  // beyond the window. The next string, without the first blank, puts it exactly 40 before, just
  // inside.
  const std::string forty_one_before = "p.iva " + std::string(34, 'x') + " 01234567897";
  const std::string forty_before = "p.iva" + std::string(34, 'x') + " 01234567897";
  // The cue 40 characters before, behind 34 two-byte letters (74 bytes).
  std::string accented = "p.iva";
  for (int i = 0; i < 34; ++i) accented += "è";
  accented += " 01234567897";
  // Without a cue a validated number stays at 0.72; a cue in the window raises it to 0.72 + 0.25.
  // The prefix IT, with or without a blank, belongs to the span.
  run_cases({
      {"no cue: validated but proposed",
       "it.partita_iva",
       "numero 01234567897",
       {{"01234567897", 0.72f, V}}},
      {"cue in capitals 10 characters before",
       "it.partita_iva",
       "P.IVA:    01234567897",
       {{"01234567897", 0.72f + 0.25f, V}}},
      {"prefix IT is part of the span",
       "it.partita_iva",
       "IT01234567897",
       {{"IT01234567897", 0.72f, V}}},
      {"prefix IT and a blank", "it.partita_iva", "IT 01234567897", {{"IT 01234567897", 0.72f, V}}},
      {"wrong check digit", "it.partita_iva", "partita iva 01234567890", {}},
      {"cue starting 41 characters before",
       "it.partita_iva",
       forty_one_before,
       {{"01234567897", 0.72f, V}}},
      {"cue starting 40 characters before",
       "it.partita_iva",
       forty_before,
       {{"01234567897", 0.72f + 0.25f, V}}},
      {"window counts characters, not bytes",
       "it.partita_iva",
       accented,
       {{"01234567897", 0.72f + 0.25f, V}}},
      {"cue after the candidate does not count",
       "it.partita_iva",
       "01234567897 p.iva",
       {{"01234567897", 0.72f, V}}},
  });
}

// An ungrouped 16-digit number is kept only after a cue, and the cue is matched even inside
// another word. The grouped rule needs no cue, takes blanks or hyphens, and rejects a number
// starting with 1.
TEST(PatternRules, PaymentCards) {
  run_cases({
      {"16 digits, no cue: dropped", "carta_pagamento", "numero 4532015112830366", {}},
      {"16 digits after cue",
       "carta_pagamento",
       "carta 4532015112830366",
       {{"4532015112830366", 0.75f + 0.2f, V}}},
      {"cue inside another word",
       "carta_pagamento",
       "campanile 4532015112830366",
       {{"4532015112830366", 0.75f + 0.2f, V}}},
      {"wrong Luhn after cue", "carta_pagamento", "carta 4532015112830367", {}},
      {"ungrouped: not a grouped card", "carta_pagamento.gruppi", "4532015112830366", {}},
      {"grouped with blanks, no cue",
       "carta_pagamento.gruppi",
       "4532 0151 1283 0366",
       {{"4532 0151 1283 0366", 0.8f, V}}},
      {"grouped with hyphens after cue",
       "carta_pagamento.gruppi",
       "Visa 4532-0151-1283-0366",
       {{"4532-0151-1283-0366", 0.8f + 0.15f, V}}},
      {"grouped but starting with 1", "carta_pagamento.gruppi", "1532 0151 1283 0366", {}},
  });
}

// An address needs a dot in its host, so "mario@localhost" gives nothing. The ipv4 cue is found
// inside "principale", and any octet above 255 rejects the whole address.
TEST(PatternRules, EmailAndIpv4) {
  run_cases({
      {"email",
       "email",
       "scrivere a Mario.Rossi@Example.it oggi",
       {{"Mario.Rossi@Example.it", 0.98f, M}}},
      {"not an email", "email", "mario@localhost", {}},
      {"two addresses",
       "email",
       "a@b.it, c.d@e-f.com",
       {{"a@b.it", 0.98f, M}, {"c.d@e-f.com", 0.98f, M}}},
      {"address after a long dotted run",
       "email",
       "a.a.a.a.a.a.a.a.a b@c.it",
       {{"b@c.it", 0.98f, M}}},
      {"ip, no cue", "ipv4", "da 192.168.1.10 a", {{"192.168.1.10", 0.8f, M}}},
      {"ip after cue", "ipv4", "server 192.168.1.10", {{"192.168.1.10", 0.8f + 0.15f, M}}},
      {"cue ip inside principale",
       "ipv4",
       "sede principale 10.0.0.1",
       {{"10.0.0.1", 0.8f + 0.15f, M}}},
      {"octet above 255", "ipv4", "256.1.1.1", {}},
  });
}

// A letter, digit, underscore or plus right before the number stops the domestic rule. A bracket
// is left out of the span, and two numbers split by a blank are found separately.
TEST(PatternRules, Telephones) {
  run_cases({
      {"mobile after cue", "it.telefono", "tel. 333 1234567", {{"333 1234567", 0.7f + 0.25f, M}}},
      {"landline without cue",
       "it.telefono",
       "presso 06 12345678 oppure",
       {{"06 12345678", 0.7f, M}}},
      {"at the very start of the text", "it.telefono", "3331234567", {{"3331234567", 0.7f, M}}},
      {"span leaves out the bracket", "it.telefono", "(3331234567)", {{"3331234567", 0.7f, M}}},
      {"preceded by a letter", "it.telefono", "a3331234567", {}},
      {"preceded by a digit", "it.telefono", "13331234567", {}},
      {"preceded by an underscore", "it.telefono", "_3331234567", {}},
      {"preceded by a plus", "it.telefono", "x +3331234567", {}},
      {"two numbers separated by a blank",
       "it.telefono",
       "3331234567 3337654321",
       {{"3331234567", 0.7f, M}, {"3337654321", 0.7f, M}}},
      {"international",
       "it.telefono.internazionale",
       "chiamare +39 333 1234567",
       {{"+39 333 1234567", 0.95f, M}}},
      {"international with 0039",
       "it.telefono.internazionale",
       "0039-06-1234567",
       {{"0039-06-1234567", 0.95f, M}}},
      {"no country code", "it.telefono.internazionale", "333 1234567", {}},
  });
}

TEST(PatternRules, PlatesAndIdentityCards) {
  run_cases({
      {"plate without cue: proposed", "it.targa", "la AB 123 CD", {{"AB 123 CD", 0.55f, M}}},
      {"plate after cue: exactly 0.9", "it.targa", "targa AB123CD", {{"AB123CD", 0.9f, M}}},
      {"letters I O Q U are not used", "it.targa", "targa AI 123 CD", {}},
      {"identity card without cue: dropped", "it.carta_identita", "n. AB12345CD", {}},
      {"identity card after cue",
       "it.carta_identita",
       "carta d\u2019identità n. AB12345CD",
       {{"AB12345CD", 0.6f + 0.3f, M}}},
      {"passport-shaped after cue",
       "it.carta_identita",
       "passaporto YA1234567",
       {{"YA1234567", 0.6f + 0.3f, M}}},
  });
}

TEST(PatternRules, SinglePrecisionBoosts) {
  // The plate's 0.55 plus 0.35 is 0.9 in single precision and accepted.
  std::vector<Finding> out;
  detect_patterns("targa AB123CD", out);
  ASSERT_EQ(out.size(), 1u);
  // Exact equality: the float sum 0.55 + 0.35 must land on 0.9f so that the plate is Accepted. The
  // second text below sums 0.55 + 0.2 and stays Proposed.
  EXPECT_EQ(out[0].score, 0.9f);
  EXPECT_EQ(out[0].review, ReviewState::Accepted);
  out.clear();
  detect_patterns("C.F.: RSSMRA85T10A562T", out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0].review, ReviewState::Proposed);  // 0.75
}

TEST(PatternStage, EmptyAndInvalidText) {
  std::vector<Finding> out;
  detect_patterns("", out);
  EXPECT_TRUE(out.empty());
  // The bytes 0xFF 0xFE are not valid UTF-8, and the whole text yields nothing, even the valid
  // code in front of them.
  detect_patterns(std::string("RSSMRA85T10A562S \xff\xfe"), out);
  EXPECT_TRUE(out.empty());
}

TEST(PatternStage, AppendsAfterExistingFindingsInRuleOrder) {
  // The vector starts with one default finding, which must be kept at index 0.
  std::vector<Finding> out(1);
  detect_patterns("targa AB123CD, cf RSSMRA85T10A562S", out);
  ASSERT_EQ(out.size(), 3u);
  // The code comes before the plate although it is later in the text, because rules run in table
  // order (index 0 before 8).
  EXPECT_EQ(out[1].rule, "it.codice_fiscale");
  EXPECT_EQ(out[2].rule, "it.targa");
}

TEST(PatternStage, RequiredCueWithoutWordsDropsEverything) {
  // With the cue required but no cue words, no candidate can ever have a cue, so every plate is
  // dropped.
  PatternRule r = builtin_pattern_rules()[8];  // plates
  r.context_words = {};
  r.context_required = true;
  std::vector<Finding> out;
  detect_patterns(std::span<const PatternRule>(&r, 1), "targa AB123CD", out);
  EXPECT_TRUE(out.empty());
}

// Only the spans are compared, because both rules share name, kind and scores and differ only in
// how they search.
std::string describe(const std::vector<Finding>& findings) {
  std::string out;
  for (const auto& f : findings) {
    out += "[" + std::to_string(f.start) + "," + std::to_string(f.end) + ") ";
  }
  return out;
}

TEST(PatternStage, EmailSearchAgreesWithThePlainExpression) {
  // The e-mail rule is searched from "@" to "@"; the same expression written
  // with a no-op group goes through the plain iteration and is the reference.
  PatternRule fast = builtin_pattern_rules()[5];
  PatternRule plain = fast;
  // The empty group (?:) matches nothing but makes the expression different from the fast rule's,
  // so the stage runs its plain search over it.
  plain.regex = base::Regex::must("(?i)\\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,}\\b(?:)");
  const std::vector<std::string> pieces = {"a", "B",  "x9", ".", "@", "-",      "_",      "%", " ",
                                           "é", "it", "co", "1", "ſ", "\u212A", "\u0301", "+"};
  // A fixed seed makes any failing text come back on every run.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 20000; ++trial) {
    std::string text;
    // Each trial joins between 0 and 13 pieces, so empty and very short texts are included.
    const int n = static_cast<int>(rng() % 14);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    std::vector<Finding> a;
    std::vector<Finding> b;
    detect_patterns(std::span<const PatternRule>(&fast, 1), text, a);
    detect_patterns(std::span<const PatternRule>(&plain, 1), text, b);
    // ASSERT stops at the first disagreement and prints that text.
    ASSERT_EQ(describe(a), describe(b)) << "text: " << text;
  }
}

// These are runs of letters, dots, apostrophes, at signs, IBAN-like groups and digits, each of
// which partly matches some rule and is repeated up to 200,000 bytes.
TEST(PatternStage, HostileLinesFinish) {
  // Long runs that each rule could backtrack on; the stage must return.
  const std::vector<std::pair<const char*, std::string>> lines = {
      {"letters", std::string(200000, 'A')},
      {"dotted",
       [] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "a.";
         return s;
       }()},
      {"apostrophes",
       [] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "A'";
         return s;
       }()},
      {"dotted around an at sign",
       [] {
         std::string s;
         for (int i = 0; i < 50000; ++i) s += "a.";
         s += "a@";
         for (int i = 0; i < 50000; ++i) s += "a.";
         return s + "a";
       }()},
      {"at signs", [] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "a@";
         return s;
       }()},
      {"grouped IBAN starts", [] {
         std::string s;
         for (int i = 0; i < 40000; ++i) s += "AB12 ";
         return s;
       }()},
      {"digits", std::string(200000, '1')},
      {"spaced digits",
       [] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "1 ";
         return s;
       }()},
      {"spaced capitals",
       [] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "A ";
         return s;
       }()},
  };
  for (const auto& [name, text] : lines) {
    std::vector<Finding> out;
    detect_patterns(text, out);
    // Beyond finishing, each finding must still end inside the text.
    for (const auto& f : out) EXPECT_LE(f.end, text.size()) << name;
  }
}

}  // namespace
}  // namespace corvane::detect
