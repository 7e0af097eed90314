/*
 * Tests the contextual detection stage and the word helpers it relies on. The built-in rule table
 * is compared entry by entry against patterns written out in full, and each compiled rule is
 * cross-checked on random CR-free text against a plain reference pattern. trim_name_span,
 * is_non_name_word and begins_with_street_word are then tested against tables of rows. The stage
 * tests run apply_context_rules on each row's text and keep one rule's findings with of_rule;
 * check_row then looks for the expected kind and span and checks source, score, review state and
 * offsets. Later tests cover CR LF and lone CR line ends, finding order, overlap resolution,
 * appending to existing findings and hostile input.
 */
#include "detect/contextual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <utility>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "detect/context_words.h"
#include "detect/finding.h"

namespace corvane::detect {
namespace {

std::vector<Finding> run_rules(std::string_view text) {
  std::vector<Finding> out;
  // Starting from an empty vector means the result holds only this stage's findings, since the
  // stage appends to whatever is passed in.
  apply_context_rules(builtin_context_rules(), text, out);
  return out;
}

std::string show(const std::vector<Finding>& findings) {
  std::ostringstream os;
  os << "[";
  for (const Finding& f : findings) {
    // Each finding takes its own line with rule, kind key, quoted text, score and start-end
    // offsets, for use in failure messages.
    os << "\n  " << f.rule << " " << key(f.kind) << " \"" << f.text << "\" " << f.score << " @"
       << f.start << "-" << f.end;
  }
  // An empty list prints as "[]".
  os << (findings.empty() ? "]" : "\n]");
  return os.str();
}

std::vector<Finding> of_rule(const std::vector<Finding>& all, std::string_view rule) {
  std::vector<Finding> out;
  for (const Finding& f : all) {
    // Findings keep their original order within the chosen rule.
    if (f.rule == rule) out.push_back(f);
  }
  return out;
}

std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    // A CR is put before every LF, so "a\nb" becomes "a\r\nb"; an existing CR is copied as it is.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// ---------------------------------------------------------------------------
// The rule table itself.

struct RuleRow {
  std::string_view name;
  // Compared as an exact string with the compiled regex's pattern(), so any change to a rule's
  // text must be made here too.
  std::string_view pattern;  // as compiled
  // Compared in order by group name, kind and score; scores use exact float equality.
  std::vector<GroupTarget> groups;
};

// The patterns written out in full (NAME_WORD inserted). In multi-line rules
// every $ reads (?=\r?$), so that CR LF line ends count as line ends; the
// company rule skips past a first word whose match failed.
const std::vector<RuleRow>& expected_rules() {
  // Function-local static, so the table is built on first use and the returned reference stays
  // valid for later calls.
  static const std::vector<RuleRow> rows = {
      {"persona.titolo",
       R"re(\b(?i:Sig\.ra|Sig\.na|Sigg\.|Sig\.|Signor[ae]?|Dott\.ssa|Dott\.|Dr\.ssa|Dr\.|Avv\.(?:to)?|Avvocat[oa]|Prof\.ssa|Prof\.|Ing\.|Arch\.|Geom\.|Rag\.|Notaio)\s+(?P<m>(?:\p{Lu}\.[ \t]?)?\p{Lu}[\p{L}'’]+(?:\s+\p{Lu}[\p{L}'’]+){0,2}))re",
       {{"m", EntityKind::Persona, 0.9f}}},
      {"persona.documento_identita",
       R"re((?m)^[ \t]*(?:COGNOME|NOME|Cognome|Nome)[ \t]*/[ \t]*(?:SURNAME|NAME|Surname|Name|Nom|Prénom)[ \t]*\r?\n[ \t]*(?P<m>\p{Lu}[\p{Lu}'’ \t-]*\p{Lu})[ \t]*(?=\r?$))re",
       {{"m", EntityKind::Persona, 0.95f}}},
      {"persona.ruolo",
       R"re(\b(?i:il|la|al|alla|del|della|dal|dalla)\s+(?i:sottoscritt[oa]|paziente|signor[ae]?|ricorrente|resistente|convenut[oa]|attore|attrice|imputat[oa]|assistit[oa]|dipendente|lavoratore|lavoratrice|cliente|minore|ospite|defunt[oa]|de\s+cuius|teste|testimone|perito|consulente|tutore|curatore)\s+(?P<m>\p{Lu}[\p{L}'’]+(?:\s+\p{Lu}[\p{L}'’]+){0,2}))re",
       {{"m", EntityKind::Persona, 0.9f}}},
      {"persona.etichetta",
       R"re((?i:paziente|cognome e nome|nome e cognome|nominativo|assistito|assistita|intestatario|intestataria|beneficiario|beneficiaria|richiedente|dichiarante|sottoscritto|sottoscritta)\s*[:：]\s*(?P<m>\p{Lu}[\p{L}'’]+(?:\s+\p{Lu}[\p{L}'’]+){0,3}))re",
       {{"m", EntityKind::Persona, 0.9f}}},
      {"nascita.luogo",
       R"re(\b(?i:nat[oa]|nat[oa]/[oa])\s+(?i:a)\s+(?P<m>\p{Lu}[\p{L}'’]+(?:[ -]\p{Lu}[\p{L}'’]+){0,3}))re",
       {{"m", EntityKind::LuogoNascita, 0.9f}}},
      {"nascita.data",
       R"re((?i:nat[oa](?:/[oa])?\s+(?:a\s+[^,;\n]{1,40}?\s+)?(?:il|i|l|1l)|data\s+di\s+nascita\s*[:：]?)\s*(?P<m>\d{1,2}[./-]\d{1,2}[./-]\d{2,4}|\d{1,2}\s+(?i:gennaio|febbraio|marzo|aprile|maggio|giugno|luglio|agosto|settembre|ottobre|novembre|dicembre)\s+\d{4}))re",
       {{"m", EntityKind::DataNascita, 0.95f}}},
      {"indirizzo.civico",
       R"re(\b(?P<m>(?:Via|Viale|V\.le|Piazza|P\.zza|Piazzale|Corso|C\.so|Largo|Vicolo|Strada|Contrada|C\.da|Località|Loc\.|Lungomare|Borgo|Salita|Traversa|Vico)\s+[\p{L}'’.]+(?:\s+[\p{L}'’.]+){0,4}?,?\s*(?:n\.\s*|n°\s*|nr\.\s*)?\d+[A-Za-z]?(?:/[A-Za-z0-9]+)?)\b)re",
       {{"m", EntityKind::Indirizzo, 0.92f}}},
      {"indirizzo.residenza",
       R"re((?i:residente|residenti|domiciliat[oa]|domiciliati|abitante|(?:con\s+)?sede(?:\s+legale|\s+operativa|\s+amministrativa)?|sit[oa]|ubicat[oa])\s+(?i:in|a)\s+(?:[\p{L}'’]+(?:[ \t]+[\p{L}'’]+){0,2},?[ \t]+(?i:in[ \t]+)?)?(?P<m>(?i:via|viale|v\.le|piazza|p\.zza|piazzale|corso|c\.so|largo|vicolo|strada|contrada|c\.da|località|loc\.)[ \t]+[\p{L}'’.]+(?:[ \t]+[\p{L}'’.]+){0,4}?,?[ \t]*(?:n\.[ \t]*|n°[ \t]*|nr\.[ \t]*)?\d+[A-Za-z]?(?:/[A-Za-z0-9]+)?)\b)re",
       {{"m", EntityKind::Indirizzo, 0.92f}}},
      {"indirizzo.cap_comune",
       R"re(\b(?i:via|viale|v\.le|piazza|p\.zza|piazzale|corso|c\.so|largo|vicolo|strada|contrada|località)\s+[^,;\n]{1,50}?\d+[A-Za-z]?(?:/[A-Za-z0-9]+)?[ \t]*[,-]?[ \t]+(?P<cap>\d{5})[ \t]+(?P<c>\p{Lu}[\p{L}'’]+(?:[ \t]+\p{Lu}[\p{L}'’]+){0,2}))re",
       {{"cap", EntityKind::Cap, 0.92f}, {"c", EntityKind::Comune, 0.92f}}},
      {"cap.comune",
       R"re(\b(?P<cap>\d{5})\s+(?P<c>\p{Lu}[\p{L}'’]+(?:\s+\p{Lu}[\p{L}'’]+){0,2})(?:\s*\(\p{Lu}{2}\))?)re",
       {{"cap", EntityKind::Cap, 0.8f}, {"c", EntityKind::Comune, 0.8f}}},
      {"cap.comune.riga",
       R"re((?m)(?:^[ \t]*(?P<cap>\d{5})[ \t]+(?P<c>\p{Lu}[\p{L}'’]+(?:[ \t]+\p{Lu}[\p{L}'’]+){0,2})[ \t]*(?:\(\p{Lu}{2}\))?[ \t]*(?=\r?$)|\b(?P<cap2>\d{5})[ \t]+(?P<c2>\p{Lu}[\p{L}'’]+(?:[ \t]+\p{Lu}[\p{L}'’]+){0,2})[ \t]*\(\p{Lu}{2}\)))re",
       {{"cap", EntityKind::Cap, 0.92f},
        {"c", EntityKind::Comune, 0.92f},
        {"cap2", EntityKind::Cap, 0.92f},
        {"c2", EntityKind::Comune, 0.92f}}},
      {"persona.saluto",
       R"re((?m)^[ \t]*(?:Gentile|Gentilissim[oa]|Gent\.(?:mo|ma)?|Egregi[oa]|Egr\.|Car[oa]|Ciao|Buongiorno|Buonasera|Salve)[ \t]+(?:(?i:sig\.(?:ra)?|dott\.(?:ssa)?|avv\.|prof\.(?:ssa)?|ing\.)[ \t]+)?(?P<m>\p{Lu}[\p{L}'’]+(?:[ \t]+\p{Lu}[\p{L}'’]+){0,2})[ \t]*[,!.])re",
       {{"m", EntityKind::Persona, 0.92f}}},
      {"persona.firma",
       R"re((?m)(?i:(?:saluti|cordialmente|in\s+fede|a\s+presto|grazie|firmato)[,.:]?[ \t]*\r?\n[ \t]*)(?P<m>\p{Lu}[\p{L}'’]+(?:[ \t]+\p{Lu}[\p{L}'’]+){0,2})[ \t]*(?=\r?$))re",
       {{"m", EntityKind::Persona, 0.92f}}},
      {"persona.email",
       R"re((?m)^[ \t]*(?i:da|a|cc|from|to|mittente|destinatario)[ \t]*:[ \t]*(?P<m>\p{Lu}[\p{L}'’]+(?:[ \t]+\p{Lu}[\p{L}'’]+){0,3})[ \t]*<)re",
       {{"m", EntityKind::Persona, 0.95f}}},
      {"persona.atti",
       R"re(\b(?i:promoss[oa]\s+da|propost[oa]\s+da|ricorso\s+(?:proposto\s+)?da|nei\s+confronti\s+di|in\s+favore\s+di|a\s+favore\s+di)\s+(?P<m>\p{Lu}[\p{L}'’]+(?:\s+\p{Lu}[\p{L}'’]+){1,2}))re",
       {{"m", EntityKind::Persona, 0.9f}}},
      {"residenza.comune",
       R"re(\b(?i:residente|residenti|domiciliat[oa]|domiciliati|con\s+sede)\s+(?i:a|in)\s+(?P<c>\p{Lu}[\p{L}'’]+(?:\s+\p{Lu}[\p{L}'’]+){0,2}))re",
       {{"c", EntityKind::Comune, 0.85f}}},
      {"organizzazione.forma_giuridica",
       R"re(\b(?P<m>\p{Lu}[\p{L}&'’.-]*(*SKIP)(?:\s+\p{Lu}[\p{L}&'’.-]*){0,4}\s+(?i:S\.?r\.?l\.?s?|S\.?p\.?A\.?|S\.?n\.?c\.?|S\.?a\.?s\.?|S\.?c\.?a\.?r\.?l\.?|Soc\.\s*Coop\.?|Onlus|ETS))(?:$|[^\p{L}\p{N}]))re",
       {{"m", EntityKind::Organizzazione, 0.85f}}},
  };
  return rows;
}

TEST(BuiltinContextRules, SeventeenRulesInOrderWithTheirPatternsAndGroups) {
  const auto& rules = builtin_context_rules();
  const auto& expected = expected_rules();
  // ASSERT stops the test on a count mismatch, so the loop below never indexes past either table.
  ASSERT_EQ(rules.size(), expected.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    // Every failure inside the loop is tagged with the 1-based rule number and the expected name.
    SCOPED_TRACE("regola " + std::to_string(i + 1) + " " + std::string(expected[i].name));
    EXPECT_EQ(rules[i].name, expected[i].name);
    EXPECT_EQ(rules[i].regex.pattern(), expected[i].pattern);
    // ASSERT again, so the group loop stays within both lists.
    ASSERT_EQ(rules[i].groups.size(), expected[i].groups.size());
    for (std::size_t g = 0; g < rules[i].groups.size(); ++g) {
      EXPECT_EQ(rules[i].groups[g].group, expected[i].groups[g].group);
      EXPECT_EQ(rules[i].groups[g].kind, expected[i].groups[g].kind);
      EXPECT_EQ(rules[i].groups[g].score, expected[i].groups[g].score);
    }
  }
}

// The Part's patterns themselves, compiled plainly, as the reference: on text
// without CR the compiled rules must match exactly as they do.
std::string reference_pattern(std::string_view compiled) {
  // Works on a copy: every "(?=\r?$)" becomes "$" and every "(*SKIP)" is deleted. For example "[
  // \t]*(?=\r?$)" turns into "[ \t]*$".
  std::string p(compiled);
  for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"(?=\\r?$)", "$"},
                                 std::pair<std::string_view, std::string_view>{"(*SKIP)", ""}}) {
    for (std::size_t at = p.find(from); at != std::string::npos; at = p.find(from, at)) {
      p.replace(at, from.size(), to);
      // Searching resumes just past the inserted text, so a replacement is never scanned again;
      // with the empty replacement the position stays put, which is right after a deletion.
      at += to.size();
    }
  }
  return p;
}

