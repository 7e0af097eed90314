/*
 * Tests the finding model: entity kind keys and labels, source names, the review threshold,
 * finding construction, cutting at line breaks, and overlap resolution. resolve_overlaps is
 * checked on hand-picked edge cases and against reference_resolve, a slow greedy scan, over seeded
 * random inputs, both near the origin and far from it with long spans. resolve_with is checked by
 * requiring that merging more findings into a list gives the same result as resolving the two
 * lists joined together. Each test finding carries a tag in rule, so the output shows which of two
 * equal findings survived.
 */
#include "detect/finding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::detect {
namespace {

// A finding tagged with its input position in `rule`, so that the tests can
// tell which of two equal findings survived.
Finding at(std::uint64_t start, std::uint64_t end, float score, std::string tag) {
  Finding f;
  f.rule = std::move(tag);
  f.start = start;
  f.end = end;
  f.score = score;
  // Review is derived from the score exactly as the code under test does, so the tagged findings
  // carry a consistent state.
  f.review = review_for(score);
  return f;
}

// The tags are joined by single spaces, and an empty list gives an empty string, which is how the
// edge cases spell "nothing kept".
std::string tags(const std::vector<Finding>& findings) {
  std::string out;
  for (const auto& f : findings) {
    if (!out.empty()) out += ' ';
    out += f.rule;
  }
  return out;
}

// The rows follow enum order: row i must have underlying value i, and the size check against
// kEntityKindCount catches a missing row. Each key must also round-trip through from_key. The name
// kinds checked are the person kind and the two place kinds; organisation and address are not name
// kinds.
TEST(EntityKind, KeysAndLabels) {
  struct Row {
    EntityKind kind;
    const char* key;
    const char* label;
  };
  const std::vector<Row> rows = {
      {EntityKind::Persona, "PERSONA", "Persona"},
      {EntityKind::Cf, "CF", "Codice fiscale"},
      {EntityKind::Piva, "PIVA", "Partita IVA"},
      {EntityKind::Iban, "IBAN", "IBAN"},
      {EntityKind::Carta, "CARTA", "Carta di pagamento"},
      {EntityKind::Email, "EMAIL", "Email"},
      {EntityKind::Telefono, "TELEFONO", "Telefono"},
      {EntityKind::Indirizzo, "INDIRIZZO", "Indirizzo"},
      {EntityKind::Cap, "CAP", "CAP"},
      {EntityKind::Comune, "COMUNE", "Comune"},
      {EntityKind::LuogoNascita, "LUOGO_NASCITA", "Luogo di nascita"},
      {EntityKind::DataNascita, "DATA_NASCITA", "Data di nascita"},
      {EntityKind::Targa, "TARGA", "Targa"},
      {EntityKind::Documento, "DOCUMENTO", "Documento d'identità"},
      {EntityKind::Organizzazione, "ORGANIZZAZIONE", "Organizzazione"},
      {EntityKind::Ip, "IP", "Indirizzo IP"},
      {EntityKind::Data, "DATA", "Data"},
  };
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kEntityKindCount));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(rows[i].kind), i) << rows[i].key;
    EXPECT_EQ(key(rows[i].kind), rows[i].key);
    EXPECT_EQ(label(rows[i].kind), rows[i].label);
    EXPECT_EQ(from_key(rows[i].key), rows[i].kind) << rows[i].key;
  }
  EXPECT_TRUE(is_name_kind(EntityKind::Persona));
  EXPECT_TRUE(is_name_kind(EntityKind::Comune));
  EXPECT_TRUE(is_name_kind(EntityKind::LuogoNascita));
  EXPECT_FALSE(is_name_kind(EntityKind::Organizzazione));
  EXPECT_FALSE(is_name_kind(EntityKind::Indirizzo));
}

