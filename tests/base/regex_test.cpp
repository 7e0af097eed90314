/*
 * Tests the PCRE2-backed Regex wrapper. It covers Unicode behaviour of \w, \d, \s, \b and the line
 * anchors, named groups, searches from an offset or bounded by a last start position, full
 * matching and iteration over all matches. It also covers how engine failures are reported and
 * sharing one Regex between threads. Table-driven suites give expected first matches and expected
 * match lists. Exhaustive loops over all scalar values compare \s and the letter class with
 * reference forms. A seeded random loop compares the boundary shortcuts with a spelled-out
 * two-sided boundary.
 */
#include "base/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/unicode.h"

namespace corvane::base {
namespace {

// One matching case: the first match of `pattern` in `subject`, or none.
struct FindCase {
  const char* name;
  const char* pattern;
  std::string subject;
  bool found;
  std::string expected;  // the whole match, when found
};

// Renders a match for failure messages as the quoted whole match and its start offset, or a fixed
// placeholder when there is none.
std::string show(const std::optional<Match>& m, std::string_view subject) {
  if (!m) return "(nessuna corrispondenza)";
  return "\"" + std::string(m->group(subject, 0)) + "\" at " + std::to_string(m->start);
}

// Lets gtest print a case by its name instead of dumping the subject's bytes.
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

class RegexSemantics : public ::testing::TestWithParam<FindCase> {};

TEST_P(RegexSemantics, FirstMatch) {
  const FindCase& c = GetParam();
  // must is used because every pattern in the table is valid. A bad one would stop the whole test
  // binary.
  Regex re = Regex::must(c.pattern);
  std::optional<Match> m = re.find(c.subject);
  if (!c.found) {
    EXPECT_FALSE(m.has_value()) << "pattern " << c.pattern << " matched " << show(m, c.subject);
    return;
  }
  ASSERT_TRUE(m.has_value()) << "pattern " << c.pattern << " found nothing";
  EXPECT_EQ(std::string(m->group(c.subject, 0)), c.expected) << "pattern " << c.pattern;
}

// Each row behaves differently under an engine left with PCRE2's defaults.
const FindCase kSemantics[] = {
    {"PrecomposedAccentInsideWord", R"(\bNicol\w*\b)", "Sig. Nicolò Rossi", true, "Nicolò"},
    {"DecomposedAccentInsideWord", R"(\bNicol\w*\b)", "Sig. Nicolo\u0300 Rossi", true, "Nicolo\u0300"},
    {"DecomposedAccentIsNoBoundary", R"(Nicolo\b)", "Nicolo\u0300 Rossi", false, ""},
    {"MarkIsWordForNegatedW", R"(o\W)", "Nicolo\u0300 Rossi", false, ""},
    {"LetterClassTakesMarks", R"([^\W\d_]+)", "42 Nicolo\u0300_x", true, "Nicolo\u0300"},
    {"LetterClassRefusesDigits", R"([^\W\d_])", "١٢3_", false, ""},
    {"JoinControlIsWord", "\\w+", "a\u200Db", true, "a\u200Db"},
    {"DigitArabicIndic", R"(\d+)", "n. ٤٥٦", true, "٤٥٦"},
    {"DigitDevanagari", R"(^\d{3}$)", "१२३", true, "१२३"},
    {"DigitNotSuperscript", R"(\d)", "x²", false, ""},
    {"SpaceNoBreak", R"(a\sb)", "a\u00A0b", true, "a\u00A0b"},
    {"SpaceNextLine", R"(a\sb)", "a\u0085b", true, "a\u0085b"},
    {"SpaceNotMongolianSeparator", R"(a\sb)", "a\u180Eb", false, ""},
    {"NonSpaceTakesMongolianSeparator", R"(a\Sb)", "a\u180Eb", true, "a\u180Eb"},
    {"SpaceInsideClass", R"(a[\s,]+b)", "a\u00A0,\u3000b", true, "a\u00A0,\u3000b"},
    {"NegatedClassWithNonSpace", R"([^\S\n]+)", "x \u00A0\ny", true, " \u00A0"},
    {"ClassWithNonWord", R"([\W\d]+)", "ab-12+c", true, "-12+"},
    {"NegatedClassWithNonWordAndItems", R"([^\W\d_']+)", "l'Aquila", true, "l"},
    {"NoBoundaryBeforeMark", R"(o\B)", "Nicolo\u0300 Rossi", true, "o"},
    {"NoBoundaryBetweenSpaces", R"(\B \B)", "a,  b", true, " "},
    {"CarriageReturnBeforeDollarMultiline", R"((?m)^abc$)", "abc\r\nx", false, ""},
    {"CarriageReturnIsOrdinaryMultiline", R"((?m)^abc\r$)", "abc\r\nx", true, "abc\r"},
    {"CaretAfterCarriageReturnOnly", R"((?m)^x)", "abc\rx", false, ""},
    {"DollarNotBeforeFinalLineFeed", R"(abc$)", "abc\n", false, ""},
    {"DollarAtVeryEnd", R"(abc$)", "xabc", true, "abc"},
    {"CaselessUnicode", R"((?i)àèìòù)", "ÀÈÌÒÙ", true, "ÀÈÌÒÙ"},
    {"CaselessFinalSigma", R"((?i)ΟΔΟΣ)", "οδος", true, "οδος"},
    {"ScopedFlagInside", R"((?i:rossi) Mario)", "ROSSI Mario", true, "ROSSI Mario"},
    {"ScopedFlagDoesNotLeak", R"((?i:rossi) Mario)", "ROSSI MARIO", false, ""},
    {"LazyCountedRepetition", R"(a{2,5}?)", "aaaaa", true, "aa"},
    {"LazyCountedBeforeSuffix", R"(<.{1,10}?>)", "<ab><cd>", true, "<ab>"},
    {"LeftmostFirstAlternation", R"(via|viale)", "viale Roma", true, "via"},
    {"NamedGroupPythonSyntax", R"((?P<cap>\d{5}) (?P=cap))", "00100 00100", true, "00100 00100"},
    {"EscapedBackslashBeforeW", R"(a\\w)", "a\\w", true, "a\\w"},
    {"QuotedTextStaysLiteral", R"(\Q\w+\E)", "x\\w+", true, "\\w+"},
    {"BackspaceEscapeInClassUntouched", "[\\b]", "a\bb", true, "\b"},
    {"CommentGroupCopied", R"(a(?#\w)b)", "ab", true, "ab"},
    {"ClassWithLeadingBracket", R"([]\w]+)", "]ab cd", true, "]ab"},
    {"PosixClassKept", R"([[:digit:]\w]+)", "12è x", true, "12è"},
    {"WordBoundaryInsideLookbehind", R"((?<=\b)ab)", "x ab", true, "ab"},
};

// Case names become test names, so each must be unique and made only of identifier characters.
INSTANTIATE_TEST_SUITE_P(Base, RegexSemantics, ::testing::ValuesIn(kSemantics),
                         [](const ::testing::TestParamInfo<FindCase>& i) { return std::string(i.param.name); });

TEST(Regex, PatternIsKeptAsWritten) {
  Regex re = Regex::must(R"(\b\w+\s\d\b)");
  // pattern() returns the source text, not any rewritten form the engine receives.
  EXPECT_EQ(re.pattern(), R"(\b\w+\s\d\b)");
}

TEST(Regex, CompileErrorCarriesPatternAndEngineText) {
  Result<Regex> r = Regex::compile("(abc");
  ASSERT_FALSE(r.ok());
  // The message is a fixed prefix, the pattern as written, a colon, then the engine's own text.
  EXPECT_EQ(r.error(), "regex non valida (abc: missing closing parenthesis");
}

TEST(Regex, CompileErrorOnUnterminatedClassShowsOriginalText) {
  Result<Regex> r = Regex::compile(R"([\w)");
  ASSERT_FALSE(r.ok());
  // The class containing \w is rewritten before compiling, yet the message must show the source
  // text. Only the prefix is compared because the engine text follows it.
  EXPECT_EQ(r.error().rfind("regex non valida [\\w: ", 0), 0u) << r.error();
}

TEST(RegexDeathTest, MustStopsOnBadPattern) {
  // EXPECT_DEATH matches the output against a regex, so the parenthesis and question mark are
  // escaped.
  EXPECT_DEATH(Regex::must("a(?P<x"), "regex non valida a\\(\\?P<x: ");
}

TEST(Regex, NamedGroups) {
  // Groups are numbered by their opening parenthesis, left to right, and names map to those
  // numbers. The optional third group does not take part in the match, so has() is false, its
  // start is npos and group() gives an empty view.
  Regex re = Regex::must(R"((?P<giorno>\d{2})/(?P<mese>\d{2})(?:/(?P<anno>\d{4}))?)");
  EXPECT_EQ(re.group_count(), 3u);
  EXPECT_EQ(re.group_index("mese"), 2);
  EXPECT_EQ(re.group_index("ora"), -1);
  const std::string s = "il 03/07 e";
  std::optional<Match> m = re.find(s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(s, 1), "03");
  EXPECT_EQ(m->group(s, 2), "07");
  EXPECT_FALSE(m->has(3));
  EXPECT_EQ(m->groups[3].first, Match::npos);
  EXPECT_EQ(m->group(s, 3), "");
}

TEST(Regex, FindFromOffsetSeesTextBefore) {
  Regex re = Regex::must(R"(\bab)");
  const std::string s = "xab ab";
  // From offset 1, \b at position 1 fails because the x before the offset is still looked at. The
  // next start is 4. Offset 7 lies past the end of the subject and finds nothing.
  std::optional<Match> m = re.find(s, 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start, 4u) << "the boundary test must look at the byte before the offset";
  EXPECT_FALSE(re.find(s, 7));
}

TEST(Regex, FindStartingByTriesOnlyStartsUpToTheLimit) {
  const Regex re = Regex::must(R"(\bab+)");
  const std::string s = "xab abbb ab";
  struct Case {
    const char* name;
    std::size_t from, last_start;
    std::optional<std::pair<std::size_t, std::size_t>> span;
  };
  // last_start limits where a match may begin, not where it ends. In "xab abbb ab", the start at 1
  // fails \b, so a limit of 3 finds nothing. A limit of 4 gives 4 to 8. With from 5 and limit 4,
  // no start is allowed at all.
  const Case cases[] = {
      {"limit before the first start", 0, 3, std::nullopt},
      {"limit at a start", 0, 4, std::pair<std::size_t, std::size_t>{4, 8}},
      {"match runs past the limit", 4, 4, std::pair<std::size_t, std::size_t>{4, 8}},
      {"boundary looks before from", 1, 10, std::pair<std::size_t, std::size_t>{4, 8}},
      {"from after the limit", 5, 4, std::nullopt},
      {"whole subject", 5, s.size(), std::pair<std::size_t, std::size_t>{9, 11}},
  };
  // One Match is reused across calls. Each success must leave only group 0, with nothing carried
  // over from earlier searches.
  Match m;
  for (const Case& c : cases) {
    const bool found = re.find_starting_by(s, c.from, c.last_start, m);
    ASSERT_EQ(found, c.span.has_value()) << c.name;
    if (found) {
      EXPECT_EQ(std::make_pair(m.start, m.end), *c.span) << c.name;
      EXPECT_EQ(m.groups.size(), 1u) << c.name;
    }
  }
  // The limit belongs to one search: a later plain search sees it no more.
  ASSERT_TRUE(re.find(s, 5));
  EXPECT_EQ(re.find(s, 5)->start, 9u);
}

TEST(Regex, FindSpanIsTheSpanOfFind) {
  const Regex re = Regex::must(R"((?P<m>\d+)-(\d+))");
  const std::string s = "a 12-3 è 45-67";
  // from runs up to one past the end, so find_span must agree with find there too, where both give
  // nothing.
  for (std::size_t from = 0; from <= s.size() + 1; ++from) {
    const auto full = re.find(s, from);
    const auto span = re.find_span(s, from);
    ASSERT_EQ(full.has_value(), span.has_value()) << from;
    if (full) EXPECT_EQ(std::make_pair(full->start, full->end), *span) << from;
  }
}

TEST(Regex, FindInsideCharacterMovesToNextCharacter) {
  Regex re = Regex::must(".");
  const std::string s = "èa";
  // Offset 1 lies inside the two-byte è, so the search moves forward to the next character start
  // at 2.
  std::optional<Match> m = re.find(s, 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start, 2u);
}

TEST(Regex, InvalidUtf8NeverMatchesAndNeverCrashes) {
  Regex re = Regex::must(R"(\w+)");
  // The bytes that are not valid UTF-8 split the text. Only the valid runs "ab" and "cd" match,
  // and the cut sequence at the end is never read past.
  const std::string s = "ab\xC3(\xFF" "cd\xE2\x82";
  std::vector<Match> all = re.find_all(s);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].group(s, 0), "ab");
  EXPECT_EQ(all[1].group(s, 0), "cd");
}