// Short texts built from the rules' cues, names and punctuation, so that
// every rule both matches and nearly matches.
std::string random_text(std::mt19937& rng) {
  // Cues come from the rules' trigger words, including line-start labels, greeting and sign-off
  // phrases, a postcode, a province in parentheses and legal forms.
  static const std::string_view cues[] = {
      "Dott. ", "COGNOME / SURNAME\n", "NOME / NAME ", "il sottoscritto ", "Paziente: ",
      "nato a ", "nata il ", "data di nascita ", "Via ", "Corso ", "residente a ", "con sede in ",
      "00184 ", "Gentile ", "Cordiali saluti\n", "grazie,\n", "Da: ", "promosso da ", "\n",
      ", ", "(RM)", " S.r.l.", " Onlus", " spa", "<"};
  // Fillers mix capitalised, all-caps and apostrophe names, non-name words, dates, an accented
  // word, tabs, newlines and stray marks. Neither list holds a CR, which the comparison below
  // depends on.
  static const std::string_view words[] = {
      "Mario", "Rossi", "ROSSI", "MARIO ROSSI\n", "D'Amico", "Tel", "Cliente", "Via", "12",
      "12/03/1980", "5 maggio 1975", "Élite", "A'B", "x.", "-", "&", "\t", " ", "\n", "1"};
  std::string text;
  // The text has 1 to 12 pieces.
  const int n = 1 + static_cast<int>(rng() % 12);
  for (int i = 0; i < n; ++i) {
    // About one pick in three is a cue and the rest are fillers; about half the pieces get a
    // trailing space.
    text += rng() % 3 == 0 ? cues[rng() % std::size(cues)] : words[rng() % std::size(words)];
    if (rng() % 2 == 0) text += ' ';
  }
  return text;
}