// from_key folds only ASCII letter case and otherwise needs an exact match: no trimming, no prefix
// match, and a non-ASCII letter is not folded.
TEST(EntityKind, FromKeyIgnoresAsciiCaseOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<EntityKind> expected;
  };
  const std::vector<Case> cases = {
      {"lower case", "persona", EntityKind::Persona},
      {"first letter capital", "Persona", EntityKind::Persona},
      {"mixed case with underscore", "Luogo_Nascita", EntityKind::LuogoNascita},
      {"empty", "", std::nullopt},
      {"letter added", "PERSONAE", std::nullopt},
      {"letter missing", "PERSON", std::nullopt},
      {"trailing blank", "CF ", std::nullopt},
      {"non-ASCII look-alike", "PERSONÀ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(from_key(c.text), c.expected) << c.name;
}

// Each source name is looked up by the enum's underlying value, so the list must follow enum order
// from 0.
TEST(FindingSource, Names) {
  const std::vector<std::string> names = {"validato", "modello",      "contesto", "dizionario",
                                          "ner",      "propagazione", "manuale"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(source_name(static_cast<FindingSource>(i)), names[i]);
  }
}

// The accept line is 0.9 compared in float: 0.55f + 0.35f must land on the accepted side, and the
// float just below 0.9f is proposed. NaN fails the comparison and is proposed. The numeric values
// of the three states are pinned at 0, 1 and 2.
TEST(ReviewFor, SinglePrecisionLine) {
  EXPECT_EQ(review_for(0.9f), ReviewState::Accepted);
  EXPECT_EQ(review_for(0.55f + 0.35f), ReviewState::Accepted);
  EXPECT_EQ(review_for(1.0f), ReviewState::Accepted);
  EXPECT_EQ(review_for(0.8999f), ReviewState::Proposed);
  EXPECT_EQ(review_for(std::nextafter(0.9f, 0.0f)), ReviewState::Proposed);
  EXPECT_EQ(review_for(std::numeric_limits<float>::quiet_NaN()), ReviewState::Proposed);
  EXPECT_EQ(static_cast<int>(ReviewState::Proposed), 0);
  EXPECT_EQ(static_cast<int>(ReviewState::Accepted), 1);
  EXPECT_EQ(static_cast<int>(ReviewState::Rejected), 2);
}

// The span [7, 23) holds the 16 bytes after "codice ", and make_finding copies them into text.
// Review follows the score, so 0.99 is accepted and 0.75 is proposed.
TEST(MakeFinding, CopiesTheSpanAndSetsReview) {
  const std::string subject = "codice RSSMRA85T10A562S fine";
  const Finding f = make_finding(FindingSource::Validato, "it.codice_fiscale", subject, 7, 23,
                                 0.99f, EntityKind::Cf);
  EXPECT_EQ(f.text, "RSSMRA85T10A562S");
  EXPECT_EQ(f.rule, "it.codice_fiscale");
  EXPECT_EQ(f.review, ReviewState::Accepted);
  const Finding weak =
      make_finding(FindingSource::Modello, "r", subject, 0, 6, 0.75f, EntityKind::Persona);
  EXPECT_EQ(weak.review, ReviewState::Proposed);
}

// The person, place and organisation kinds are cut at their first line break, including Unicode
// line and paragraph breaks, NEL and vertical tab, and any blanks before the break are dropped
// too. A no-break space is not a break, and a value that starts with a break is removed. The other
// kinds keep single breaks, CRLF included, but are cut at a blank line, meaning two breaks with
// only blanks between them; cut to nothing, they are removed.
TEST(EndAtLineBreaks, NamesAtALineBreakEveryFindingAtABlankLine) {
  struct Case {
    const char* value;  // the finding's text, at offset 3 of its subject
    EntityKind kind;
    const char* kept;   // nullptr: removed
  };
  const Case cases[] = {
      {"Prassede Scipioni\nIBAN", EntityKind::Persona, "Prassede Scipioni"},
      {"Prassede Scipioni \t\r\nIBAN", EntityKind::Persona, "Prassede Scipioni"},
      {"Roma\u2028Via", EntityKind::Comune, "Roma"},
      {"Milano\x0B", EntityKind::LuogoNascita, "Milano"},
      {"Alfa S.r.l.\u0085Sede", EntityKind::Organizzazione, "Alfa S.r.l."},
      {"Anna\u00A0Verdi", EntityKind::Persona, "Anna\u00A0Verdi"},  // no line break
      {"\nIBAN", EntityKind::Persona, nullptr},
      // Other kinds keep their line breaks, but not a blank line (the break
      // between two pages of a PDF's text).
      {"Via Roma 1\n20100 Milano", EntityKind::Indirizzo, "Via Roma 1\n20100 Milano"},
      {"12/03\n2024", EntityKind::Data, "12/03\n2024"},
      {"via the spreadsheet interface.\n\n36", EntityKind::Indirizzo,
       "via the spreadsheet interface."},
      {"Via Roma 1\r\n20100 Milano", EntityKind::Indirizzo, "Via Roma 1\r\n20100 Milano"},
      {"Via Roma 1 \r\n\t\r\n20100", EntityKind::Indirizzo, "Via Roma 1"},
      {"IT60 X054\n \n2811", EntityKind::Iban, "IT60 X054"},
      {"\n\n0612345678", EntityKind::Telefono, nullptr},
  };
  for (const Case& c : cases) {
    // The prefix "Il " puts the value at offset 3, so the start stays 3 and the kept end is 3 plus
    // the kept length. The trailing " fine" makes sure the cut is not just the end of the subject.
    const std::string subject = std::string("Il ") + c.value + " fine";
    std::vector<Finding> list = {
        make_finding(FindingSource::Contesto, "r", subject, 3, 3 + std::strlen(c.value), 0.92f,
                     c.kind)};
    end_at_line_breaks(list);
    if (c.kept == nullptr) {
      EXPECT_TRUE(list.empty()) << c.value;
      continue;
    }
    ASSERT_EQ(list.size(), 1u) << c.value;
    EXPECT_EQ(list[0].text, c.kept);
    EXPECT_EQ(list[0].start, 3u);
    EXPECT_EQ(list[0].end, 3 + std::strlen(c.kept));
    EXPECT_EQ(list[0].score, 0.92f);
    EXPECT_EQ(list[0].review, ReviewState::Accepted);
    EXPECT_EQ(list[0].rule, "r");
  }
}

// Priority is the higher score, then the longer span, then the smaller start, then the earlier
// input position. Spans are half-open, so touching spans both survive. A zero-length finding
// clashes only with a span strictly around its position, and two zero-length findings never clash.
// Output is sorted by start, with equal starts in priority order. A dropped finding blocks
// nothing: in the last case b loses to a, and c, which overlaps only b, is kept.
TEST(ResolveOverlaps, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<Finding> input;
    std::string kept;  // tags of the result, in order
  };
  const std::vector<Case> cases = {
      {"empty list", {}, ""},
      {"one finding", {at(3, 9, 0.1f, "a")}, "a"},
      {"same span and score: first in input survives",
       {at(0, 5, 0.9f, "a"), at(0, 5, 0.9f, "b")},
       "a"},
      {"higher score wins over a longer span",
       {at(5, 30, 0.9f, "long"), at(10, 14, 0.95f, "short")},
       "short"},
      {"equal scores: longer span survives",
       {at(10, 14, 0.9f, "inner"), at(5, 30, 0.9f, "outer")},
       "outer"},
      {"equal score and length: smaller start survives",
       {at(4, 8, 0.9f, "later"), at(2, 6, 0.9f, "earlier")},
       "earlier"},
      {"adjacent spans both survive", {at(5, 9, 0.9f, "b"), at(0, 5, 0.9f, "a")}, "a b"},
      {"result ordered by start",
       {at(20, 25, 0.5f, "c"), at(0, 3, 0.7f, "a"), at(10, 12, 0.9f, "b")},
       "a b c"},
      {"zero-length inside a kept span is dropped",
       {at(2, 8, 0.9f, "span"), at(5, 5, 0.8f, "point")},
       "span"},
      {"zero-length at the start of a kept span survives, after it (equal starts by priority)",
       {at(2, 8, 0.9f, "span"), at(2, 2, 0.8f, "point")},
       "span point"},
      {"zero-length at the end of a kept span survives",
       {at(2, 8, 0.9f, "span"), at(8, 8, 0.8f, "point")},
       "span point"},
      {"kept zero-length drops a span around it",
       {at(5, 5, 0.95f, "point"), at(2, 8, 0.9f, "span")},
       "point"},
      {"kept zero-length keeps a span starting at it",
       {at(5, 5, 0.95f, "point"), at(5, 8, 0.9f, "span")},
       "point span"},
      {"two zero-length findings never overlap", {at(4, 4, 0.9f, "a"), at(4, 4, 0.9f, "b")}, "a b"},
      {"NaN score ranks below every number",
       {at(0, 10, std::numeric_limits<float>::quiet_NaN(), "nan"), at(2, 4, 0.1f, "low")},
       "low"},
      {"dropped finding is dropped whole",
       {at(0, 4, 0.9f, "a"), at(2, 10, 0.8f, "b"), at(6, 8, 0.7f, "c")},
       "a c"},
  };
  for (const auto& c : cases) EXPECT_EQ(tags(resolve_overlaps(c.input)), c.kept) << c.name;
}

