/*
 * Tests the logical-text layer over parsed XML events. collect_logical_text walks one part's
 * events under a TextRules policy, gathers character data into runs stored on the part, and
 * appends run and literal segments to a LogicalText that may span several parts. apply_to_runs
 * maps replacements, given as offsets into that text, back onto the runs and rewrites the events
 * in place. write_with_replacements produces one part's bytes with the same edits and leaves the
 * parts alone. Parts must be collected in order with their own index, because segments refer to
 * parts by position in the vector these functions receive.
 */
#include "io/xmlzip/logical.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::io {
namespace {

using document::Replacement;
using K = XmlEventKind;

// A small word-processing policy: text only inside w:t, a line feed after
// each w:p, a tab for w:tab and a line feed for w:br.
class WordRules : public TextRules {
 public:
  // Only the innermost open element decides, so text inside an element nested in w:t is not
  // collected.
  bool is_text_parent(OpenElements open) const override { return !open.empty() && open.back() == "w:t"; }
  std::optional<std::string> end_separator(std::string_view name, OpenElements) const override {
    // Called at each end tag; a line feed for w:p puts a paragraph break into the logical text as
    // a literal segment.
    if (name == "w:p") return std::string("\n");
    return std::nullopt;
  }
  std::optional<std::string> empty_element_text(const XmlEvent& tag, OpenElements) const override {
    // Only these two names give literal text; any other empty element, such as w:bookmarkStart or
    // an empty w:p, adds nothing.
    if (tag.name() == "w:tab") return std::string("\t");
    if (tag.name() == "w:br") return std::string("\n");
    return std::nullopt;
  }
};

// Admits character data everywhere and adds nothing.
class AllText : public TextRules {
 public:
  bool is_text_parent(OpenElements) const override { return true; }
  std::optional<std::string> end_separator(std::string_view, OpenElements) const override { return std::nullopt; }
  std::optional<std::string> empty_element_text(const XmlEvent&, OpenElements) const override {
    return std::nullopt;
  }
};

// Keeps the parts and their logical text together, since segments point into parts by index in
// this vector.
struct Doc {
  std::vector<XmlPart> parts;
  LogicalText logical;
};

// Builds a one-part document at index 0. A parse failure is recorded as a test failure and leaves
// the part with no events, so the caller sees an empty text instead of a crash.
Doc read(std::string_view xml, const TextRules& rules = WordRules()) {
  Doc d;
  auto r = parse_xml_events(xml);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  XmlPart part{"word/document.xml", r.ok() ? std::move(r).value() : XmlEvents{}, {}};
  part.runs = collect_logical_text(part.events, rules, 0, d.logical);
  d.parts.push_back(std::move(part));
  return d;
}

// Renders each segment as run(part,run)[start,end) or lit[start,end), with offsets into the
// logical text, each followed by a space.
std::string segments_of(const LogicalText& l) {
  std::string out;
  for (const TextSegment& s : l.segments) {
    if (s.kind == SegmentKind::Run) {
      out += "run(";
      out += std::to_string(s.part);
      out += ",";
      out += std::to_string(s.run);
      out += ")";
    } else {
      out += "lit";
    }
    out += "[";
    out += std::to_string(s.start);
    out += ",";
    out += std::to_string(s.end);
    out += ") ";
  }
  return out;
}

// Renders each run as {parent 'text' first..last}. parent is the event index of the enclosing
// start tag, or - when there is none; first and last are the inclusive event indices the run
// covers.
std::string runs_of(const std::vector<TextRun>& runs) {
  std::string out;
  for (const TextRun& r : runs) {
    out += "{";
    out += r.parent ? std::to_string(*r.parent) : std::string("-");
    out += " '";
    out += r.text;
    out += "' ";
    out += std::to_string(r.first);
    out += "..";
    out += std::to_string(r.last);
    out += "} ";
  }
  return out;
}

// ---------------------------------------------------------------- building

TEST(LogicalBuild, PushRunAddsEmptySegmentsPushLiteralDoesNot) {
  LogicalText l;
  push_run(l, 2, 7, "ab");
  push_literal(l, "");
  // An empty run still gets the zero-width segment [2,2), while the empty literal before it added
  // none.
  push_run(l, 2, 8, "");
  push_literal(l, "\t");
  EXPECT_EQ(l.text, "ab\t");
  EXPECT_EQ(segments_of(l), "run(2,7)[0,2) run(2,8)[2,2) lit[2,3) ");
}

TEST(LogicalCollect, RunsJoinTextAndReferencesUntilAnyMarkup) {
  const Doc d = read("<w:p><w:r><w:t>a&amp;b</w:t></w:r><w:r><w:t>c&#233;</w:t></w:r></w:p>");
  EXPECT_EQ(d.logical.text, "a&bcé\n");
  // Events 3 to 5 (a, &amp;, b) form the first run under the w:t at 2. The second run starts at
  // event 10, after w:r and w:t at 8 and 9. Reference text is stored unescaped, so the é from
  // &#233; takes two bytes and the second run spans [3,6).
  EXPECT_EQ(runs_of(d.parts[0].runs), "{2 'a&b' 3..5} {9 'cé' 10..11} ");
  EXPECT_EQ(segments_of(d.logical), "run(0,0)[0,3) run(0,1)[3,6) lit[6,7) ");
}

TEST(LogicalCollect, CDataCommentsAndForeignTextAreLeftOut) {
  // The CDATA at event 3 and the comment at 5 each end a run and give no text; z is left out
  // because w:x is not w:t.
  const Doc d = read("<w:p><w:t>a<![CDATA[x]]>b<!--y-->c</w:t><w:x>z</w:x><w:t>d</w:t></w:p>");
  EXPECT_EQ(d.logical.text, "abcd\n");
  EXPECT_EQ(runs_of(d.parts[0].runs), "{1 'a' 2..2} {1 'b' 4..4} {1 'c' 6..6} {11 'd' 12..12} ");
}

TEST(LogicalCollect, SeparatorsAndEmptyElementLiterals) {
  const Doc d = read("<w:body><w:p><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:bookmarkStart/></w:p><w:p/></w:body>");
  // The two line feeds come from w:br and from the end tag of the first w:p. The empty <w:p/> adds
  // nothing, since separators follow end tags and w:p has no empty-element text.
  EXPECT_EQ(d.logical.text, "a\tb\n\n");
  EXPECT_EQ(segments_of(d.logical), "run(0,0)[0,1) lit[1,2) run(0,1)[2,3) lit[3,4) lit[4,5) ");
}

TEST(LogicalCollect, LineEndsNormalisedAndRunWithoutParent) {
  // CR LF and a lone CR both become LF, as in XML line-end handling; the leading text has no
  // enclosing element, hence parent -.
  const Doc d = read("a\r\nb\rc<x>d</x>", AllText());
  EXPECT_EQ(d.logical.text, "a\nb\ncd");
  EXPECT_EQ(runs_of(d.parts[0].runs), "{- 'a\nb\nc' 0..0} {1 'd' 2..2} ");
}

TEST(LogicalCollect, PartIndexGoesIntoTheSegmentsAndTextAppends) {
  LogicalText l;
  // New segments continue at the end of the text already there, here at byte 14 after the
  // fourteen-byte literal, and carry the part index 3 given.
  push_literal(l, "[intestazione]");
  auto events = parse_xml_events("<w:t>x</w:t>");
  ASSERT_TRUE(events.ok());
  const auto runs = collect_logical_text(*events, WordRules(), 3, l);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(l.text, "[intestazione]x");
  EXPECT_EQ(segments_of(l), "lit[0,14) run(3,0)[14,15) ");
}

TEST(LogicalCollect, RulesSeeOpenElementsOutermostFirst) {
  struct Recorder : AllText {
    mutable std::vector<std::string> calls;
    static std::string join(OpenElements open) {
      std::string s;
      for (auto n : open) s += std::string(n) + "/";
      return s;
    }
    std::optional<std::string> end_separator(std::string_view name, OpenElements open) const override {
      calls.push_back("end " + std::string(name) + " in " + join(open));
      return std::nullopt;
    }
    std::optional<std::string> empty_element_text(const XmlEvent& tag, OpenElements open) const override {
      calls.push_back("empty " + tag.bytes + " in " + join(open));
      return std::nullopt;
    }
  } rules;
  read("<a><b><c x='1'/></b></a>", rules);
  // The open list leaves out the element being reported: the empty c sees a and b open, the end of
  // b sees only a, and the end of a sees none. An empty tag's bytes hold its name and attributes
  // without angle brackets.
  EXPECT_EQ(rules.calls, (std::vector<std::string>{"empty c x='1' in a/b/", "end b in a/", "end a in "}));
}

TEST(LogicalCollect, EndWithNothingOpenIsIgnored) {
  LogicalText l;
  // An end tag with nothing open is skipped instead of popping an empty stack, so the text after
  // it still forms a run, without parent, at event 1.
  const XmlEvents events = {{K::End, "x", 0}, {K::Text, "t", 0}};
  const auto runs = collect_logical_text(events, AllText(), 0, l);
  EXPECT_EQ(runs_of(runs), "{- 't' 1..1} ");
}

// ---------------------------------------------------------------- applying

struct ApplyCase {
  const char* name;
  std::string xml;
  std::string logical;  // the logical text the offsets refer to
  std::vector<Replacement> replacements;
  // Name of the element whose rewritten start tags get xml:space="preserve"; nothing means no
  // attribute is added.
  std::optional<std::string> text_element;
  std::string written;
  std::size_t rewritten;
};

class ApplyToRuns : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyToRuns, Rewritten) {
  const ApplyCase& c = GetParam();
  Doc d = read(c.xml);
  ASSERT_EQ(d.logical.text, c.logical);
  const std::size_t events_before = d.parts[0].events.size();
  auto r = apply_to_runs(d.parts, d.logical, c.replacements,
                         c.text_element ? std::optional<std::string_view>(*c.text_element) : std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, c.rewritten);
  EXPECT_EQ(write_xml_events(d.parts[0].events), c.written);
  EXPECT_EQ(d.parts[0].events.size(), events_before) << "event indices must stay valid";
  EXPECT_TRUE(parse_xml_events(c.written).ok());
}