TEST(BuiltinContextRules, MatchLikeThePartsPatternsOnTextWithoutCr) {
  const auto& rules = builtin_context_rules();
  std::vector<base::Regex> reference;
  for (const ContextRule& rule : rules) {
    reference.push_back(base::Regex::must(reference_pattern(rule.regex.pattern())));
  }
  // A fixed seed makes the 20000 texts the same on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_text(rng);
    for (std::size_t r = 0; r < rules.size(); ++r) {
      // Without a CR, (?=\r?$) must act exactly like $, and removing (*SKIP) must not change any
      // match; so the match count and every match's groups must agree.
      const auto got = rules[r].regex.find_all(text);
      const auto want = reference[r].find_all(text);
      ASSERT_EQ(got.size(), want.size()) << rules[r].name << " on \"" << text << "\"";
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].groups, want[i].groups) << rules[r].name << " on \"" << text << "\"";
      }
    }
  }
}

TEST(BuiltinContextRules, BuiltOnceAndShared) {
  // The same address on two calls shows one shared table rather than a rebuilt copy.
  EXPECT_EQ(&builtin_context_rules(), &builtin_context_rules());
}

// ---------------------------------------------------------------------------
// Name spans and street words.

struct TrimRow {
  const char* name;
  std::string_view span;
  // Length in bytes of the prefix that is kept; nullopt when no name word remains.
  std::optional<std::size_t> kept;
};