TEST(Regex, FullMatch) {
  Regex re = Regex::must("via|viale");
  // An unanchored search would stop at "via". A full match must go on to the longer alternative,
  // and the last line shows $ does not accept a trailing line feed.
  EXPECT_TRUE(re.full_match("viale")) << "full match must not stop at the first alternative";
  EXPECT_TRUE(re.full_match("via"));
  EXPECT_FALSE(re.full_match("viale Roma"));
  EXPECT_FALSE(re.full_match("la via"));
  EXPECT_FALSE(Regex::must("abc").full_match("abc\n"));
}

struct FindAllCase {
  const char* name;
  const char* pattern;
  std::string subject;
  std::vector<std::string> expected;
};

void PrintTo(const FindAllCase& c, std::ostream* os) { *os << c.name; }

class RegexFindAll : public ::testing::TestWithParam<FindAllCase> {};

TEST_P(RegexFindAll, Matches) {
  const FindAllCase& c = GetParam();
  std::vector<std::string> got;
  for (const Match& m : Regex::must(c.pattern).find_all(c.subject)) got.emplace_back(m.group(c.subject, 0));
  EXPECT_EQ(got, c.expected);
}

// After an empty match the search advances one character, not one byte. With "àx", x* matches
// empty at 0, "x" at 2 and empty at the end. In multiline mode $ does not stand before "\r", so
// "due" is skipped.
const FindAllCase kFindAll[] = {
    {"NonOverlapping", "aa", "aaaaa", {"aa", "aa"}},
    {"EmptyMatchesAdvanceOneCharacter", "x*", "àx", {"", "x", ""}},
    {"EmptyAtEnd", "$", "ab", {""}},
    {"EmptyPatternOnEmptyText", "", "", {""}},
    {"WordsWithAccents", R"(\w+)", "Nicolò e Nicolo\u0300", {"Nicolò", "e", "Nicolo\u0300"}},
    {"MultilineLines", R"((?m)^\w+$)", "uno\ndue\r\ntre", {"uno", "tre"}},
};

