/*
 * Tests profile_rules and the helpers its rules are built from, comparing the output of each call
 * with exact expected lists of "rule KIND «text» score" strings. Parameterised suites give one
 * profile and text per case, grouped into the shared rules and the rule sets of Identita,
 * Sanitario, Fiscale and Curriculum, plus texts with long blank runs. While formatting, describe
 * also checks per-finding invariants (source, review state, text equal to its span). Further tests
 * fix the order in which shared and profile rules are joined, compare the filtered search with
 * RuleSearch::Plain, feed long hostile lines, and check make_profile_finding, identity_field_kind,
 * is_id_label_word, looks_like_name and NAME_REJECT_VALUES against tables.
 */
#include "engine/profile_rules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "detect/validators.h"

namespace corvane::engine {
namespace {

using detect::EntityKind;
using detect::Finding;

// Control characters shown as escapes, so a kept CR or tab is visible.
std::string visible(std::string_view s) {
  // Turns CR, tab and LF into two-character backslash escapes and copies every other byte
  // unchanged, so the bytes of a multi-byte UTF-8 character stay in order and expected strings can
  // be compared byte for byte.
  std::string out;
  for (char c : s) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      // Any byte other than the three control characters, including the lead and continuation
      // bytes of UTF-8 sequences, goes through as it is.
      out += c;
    }
  }
  return out;
}

// "rule KIND «text» score" for each finding; checks what every finding of
// these rules must hold on the way.
std::vector<std::string> describe(std::string_view text, const std::vector<Finding>& findings) {
  // Builds one string per finding in the order profile_rules returned them. Comparing whole
  // vectors therefore also checks the order of findings, not just which findings there are.
  std::vector<std::string> out;
  for (const Finding& f : findings) {
    // Every finding produced by profile rules must come from the Contesto source, whichever rule
    // made it.
    EXPECT_EQ(f.source, detect::FindingSource::Contesto) << f.rule;
    // The review state is not free: it must be the one review_for derives from the score. For
    // example, a 0.85 finding must carry whatever review_for(0.85f) gives.
    EXPECT_EQ(f.review, detect::review_for(f.score)) << f.rule;
    EXPECT_LE(f.end, text.size());
    // EXPECT_LE above records a failure but does not stop the loop, so this guard keeps substr
    // from being called with a start past the end, which would throw std::out_of_range instead of
    // reporting the bad span.
    if (f.end <= text.size() && f.start <= f.end) {
      EXPECT_EQ(f.text, text.substr(f.start, f.end - f.start)) << f.rule;
    }
    // Sixteen bytes are enough for %g of a float, whose six significant digits and exponent stay
    // well under that length.
    char score[16];
    // %g drops trailing zeros, which is why expected strings read "0.9". The float 0.9f widened to
    // double is 0.8999999761…, and six significant digits round it to 0.900000, printed as "0.9".
    std::snprintf(score, sizeof score, "%g", static_cast<double>(f.score));
    out.push_back(f.rule + " " + std::string(detect::key(f.kind)) + " «" + visible(f.text) +
                  "» " + score);
  }
  return out;
}

// One parameterised case. The name becomes the test name through PrintTo and the name generator
// lambdas, and expected is the exact ordered output of describe, with an empty list meaning no
// finding at all.
struct RulesCase {
  const char* name;
  Profile profile;
  std::string text;
  std::vector<std::string> expected;
};

// Makes googletest print only the case name for a failing parameter instead of a byte dump of the
// struct.
void PrintTo(const RulesCase& c, std::ostream* os) { *os << c.name; }

class ProfileRules : public ::testing::TestWithParam<RulesCase> {};

TEST_P(ProfileRules, Findings) {
  const RulesCase& c = GetParam();
  // The message shows the profile key and the text with visible(), so a CR or tab that slipped
  // into a value can be seen in the failure.
  EXPECT_EQ(describe(c.text, profile_rules(c.text, c.profile)), c.expected)
      << "profile " << key(c.profile) << ", text «" << visible(c.text) << "»";
}

// Concatenates n copies of unit; n = 0 gives an empty string.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// A code that validate_cf accepts, as ValidCfFixtureIsValid checks; the shared cf.ocr rule must
// ignore it under Generico, while Identita's cf_ocr reports it.
const std::string kValidCf = "RSSMRA85T10A562S";
const std::string kOcrCf = "RSSMRA85T10A5562S";  // one character read twice