TEST(TrimNameSpan, CutsTrailingNonNameWordsOnly) {
  // Only trailing non-name words and trailing white space are cut. For "Bianchi Anna Codice
  // Fiscale" both trailing words go and 12 bytes remain. Leading and middle words stay, and a
  // longer word that only starts like a listed word stays. A no-break space or a line feed also
  // separates words.
  const TrimRow rows[] = {
      {"plain_name", "Mario Rossi", 11},
      {"trailing_tel", "Mario Rossi Tel", 11},
      {"trailing_white_space", "Mario \t\n", 5},
      {"several_non_name_words", "Bianchi Anna Codice Fiscale", 12},
      {"ascii_case_ignored", "MARIO ROSSI TEL", 11},
      {"leading_non_name_word_stays", "Il Mario", 8},
      {"middle_non_name_word_stays", "Mario Della Rossi", 17},
      {"longer_word_is_a_name", "Mario Telefonino", 16},
      {"no_break_space_separates", "Mario\u00A0Tel", 5},
      {"line_feed_separates", "Roma\nVia", 4},
      {"only_a_non_name_word", "Cliente", std::nullopt},
      {"only_non_name_words", "Gentile Cliente", std::nullopt},
      {"only_white_space", " \t", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const TrimRow& row : rows) {
    // Failures name the row and quote its span.
    EXPECT_EQ(trim_name_span(row.span), row.kept) << row.name << ": \"" << row.span << "\"";
  }
}

struct WordRow {
  const char* name;
  std::string_view text;
  bool expected;
};

TEST(ContextWords, NonNameWordIgnoresAsciiCaseOnly) {
  // Matching is whole-word and folds ASCII case only: "TEL" and a lower-case word match, but the
  // accented "Dèl" does not, and neither does a prefix or a longer word.
  const WordRow rows[] = {
      {"as_listed", "Tel", true},
      {"upper", "TEL", true},
      {"lower", "amministrazione", true},
      {"last_of_the_list", "Distinti", true},
      {"prefix_of_a_word", "Te", false},
      {"longer", "Telx", false},
      {"accented_not_folded", "Dèl", false},
      {"empty", "", false},
  };
  for (const WordRow& row : rows) {
    EXPECT_EQ(is_non_name_word(row.text), row.expected) << row.name << ": \"" << row.text << "\"";
  }
  // These counts pin the list lengths, so adding or removing a word means updating them.
  EXPECT_EQ(NON_NAME_WORDS.size(), 63u);
  EXPECT_EQ(STREET_PREFIXES.size(), 20u);
}

TEST(ContextWords, StreetWordNeedsCaseAndFollowingWhiteSpace) {
  // A listed prefix must appear in its exact case and be followed by white space, a no-break space
  // included. "Via " counts even with nothing after it, while "Vianello" and a bare "Via" do not.
  const WordRow rows[] = {
      {"via_and_name", "Via Roma", true},
      {"longer_prefix", "Viale Roma", true},
      {"abbreviation", "P.zza Duomo", true},
      {"non_ascii_prefix", "Località Prato", true},
      {"no_break_space", "Via\u00A0Roma", true},
      {"upper_case_differs", "VIA Roma", false},
      {"word_starting_like_a_street", "Vianello Rossi", false},
      {"prefix_alone", "Via", false},
      {"prefix_then_blank_only_is_longer", "Via ", true},
  };
  for (const WordRow& row : rows) {
    EXPECT_EQ(begins_with_street_word(row.text), row.expected)
        << row.name << ": \"" << row.text << "\"";
  }
}

// ---------------------------------------------------------------------------
// The stage, rule by rule.

struct Expected {
  EntityKind kind;
  std::string_view span;
  float score;
  ReviewState review;
};

struct StageRow {
  const char* name;
  std::string_view text;
  std::string_view rule;
  // check_row finds the expected finding by kind and span, so other findings of the same rule may
  // appear without failing the row.
  std::optional<Expected> expected;  // nothing: the rule yields no finding at all
};

constexpr auto kAccepted = ReviewState::Accepted;
constexpr auto kProposed = ReviewState::Proposed;

const std::vector<StageRow>& stage_rows() {
  // In these rows the 0.8 and 0.85 rules come out Proposed and the higher-scoring ones Accepted.
  // "residence_street_dropped_as_comune" and "street_test_keeps_case" show that a residence town
  // starting with a street word is dropped, but only when the case matches.
  // "loose_town_runs_into_next_line" shows that cap.comune's \s+ crosses a line feed, while
  // cap.comune.riga uses [ \t]+ and stays on its line.
  static const std::vector<StageRow> rows = {
      // persona.titolo
      {"title_name_tel_cuts_tel", "Dott. Mario Rossi Tel 333 1234567", "persona.titolo",
       Expected{EntityKind::Persona, "Mario Rossi", 0.9f, kAccepted}},
      {"title_upper_case_tel_cut", "Dott. MARIO ROSSI TEL 333", "persona.titolo",
       Expected{EntityKind::Persona, "MARIO ROSSI", 0.9f, kAccepted}},
      {"title_with_initial", "Avv. G. Verdi ha scritto", "persona.titolo",
       Expected{EntityKind::Persona, "G. Verdi", 0.9f, kAccepted}},
      // persona.documento_identita
      {"id_card_surname_line", "COGNOME / SURNAME\nROSSI\nNOME / NAME\nMARIO\n",
       "persona.documento_identita", Expected{EntityKind::Persona, "ROSSI", 0.95f, kAccepted}},
      {"id_card_name_line_at_text_end", "COGNOME / SURNAME\nROSSI\nNOME / NAME\nMARIO",
       "persona.documento_identita", Expected{EntityKind::Persona, "MARIO", 0.95f, kAccepted}},
      {"id_card_line_goes_on", "COGNOME / SURNAME\nROSSI 12/03\n", "persona.documento_identita",
       std::nullopt},
      // persona.ruolo
      {"role_undersigned", "il sottoscritto Mario Rossi nato a Roma", "persona.ruolo",
       Expected{EntityKind::Persona, "Mario Rossi", 0.9f, kAccepted}},
      // persona.etichetta
      {"label_trims_two_words", "Paziente: Bianchi Anna Codice Fiscale BNCNNA80A41H501X",
       "persona.etichetta", Expected{EntityKind::Persona, "Bianchi Anna", 0.9f, kAccepted}},
      {"label_full_width_colon", "Nominativo： Rossi Mario", "persona.etichetta",
       Expected{EntityKind::Persona, "Rossi Mario", 0.9f, kAccepted}},
      // nascita.luogo
      {"birth_place", "nato a Reggio Emilia il 3 marzo 1970", "nascita.luogo",
       Expected{EntityKind::LuogoNascita, "Reggio Emilia", 0.9f, kAccepted}},
      {"birth_place_hyphenated", "nata a Castel-Gandolfo", "nascita.luogo",
       Expected{EntityKind::LuogoNascita, "Castel-Gandolfo", 0.9f, kAccepted}},
      // nascita.data
      {"birth_date_numeric", "nato il 12/03/1980", "nascita.data",
       Expected{EntityKind::DataNascita, "12/03/1980", 0.95f, kAccepted}},
      {"birth_date_after_place", "nata a Roma il 5 maggio 1975", "nascita.data",
       Expected{EntityKind::DataNascita, "5 maggio 1975", 0.95f, kAccepted}},
      {"birth_date_nato_a", "nato/a il 01-02-90", "nascita.data",
       Expected{EntityKind::DataNascita, "01-02-90", 0.95f, kAccepted}},
      {"birth_date_label", "Data di nascita: 12.03.1980", "nascita.data",
       Expected{EntityKind::DataNascita, "12.03.1980", 0.95f, kAccepted}},
      {"birth_date_inside_donato_intended", "Donato il 12/03/1980", "nascita.data",
       Expected{EntityKind::DataNascita, "12/03/1980", 0.95f, kAccepted}},
      {"birth_date_needs_cue", "il 12/03/1980 a Roma", "nascita.data", std::nullopt},
      {"birth_date_month_needs_four_digit_year", "nato il 5 maggio 75", "nascita.data",
       std::nullopt},
      // indirizzo.civico
      {"street_with_number", "abita in Via Garibaldi 12 da anni", "indirizzo.civico",
       Expected{EntityKind::Indirizzo, "Via Garibaldi 12", 0.92f, kAccepted}},
      {"street_with_n_dot", "Corso Vittorio Emanuele II, n. 5/B", "indirizzo.civico",
       Expected{EntityKind::Indirizzo, "Corso Vittorio Emanuele II, n. 5/B", 0.92f, kAccepted}},
      // indirizzo.residenza and residenza.comune
      {"residence_street_dropped_as_comune", "residente a Via Garibaldi", "residenza.comune",
       std::nullopt},
      {"residence_street_without_number", "residente a Via Garibaldi", "indirizzo.residenza",
       std::nullopt},
      {"residence_street_with_number", "residente a Via Garibaldi 12", "indirizzo.residenza",
       Expected{EntityKind::Indirizzo, "Via Garibaldi 12", 0.92f, kAccepted}},
      {"residence_town_then_street", "residente a Milano, in via Dante 3", "indirizzo.residenza",
       Expected{EntityKind::Indirizzo, "via Dante 3", 0.92f, kAccepted}},
      {"residence_town", "residente a Milano in via Dante", "residenza.comune",
       Expected{EntityKind::Comune, "Milano", 0.85f, kProposed}},
      {"street_test_keeps_case", "residente a VIA ROMA", "residenza.comune",
       Expected{EntityKind::Comune, "VIA ROMA", 0.85f, kProposed}},
      // indirizzo.cap_comune
      {"street_cap_town_cap", "Via Roma 10, 00100 Milano", "indirizzo.cap_comune",
       Expected{EntityKind::Cap, "00100", 0.92f, kAccepted}},
      {"street_cap_town_town", "Via Roma 10, 00100 Milano", "indirizzo.cap_comune",
       Expected{EntityKind::Comune, "Milano", 0.92f, kAccepted}},
      {"street_cap_street_word_drops_cap_too", "Via Roma 10, 00100 Via Nuova",
       "indirizzo.cap_comune", std::nullopt},
      // cap.comune and cap.comune.riga
      {"line_with_province_riga_cap", "00184 Roma (RM)\n", "cap.comune.riga",
       Expected{EntityKind::Cap, "00184", 0.92f, kAccepted}},
      {"line_with_province_riga_town", "00184 Roma (RM)\n", "cap.comune.riga",
       Expected{EntityKind::Comune, "Roma", 0.92f, kAccepted}},
      {"line_with_province_loose_cap", "00184 Roma (RM)\n", "cap.comune",
       Expected{EntityKind::Cap, "00184", 0.8f, kProposed}},
      {"line_with_province_loose_town", "00184 Roma (RM)\n", "cap.comune",
       Expected{EntityKind::Comune, "Roma", 0.8f, kProposed}},
      {"province_inside_line", "spedire a 20121 Milano (MI) entro", "cap.comune.riga",
       Expected{EntityKind::Comune, "Milano", 0.92f, kAccepted}},
      {"loose_town_runs_into_next_line", "00184 Roma\nMario Bianchi ha scritto", "cap.comune",
       Expected{EntityKind::Comune, "Roma\nMario Bianchi", 0.8f, kProposed}},
      {"riga_town_stays_on_its_line", "00184 Roma\nMario Bianchi ha scritto", "cap.comune.riga",
       Expected{EntityKind::Comune, "Roma", 0.92f, kAccepted}},
      {"riga_line_goes_on", "00184 Roma centro\n", "cap.comune.riga", std::nullopt},
      // persona.saluto
      {"greeting_with_title", "Gentile Sig. Mario Rossi,\ngrazie", "persona.saluto",
       Expected{EntityKind::Persona, "Mario Rossi", 0.92f, kAccepted}},
      {"greeting_only_non_name_words", "Gentile Cliente,\nla informiamo", "persona.saluto",
       std::nullopt},
      {"greeting_line_break_ends_value", "Gentile Mario Rossi\ngrazie, a presto", "persona.saluto",
       std::nullopt},
      // persona.firma
      {"signature_ends_text", "Cordiali saluti\nMario Rossi", "persona.firma",
       Expected{EntityKind::Persona, "Mario Rossi", 0.92f, kAccepted}},
      {"signature_more_lines", "Cordiali saluti,\n  Mario Rossi \nUfficio acquisti\n",
       "persona.firma", Expected{EntityKind::Persona, "Mario Rossi", 0.92f, kAccepted}},
      {"signature_line_goes_on", "Cordiali saluti\nMario Rossi, responsabile\n", "persona.firma",
       std::nullopt},
      // persona.email
      {"mail_header", "Da: Mario Rossi <mario.rossi@example.it>", "persona.email",
       Expected{EntityKind::Persona, "Mario Rossi", 0.95f, kAccepted}},
      {"mail_header_line_break_ends_value", "Da: Mario Rossi\n<mario.rossi@example.it>",
       "persona.email", std::nullopt},
      // persona.atti
      {"deed_parties", "ricorso proposto da Mario Rossi contro", "persona.atti",
       Expected{EntityKind::Persona, "Mario Rossi", 0.9f, kAccepted}},
      {"deed_needs_two_words", "promosso da Rossi contro", "persona.atti", std::nullopt},
      // organizzazione.forma_giuridica
      {"company_with_srl", "contratto con Rossi Costruzioni S.r.l. del 2020",
       "organizzazione.forma_giuridica",
       Expected{EntityKind::Organizzazione, "Rossi Costruzioni S.r.l.", 0.85f, kProposed}},
      {"company_at_text_end", "Fornitore: Alfa Beta SpA", "organizzazione.forma_giuridica",
       Expected{EntityKind::Organizzazione, "Alfa Beta SpA", 0.85f, kProposed}},
      {"company_onlus", "donazione a Amici Del Cuore Onlus.", "organizzazione.forma_giuridica",
       Expected{EntityKind::Organizzazione, "Amici Del Cuore Onlus", 0.85f, kProposed}},
  };
  return rows;
}

void check_row(const StageRow& row, std::string_view text) {
  const auto all = run_rules(text);
  const auto found = of_rule(all, row.rule);
  // With no expected finding, the rule must yield nothing at all on this text.
  if (!row.expected) {
    EXPECT_TRUE(found.empty()) << row.name << ": " << row.rule << " should find nothing, found "
                               << show(found);
    return;
  }
  const Expected& e = *row.expected;
  // Takes the first finding with the expected kind and exact text; its score is then compared with
  // exact float equality.
  const auto it = std::find_if(found.begin(), found.end(), [&](const Finding& f) {
    return f.kind == e.kind && f.text == e.span;
  });
  if (it == found.end()) {
    ADD_FAILURE() << row.name << ": no " << key(e.kind) << " \"" << e.span << "\" from "
                  << row.rule << "; found " << show(found);
    return;
  }
  EXPECT_EQ(it->source, FindingSource::Contesto) << row.name;
  EXPECT_EQ(it->score, e.score) << row.name;
  EXPECT_EQ(it->review, e.review) << row.name;
  // Offsets are byte positions in the text passed in, the CR LF version included, and must slice
  // back to the stored text.
  EXPECT_EQ(text.substr(it->start, it->end - it->start), it->text) << row.name;
}

TEST(ContextStage, PartEdgeCases) {
  for (const StageRow& row : stage_rows()) check_row(row, row.text);
}

// Windows text ends every line with CR LF: the rules anchored at a line end
// must read those lines as they read LF lines, and keep the CR out of values.
TEST(ContextStage, CrLfLineEndsMatchAsLf) {
  int checked = 0;
  for (const StageRow& row : stage_rows()) {
    // Only multi-line rows for the three rules anchored at a line end are rerun with CR LF.
    if (row.text.find('\n') == std::string_view::npos) continue;
    if (row.rule != "persona.firma" && row.rule != "persona.documento_identita" &&
        row.rule != "cap.comune.riga") {
      continue;
    }
    SCOPED_TRACE(std::string("CR LF: ") + row.name);
    check_row(row, crlf(row.text));
    ++checked;
  }
  // The rows qualify 10 times now; the floor of 8 stops the filter above from quietly skipping
  // most of them.
  EXPECT_GE(checked, 8);
}

TEST(ContextStage, CrBeforeTextEndCountsAsLineEnd) {
  // A CR right before the end of the text counts as a line end, because $ in (?=\r?$) matches at
  // the text end. In "00184 Roma\r \n" a space follows the CR, so the CR is an ordinary character
  // and the line goes on.
  const StageRow rows[] = {
      {"signature", "Cordiali saluti\r\nMario Rossi\r", "persona.firma",
       Expected{EntityKind::Persona, "Mario Rossi", 0.92f, kAccepted}},
      {"id_card", "COGNOME / SURNAME\r\nROSSI\r", "persona.documento_identita",
       Expected{EntityKind::Persona, "ROSSI", 0.95f, kAccepted}},
      {"riga", "00184 Roma\r", "cap.comune.riga",
       Expected{EntityKind::Comune, "Roma", 0.92f, kAccepted}},
      // A CR anywhere else stays an ordinary character.
      {"cr_inside_line", "Cordiali saluti\r\nMario\rRossi\r\n", "persona.firma", std::nullopt},
      {"cr_not_followed_by_line_end", "00184 Roma\r \n", "cap.comune.riga", std::nullopt},
  };
  for (const StageRow& row : rows) check_row(row, row.text);
}

TEST(ContextStage, FindingsComeInRuleOrderThenGroupOrder) {
  const std::string_view text = "Via Roma 10, 00100 Milano";
  const auto all = run_rules(text);
  struct Seen {
    std::string_view rule;
    EntityKind kind;
    std::string_view text;
  };
  // Rules run in table order and each rule's groups in declared order. cap.comune.riga finds
  // nothing here: the line does not start with the postcode and has no province in parentheses.
  // The exact size below also shows that no other rule fires.
  const Seen expected[] = {
      {"indirizzo.civico", EntityKind::Indirizzo, "Via Roma 10"},
      {"indirizzo.cap_comune", EntityKind::Cap, "00100"},
      {"indirizzo.cap_comune", EntityKind::Comune, "Milano"},
      {"cap.comune", EntityKind::Cap, "00100"},
      {"cap.comune", EntityKind::Comune, "Milano"},
  };
  ASSERT_EQ(all.size(), std::size(expected)) << show(all);
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].rule, expected[i].rule) << i << show(all);
    EXPECT_EQ(all[i].kind, expected[i].kind) << i << show(all);
    EXPECT_EQ(all[i].text, expected[i].text) << i << show(all);
  }
}