INSTANTIATE_TEST_SUITE_P(Base, RegexFindAll, ::testing::ValuesIn(kFindAll),
                         [](const ::testing::TestParamInfo<FindAllCase>& i) { return std::string(i.param.name); });

TEST(Regex, EngineFailureThrowsInsteadOfEndingIteration) {
  // Catastrophic backtracking hits the engine's match limit: that must be
  // a failure, never a silent "no more matches".
  Regex re = Regex::must(R"((?:a|a)+(?:b|b)+(?:c|d))");
  // Every a and every b can be matched by either alternative, and no c or d follows. The ways to
  // try therefore multiply until the engine's match limit is hit.
  std::string s(40, 'a');
  s += std::string(40, 'b');
  try {
    (void)re.find_all(s);
    ADD_FAILURE() << "no failure reported";
  } catch (const RegexFailure& e) {
    // Only the prefix with the pattern is fixed; the engine's reason follows in parentheses.
    EXPECT_EQ(std::string(e.what()).rfind("ricerca non riuscita con la regex " + re.pattern() + " (", 0), 0u)
        << e.what();
  }
}

TEST(Regex, TryFindAllGivesTheFailureAsAValue) {
  Regex re = Regex::must(R"((?:a|a)+(?:b|b)+(?:c|d))");
  const std::string hostile = std::string(40, 'a') + std::string(40, 'b');
  const Result<std::vector<Match>> failed = re.try_find_all(hostile);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("ricerca non riuscita con la regex " + re.pattern() + " (", 0), 0u)
      << failed.error();
  // On ordinary text the same pattern finds "aabd" and "abc", two matches.
  const Result<std::vector<Match>> found = re.try_find_all("aabd abc");
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found->size(), 2u);
}