// Cases for the rules every profile runs. A label must start its line ("Il cognome: Verdi" gives
// nothing), a CR is taken as part of the line end only right before LF or at the end of the text,
// and a final full stop is dropped from a value. A valid tax code is left alone but an OCR-misread
// one is reported. The cases labels_in_table_order and shared_rules_in_order show that findings
// follow rule order, not position in the text.
INSTANTIATE_TEST_SUITE_P(
    Shared, ProfileRules,
    ::testing::Values(
        RulesCase{"label_line", Profile::Generico, "Cognome: Verdi",
                  {"etichetta PERSONA «Verdi» 0.9"}},
        RulesCase{"full_width_colon", Profile::Generico, "COGNOME：VERDI",
                  {"etichetta PERSONA «VERDI» 0.9"}},
        RulesCase{"one_letter_left", Profile::Generico, "Nome: A.", {}},
        RulesCase{"label_inside_text_with_spaces", Profile::Generico,
                  "Oggetto\n\t NOME :  Anna Maria \nfine", {"etichetta PERSONA «Anna Maria» 0.9"}},
        RulesCase{"label_not_alone_on_line", Profile::Generico, "Il cognome: Verdi", {}},
        RulesCase{"cap", Profile::Generico, "cap: 00184", {"etichetta CAP «00184» 0.9"}},
        RulesCase{"ragione_sociale_final_stop_dropped", Profile::Generico,
                  "Ragione sociale: Alfa Servizi S.r.l.",
                  {"etichetta ORGANIZZAZIONE «Alfa Servizi S.r.l» 0.85"}},
        RulesCase{"residenza", Profile::Generico, "Residenza: Via Roma 12, Milano",
                  {"etichetta INDIRIZZO «Via Roma 12, Milano» 0.85"}},
        RulesCase{"citta", Profile::Generico, "Città: Roma", {"etichetta COMUNE «Roma» 0.85"}},
        RulesCase{"labels_in_table_order", Profile::Generico, "cap: 00184\nCognome: Verdi",
                  {"etichetta PERSONA «Verdi» 0.9", "etichetta CAP «00184» 0.9"}},
        // CR LF line ends: the CR is part of the line end, never of the value.
        RulesCase{"crlf_label_lines", Profile::Generico,
                  "Cognome: Verdi\r\nNome: Anna \r\ncap: 00184\r\n",
                  {"etichetta PERSONA «Verdi» 0.9", "etichetta PERSONA «Anna» 0.9",
                   "etichetta CAP «00184» 0.9"}},
        RulesCase{"cr_at_end_of_text", Profile::Generico, "Città: Roma\r",
                  {"etichetta COMUNE «Roma» 0.85"}},
        RulesCase{"cr_not_before_line_end_stays_ordinary", Profile::Generico,
                  "Cognome: Verdi\r\r\nNome: Anna\r \n", {}},
        RulesCase{"masked_iban", Profile::Generico, "IBAN IT60X05428111010000001234**",
                  {"iban.mascherato IBAN «IT60X05428111010000001234**» 0.9"}},
        RulesCase{"iban_without_asterisk", Profile::Generico, "IBAN IT60X0542811101000000123456",
                  {}},
        RulesCase{"lower_case_street", Profile::Generico, "abito in via roma 12.",
                  {"indirizzo.minuscolo INDIRIZZO «via roma 12» 0.75"}},
        RulesCase{"street_with_number_sign", Profile::Generico, "piazza dei Martiri, n. 3b",
                  {"indirizzo.minuscolo INDIRIZZO «piazza dei Martiri, n. 3b» 0.75"}},
        RulesCase{"capitalised_street_not_taken", Profile::Generico, "Via Roma 12", {}},
        RulesCase{"valid_cf_not_taken", Profile::Generico, "CF " + kValidCf, {}},
        RulesCase{"ocr_cf_as_read", Profile::Generico, "CF " + kOcrCf,
                  {"cf.ocr CF «" + kOcrCf + "» 0.9"}},
        RulesCase{"cf_shape_without_digit", Profile::Generico, "CF RSSMRAOOTIOAOOOS", {}},
        RulesCase{"birth_date_after_nato_a", Profile::Generico, "nato a Roma il 01/02/1990",
                  {"data_nascita.etichetta DATA_NASCITA «01/02/1990» 0.95"}},
        RulesCase{"birth_date_label", Profile::Generico, "Data di nascita: 1.2.90",
                  {"data_nascita.etichetta DATA_NASCITA «1.2.90» 0.95"}},
        RulesCase{"capitals_before_nata", Profile::Generico, "VERDI ANNA nata a Roma",
                  {"persona.prima_di_nato PERSONA «VERDI ANNA» 0.9"}},
        RulesCase{"capitalised_before_nata", Profile::Generico, "Anna Verdi nata a Roma", {}},
        RulesCase{"shared_rules_in_order", Profile::Generico,
                  "via roma 12, IT60X05428111010000001234**",
                  {"iban.mascherato IBAN «IT60X05428111010000001234**» 0.9",
                   "indirizzo.minuscolo INDIRIZZO «via roma 12» 0.75"}},
        RulesCase{"empty_text", Profile::Identita, "", {}},
        RulesCase{"invalid_utf8", Profile::Identita, "COGNOME\n\xC3(VERDI", {}}),
    [](const ::testing::TestParamInfo<RulesCase>& info) { return info.param.name; });