// Writing the runs rewritten as the part is written out gives the same bytes
// and leaves the part as it was read.
TEST_P(ApplyToRuns, WrittenWithoutChangingThePart) {
  const ApplyCase& c = GetParam();
  const Doc d = read(c.xml);
  const std::string before = write_xml_events(d.parts[0].events);
  auto r = write_with_replacements(d.parts, 0, d.logical, c.replacements,
                                   c.text_element ? std::optional<std::string_view>(*c.text_element) : std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, c.written);
  // Unlike after apply_to_runs, the part's events are left as they were read.
  EXPECT_EQ(write_xml_events(d.parts[0].events), before);
}

// In the across-runs row, [5,16) covers the second word, the line feed and the third word. The
// first run keeps its first five bytes and takes the placeholder, the second run loses its first
// word, and the literal line feed between them survives, so two runs are rewritten. A replacement
// starting on a literal puts its text into the next run; one covering only literals, or empty on a
// segment boundary, changes nothing. Text shaped like the undefined reference &nbsp; stayed
// literal, so it is escaped when its run is rewritten.
INSTANTIATE_TEST_SUITE_P(
    Logical, ApplyToRuns,
    ::testing::Values(
        ApplyCase{"exactly_one_run",
                  "<w:p><w:r><w:t>Mario</w:t></w:r></w:p>", "Mario\n", {{"[NOME]", 0, 5}}, "w:t",
                  "<w:p><w:r><w:t xml:space=\"preserve\">[NOME]</w:t></w:r></w:p>", 1},
        ApplyCase{"run_of_several_events_becomes_one_text",
                  "<w:t>a&amp;b&#233;</w:t>", "a&bé", {{"X", 0, 5}}, std::nullopt, "<w:t>X</w:t>", 1},
        ApplyCase{"across_runs_and_a_paragraph_end",
                  "<w:p><w:r><w:t>Sig. Mario</w:t></w:r></w:p><w:p><w:r><w:t>Rossi abita</w:t></w:r></w:p>",
                  "Sig. Mario\nRossi abita\n", {{"[P]", 5, 16}}, "w:t",
                  "<w:p><w:r><w:t xml:space=\"preserve\">Sig. [P]</w:t></w:r></w:p>"
                  "<w:p><w:r><w:t xml:space=\"preserve\"> abita</w:t></w:r></w:p>",
                  2},
        ApplyCase{"start_inside_a_literal_goes_to_the_next_run",
                  "<w:t>a</w:t><w:tab/><w:t>bc</w:t>", "a\tbc", {{"X", 1, 3}}, std::nullopt,
                  "<w:t>a</w:t><w:tab/><w:t>Xc</w:t>", 1},
        ApplyCase{"equal_starts_first_in_list_wins",
                  "<w:t>Mario Rossi</w:t>", "Mario Rossi", {{"[A]", 0, 5}, {"[B]", 0, 11}}, std::nullopt,
                  "<w:t>[A] Rossi</w:t>", 1},
        ApplyCase{"order_of_the_list_does_not_matter",
                  "<w:t>Anna e Luca</w:t>", "Anna e Luca", {{"[L]", 7, 11}, {"[A]", 0, 4}}, std::nullopt,
                  "<w:t>[A] e [L]</w:t>", 1},
        ApplyCase{"overlap_inside_one_run_drops_the_later",
                  "<w:t>abcdef</w:t>", "abcdef", {{"X", 0, 3}, {"Y", 2, 4}}, std::nullopt, "<w:t>Xdef</w:t>", 1},
        ApplyCase{"empty_replacement_inside_a_run_inserts",
                  "<w:t>ab</w:t>", "ab", {{"X", 1, 1}}, std::nullopt, "<w:t>aXb</w:t>", 1},
        ApplyCase{"empty_replacement_on_a_segment_boundary_dropped",
                  "<w:t>a</w:t><w:t>b</w:t>", "ab", {{"X", 1, 1}}, std::nullopt, "<w:t>a</w:t><w:t>b</w:t>", 0},
        ApplyCase{"only_literals_covered_nothing_changes",
                  "<w:p><w:t>a</w:t></w:p><w:p><w:t>b</w:t></w:p>", "a\nb\n", {{"X", 1, 2}}, "w:t",
                  "<w:p><w:t>a</w:t></w:p><w:p><w:t>b</w:t></w:p>", 0},
        ApplyCase{"end_equal_to_length_accepted",
                  "<w:t>abc</w:t>", "abc", {{"X", 1, 3}}, std::nullopt, "<w:t>aX</w:t>", 1},
        ApplyCase{"references_written_back_escaped",
                  "<w:t>a&amp;b&lt;c&nbsp;</w:t>", "a&b<c&nbsp;", {{"X", 2, 3}}, std::nullopt,
                  "<w:t>a&amp;X&lt;c&amp;nbsp;</w:t>", 1},
        ApplyCase{"replacement_text_escaped",
                  "<w:t>a</w:t>", "a", {{"<A&B> \"'", 0, 1}}, std::nullopt,
                  "<w:t>&lt;A&amp;B&gt; &quot;&apos;</w:t>", 1},
        ApplyCase{"cr_lf_becomes_lf_cr_reference_stays_a_reference",
                  "<w:t>a\r\nb&#13;</w:t>", "a\nb\r", {{"X", 0, 1}}, std::nullopt, "<w:t>X\nb&#13;</w:t>", 1},
        ApplyCase{"xml_space_kept_when_present",
                  "<w:t xml:space='preserve'>ab</w:t>", "ab", {{"X", 0, 1}}, "w:t",
                  "<w:t xml:space='preserve'>Xb</w:t>", 1},
        ApplyCase{"xml_space_added_once_for_two_runs",
                  "<w:t>ab<!--c-->cd</w:t>", "abcd", {{"X", 0, 1}, {"Y", 2, 3}}, "w:t",
                  "<w:t xml:space=\"preserve\">Xb<!--c-->Yd</w:t>", 2},
        ApplyCase{"no_text_element_no_attribute",
                  "<w:t>ab</w:t>", "ab", {{"X", 0, 1}}, std::nullopt, "<w:t>Xb</w:t>", 1},
        ApplyCase{"other_element_name_gets_no_attribute",
                  "<w:t>ab</w:t>", "ab", {{"X", 0, 1}}, "t", "<w:t>Xb</w:t>", 1},
        ApplyCase{"untouched_runs_and_markup_byte_for_byte",
                  "<w:p a='1'><w:t>keep &amp; me</w:t><w:t>Mario</w:t></w:p>", "keep & meMario\n",
                  {{"[N]", 9, 14}}, std::nullopt, "<w:p a='1'><w:t>keep &amp; me</w:t><w:t>[N]</w:t></w:p>", 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  std::vector<Replacement> replacements;
};

class ApplyRefused : public ::testing::TestWithParam<RefusalCase> {};

// A bad replacement anywhere in the list leaves every event and run as it
// was, also those a valid replacement before it would have changed.
TEST_P(ApplyRefused, NothingChanges) {
  // Under WordRules the only run is the five letters at event 2, followed by the line-feed
  // literal.
  Doc d = read("<w:p><w:t>Mario</w:t></w:p>");  // "Mario\n", length 6
  const std::string before = write_xml_events(d.parts[0].events);
  // Every replacement is checked before any event is touched, so a bad one anywhere in the list
  // also blocks the valid ones.
  auto r = apply_to_runs(d.parts, d.logical, GetParam().replacements, "w:t");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "sostituzione fuori dal testo del documento");
  EXPECT_EQ(write_xml_events(d.parts[0].events), before);
  EXPECT_EQ(d.parts[0].runs[0].text, "Mario");
  auto written = write_with_replacements(d.parts, 0, d.logical, GetParam().replacements, "w:t");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "sostituzione fuori dal testo del documento");
}