// Deliberately simple reference: repeatedly take the best remaining candidate
// by a full scan, keep it when it overlaps nothing kept; then order the kept
// ones by start, ties by the order in which they were kept.
std::vector<Finding> reference_resolve(std::vector<Finding> in) {
  // NaN maps to -1 so it ranks below every score used here, all of which are non-negative.
  const auto rank = [](float s) { return std::isnan(s) ? -1.0f : s; };
  std::vector<bool> used(in.size(), false);
  std::vector<Finding> kept;
  // Each round marks one more finding used, so after n rounds every finding has been tried once,
  // in priority order.
  for (std::size_t round = 0; round < in.size(); ++round) {
    std::size_t best = in.size();
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (used[i]) continue;
      // The first unused finding seeds the scan for the best one.
      if (best == in.size()) {
        best = i;
        continue;
      }
      const Finding& a = in[i];
      const Finding& b = in[best];
      const float ra = rank(a.score);
      const float rb = rank(b.score);
      const auto la = a.end - a.start;
      const auto lb = b.end - b.start;
      const bool better =
          ra != rb ? ra > rb : (la != lb ? la > lb : a.start < b.start);  // index: earlier wins
      if (better) best = i;
    }
    used[best] = true;
    bool clash = false;
    for (const auto& k : kept) {
      // With this half-open test, a zero-length finding clashes only when it lies strictly inside
      // a kept span, and two zero-length findings at one position never clash.
      if (in[best].start < k.end && k.start < in[best].end) clash = true;
    }
    if (!clash) kept.push_back(in[best]);
  }
  // stable_sort keeps equal starts in the order they were kept, which is priority order.
  std::stable_sort(kept.begin(), kept.end(), [](const Finding& a, const Finding& b) { return a.start < b.start; });
  return kept;
}