// Identity document cases, run only under Identita. A value may sit after the last label word on
// the same line or up to two blank lines below the label; three blank lines give nothing. A label
// line directly below a label passes the search on to the next line. A birth line yields three
// findings from three rules, in rule order, for the same span.
INSTANTIATE_TEST_SUITE_P(
    Identity, ProfileRules,
    ::testing::Values(
        RulesCase{"value_on_next_line", Profile::Identita, "COGNOME\nVERDI",
                  {"identita.etichetta PERSONA «VERDI» 0.9"}},
        RulesCase{"only_under_identita", Profile::Generico, "COGNOME\nVERDI", {}},
        RulesCase{"value_after_last_label_word", Profile::Identita, "COGNOME / SURNAME VERDI",
                  {"identita.etichetta PERSONA «VERDI» 0.9"}},
        RulesCase{"value_three_lines_down", Profile::Identita, "COGNOME\n\n \n\t\nVERDI", {}},
        RulesCase{"value_two_blank_lines_down", Profile::Identita, "COGNOME\n\n \nVERDI",
                  {"identita.etichetta PERSONA «VERDI» 0.9"}},
        RulesCase{"value_before_label_not_taken", Profile::Identita, "VERDI COGNOME\nANNA",
                  {"identita.etichetta PERSONA «ANNA» 0.9"}},
        RulesCase{"next_line_is_a_label", Profile::Identita, "COGNOME\nNOME\nANNA",
                  {"identita.etichetta PERSONA «ANNA» 0.9"}},
        RulesCase{"next_line_only_label_words", Profile::Identita, "FATHER\nDATE OF", {}},
        RulesCase{"birth_line_three_findings", Profile::Identita, "DATA DI NASCITA 01.01.1990",
                  {"data_nascita.etichetta DATA_NASCITA «01.01.1990» 0.95",
                   "identita.etichetta LUOGO_NASCITA «01.01.1990» 0.9",
                   "identita.data DATA «01.01.1990» 0.9"}},
        RulesCase{"atto_di_nascita_is_documento", Profile::Identita, "ATTO DI NASCITA N. 123 P.I",
                  {"identita.etichetta DOCUMENTO «N. 123 P.I» 0.9"}},
        RulesCase{"lower_case_label", Profile::Identita, "Comune di\nRoma",
                  {"identita.etichetta COMUNE «Roma» 0.9"}},
        RulesCase{"crlf_value_on_next_line", Profile::Identita, "COGNOME\r\nVERDI\r\n",
                  {"identita.etichetta PERSONA «VERDI» 0.9"}},
        RulesCase{"crlf_value_on_same_line", Profile::Identita, "COGNOME VERDI\r\nNOME ANNA\r",
                  {"identita.etichetta PERSONA «VERDI» 0.9",
                   "identita.etichetta PERSONA «ANNA» 0.9"}},
        RulesCase{"crlf_label_line_then_label_line", Profile::Identita,
                  "COGNOME\r\nNOME\r\nANNA\r\n", {"identita.etichetta PERSONA «ANNA» 0.9"}},
        RulesCase{"mrz_line", Profile::Identita, "P<ITAVERDI<<ANNA<<<<<<<<<<<<<<<<<<<<<",
                  {"identita.mrz DOCUMENTO «P<ITAVERDI<<ANNA<<<<<<<<<<<<<<<<<<<<<» 0.95"}},
        RulesCase{"mrz_line_crlf", Profile::Identita,
                  "P<ITAVERDI<<ANNA<<<<<<<<<<<<<<<<<<<<<\r\nfine",
                  {"identita.mrz DOCUMENTO «P<ITAVERDI<<ANNA<<<<<<<<<<<<<<<<<<<<<» 0.95"}},
        RulesCase{"mrz_by_digits", Profile::Identita, "  9001015 F 3001017 ITA 0  ",
                  {"identita.mrz DOCUMENTO «9001015 F 3001017 ITA 0» 0.95"}},
        RulesCase{"capital_line_without_marks", Profile::Identita, "ABCDEFGHIJKLMNOPQRSTU", {}},
        RulesCase{"document_number", Profile::Identita, "Documento CA12345AB",
                  {"identita.numero DOCUMENTO «CA12345AB» 0.9",
                   "identita.numero_ocr DOCUMENTO «CA12345AB» 0.8"}},
        RulesCase{"document_number_ocr_needs_digits", Profile::Identita, "Documento CAB12CDEF", {}},
        RulesCase{"rilascio_date", Profile::Identita, "Rilasciata il 12 03 2020",
                  {"identita.data DATA «12 03 2020» 0.9"}},
        RulesCase{"cf_ocr_shape", Profile::Identita, "CF " + kValidCf,
                  {"identita.cf_ocr CF «" + kValidCf + "» 0.9"}}),
    [](const ::testing::TestParamInfo<RulesCase>& info) { return info.param.name; });