TEST(Regex, LetterClassFastPathEqualsGenericRewrite) {
  // [^\W\d_] is rewritten as one flat class; it must accept exactly what the
  // generic construction (a word character that is no digit or underscore) does.
  Regex fast = Regex::must(R"([^\W\d_])");
  Regex slow = Regex::must(R"((?![\d_])\w)");
  std::string s;
  std::vector<char32_t> differ;
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    // Surrogate code points are not scalar values and have no UTF-8 form, so they are skipped.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    s.clear();
    append_utf8(s, c);
    if (fast.full_match(s) != slow.full_match(s)) differ.push_back(c);
  }
  EXPECT_TRUE(differ.empty()) << differ.size() << " code points differ, first U+" << std::hex
                              << (differ.empty() ? 0u : static_cast<unsigned>(differ[0]));
}

TEST(Regex, WordAndSpaceClassesEqualUnicodeProperties) {
  Regex word = Regex::must(R"(\w)");
  Regex space = Regex::must(R"(\s)");
  std::string s;
  std::vector<char32_t> bad_space;
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    s.clear();
    append_utf8(s, c);
    // \s is compared with is_white_space for every scalar value. \w is only spot-checked below,
    // with characters expected inside and outside the class.
    if (space.full_match(s) != is_white_space(c)) bad_space.push_back(c);
  }
  EXPECT_TRUE(bad_space.empty()) << "first U+" << std::hex << (bad_space.empty() ? 0u : unsigned(bad_space[0]));
  for (char32_t c : {U'a', U'è', U'\u0300', U'٣', U'_', U'\u203F', U'\u200C', U'\u2160'}) {
    s.clear();
    append_utf8(s, c);
    EXPECT_TRUE(word.full_match(s)) << "U+" << std::hex << unsigned(c);
  }
  for (char32_t c : {U'-', U' ', U'²', U'€', U'\u180E'}) {
    s.clear();
    append_utf8(s, c);
    EXPECT_FALSE(word.full_match(s)) << "U+" << std::hex << unsigned(c);
  }
}