TEST(ContextStage, LinePostcodeBeatsLooseOneInOverlapResolution) {
  // The two line findings at 0.92 win over the loose ones at 0.8 on the same spans, and come out
  // postcode first, then town.
  const auto kept = resolve_overlaps(run_rules("00184 Roma (RM)\n"));
  ASSERT_EQ(kept.size(), 2u) << show(kept);
  EXPECT_EQ(kept[0].rule, "cap.comune.riga") << show(kept);
  EXPECT_EQ(kept[0].kind, EntityKind::Cap);
  EXPECT_EQ(kept[1].rule, "cap.comune.riga") << show(kept);
  EXPECT_EQ(kept[1].kind, EntityKind::Comune);
  EXPECT_EQ(kept[1].score, 0.92f);
}

TEST(ContextStage, AppendsToExistingFindings) {
  // A default finding is placed first, so the stage must append after it and leave it untouched.
  std::vector<Finding> out(1);
  out[0].rule = "precedente";
  apply_context_rules(builtin_context_rules(), "nato il 12/03/1980", out);
  ASSERT_EQ(out.size(), 2u) << show(out);
  EXPECT_EQ(out[0].rule, "precedente");
  EXPECT_EQ(out[1].rule, "nascita.data");
}

TEST(ContextStage, HostileTextDoesNotBreakTheStage) {
  // Long runs of capitalised words, postcodes, cues and CRs without the
  // closing parts the rules wait for, and stray bytes that are not UTF-8.
  std::string text;
  // Only two things are required: no exception, and findings whose offsets still slice to their
  // text.
  for (int i = 0; i < 4000; ++i) text += "Via Alfa Beta S.r 00184 Nato a Gentile Dott. ";
  text += std::string(20000, '\r');
  text += "\nCOGNOME / SURNAME\n" + std::string(20000, 'A') + "1\n";
  for (int i = 0; i < 2000; ++i) text += "A'B.C-";  // a capital after every mark
  // Stray lead bytes and invalid bytes sit next to cue words, so rules meet malformed UTF-8 in the
  // middle of a match.
  text += " Dott. Mario \xC3 Rossi \xFF\xFE nato a Ro\xE0ma\n";  // bytes that are not UTF-8
  std::vector<Finding> out;
  EXPECT_NO_THROW(apply_context_rules(builtin_context_rules(), text, out));
  for (const Finding& f : out) {
    EXPECT_EQ(text.substr(f.start, f.end - f.start), f.text) << f.rule;
  }
}

}  // namespace
}  // namespace corvane::detect