// Health cases. Names must be capitalised and stay on one line, a code needs a digit, and a bare
// number needs ten digits (nine gives nothing). "Data referto" is both a date and a document code,
// so it gives two findings for the same span.
INSTANTIATE_TEST_SUITE_P(
    Sanitario, ProfileRules,
    ::testing::Values(
        RulesCase{"visit_date", Profile::Sanitario, "Data visita: 12/03/2024",
                  {"sanitario.data DATA «12/03/2024» 0.9"}},
        RulesCase{"report_date_also_a_code", Profile::Sanitario, "Data referto: 12/03/2024",
                  {"sanitario.data DATA «12/03/2024» 0.9",
                   "sanitario.codice DOCUMENTO «12/03/2024» 0.9"}},
        RulesCase{"patient", Profile::Sanitario, "Paziente: Anna Verdi",
                  {"sanitario.persona PERSONA «Anna Verdi» 0.9"}},
        RulesCase{"doctor_title_left_out", Profile::Sanitario,
                  "Medico curante: Dott. Luca Bianchi",
                  {"sanitario.persona PERSONA «Luca Bianchi» 0.9"}},
        RulesCase{"lower_case_name", Profile::Sanitario, "Paziente: anna verdi", {}},
        RulesCase{"name_does_not_cross_lines", Profile::Sanitario, "Paziente: Anna\nVerdi", {}},
        RulesCase{"code_without_digit", Profile::Sanitario, "Codice esenzione: ABCDE", {}},
        RulesCase{"health_card_twenty_digits", Profile::Sanitario,
                  "Tessera sanitaria: 80380001200012345678",
                  {"sanitario.codice DOCUMENTO «80380001200012345678» 0.9",
                   "sanitario.numero DOCUMENTO «80380001200012345678» 0.7"}},
        RulesCase{"nine_digits", Profile::Sanitario, "n 123456789", {}},
        RulesCase{"ten_digits", Profile::Sanitario, "n 1234567890",
                  {"sanitario.numero DOCUMENTO «1234567890» 0.7"}},
        RulesCase{"only_under_sanitario", Profile::Legale, "Paziente: Anna Verdi", {}}),
    [](const ::testing::TestParamInfo<RulesCase>& info) { return info.param.name; });

// "Via Roma " is 9 bytes, so this is an 81-byte value. The Fiscale cases accept it, reject 82
// bytes, and still accept 81 when a CR LF follows, because the CR is not counted as part of the
// value.
const std::string kAddress81 = "Via Roma " + std::string(72, '1');

// Tax cases, run only under Fiscale. In address_with_colon both the shared etichetta rule and
// fiscale.etichetta fire; the fiscale value keeps ": " at its start, so both findings are
// expected. Rejected values such as "Ditta" stay rejected with a trailing CR LF or tab.
INSTANTIATE_TEST_SUITE_P(
    Fiscale, ProfileRules,
    ::testing::Values(
        RulesCase{"inps_protocol", Profile::Fiscale, "INPS-ABC-2023-12345678X-01",
                  {"inps.protocollo DOCUMENTO «INPS-ABC-2023-12345678X-01» 0.95"}},
        RulesCase{"inps_protocol_only_under_fiscale", Profile::Sanitario,
                  "INPS-ABC-2023-12345678X-01", {}},
        RulesCase{"practice", Profile::Fiscale, "Pratica n. AB123456789",
                  {"fiscale.pratica DOCUMENTO «AB123456789» 0.85"}},
        RulesCase{"protocol_two_digits", Profile::Fiscale, "Protocollo: ABCDEFGH12", {}},
        RulesCase{"holder", Profile::Fiscale, "Titolare Anna Verdi",
                  {"fiscale.etichetta PERSONA «Anna Verdi» 0.85"}},
        RulesCase{"holder_lower_case_value", Profile::Fiscale, "Titolare della pratica", {}},
        RulesCase{"rejected_value", Profile::Fiscale, "Dichiarante Ditta", {}},
        RulesCase{"rejected_value_crlf", Profile::Fiscale, "Dichiarante Ditta\r\n", {}},
        RulesCase{"rejected_value_trailing_tab", Profile::Fiscale, "Dichiarante Ditta\t", {}},
        RulesCase{"holder_crlf", Profile::Fiscale, "Titolare Anna Verdi\r\nfine",
                  {"fiscale.etichetta PERSONA «Anna Verdi» 0.85"}},
        RulesCase{"firm_name", Profile::Fiscale, "Denominazione Alfa Servizi S.r.l.",
                  {"fiscale.etichetta ORGANIZZAZIONE «Alfa Servizi S.r.l» 0.85"}},
        RulesCase{"address_with_colon", Profile::Fiscale, "Indirizzo : Via Garibaldi 3",
                  {"etichetta INDIRIZZO «Via Garibaldi 3» 0.85",
                   "fiscale.etichetta INDIRIZZO «: Via Garibaldi 3» 0.85"}},
        RulesCase{"value_at_limit", Profile::Fiscale, "Residenza " + kAddress81,
                  {"fiscale.etichetta INDIRIZZO «" + kAddress81 + "» 0.85"}},
        RulesCase{"value_over_limit", Profile::Fiscale, "Residenza " + kAddress81 + "1", {}},
        RulesCase{"value_at_limit_crlf", Profile::Fiscale, "Residenza " + kAddress81 + "\r\n",
                  {"fiscale.etichetta INDIRIZZO «" + kAddress81 + "» 0.85"}}),
    [](const ::testing::TestParamInfo<RulesCase>& info) { return info.param.name; });

