/*
 * Table tests for the link helpers. external_target_rule gives the new value for a relationship
 * target, or nothing to keep it. link_target_matches decides whether a link target refers to a
 * given original text, and percent_decode undoes %XX escapes. Each row's name becomes its test
 * name.
 */
#include "io/xmlzip/links.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::io {
namespace {

// ---- external-target rule ---------------------------------------------------

struct TargetCase {
  const char* name;
  std::string raw;
  std::optional<std::string> expected;  // nothing: kept as written
};

class ExternalTargetRule : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ExternalTargetRule, GivesTheNewValue) {
  EXPECT_EQ(external_target_rule(GetParam().raw), GetParam().expected) << GetParam().raw;
}

// Mail links of any case keep only the scheme. File URLs, network and drive paths (even behind
// ../) and .dot, .dotx or .dotm templates in any case become empty. Web addresses and
// package-relative paths are kept.
INSTANTIATE_TEST_SUITE_P(
    Table, ExternalTargetRule,
    ::testing::Values(
        TargetCase{"mailto_address", "mailto:mario.rossi@esempio.it", "mailto:"},
        TargetCase{"mailto_capitals", "MAILTO:Mario@Esempio.it", "mailto:"},
        TargetCase{"bare_mailto_same", "mailto:", "mailto:"},
        TargetCase{"file_url", "file:///C:/Users/mrossi/a.pdf", ""},
        TargetCase{"network_path", "\\\\server\\rossi\\a.docx", ""},
        TargetCase{"drive_path", "c:\\Users\\mrossi\\a.pdf", ""},
        TargetCase{"relative_drive_path", "../../../C:/Users/mrossi/a.pdf", ""},
        TargetCase{"template_dotx", "https://x.it/Modelli/lettera.dotx", ""},
        TargetCase{"template_dotm_capitals", "Modello.DOTM", ""},
        TargetCase{"template_dot", "modello.dot", ""},
        TargetCase{"web_address", "https://www.esempio.it/pagina", std::nullopt},
        TargetCase{"internal_media", "media/image1.png", std::nullopt},
        TargetCase{"relative_internal", "../media/image1.png", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- link-target matching ---------------------------------------------------

struct MatchCase {
  const char* name;
  std::string target;
  std::string original;
  bool matches;
};

class LinkTargetMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(LinkTargetMatch, Decides) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(link_target_matches(c.target, c.original), c.matches)
      << "target «" << c.target << "», original «" << c.original << "»";
}

// The original is trimmed and lowered. A short one must stand as a whole word; a longer one may
// sit inside a word once punctuation is folded away, but its words must keep their order. Percent
// escapes and character references in the target are decoded first, and an original without
// letters or digits never matches.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkTargetMatch,
    ::testing::Values(
        MatchCase{"short_whole_word", "https://x.it/galli.docx", "Galli", true},
        MatchCase{"short_inside_word", "https://x.it/gallini.docx", "Galli", false},
        MatchCase{"short_trimmed_and_lowered", "https://x.it/GALLI/", "  Galli ", true},
        MatchCase{"long_folded_across_punctuation", "https://x.it/anna.maria-galli", "Anna Maria Galli", true},
        MatchCase{"long_inside_longer_word", "https://x.it/xannamariagallix", "Anna Maria Galli", true},
        MatchCase{"long_other_order", "https://x.it/galli-anna-maria", "Anna Maria Galli", false},
        MatchCase{"percent_encoded_space", "https://x.it/Mario%20Rossi/scheda", "Mario Rossi", true},
        MatchCase{"percent_encoded_letter", "https://x.it/Bert%C3%A8/", "Bert\u00E8", true},
        MatchCase{"percent_encoded_short_inside_word", "https://x.it/Bert%C3%A8ni", "Bert\u00E8", false},
        MatchCase{"character_reference", "https://x.it/Mario&#x20;Rossi", "Mario Rossi", true},
        MatchCase{"no_letters_or_digits", "https://x.it/--/", "--", false},
        MatchCase{"unrelated", "https://www.esempio.it/", "Mario Rossi", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Valid escapes are decoded byte by byte, so two escapes rebuild one UTF-8 character; a % without
// two hex digits after it stays as written.
TEST(PercentDecode, DecodesEscapesAndKeepsMalformedOnes) {
  EXPECT_EQ(percent_decode("Mario%20Rossi"), "Mario Rossi");
  EXPECT_EQ(percent_decode("%C3%A8"), "\u00E8");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%2"), "%zz%2");
}

}  // namespace
}  // namespace corvane::io