TEST(Regex, SharedBetweenThreads) {
  Regex re = Regex::must(R"(\b\d{5}\b)");
  std::string text;
  // i % 800 + 100 lies in 100..899, so each piece carries one five-digit number bounded by spaces.
  // That is 2000 matches per pass.
  for (int i = 0; i < 2000; ++i) text += "cap 00" + std::to_string(100 + i % 800) + " e ";
  std::vector<std::size_t> counts(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < counts.size(); ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes only its own counter, so the threads share nothing but the Regex and
      // the text being read.
      for (int k = 0; k < 5; ++k) counts[t] += re.find_all(text).size();
    });
  }
  for (std::thread& th : threads) th.join();
  for (std::size_t c : counts) EXPECT_EQ(c, 5u * 2000u);
}

TEST(Regex, BoundaryShortcutsEqualTheFullBoundary) {
  // Next to an item that surely matches a word character, \b and \B look at
  // one side only. Compare with the two-sided form written out by hand.
  const std::string both = R"((?:(?<=\w)(?!\w)|(?<!\w)(?=\w)))";
  const std::string neither = R"((?:(?<=\w)(?=\w)|(?<!\w)(?!\w)))";
  // Replaces each \b and \B with the spelled-out group. Any other escape is copied as a pair so
  // that an escaped backslash is never read as the start of \b.
  auto spelled = [&](std::string p) {
    std::string out;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (p[i] == '\\' && i + 1 < p.size() && (p[i + 1] == 'b' || p[i + 1] == 'B')) {
        out += p[i + 1] == 'b' ? both : neither;
        ++i;
      } else if (p[i] == '\\' && i + 1 < p.size()) {
        out += p.substr(i, 2);
        ++i;
      } else {
        out += p[i];
      }
    }
    return out;
  };
  const char* patterns[] = {
      R"(\b\d{2}\b)",        R"(\ba+\b)",         R"(\b[a-z]{2,3}?\b)", R"((?i)\b[A-Z0-9_]+\b)",
      R"(\b\w*\b)",          R"(\ba?\b)",         R"(\b\p{Lu}\B)",     R"(\Bè\B)",
      R"(\b[^\W\d_]+\b)",    R"(a\bb|a\Bb)",      R"(\b\x2D\b)",       R"(\b\pP\b)",
      R"((a)\1\b)",          R"(\b\d{0}\b)",      R"(\b[a-]\b)",        R"(\b[^a]\b)",
      R"((?<=\ba)\Bz)",      R"(\b_\b)",          R"(x{2}\b)",         R"(\b\d{1,}+\b)",
      R"(\b(?:\d[ -]?){2,3}\d\b)", R"(\b(?:z ?)?\d{2}\b)", R"(\b(?:az|5)\b)", R"(\b(?:az|)\b)",
      R"(\b(?:a|-)\b)",      R"(\b(a|z)+5)",       R"(\b(?P<n>a|_))",     R"(\b(?i:a|Z))",
      R"(\B(?:(?:a|z)5|è){1,2})", R"(\b(?:a|z)*5)", R"(\b(?:a|z){0,2}5)", R"(\b(?=a)a)",
      R"(\b(?:[a-]|z))",      R"(\b(?:a(?#x)|z))",  R"(\b(?:\x2D|a))",    R"(\b(?>a|z))",
      R"(\b(?:a|z)*-)",       R"(\b(?:z ?)?-)",      R"(\b(?:a|z){0}-)",   R"(\b(?:z ?)?\d{2}\b)",
      R"(\b1?\d?\d\b)",       R"(\b(?:1?\d)\b)",     R"(\b(?:a?)-)",        R"(\ba?(?:-|z))",
      R"(\b(?:-)?a)",         R"(\B(?:a|z)?5)",      R"(\b(?:a?|-)z)",
      R"((?x) \b a \b)",     R"(\b(?:[)]|a))",     R"(\b(?!a)\w)",       R"(\b(?:a|\d?))",
  };
  // The pieces mix letters, digits, the underscore, a precomposed and a decomposed accented
  // letter, punctuation, a non-ASCII digit and a no-break space. Every kind of boundary comes up
  // this way.
  const std::vector<std::string> alphabet = {"a", "z", "Z", "5", "_", " ", "-", "è", "e\u0300", ".", "٣", "\u00A0"};
  std::uint32_t seed = 7;
  auto pick = [&] {
    // A linear congruential step with a fixed seed, so every run tests the same strings. The
    // higher bits select the piece.
    seed = seed * 1664525u + 1013904223u;
    return alphabet[(seed >> 16) % alphabet.size()];
  };
  for (const char* p : patterns) {
    Regex fast = Regex::must(p);
    Regex ref = Regex::must(spelled(p));
    // 300 random subjects of 12 pieces per pattern, comparing the spans of every match, not just
    // the first.
    for (int round = 0; round < 300; ++round) {
      std::string s;
      for (int k = 0; k < 12; ++k) s += pick();
      std::vector<std::pair<std::size_t, std::size_t>> a, b;
      for (const Match& m : fast.find_all(s)) a.emplace_back(m.start, m.end);
      for (const Match& m : ref.find_all(s)) b.emplace_back(m.start, m.end);
      ASSERT_EQ(a, b) << "pattern " << p << " on \"" << s << "\"";
    }
  }
}