// CV cases, run only under Curriculum. The label may follow a bullet ("•", "-", "·") or a tab, and
// a birth date is found by both the shared rule and the curriculum rule, shared first.
INSTANTIATE_TEST_SUITE_P(
    Curriculum, ProfileRules,
    ::testing::Values(
        RulesCase{"bulleted_name", Profile::Curriculum, "• Nome e cognome Anna Verdi",
                  {"curriculum.etichetta PERSONA «Anna Verdi» 0.9"}},
        RulesCase{"birth_date", Profile::Curriculum, "Data di nascita 01/02/1990",
                  {"data_nascita.etichetta DATA_NASCITA «01/02/1990» 0.95",
                   "curriculum.etichetta DATA_NASCITA «01/02/1990» 0.9"}},
        RulesCase{"hyphen_address_and_birth_place", Profile::Curriculum,
                  "- Indirizzo Via Roma 1\n· Luogo di nascita Roma",
                  {"curriculum.etichetta INDIRIZZO «Via Roma 1» 0.9",
                   "curriculum.etichetta LUOGO_NASCITA «Roma» 0.9"}},
        RulesCase{"not_a_name", Profile::Curriculum, "Cognome della madre", {}},
        RulesCase{"crlf_lines", Profile::Curriculum,
                  "Nome e cognome\tAnna Verdi\r\nResidenza Via Po 2\r\n",
                  {"curriculum.etichetta PERSONA «Anna Verdi» 0.9",
                   "curriculum.etichetta INDIRIZZO «Via Po 2» 0.9"}},
        RulesCase{"only_under_curriculum", Profile::Fiscale, "• Nome e cognome Anna Verdi", {}}),
    [](const ::testing::TestParamInfo<RulesCase>& info) { return info.param.name; });

// A long blank run where a rule's own backtracking gives up, then a value:
// the rule still finds it instead of failing the whole analysis.
INSTANTIATE_TEST_SUITE_P(
    LongBlankRuns, ProfileRules,
    ::testing::Values(
        RulesCase{"birth_date_after_padded_place", Profile::Generico,
                  "nato a" + std::string(300, ' ') + "!\nnato a Roma il 01/02/1990",
                  {"data_nascita.etichetta DATA_NASCITA «01/02/1990» 0.95"}},
        RulesCase{"visit_date_after_padding", Profile::Sanitario,
                  "Data visita" + std::string(7000, ' ') + "!\nData visita 12/03/2024",
                  {"sanitario.data DATA «12/03/2024» 0.9"}},
        RulesCase{"health_card_after_padding", Profile::Sanitario,
                  "Tessera sanitaria" + std::string(7000, ' ') + "!\nTessera sanitaria AB12345",
                  {"sanitario.codice DOCUMENTO «AB12345» 0.9"}},
        RulesCase{"practice_after_padding", Profile::Fiscale,
                  "Pratica" + std::string(7000, ' ') + "!\nPratica AB123456789",
                  {"fiscale.pratica DOCUMENTO «AB123456789» 0.85"}}),
    [](const ::testing::TestParamInfo<RulesCase>& info) { return info.param.name; });

// A text that wakes the rules of every profile.
const std::string kMixed =
    "COGNOME\nVERDI\nData referto: 12/03/2024\nINPS-ABC-2023-12345678X-01\n"
    "Titolare Anna Verdi\n• Nome Anna Verdi\nCognome: Rossi\nvia roma 12\n";

// Legale, Fattura, Contratto and Bancario must give exactly what Generico gives on kMixed.
// Generico's findings may come only from the six shared rule names.
TEST(ProfileRulesOrder, ProfilesWithoutRulesGiveOnlySharedRules) {
  const std::vector<Finding> shared = profile_rules(kMixed, Profile::Generico);
  // The rule names the shared rules can report; a finding from any other name under Generico fails
  // below.
  const std::set<std::string> shared_names = {"etichetta", "iban.mascherato",
                                              "indirizzo.minuscolo", "cf.ocr",
                                              "data_nascita.etichetta", "persona.prima_di_nato"};
  // Guards against a vacuous pass: with no findings, the loops below would check nothing.
  ASSERT_FALSE(shared.empty());
  // std::set::count returns 0 or 1, so it serves here as a membership test.
  for (const Finding& f : shared) EXPECT_TRUE(shared_names.count(f.rule)) << f.rule;
  for (Profile p : {Profile::Legale, Profile::Fattura, Profile::Contratto, Profile::Bancario}) {
    EXPECT_EQ(describe(kMixed, profile_rules(kMixed, p)), describe(kMixed, shared)) << key(p);
  }
}