// Against a text of length 6, the rows have end 7, an end before its start, start 9, and an end of
// 100 on a replacement that sorts after the valid one at 0. Unlike the plain-text writer, which
// passes such replacements over, these functions refuse the whole list.
INSTANTIATE_TEST_SUITE_P(Logical, ApplyRefused,
                         ::testing::Values(RefusalCase{"end_one_beyond_length", {{"X", 0, 5}, {"Y", 5, 7}}},
                                           RefusalCase{"end_before_start", {{"X", 3, 2}}},
                                           RefusalCase{"start_beyond_length", {{"X", 9, 9}}},
                                           RefusalCase{"bad_one_sorted_after_good_one", {{"Y", 4, 100}, {"X", 0, 2}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two cells showing one shared string push the same run twice: replacing
// the value at both places rewrites that run once, with one placeholder.
TEST(ApplyToRunsShared, SameRunPushedTwiceRewrittenOnce) {
  auto events = parse_xml_events("<si><t>Mario</t></si>");
  ASSERT_TRUE(events.ok());
  std::vector<XmlPart> parts{{"xl/sharedStrings.xml", std::move(events).value(), {}}};
  // Built by hand: the run's parent is the <t> start at event 1, and its text is the single event
  // 2.
  parts[0].runs.push_back(TextRun{1, "Mario", 2, 2});
  LogicalText l;
  // The same run (0,0) is pushed twice with a tab between them, so both [0,5) and [6,11) of the
  // eleven-byte text land on it.
  push_run(l, 0, 0, "Mario");
  push_literal(l, "\t");
  push_run(l, 0, 0, "Mario");
  auto r = apply_to_runs(parts, l, {{"[N]", 0, 5}, {"[N]", 6, 11}}, "t");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, 1u);
  EXPECT_EQ(write_xml_events(parts[0].events), "<si><t xml:space=\"preserve\">[N]</t></si>");
  EXPECT_EQ(parts[0].runs[0].text, "[N]");
}

TEST(ApplyToRunsShared, RunTextUpdatedLogicalTextNot) {
  Doc d = read("<w:t>a&amp;b</w:t>");
  auto r = apply_to_runs(d.parts, d.logical, {{"<X>", 1, 2}}, std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(d.parts[0].runs[0].text, "a<X>b");  // unescaped
  EXPECT_EQ(d.logical.text, "a&b");
  // The run's first event takes the whole escaped new text and its later events become empty text
  // events, so the event count does not change.
  EXPECT_EQ(d.parts[0].events[1].bytes, "a&lt;X&gt;b");
  EXPECT_EQ(d.parts[0].events[2].kind, K::Text);
  EXPECT_EQ(d.parts[0].events[2].bytes, "");
}

// A logical text that does not match its parts is refused, not followed
// into missing runs or into the middle of a character.
TEST(ApplyToRunsMismatch, RefusedBeforeAnyChange) {
  struct Case {
    const char* name;
    TextSegment segment;
    std::string text;
    Replacement replacement;
  };
  // Part 5 and run 9 do not exist, offset 1 falls inside the two-byte è, and a 30-byte segment
  // sits on a three-byte run.
  const std::vector<Case> cases = {
      {"missing_part", {SegmentKind::Run, 5, 0, 0, 2}, "èx", {"X", 0, 2}},
      {"missing_run", {SegmentKind::Run, 0, 9, 0, 2}, "èx", {"X", 0, 2}},
      {"offset_inside_a_character", {SegmentKind::Run, 0, 0, 0, 3}, "èx", {"X", 1, 2}},
      {"segment_longer_than_run", {SegmentKind::Run, 0, 0, 0, 30}, std::string(30, 'x'), {"X", 1, 20}},
  };
  for (const Case& c : cases) {
    Doc d = read("<w:t>èx</w:t>");
    LogicalText l{c.text, {c.segment}};
    const std::string before = write_xml_events(d.parts[0].events);
    auto r = apply_to_runs(d.parts, l, {c.replacement}, "w:t");
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), "testo del documento non coerente con le sue parti") << c.name;
    EXPECT_EQ(write_xml_events(d.parts[0].events), before) << c.name;
    // The writer reads the runs' texts from the segments, so a segment
    // longer than its run's own text is no fault to it.
    if (c.text.size() == 30) continue;
    auto written = write_with_replacements(d.parts, 0, l, {c.replacement}, "w:t");
    ASSERT_FALSE(written.ok()) << c.name;
    EXPECT_EQ(written.error(), "testo del documento non coerente con le sue parti") << c.name;
  }
  Doc d = read("<w:t>èx</w:t>");
  // Asking for part 1 when only part 0 exists is refused with the same message.
  auto missing = write_with_replacements(d.parts, 1, d.logical, {}, std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "testo del documento non coerente con le sue parti");
}

// Replacements spanning two parts: each part written gets its own edits
// only, the runs' texts taken from the logical text alone.
TEST(WriteWithReplacements, EachPartItsOwnRuns) {
  LogicalText logical;
  std::vector<XmlPart> parts;
  for (const char* xml : {"<w:p><w:t>Anna</w:t></w:p>", "<w:p><w:t>Neri</w:t><w:t>x</w:t></w:p>"}) {
    auto events = parse_xml_events(xml);
    ASSERT_TRUE(events.ok());
    XmlPart part{"p", std::move(events).value(), {}};
    // parts.size() before the push is this part's own index, so segment part numbers match
    // positions in the vector.
    part.runs = collect_logical_text(part.events, WordRules(), parts.size(), logical);
    // The runs' texts are cleared, so the writer can take them only from the logical text.
    for (TextRun& run : part.runs) run.text.clear();
    parts.push_back(std::move(part));
  }
  ASSERT_EQ(logical.text, "Anna\nNerix\n");
  // In the eleven-byte logical text, [0,9) runs from the first part's run through the first run of
  // the second part, and Y replaces the x at [9,10).
  const std::vector<Replacement> replacements = {{"[P]", 0, 9}, {"Y", 9, 10}};
  auto first = write_with_replacements(parts, 0, logical, replacements, "w:t");
  auto second = write_with_replacements(parts, 1, logical, replacements, "w:t");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, "<w:p><w:t xml:space=\"preserve\">[P]</w:t></w:p>");
  // Part 1's first run is fully covered and written empty, yet it still gets the attribute because
  // it was rewritten.
  EXPECT_EQ(*second, "<w:p><w:t xml:space=\"preserve\"></w:t><w:t xml:space=\"preserve\">Y</w:t></w:p>");
}

TEST(EscapeText, PredefinedReferencesAndCarriageReturn) {
  // The five predefined references are used, and CR becomes &#13; because a literal CR would turn
  // into LF on reading; LF, tab and non-ASCII bytes pass through unchanged.
  EXPECT_EQ(escape_text("a&b<c>d\"e'f\rg\nh\té"), "a&amp;b&lt;c&gt;d&quot;e&apos;f&#13;g\nh\té");
}

}  // namespace
}  // namespace corvane::io