// Prints rule, half-open span and score for each finding, so comparing the strings compares the
// whole result: tags, offsets and order.
std::string describe(const std::vector<Finding>& findings) {
  std::ostringstream out;
  for (const auto& f : findings)
    out << f.rule << "[" << f.start << "," << f.end << ")@" << f.score << " ";
  return out.str();
}

// A fixed seed makes every failure reproducible. There are up to 7 findings with starts 0 to 11,
// lengths 0 to 4, and four scores including NaN, a small space where ties, duplicates and
// zero-length spans are frequent.
TEST(ResolveOverlaps, MatchesBruteForceOnRandomInputs) {
  std::mt19937 rng(20261216);
  const float scores[] = {0.5f, 0.9f, 0.95f, std::numeric_limits<float>::quiet_NaN()};
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<Finding> in;
    const int n = static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) {
      const std::uint64_t start = rng() % 12;
      const std::uint64_t len = rng() % 5;
      in.push_back(at(start, start + len, scores[rng() % 4], std::to_string(i)));
    }
    const auto expected = reference_resolve(in);
    const auto actual = resolve_overlaps(in);
    ASSERT_EQ(describe(actual), describe(expected)) << "input: " << describe(in);
  }
}

// The same far from the origin, where the kept spans are told by a tree,
// and with spans thousands of positions long, which the bits of the
// covered positions hold over many words.
TEST(ResolveOverlaps, MatchesBruteForceOnLongAndFarSpans) {
  struct Scale {
    std::uint64_t origin;
    std::uint64_t unit;
  };
  std::mt19937 rng(20261220);
  const float scores[] = {0.5f, 0.9f, 0.95f, std::numeric_limits<float>::quiet_NaN()};
  // Unit 1 at 2^40 tests large offsets with short spans, and units 4099 and 300000 make spans
  // thousands of positions long.
  for (const Scale scale : {Scale{0, 37}, Scale{0, 4099}, Scale{5, 300000}, Scale{std::uint64_t{1} << 40, 1},
                            Scale{std::uint64_t{1} << 40, 4099}}) {
    for (int trial = 0; trial < 1000; ++trial) {
      std::vector<Finding> in;
      const int n = static_cast<int>(rng() % 10);
      for (int i = 0; i < n; ++i) {
        // Starts are unit multiples plus 0 to 2, and lengths are unit multiples plus 0 or 1, so
        // exact touching and partial overlaps stay possible. For example, with origin 2^40 and
        // unit 4099, starts range from 2^40 to 2^40 + 45091.
        const std::uint64_t start = scale.origin + (rng() % 12) * scale.unit + rng() % 3;
        const std::uint64_t len = (rng() % 5) * scale.unit + (rng() % 2);
        in.push_back(at(start, start + len, scores[rng() % 4], std::to_string(i)));
      }
      ASSERT_EQ(describe(resolve_overlaps(in)), describe(reference_resolve(in)))
          << "unit " << scale.unit << ", input: " << describe(in);
    }
  }
}