// For each of these three profiles, profile_rules must equal the shared findings followed by the
// profile's own rule function's findings, in that order.
TEST(ProfileRulesOrder, ProfileSetsFollowSharedRules) {
  const std::vector<std::string> shared = describe(kMixed, profile_rules(kMixed, Profile::Generico));
  // Pairs a profile with the function that runs only its own rules, so the expected list can be
  // built as shared plus own.
  struct Row {
    Profile profile;
    std::vector<Finding> (*own)(std::string_view);
  };
  for (const Row& row : {Row{Profile::Sanitario, sanitario_rules},
                         Row{Profile::Fiscale, fiscale_rules},
                         Row{Profile::Curriculum, curriculum_rules}}) {
    std::vector<std::string> expected = shared;
    const std::vector<std::string> own = describe(kMixed, row.own(kMixed));
    // The profile's own rules must find something on kMixed; otherwise the concatenation check
    // would only repeat the shared test.
    EXPECT_FALSE(own.empty()) << key(row.profile);
    expected.insert(expected.end(), own.begin(), own.end());
    EXPECT_EQ(describe(kMixed, profile_rules(kMixed, row.profile)), expected) << key(row.profile);
  }
  // The other order of arguments is the same operation.
  EXPECT_EQ(describe(kMixed, profile_rules(kMixed, Profile::Identita)),
            describe(kMixed, profile_rules(kMixed, Profile::Identita)));
}

// The rules searched only from the starts their filters allow give what the
// expressions searched everywhere give, on texts where a filter could go
// wrong: a match at the very start or running to the very end, opening words
// in capitals, white space above ASCII, CR LF line ends, the long s (which
// matches "s" without regard to case) and runs of characters above ASCII.
TEST(ProfileRulesInput, FilteredRulesGiveWhatThePlainSearchGives) {
  // Each text is chosen to trip a start filter: matches at the first or last byte, capitals,
  // non-ASCII spaces such as U+00A0 and U+2003, CR LF, U+017F (the long s) and runs of accented
  // letters.
  const std::string texts[] = {
      "via roma 12",
      "Abito in VIA Roma 3 e in Piazzale Loreto 4, poi in strada\u00A0vecchia n. 7b",
      "vicolo stretto, largo\u2003Augusto 1\r\ncorso Italia 22\r\n",
      "data di nascita: 01/02/1980",
      "DATA NASCITA 3.4.85, nata a Roma (RM), il 12-11-1990; d. nascita 1/1/01",
      "NATO A MILANO IL 05/06/1977 e nato/a il 7/8/99",
      "\u017Fede in via Po 1, nato il 2/3/1945",
      "\u00E8\u00E8\u00E8\u00E8 via Verdi 9 \u00E8\u00E8\u00E8 nata 4/5/66",
      "ROSSI MARIO nato a Napoli il 1/2/1950",
      "IT60X0542811101000000***456",
      // Opening words right after a letter, a digit, "_", a character above
      // ASCII and punctuation.
      "percorso 12, xvia Roma 3, 4via Po 5, _via Po 6, èvia Po 7, (via Po 8), "
      "dnato il 1/2/1950, adata di nascita 3/4/1960, 7d. nascita 5/6/1970, 'nata il 7/8/1980",
      // Capitals above ASCII before "nato", lower-case accented letters
      // beside a code.
      "perch\u00E9 \u00C8RMINIO D\u2019\u00C0NGELO nato a Roma, citt\u00E0 \u00C0LBA ROSSI nata il "
      "3/4/1960, \u00C9\u00C9 nato, D\u2019ALBA \u00C0NGELI nata il 2/2/1922, l'ITALIA D'ORO n. 5, x\u00E0RSSMRA85T10A562S\u00E8 "
      "RSSMRA85T10A5Z2S",
      std::string(kMixed),
  };
  for (const std::string& text : texts) {
    // Casts each index below kProfileCount to Profile, so the filtered and plain searches are
    // compared under every profile for every text.
    for (int p = 0; p < kProfileCount; ++p) {
      const auto profile = static_cast<Profile>(p);
      EXPECT_EQ(describe(text, profile_rules(text, profile)),
                describe(text, profile_rules(text, profile, RuleSearch::Plain)))
          << visible(text) << " " << key(profile);
    }
  }
}

// Pins the two fixtures: the valid code has to validate, and the misread one must fail validation
// yet repair back to the valid code, which is what the cf.ocr cases depend on.
TEST(ProfileRulesInput, ValidCfFixtureIsValid) {
  // The codes used above: one valid, one that OCR repair explains.
  EXPECT_TRUE(detect::validate_cf(kValidCf));
  EXPECT_FALSE(detect::validate_cf(kOcrCf));
  EXPECT_EQ(detect::repair_cf_ocr(kOcrCf), kValidCf);
}