TEST(Regex, FirstFullMatchFromManyThreads) {
  // The anchored form is built on first use; concurrent first users must
  // all see it built once.
  Regex re = Regex::must(R"(\d{5})");
  std::vector<int> ok(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < ok.size(); ++t) {
    // Each thread checks both an accepted and a refused subject. This shows the anchored form
    // binds both ends whichever thread built it.
    threads.emplace_back([&, t] { ok[t] = re.full_match("00144") && !re.full_match("001440"); });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(ok, std::vector<int>(8, 1));
}

TEST(Regex, RandomBytesStayInsideTheSubject) {
  // Hostile input that skipped validation: matching must neither crash nor
  // report offsets outside the subject.
  const char* patterns[] = {"", "x*", R"(\b)", R"(\w+)", R"(\s*)", R"((?i)[^\W\d_]+\b)", ".", "(?m)^|$"};
  std::uint32_t seed = 12345;
  // A fixed-seed linear congruential step. Bits 16 to 23 give each byte, so the subjects are
  // repeatable arbitrary bytes.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<char>((seed >> 16) & 0xFF);
  };
  for (const char* p : patterns) {
    Regex re = Regex::must(p);
    for (int round = 0; round < 50; ++round) {
      std::string s;
      for (int k = 0; k < 64; ++k) s.push_back(next());
      for (const Match& m : re.find_all(s)) {
        ASSERT_LE(m.start, m.end) << p;
        ASSERT_LE(m.end, s.size()) << p;
      }
    }
  }
}

TEST(RegexEscape, MatchesTextLiterally) {
  // The cases cover metacharacters, escapes written as text, a non-ASCII letter, control
  // whitespace, a "#" with a space, and the empty string.
  const std::string cases[] = {"a.b*c", "(x)[y]{z}", "\\w \\d $^|?+", "Nicolò #1\n\t", "# spazio", ""};
  for (const std::string& lit : cases) {
    Regex re = Regex::must(regex_escape(lit));
    EXPECT_TRUE(re.full_match(lit)) << "escaped: " << regex_escape(lit);
    // In extended mode, unescaped spaces and "#" would be ignored or begin a comment. The escaped
    // text must still match literally there.
    Regex ext = Regex::must("(?x)" + regex_escape(lit));
    EXPECT_TRUE(ext.full_match(lit)) << "extended, escaped: " << regex_escape(lit);
  }
  // The escaped dot matches only a dot, so "abc" holds no match.
  EXPECT_FALSE(Regex::must(regex_escape("a.c")).contains("abc"));
}

}  // namespace
}  // namespace corvane::base