// A resolved list and more findings, against both lists resolved together:
// random lists (resolved, or not, which takes the plain road), empty spans
// and NaN scores among them, more findings that overlap the list or one
// another and ones apart from everything, in the same places as its own.
TEST(ResolveWith, GivesWhatResolvingBothGives) {
  std::mt19937 rng(20261217);
  const float scores[] = {0.5f, 0.9f, 0.95f, std::numeric_limits<float>::quiet_NaN()};
  for (int trial = 0; trial < 5000; ++trial) {
    std::vector<Finding> first;
    const int n = static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) {
      const std::uint64_t start = rng() % 16;
      first.push_back(at(start, start + rng() % 4, scores[rng() % 4], "k" + std::to_string(i)));
    }
    // Three trials in four pass a list that is already resolved; every fourth passes the raw list,
    // which resolve_with must handle too.
    if (trial % 4 != 0) first = resolve_overlaps(first);
    std::vector<Finding> more;
    const int m = static_cast<int>(rng() % 6);
    for (int i = 0; i < m; ++i) {
      const std::uint64_t start = rng() % 16;
      more.push_back(at(start, start + rng() % 4, scores[rng() % 4], "p" + std::to_string(i)));
    }
    std::vector<Finding> both = first;
    both.insert(both.end(), more.begin(), more.end());
    // The list comes first in both inputs, so the ties decided by input position must also agree.
    ASSERT_EQ(describe(resolve_with(first, more)), describe(resolve_overlaps(both)))
        << "list: " << describe(first) << " more: " << describe(more);
  }
}

// More findings apart from the list and from one another, in no order, as
// propagation adds them (the list may hold empty spans, which one of them
// may start or end at).
TEST(ResolveWith, FindingsApartFromEverythingAreMergedByStart) {
  std::mt19937 rng(20261218);
  const float scores[] = {0.5f, 0.9f, 0.95f, std::numeric_limits<float>::quiet_NaN()};
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<Finding> first;
    for (int i = 0, n = static_cast<int>(rng() % 8); i < n; ++i) {
      const std::uint64_t start = rng() % 40;
      first.push_back(at(start, start + rng() % 4, scores[rng() % 4], "k" + std::to_string(i)));
    }
    first = resolve_overlaps(first);
    std::vector<Finding> more;
    // Against the list, a new span clashes with a zero-length finding only when that point lies
    // strictly inside it, so a new span may start or end exactly at the point. Against the other
    // new findings, plain half-open overlap applies.
    const auto apart = [&](std::uint64_t start, std::uint64_t end) {
      for (const Finding& f : first) {
        if (f.start < f.end ? f.start < end && start < f.end : start < f.start && f.start < end) return false;
      }
      for (const Finding& f : more) {
        if (f.start < end && start < f.end) return false;
      }
      return true;
    };
    for (int i = 0, m = static_cast<int>(rng() % 10); i < m; ++i) {
      const std::uint64_t start = rng() % 40;
      // New spans are 1 to 4 long, never empty.
      const std::uint64_t end = start + 1 + rng() % 4;
      // A clashing span is skipped, so more holds only findings apart from everything, and their
      // tags keep the loop index, with gaps.
      if (apart(start, end)) more.push_back(at(start, end, scores[rng() % 4], "p" + std::to_string(i)));
    }
    std::vector<Finding> both = first;
    both.insert(both.end(), more.begin(), more.end());
    ASSERT_EQ(describe(resolve_with(first, more)), describe(resolve_overlaps(both)))
        << "list: " << describe(first) << " more: " << describe(more);
  }
}

}  // namespace
}  // namespace corvane::detect