TEST(ProfileRulesInput, LongHostileLinesEndWithoutFailure) {
  // Runs of what the rules' repetitions take, with nothing that completes
  // a match at the end: every rule must give up without an engine failure.
  for (std::string_view unit : {" ", "A ", "a ", "nato ", "1-", "AB", "<", "\r", "Cognome: "}) {
    // Each text is a label, then 20000 copies of the unit and a "!" that completes no rule. With
    // "A ", for example, that is 40000 bytes of repetition after "Cognome: nato a ".
    const std::string text = "Cognome: nato a " + repeat(unit, 20000) + "!";
    for (int p = 0; p < kProfileCount; ++p) {
      // The result is discarded; only the absence of an exception from the regular expression
      // engine is checked, under every profile.
      EXPECT_NO_THROW((void)profile_rules(text, static_cast<Profile>(p)))
          << "unit «" << visible(unit) << "» profile " << key(static_cast<Profile>(p));
    }
  }
}

// Input span and expected outcome for make_profile_finding. start and end are byte offsets handed
// to it, and expected_start is the byte offset where the trimmed text must begin.
struct FindingCase {
  const char* name;
  std::string text;
  std::size_t start;
  std::size_t end;
  float score;
  std::optional<std::string> expected;  // the finding's text, or no finding
  // Read only when expected holds a value; for the no-finding rows it is 0 and unused.
  std::size_t expected_start;
};

class MakeProfileFinding : public ::testing::TestWithParam<FindingCase> {};

TEST_P(MakeProfileFinding, TrimsAndChecks) {
  const FindingCase& c = GetParam();
  // Kind, score and rule name are fixed or taken from the row, so the case only varies the text,
  // the span and the score.
  const auto f = make_profile_finding(c.text, c.start, c.end, EntityKind::Persona, c.score,
                                      "prova.regola");
  // Rows with no expected text require make_profile_finding to decline the span.
  if (!c.expected) {
    EXPECT_FALSE(f.has_value()) << "got «" << visible(f->text) << "»";
    return;
  }
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(visible(f->text), visible(*c.expected));
  EXPECT_EQ(f->start, c.expected_start);
  // The end offset is derived from the expected text's byte length; for "Verdi" at 3, that gives
  // 8.
  EXPECT_EQ(f->end, c.expected_start + c.expected->size());
  EXPECT_EQ(f->rule, "prova.regola");
  EXPECT_EQ(f->source, detect::FindingSource::Contesto);
  EXPECT_EQ(f->kind, EntityKind::Persona);
  EXPECT_EQ(f->score, c.score);
  // The review state splits at 0.9. The cr_stays_at_end row uses 0.85 and so expects Proposed,
  // while 0.9 rows expect Accepted.
  EXPECT_EQ(f->review, c.score >= 0.9f ? detect::ReviewState::Accepted
                                       : detect::ReviewState::Proposed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MakeProfileFinding,
    ::testing::Values(
        FindingCase{"trailing_punctuation_and_leading_blanks", "x  Verdi, ;.: y", 1, 13, 0.9f,
                    "Verdi", 3},
        FindingCase{"tab_stays_at_end", "Verdi\t", 0, 6, 0.9f, "Verdi\t", 0},
        FindingCase{"cr_stays_at_end", "Verdi\r", 0, 6, 0.85f, "Verdi\r", 0},
        FindingCase{"leading_unicode_blank", "\u00A0\u2003Anna", 0, 9, 0.9f, "Anna", 5},
        FindingCase{"inner_stop_kept", "S.r.l.", 0, 6, 0.9f, "S.r.l", 0},
        FindingCase{"one_alnum_left", "A.", 0, 2, 0.9f, std::nullopt, 0},
        FindingCase{"empty_span", "Verdi", 2, 2, 0.9f, std::nullopt, 0},
        FindingCase{"only_punctuation", " ,.;", 0, 4, 0.9f, std::nullopt, 0},
        FindingCase{"unicode_letters_count", "Ö1", 0, 3, 0.9f, "Ö1", 0},
        FindingCase{"superscripts_count_as_digits", "²³", 0, 4, 0.7f, "²³", 0}),
    [](const ::testing::TestParamInfo<FindingCase>& info) { return info.param.name; });

// Three kinds of bad span must end the program with a message containing "regole di profilo":
// start after end, end past the 5-byte text, and end 5 in the 6-byte "Città", which cuts the
// two-byte "à" in half.
TEST(MakeProfileFindingDeathTest, BadSpanStopsTheProgram) {
  // With the threadsafe style, googletest runs the death test by re-executing the test binary
  // rather than forking the current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)make_profile_finding("Verdi", 3, 2, EntityKind::Persona, 0.9f, "r"),
               "regole di profilo");
  EXPECT_DEATH((void)make_profile_finding("Verdi", 0, 6, EntityKind::Persona, 0.9f, "r"),
               "regole di profilo");
  EXPECT_DEATH((void)make_profile_finding("Città", 0, 5, EntityKind::Persona, 0.9f, "r"),
               "regole di profilo");
}

// Where a line matches several groups, the first group decides. For example, "DATA DI NASCITA"
// gives LuogoNascita, not Data, and "NOME DEL PADRE" gives Persona. "COMUNE" on its own gives
// nothing, while "comune di Roma" gives Comune.
TEST(IdentityFieldKind, FirstGroupWins) {
  struct Row {
    std::string_view line;
    std::optional<EntityKind> kind;
  };
  const Row rows[] = {
      {"NOME DEL PADRE", EntityKind::Persona},
      {"COGNOME E NOME", EntityKind::Persona},
      {"Given names", EntityKind::Persona},
      {"ATTO DI NASCITA", EntityKind::Documento},
      {"attodinascita", EntityKind::Documento},
      {"DATA DI NASCITA", EntityKind::LuogoNascita},
      {"Place of birth", EntityKind::LuogoNascita},
      {"indirizzo di residenza", EntityKind::Indirizzo},
      {"Codice fiscale", EntityKind::Cf},
      {"FISCALCODE", EntityKind::Cf},
      {"Data di scadenza / Expiry", EntityKind::Data},
      {"comune di Roma", EntityKind::Comune},
      {"COMUNE", std::nullopt},
      {"VERDI", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    const auto got = identity_field_kind(row.line);
    // Presence is compared first; kinds are compared by their key strings only when both are
    // present, so the message names the kinds readably.
    EXPECT_EQ(got.has_value(), row.kind.has_value()) << "«" << row.line << "»";
    if (got && row.kind) {
      EXPECT_EQ(detect::key(*got), detect::key(*row.kind)) << "«" << row.line << "»";
    }
  }
}

// The table covers exact label words ("COGNOME", "DI"), words joined without a space ("DATADI",
// "NOMEE", "FIRMADEL") and a label word inside other letters ("XXNASCITAYY"). It also covers near
// misses that must fail ("NOMI", "DIX", "DATADIX", "XDATA") and lower-case input, which does not
// match.
TEST(IsIdLabelWord, ThreeWaysToMatch) {
  struct Row {
    std::string_view token;
    bool label;
  };
  const Row rows[] = {
      {"COGNOME", true},  {"DI", true},       {"E", true},        {"HOLDER'S", true},
      {"DATADI", true},   {"NOMEE", true},    {"FIRMADEL", true}, {"XXNASCITAYY", true},
      {"NOMI", false},    {"DIX", false},     {"OFF", false},     {"DATADIX", false},
      {"VERDI", false},   {"", false},        {"cognome", false}, {"XDATA", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_id_label_word(row.token), row.label) << "«" << row.token << "»";
  }
  // Fixes the first and last entries of ID_LABEL_WORDS, so a reordered or truncated table shows up
  // here.
  EXPECT_EQ(ID_LABEL_WORDS.front(), "COGNOME");
  EXPECT_EQ(ID_LABEL_WORDS.back(), "RILASCIO");
}

// Accepted names start each word with a capital, except particles such as "de" and "dei" between
// words; a title like "Dott." may come first. Six words are too many, trailing blanks are ignored,
// and rejected words like "Ditta" stay rejected with trailing punctuation or white space.
TEST(LooksLikeName, Cases) {
  struct Row {
    std::string_view value;
    bool name;
  };
  const Row rows[] = {
      {"Anna De Luca", true},
      {"Anna de Luca", true},
      {"Anna dei Conti", true},
      {"Élodie Durand", true},
      {"Anna\u00A0Verdi", true},
      {"Anna Verdi\r", true},
      {"Dott. Rossi", true},
      {"anna Verdi", false},
      {"Anna verdi", false},
      {"de Luca", false},
      {"Anna Maria Luisa De Luca Verdi", false},
      {"Società:", false},
      {"Ditta", false},
      {"DITTA,:", false},
      // Trailing white space does not hide a rejected value.
      {"Ditta\r", false},
      {"Ditta \t", false},
      {"Società, \r", false},
      {"123 Verdi", false},
      {"", false},
      {" \t ", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(looks_like_name(row.value), row.name) << "«" << visible(row.value) << "»";
  }
}

// Fixes the table's first and last entries, "n" and "firmatario", and runs every entry through
// looks_like_name.
TEST(NameRejectValues, LowerCaseTable) {
  EXPECT_EQ(NAME_REJECT_VALUES.front(), "n");
  EXPECT_EQ(NAME_REJECT_VALUES.back(), "firmatario");
  // Capitalised, so that only the reject list can say no.
  for (std::string_view v : NAME_REJECT_VALUES) {
    std::string capitalised(v);
    // Shifts the first byte from ASCII lower case to upper case, for example "firmatario" to
    // "Firmatario". This is correct only when each entry starts with an ASCII lower-case letter.
    capitalised[0] = static_cast<char>(capitalised[0] - 'a' + 'A');
    EXPECT_FALSE(looks_like_name(capitalised)) << capitalised;
  }
}

}  // namespace
}  // namespace corvane::engine
