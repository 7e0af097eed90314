/*
 * Checks the event parser and writer over XML text: event kinds, name lengths, exact write-back
 * and its normalisations. It also covers refusals with byte offsets, the size and event budgets,
 * deep nesting, and round trips of fixture parts and of XML members inside fixture packages.
 * Further tests cover reading, appending and rebuilding tag attributes, resolving references, the
 * event-list edits that remove, filter, clear or rewrite elements or keep only the root, and two
 * small text helpers. dump prints one line per event so that list comparisons show where they
 * differ, and tag builds start or empty events by hand.
 */
#include "io/xmlzip/xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "io/xmlzip/zip.h"

namespace corvane::io {
namespace {

namespace fs = std::filesystem;
using K = XmlEventKind;

// The name is found by the kind's numeric value, so this relies on the enumerators having values 0
// to 9 in this order.
const char* kind_name(K k) {
  static constexpr const char* names[] = {"Start",   "End",  "Empty", "Text",    "CData",
                                          "Comment", "Decl", "PI",    "DocType", "GeneralRef"};
  return names[static_cast<int>(k)];
}

// One line per event, so a failing comparison shows where the lists part.
std::string dump(const XmlEvents& events) {
  std::string out;
  for (const XmlEvent& ev : events) {
    out += kind_name(ev.kind);
    out += "[";
    out += ev.bytes;
    out += "]";
    // The name length is printed only for kinds whose bytes begin with a name. "<w:t>" dumps as
    // "Start[w:t]/3", while End, Text and the rest show only their bytes.
    if (ev.kind == K::Start || ev.kind == K::Empty || ev.kind == K::Decl || ev.kind == K::PI) {
      out += '/';
      out += std::to_string(ev.name_len);
    }
    out += "\n";
  }
  return out;
}

XmlEvents parse_ok(std::string_view xml) {
  auto r = parse_xml_events(xml);
  EXPECT_TRUE(r.ok()) << "input: " << xml << "\nerror: " << (r.ok() ? "" : r.error());
  // On failure the expectation already holds the error, and an empty list lets the caller's
  // comparisons report what differs.
  return r.ok() ? std::move(r).value() : XmlEvents{};
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

XmlEvent tag(std::string_view bytes, K kind = K::Start) {
  // The name ends at the first space, tab, CR or LF. "c r=\"A1\"" gives a name length of 1, and
  // "w:t" with no white space gives 3.
  const std::size_t n = bytes.find_first_of(" \t\r\n");
  return XmlEvent{kind, std::string(bytes), n == std::string_view::npos ? bytes.size() : n};
}

// ---------------------------------------------------------------- reading

struct KindCase {
  const char* name;
  std::string input;
  std::string events;   // dump() of the expected events
  std::string written;  // write_xml_events of them; empty: same as input
};

class EventKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(EventKinds, ParseAndWriteBack) {
  const KindCase& c = GetParam();
  const XmlEvents events = parse_ok(c.input);
  EXPECT_EQ(dump(events), c.events);
  // An empty written field means the writer must give the input back unchanged.
  EXPECT_EQ(write_xml_events(events), c.written.empty() ? c.input : c.written);
}

// Only "<?xml" followed by white space or "?>" is a declaration, so "xml-stylesheet" and
// upper-case "XML" are PIs. Inside a DOCTYPE, a ">" in quotes, comments or PIs does not close it.
// The keyword is written back upper-case with one space, whatever spacing it had. White space
// after an end-tag name and a leading byte order mark are dropped. References are events of their
// own that hold only the text between "&" and ";".
INSTANTIATE_TEST_SUITE_P(
    Xml, EventKinds,
    ::testing::Values(
        KindCase{"declaration", "<?xml version=\"1.0\"?><a/>",
                 "Decl[xml version=\"1.0\"]/3\nEmpty[a]/1\n", ""},
        KindCase{"declaration_without_pseudo_attributes", "<?xml?><a/>", "Decl[xml]/3\nEmpty[a]/1\n", ""},
        KindCase{"stylesheet_is_a_pi_not_the_declaration",
                 "<?xml-stylesheet href=\"f.xsl\"?><a/>",
                 "PI[xml-stylesheet href=\"f.xsl\"]/14\nEmpty[a]/1\n", ""},
        KindCase{"upper_case_XML_is_a_pi", "<?XML v?><a/>", "PI[XML v]/3\nEmpty[a]/1\n", ""},
        KindCase{"doctype_internal_subset_with_gt_and_quotes",
                 "<!DOCTYPE a [<!ENTITY x \"1>2\"><!ATTLIST a b CDATA '>'><!-- ' > --><?p >?>]><a/>",
                 "DocType[a [<!ENTITY x \"1>2\"><!ATTLIST a b CDATA '>'><!-- ' > --><?p >?>]]\nEmpty[a]/1\n",
                 ""},
        KindCase{"doctype_keyword_in_any_case_written_upper", "<!doctype\n\thtml><a/>",
                 "DocType[html]\nEmpty[a]/1\n", "<!DOCTYPE html><a/>"},
        KindCase{"doctype_external_id_with_gt_in_quotes", "<!DOCTYPE a SYSTEM \"x>y.dtd\"><a/>",
                 "DocType[a SYSTEM \"x>y.dtd\"]\nEmpty[a]/1\n", ""},
        KindCase{"cdata_keeps_markup_and_ampersand", "<a><![CDATA[<b> & ]]]></a>",
                 "Start[a]/1\nCData[<b> & ]]\nEnd[a]\n", ""},
        KindCase{"comment_with_double_hyphen", "<a><!-- x -- y --></a>",
                 "Start[a]/1\nComment[ x -- y ]\nEnd[a]\n", ""},
        KindCase{"gt_and_slash_gt_inside_attribute_values", "<a b=\"x>y\" c='/>'>t</a>",
                 "Start[a b=\"x>y\" c='/>']/1\nText[t]\nEnd[a]\n", ""},
        KindCase{"empty_tag_with_quoted_gt", "<a b=\"1>\"/>", "Empty[a b=\"1>\"]/1\n", ""},
        KindCase{"empty_tag_with_space_before_slash", "<a />", "Empty[a ]/1\n", ""},
        KindCase{"start_and_end_with_nothing_between_stay_two", "<a></a>", "Start[a]/1\nEnd[a]\n", ""},
        KindCase{"end_tag_space_after_name_dropped", "<w:t>x</w:t \n>",
                 "Start[w:t]/3\nText[x]\nEnd[w:t]\n", "<w:t>x</w:t>"},
        KindCase{"byte_order_mark_dropped", "\xEF\xBB\xBF<a/>", "Empty[a]/1\n", "<a/>"},
        KindCase{"references_are_events_of_their_own", "<a>x&amp;y&#233;&nbsp;</a>",
                 "Start[a]/1\nText[x]\nGeneralRef[amp]\nText[y]\nGeneralRef[#233]\nGeneralRef[nbsp]\n"
                 "End[a]\n",
                 ""},
        KindCase{"white_space_between_elements_kept", "<a>\n  <b/>\r\n</a>",
                 "Start[a]/1\nText[\n  ]\nEmpty[b]/1\nText[\r\n]\nEnd[a]\n", ""},
        KindCase{"tag_attributes_spacing_kept", "<a\n  x = 'y'\t>",
                 "Start[a\n  x = 'y'\t]/1\n", ""},
        KindCase{"prefixed_name_length", "<w:p w:rsidR=\"00\"/>", "Empty[w:p w:rsidR=\"00\"]/3\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  std::string input;
  std::string message;  // the whole message, or a prefix when it ends in "…"
};

class ParseErrors : public ::testing::TestWithParam<ErrorCase> {};

// The whole message is compared, offset included.
TEST_P(ParseErrors, Refused) {
  const ErrorCase& c = GetParam();
  auto r = parse_xml_events(c.input);
  // r.value() is only read when the assertion fails, that is when parsing wrongly succeeded.
  ASSERT_FALSE(r.ok()) << "accepted: " << dump(r.value());
  EXPECT_EQ(r.error(), c.message);
}

// Offsets are 0-based positions, in the input as given, of where the faulty construct starts. In
// "<a><b></a>" the end tag begins at byte 6. In "<a>Rossi & figli</a>" the "&" is at byte 9. A
// leading byte order mark counts, which puts "</a>" at byte 3. The UTF-8 check refuses overlong
// forms, surrogates and sequences cut short at the end.
INSTANTIATE_TEST_SUITE_P(
    Xml, ParseErrors,
    ::testing::Values(
        ErrorCase{"latin1_byte", "<a>caff\xE8</a>", "XML non in UTF-8"},
        ErrorCase{"overlong_encoding", "<a>\xC0\xAF</a>", "XML non in UTF-8"},
        ErrorCase{"surrogate_code_point", "<a>\xED\xA0\x80</a>", "XML non in UTF-8"},
        ErrorCase{"truncated_sequence_at_end", "<a/>\xE2\x82", "XML non in UTF-8"},
        ErrorCase{"bom_then_bad_bytes", "\xEF\xBB\xBF\xFF", "XML non in UTF-8"},
        ErrorCase{"mismatched_end_tag", "<a><b></a>",
                  "XML non valido: tag di chiusura </a> non corrisponde a <b> (byte 6)"},
        ErrorCase{"stray_end_tag", "<a/></b>",
                  "XML non valido: tag di chiusura </b> senza elemento aperto (byte 4)"},
        ErrorCase{"bare_ampersand", "<a>Rossi & figli</a>",
                  "XML non valido: '&' non introduce un riferimento chiuso da ';' (byte 9)"},
        ErrorCase{"space_inside_reference", "<a>&a b;</a>",
                  "XML non valido: '&' non introduce un riferimento chiuso da ';' (byte 3)"},
        ErrorCase{"empty_reference", "<a>&;</a>",
                  "XML non valido: '&' non introduce un riferimento chiuso da ';' (byte 3)"},
        ErrorCase{"ampersand_at_end", "<a>x&", "XML non valido: '&' non introduce un riferimento chiuso da ';' (byte 4)"},
        ErrorCase{"offset_counts_the_bom", "\xEF\xBB\xBF</a>",
                  "XML non valido: tag di chiusura </a> senza elemento aperto (byte 3)"},
        ErrorCase{"unclosed_comment", "<a><!-- x </a>", "XML non valido: commento non chiuso (byte 3)"},
        ErrorCase{"unclosed_cdata", "<a><![CDATA[x</a>", "XML non valido: sezione CDATA non chiusa (byte 3)"},
        ErrorCase{"unclosed_pi", "<?xml version", "XML non valido: istruzione di elaborazione non chiusa (byte 0)"},
        ErrorCase{"pi_without_name", "<? x?><a/>", "XML non valido: istruzione di elaborazione senza nome (byte 0)"},
        ErrorCase{"unclosed_doctype", "<!DOCTYPE a [ <!ENTITY x '>'>", "XML non valido: dichiarazione DOCTYPE non chiusa (byte 0)"},
        ErrorCase{"unknown_bang_markup", "<!ELEMENT a ANY><a/>", "XML non valido: dichiarazione sconosciuta dopo '<!' (byte 0)"},
        ErrorCase{"unclosed_tag_quote", "<a b=\"x>", "XML non valido: tag <a> non chiuso (byte 0)"},
        ErrorCase{"lt_inside_tag", "<a <b>", "XML non valido: carattere '<' non ammesso dentro un tag (byte 3)"},
        ErrorCase{"lt_at_end", "<a>x<", "XML non valido: '<' alla fine del documento (byte 4)"},
        ErrorCase{"no_element_name", "< a/>", "XML non valido: nome di elemento mancante dopo '<' (byte 0)"},
        ErrorCase{"quote_in_element_name", "<a\"b/>", "XML non valido: carattere '\"' non ammesso in un nome di elemento (byte 2)"},
        ErrorCase{"end_tag_without_name", "<a></ >", "XML non valido: tag di chiusura senza nome (byte 3)"},
        ErrorCase{"unclosed_end_tag", "<a></a", "XML non valido: tag di chiusura non chiuso (byte 3)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlParse, LongNamesAreCutInMessages) {
  const std::string name(10000, 'n');
  auto r = parse_xml_events("<a></" + name + ">");
  ASSERT_FALSE(r.ok());
  // A 10,000-byte name must be shortened so that the whole message stays under 200 bytes.
  EXPECT_LT(r.error().size(), 200u) << r.error();
}

struct AcceptCase {
  const char* name;
  std::string input;
  std::string events;
};

class Accepted : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(Accepted, ParsesWithoutError) {
  const AcceptCase& c = GetParam();
  const XmlEvents events = parse_ok(c.input);
  EXPECT_EQ(dump(events), c.events);
  EXPECT_EQ(write_xml_events(events), c.input);
}

// The parser does not enforce every well-formedness rule. An element still open at the end, text
// or references outside the root, a malformed character reference and a bare ">" in text are all
// accepted and written back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Xml, Accepted,
    ::testing::Values(AcceptCase{"empty_input", "", ""},
                      AcceptCase{"declaration_only", "<?xml version=\"1.0\"?>", "Decl[xml version=\"1.0\"]/3\n"},
                      AcceptCase{"element_open_at_end", "<a><b>x", "Start[a]/1\nStart[b]/1\nText[x]\n"},
                      AcceptCase{"text_outside_the_root", "x<a/>y", "Text[x]\nEmpty[a]/1\nText[y]\n"},
                      AcceptCase{"reference_outside_the_root", "<a/>&amp;", "Empty[a]/1\nGeneralRef[amp]\n"},
                      AcceptCase{"malformed_character_reference_kept", "<a>&#xZZ;</a>",
                                 "Start[a]/1\nGeneralRef[#xZZ]\nEnd[a]\n"},
                      AcceptCase{"gt_in_text", "<a>1 > 0</a>", "Start[a]/1\nText[1 > 0]\nEnd[a]\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The limits are checked before any event is built: one byte over the size,
// or one mark over the event budget, is refused with the limit named.
TEST(XmlParse, SizeAndEventBudgetsRefuseBeforeParsing) {
  std::string big = "<a>";
  big.append(kXmlMaxBytes, 'x');
  auto too_long = parse_xml_events(big);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), "XML troppo grande: oltre 64 MiB");

  std::string tags;
  for (std::size_t i = 0; i <= kXmlMaxEvents / 2; ++i) tags += "<a/>";
  auto too_many = parse_xml_events(tags);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error(), "XML troppo grande: oltre 16777216 tra elementi e testi");
  // kXmlMaxEvents/2 + 1 empty tags are refused. Dropping the last four bytes, one "<a/>", leaves
  // kXmlMaxEvents/2 tags, which parse, so the limit falls exactly between the two.
  tags.resize(tags.size() - 4);
  EXPECT_TRUE(parse_xml_events(tags).ok());
}

// Depth is bounded by memory only: a million nested elements parse, write
// and edit without a stack overflow.
TEST(XmlParse, DeepNestingNeedsNoRecursion) {
  constexpr std::size_t depth = 1'000'000;
  std::string xml;
  // Each level takes seven bytes, "<a>" and "</a>", plus one for the text.
  xml.reserve(depth * 7 + 1);
  for (std::size_t i = 0; i < depth; ++i) xml += "<a>";
  xml += "x";
  for (std::size_t i = 0; i < depth; ++i) xml += "</a>";
  auto r = parse_xml_events(xml);
  ASSERT_TRUE(r.ok()) << r.error();
  // One Start and one End per level, plus the single Text: 2 × depth + 1 events.
  ASSERT_EQ(r->size(), 2 * depth + 1);
  EXPECT_EQ(write_xml_events(*r), xml);
  // Nothing is dropped and every element is unwrapped, so the edit walks all million levels and
  // leaves only the text.
  XmlEdit edit = filter_elements(std::move(r).value(), [](std::string_view) { return false; },
                                 [](std::string_view) { return true; });
  EXPECT_EQ(write_xml_events(edit.events), "x");
}

// Every XML part of the fixtures: read and written back byte for byte (or as
// the sibling ".written.xml" shows, for the documented normalisations), and
// the XML members of any fixture package under tests/data.
TEST(XmlRoundTrip, FixturePartsComeBackByteForByte) {
  std::size_t checked = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(CORVANE_TEST_DATA) / "xmlzip")) {
    const fs::path p = entry.path();
    const std::string name = p.filename().string();
    // Both .xml and .rels parts are read, but the sibling expectations themselves are skipped as
    // inputs.
    if (name.ends_with(".written.xml") || !(name.ends_with(".xml") || name.ends_with(".rels"))) continue;
    const std::string input = read_file(p);
    fs::path written = p;
    // "x.xml" maps to "x.written.xml", and "x.rels" does too, because replace_extension swaps only
    // the last extension.
    written.replace_extension(".written.xml");
    const std::string expected = fs::exists(written) ? read_file(written) : input;
    auto r = parse_xml_events(input);
    ASSERT_TRUE(r.ok()) << name << ": " << r.error();
    EXPECT_EQ(write_xml_events(*r), expected) << name;
    ++checked;
  }
  // A missing or emptied fixture directory would otherwise let the loop pass without checking
  // anything.
  EXPECT_GE(checked, 7u);

  for (const auto& entry : fs::recursive_directory_iterator(CORVANE_TEST_DATA)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".docx" && ext != ".xlsx" && ext != ".odt" && ext != ".ods") continue;
    auto package = read_package(read_file(entry.path()));
    if (!package.ok()) continue;  // damaged-archive fixtures of the ZIP tests
    for (const ZipEntry& member : package->entries()) {
      if (!(member.name.ends_with(".xml") || member.name.ends_with(".rels"))) continue;
      auto r = parse_xml_events(member.data());
      if (!r.ok()) continue;  // deliberately malformed fixtures
      std::string expected = member.data();
      // The writer drops a leading byte order mark, so the expected bytes must drop it too.
      if (expected.starts_with("\xEF\xBB\xBF")) expected.erase(0, 3);
      EXPECT_EQ(write_xml_events(*r), expected) << entry.path() << " " << member.name;
    }
  }
}

TEST(XmlRoundTrip, FixtureEventsOfMiscMarkup) {
  const XmlEvents events = parse_ok(read_file(fs::path(CORVANE_TEST_DATA) / "xmlzip" / "misc_markup.xml"));
  std::vector<K> kinds;
  for (const XmlEvent& ev : events) {
    // Text events are skipped because the white space between the fixture's tags would make the
    // list depend on its formatting.
    if (ev.kind != K::Text) kinds.push_back(ev.kind);
  }
  const std::vector<K> expected = {K::Decl,  K::PI,    K::DocType,    K::Comment, K::Start, K::Start,
                                   K::CData, K::End,   K::Start,      K::GeneralRef, K::End, K::Start,
                                   K::GeneralRef, K::GeneralRef, K::End, K::Empty, K::Empty, K::End};
  std::string got, want;
  for (K k : kinds) got += std::string(kind_name(k)) + " ";
  for (K k : expected) want += std::string(kind_name(k)) + " ";
  EXPECT_EQ(got, want);
}

// ---------------------------------------------------------------- attributes

struct AttributeCase {
  const char* name;
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attributes;
};

class Attributes : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(Attributes, ReadAndNormalised) {
  const AttributeCase& c = GetParam();
  std::vector<std::pair<std::string, std::string>> got;
  // The tag helper builds the event directly, so attribute reading is tested apart from the
  // parser.
  for (const XmlAttribute& a : element_attributes(tag(c.tag))) got.emplace_back(a.name, a.value);
  EXPECT_EQ(got, c.attributes);
}

// Literal tab, LF, CR and CRLF each become one space, while a character reference to LF or tab
// keeps that character. If any reference in a value cannot be resolved, the whole value comes back
// exactly as written, tabs included. An attribute with no value, an unquoted value, a bad name or
// a stray quoted string is skipped and reading goes on, but an unterminated quote ends the list.
// Repeated names are all returned.
INSTANTIATE_TEST_SUITE_P(
    Xml, Attributes,
    ::testing::Values(
        AttributeCase{"none", "w:p", {}},
        AttributeCase{"both_quote_kinds_and_spacing", "a x=\"1\"  y = '2'\n", {{"x", "1"}, {"y", "2"}}},
        AttributeCase{"qualified_names_as_written", "w:t xml:space=\"preserve\"", {{"xml:space", "preserve"}}},
        AttributeCase{"literal_white_space_becomes_spaces", "a v=\"a\tb\nc\r\nd\re\"", {{"v", "a b c d e"}}},
        AttributeCase{"character_reference_to_line_feed_kept", "a v=\"a&#10;b&#x9;c\"", {{"v", "a\nb\tc"}}},
        AttributeCase{"predefined_references", "a v=\"&lt;&gt;&amp;&quot;&apos;\"", {{"v", "<>&\"'"}}},
        AttributeCase{"character_references_to_non_ascii", "a v=\"&#233;&#x20AC;\"", {{"v", "é€"}}},
        AttributeCase{"undeclared_entity_returns_raw", "a v=\"x&nbsp;\ty\"", {{"v", "x&nbsp;\ty"}}},
        AttributeCase{"ampersand_without_semicolon_returns_raw", "a v=\"R & F\"", {{"v", "R & F"}}},
        AttributeCase{"reference_to_zero_returns_raw", "a v=\"&#0;\n\"", {{"v", "&#0;\n"}}},
        AttributeCase{"upper_case_X_is_no_character_reference", "a v=\"&#X41;\"", {{"v", "&#X41;"}}},
        AttributeCase{"gt_inside_value", "a v=\"1>0\"", {{"v", "1>0"}}},
        AttributeCase{"missing_value_between_good_ones", "a x=\"1\" y z=\"2\"", {{"x", "1"}, {"z", "2"}}},
        AttributeCase{"unquoted_value_between_good_ones", "a x=\"1\" y=3 z=\"2\"", {{"x", "1"}, {"z", "2"}}},
        AttributeCase{"unquoted_value_holding_quotes_skipped_whole", "a x=s\"y>z w='q'\" w=\"1\"", {{"w", "1"}}},
        AttributeCase{"name_with_markup_characters_skipped", "a b/c=\"1\" d&e='2' f=\"3\"", {{"f", "3"}}},
        AttributeCase{"stray_quoted_string_skipped", "a x=\"1\" \"junk\" z='2'", {{"x", "1"}, {"z", "2"}}},
        AttributeCase{"unterminated_quote_ends_the_list", "a x=\"1\" y=\"2", {{"x", "1"}}},
        AttributeCase{"repeated_name_kept_twice", "a x=\"1\" x=\"2\"", {{"x", "1"}, {"x", "2"}}},
        AttributeCase{"empty_value", "a x=\"\"", {{"x", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlAttributes, EmptyTagAttributesAreRead) {
  const XmlEvents events = parse_ok("<w:b w:val=\"0\"/>");
  ASSERT_EQ(events.size(), 1u);
  // Attributes are read from Empty events as well as from Start events.
  const auto attrs = element_attributes(events[0]);
  ASSERT_EQ(attrs.size(), 1u);
  EXPECT_EQ(attrs[0].name, "w:val");
  EXPECT_EQ(attrs[0].value, "0");
}

TEST(XmlAttributes, HasAttributeComparesQualifiedNames) {
  // The comparison is against whole qualified names, so the local name "space" and the element
  // name "w:t" do not match.
  const XmlEvent t = tag("w:t xml:space=\"preserve\" w:x='1'");
  EXPECT_TRUE(has_attribute(t, "xml:space"));
  EXPECT_TRUE(has_attribute(t, "w:x"));
  EXPECT_FALSE(has_attribute(t, "space"));
  EXPECT_FALSE(has_attribute(t, "w:t"));  // the element name is no attribute
  EXPECT_FALSE(has_attribute(tag("w:t"), "xml:space"));
}

TEST(XmlAttributes, AppendAttributeKeepsNameAndKind) {
  // The attribute is appended after the existing bytes, and the kind and name length stay as they
  // were.
  const XmlEvent t = append_attribute(tag("c r=\"A1\"", K::Empty), "t", "inlineStr");
  EXPECT_EQ(t.kind, K::Empty);
  EXPECT_EQ(t.bytes, "c r=\"A1\" t=\"inlineStr\"");
  EXPECT_EQ(t.name(), "c");
  // No escaping and no duplicate check: the caller owns the value.
  EXPECT_EQ(append_attribute(tag("c t=\"s\""), "t", "a&b").bytes, "c t=\"s\" t=\"a&b\"");
}

struct RewriteCase {
  const char* name;
  std::string tag;
  std::string rebuilt;
  std::size_t changed;
};

class RewriteTag : public ::testing::TestWithParam<RewriteCase> {};

// The transform blanks w:author and keeps everything else.
TEST_P(RewriteTag, Rebuilt) {
  const RewriteCase& c = GetParam();
  std::vector<std::string> seen;
  const RewrittenTag r = rewrite_tag_attributes(
      tag(c.tag), [&](std::string_view local, std::string_view raw) -> std::optional<std::string> {
        seen.push_back(std::string(local) + "=" + std::string(raw));
        if (local == "author") return std::string();
        if (local == "same") return std::string(raw);
        return std::nullopt;
      });
  EXPECT_EQ(r.tag.bytes, c.rebuilt);
  EXPECT_EQ(r.changed, c.changed);
  // Rebuilding never touches the element name, so its length carries over unchanged.
  EXPECT_EQ(r.tag.name_len, tag(c.tag).name_len);
  // Whatever was rebuilt must read back as well-formed markup.
  auto back = parse_xml_events("<" + r.tag.bytes + "/>");
  EXPECT_TRUE(back.ok()) << r.tag.bytes;
}

// A rebuilt tag always uses single spaces and double quotes, even with no change. A kept
// single-quoted value holding '"' gets it escaped as &quot;, and raw references pass through
// unchanged. An attribute that cannot be read, such as "y" with no value, is dropped. Each changed
// repeat adds one to the count.
INSTANTIATE_TEST_SUITE_P(
    Xml, RewriteTag,
    ::testing::Values(
        RewriteCase{"changed_value", "w:ins w:id='3'  w:author=\"Anna\"", "w:ins w:id=\"3\" w:author=\"\"", 1},
        RewriteCase{"nothing_changed_still_rebuilt", "a  x='1'", "a x=\"1\"", 0},
        RewriteCase{"equal_value_not_counted", "a same='v'", "a same=\"v\"", 0},
        RewriteCase{"kept_single_quoted_value_with_double_quote", "a x='say \"hi\"'",
                    "a x=\"say &quot;hi&quot;\"", 0},
        RewriteCase{"raw_references_kept", "a x=\"&amp;&#10;\"", "a x=\"&amp;&#10;\"", 0},
        RewriteCase{"unreadable_attribute_dropped", "a x=\"1\" y w:author='B'", "a x=\"1\" w:author=\"\"", 1},
        RewriteCase{"repeats_each_counted", "a author='1' author='2'", "a author=\"\" author=\"\"", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlAttributes, KeptSingleQuotedValueReadsTheSameAfterRebuild) {
  const XmlEvent t = tag("a x='say \"hi\" &amp; go'");
  const RewrittenTag r = rewrite_tag_attributes(t, [](auto, auto) { return std::nullopt; });
  // Escaping the double quotes during the rebuild keeps the value that element_attributes reads
  // from it unchanged.
  EXPECT_EQ(element_attributes(r.tag)[0].value, element_attributes(t)[0].value);
}

struct ReferenceCase {
  const char* name;
  std::string ref;
  std::string text;
};

class References : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(References, Resolved) {
  const ReferenceCase& c = GetParam();
  // Only the bytes between "&" and ";" are given. Anything that cannot be resolved comes back
  // rebuilt as "&bytes;".
  EXPECT_EQ(resolve_reference(XmlEvent{K::GeneralRef, c.ref, 0}), c.text);
}

// Accepted forms are decimal digits, or "x" with hex digits in either case, up to U+10FFFF. Zero,
// surrogates, larger values, numbers too long to hold, signs, an upper-case X and missing digits
// stay as written. Only the five predefined names resolve, and they are case-sensitive.
INSTANTIATE_TEST_SUITE_P(Xml, References,
                         ::testing::Values(ReferenceCase{"decimal", "#65", "A"},
                                           ReferenceCase{"hex_lower_x", "#x41", "A"},
                                           ReferenceCase{"hex_digits_either_case", "#x20aC", "€"},
                                           ReferenceCase{"upper_X_as_written", "#X41", "&#X41;"},
                                           ReferenceCase{"zero_as_written", "#0", "&#0;"},
                                           ReferenceCase{"surrogate_as_written", "#xD800", "&#xD800;"},
                                           ReferenceCase{"above_unicode_as_written", "#x110000", "&#x110000;"},
                                           ReferenceCase{"last_scalar_value", "#x10FFFF", "\xF4\x8F\xBF\xBF"},
                                           ReferenceCase{"huge_number_as_written", "#99999999999999999999999",
                                                         "&#99999999999999999999999;"},
                                           ReferenceCase{"sign_as_written", "#+65", "&#+65;"},
                                           ReferenceCase{"hash_alone_as_written", "#", "&#;"},
                                           ReferenceCase{"x_without_digits_as_written", "#x", "&#x;"},
                                           ReferenceCase{"lt", "lt", "<"},
                                           ReferenceCase{"gt", "gt", ">"},
                                           ReferenceCase{"amp", "amp", "&"},
                                           ReferenceCase{"quot", "quot", "\""},
                                           ReferenceCase{"apos", "apos", "'"},
                                           ReferenceCase{"predefined_names_are_case_sensitive", "AMP", "&AMP;"},
                                           ReferenceCase{"undeclared_entity_as_written", "nbsp", "&nbsp;"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- edits

struct EditCase {
  const char* name;
  std::string input;
  std::string output;
  std::size_t count;
};

bool named(std::string_view n, std::initializer_list<std::string_view> names) {
  // Tells whether n is one of the listed names.
  return std::find(names.begin(), names.end(), n) != names.end();
}

class RemoveElements : public ::testing::TestWithParam<EditCase> {};

// Removes w:del, w:ins and every element whose w:author is "X".
TEST_P(RemoveElements, Edited) {
  const EditCase& c = GetParam();
  // The predicate sees the start or empty tag of each element. A match removes that tag, the
  // matching end tag and everything between them.
  const XmlEdit e = remove_elements(parse_ok(c.input), [](const XmlEvent& t) {
    if (named(t.name(), {"w:del", "w:ins"})) return true;
    for (const XmlAttribute& a : element_attributes(t)) {
      if (a.name == "w:author" && a.value == "X") return true;
    }
    return false;
  });
  EXPECT_EQ(write_xml_events(e.events), c.output);
  EXPECT_EQ(e.count, c.count);
}

// Elements nested inside a removed element are not tested, so they add nothing to the count. Each
// removed element, empty ones included, counts once.
INSTANTIATE_TEST_SUITE_P(
    Xml, RemoveElements,
    ::testing::Values(
        EditCase{"element_with_content", "<p>a<w:del><r>b</r></w:del>c</p>", "<p>ac</p>", 1},
        EditCase{"nested_matches_count_outermost_only", "<p><w:ins><w:del><w:ins/></w:del></w:ins></p>", "<p></p>", 1},
        EditCase{"empty_elements", "<p><w:del/>x<w:ins a='1'/></p>", "<p>x</p>", 2},
        EditCase{"predicate_reads_attributes", "<p><c w:author='X'>t</c><c w:author='Y'>u</c></p>",
                 "<p><c w:author='Y'>u</c></p>", 1},
        EditCase{"nothing_matches", "<p><!--c-->x</p>", "<p><!--c-->x</p>", 0}),
    [](const auto& info) { return std::string(info.param.name); });

class FilterElements : public ::testing::TestWithParam<EditCase> {};

// Drops w:del, unwraps w:ins.
TEST_P(FilterElements, Edited) {
  const EditCase& c = GetParam();
  // The first predicate drops an element with its content, and the second unwraps it, keeping its
  // content. Only dropped elements are counted.
  const XmlEdit e = filter_elements(
      parse_ok(c.input), [](std::string_view n) { return n == "w:del"; },
      [](std::string_view n) { return n == "w:ins"; });
  EXPECT_EQ(write_xml_events(e.events), c.output);
  EXPECT_EQ(e.count, c.count);
}

// When an element is dropped, elements inside it are not asked about, so a dropped w:del removes
// the w:ins it holds. Elements that match neither predicate keep both their tags.
INSTANTIATE_TEST_SUITE_P(
    Xml, FilterElements,
    ::testing::Values(
        EditCase{"unwrap_keeps_content_around_dropped", "<p><w:ins>a<w:del>b</w:del>c</w:ins></p>", "<p>ac</p>", 1},
        EditCase{"unwrapped_elements_not_counted", "<p><w:ins>a</w:ins><w:ins/></p>", "<p>a</p>", 0},
        EditCase{"dropped_empty_counted", "<p><w:del/></p>", "<p></p>", 1},
        EditCase{"drop_asked_first", "<w:del><w:ins>x</w:ins></w:del>", "", 1},
        EditCase{"nested_unwraps", "<w:ins><w:ins>x</w:ins></w:ins>", "x", 0},
        EditCase{"retained_end_tags_stay", "<p><q>a</q></p>", "<p><q>a</q></p>", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlEdits, FilterKeepsAnEndTagMetWithNothingOpen) {
  // A list a handler assembled by hand can hold an End with nothing open.
  XmlEvents events = {{K::Text, "a", 0}, {K::End, "x", 0}};
  // The unmatched End survives instead of being treated as an error, so the output keeps "</x>"
  // after the text.
  const XmlEdit e = filter_elements(std::move(events), [](auto) { return false; }, [](auto) { return true; });
  EXPECT_EQ(write_xml_events(e.events), "a</x>");
}

class ClearElementText : public ::testing::TestWithParam<EditCase> {};

// Clears the text of w:delText and dc:creator.
TEST_P(ClearElementText, Edited) {
  const EditCase& c = GetParam();
  // Inside a matched element, text, CDATA and references are removed at every depth, while child
  // tags and comments stay.
  const XmlEdit e = clear_element_text(parse_ok(c.input),
                                       [](std::string_view n) { return named(n, {"w:delText", "dc:creator"}); });
  EXPECT_EQ(write_xml_events(e.events), c.output);
  EXPECT_EQ(e.count, c.count);
}

// An element counts only when text was actually removed, so "<w:delText/>" and an element holding
// only child tags count nothing. A match nested inside another is not counted again. An element
// still open at the end of the list counts.
INSTANTIATE_TEST_SUITE_P(
    Xml, ClearElementText,
    ::testing::Values(
        EditCase{"text_cdata_and_references_dropped", "<m><dc:creator>A&amp;<![CDATA[B]]><b>C</b><!--k--></dc:creator></m>",
                 "<m><dc:creator><b></b><!--k--></dc:creator></m>", 1},
        EditCase{"only_child_tags_counts_zero", "<m><dc:creator><b/><c></c></dc:creator></m>",
                 "<m><dc:creator><b/><c></c></dc:creator></m>", 0},
        EditCase{"each_matched_element_counted", "<m><w:delText>x</w:delText><w:delText>y</w:delText><w:delText/></m>",
                 "<m><w:delText></w:delText><w:delText></w:delText><w:delText/></m>", 2},
        EditCase{"nested_match_not_tested_again", "<dc:creator>a<dc:creator>b</dc:creator></dc:creator>",
                 "<dc:creator><dc:creator></dc:creator></dc:creator>", 1},
        EditCase{"text_outside_kept", "<m>x<w:delText>y</w:delText>z</m>", "<m>x<w:delText></w:delText>z</m>", 1},
        EditCase{"element_open_at_end_counted", "<dc:creator>x", "<dc:creator>", 1}),
    [](const auto& info) { return std::string(info.param.name); });

class RewriteAttributes : public ::testing::TestWithParam<EditCase> {};

// Blanks author attributes of w:ins and w:del.
TEST_P(RewriteAttributes, Edited) {
  const EditCase& c = GetParam();
  const XmlEdit e = rewrite_attributes(
      parse_ok(c.input), [](std::string_view n) { return named(n, {"w:ins", "w:del"}); },
      [](std::string_view local, std::string_view raw) -> std::optional<std::string> {
        if (local == "author") return std::string("Autore");
        return std::string(raw);  // an unchanged value is no change
      });
  EXPECT_EQ(write_xml_events(e.events), c.output);
  EXPECT_EQ(e.count, c.count);
}

// A tag with any change is rebuilt with single spaces and double quotes. Tags without a change,
// and elements that do not match, keep their original bytes. The empty-tag case counts two because
// both author attributes change.
INSTANTIATE_TEST_SUITE_P(
    Xml, RewriteAttributes,
    ::testing::Values(
        EditCase{"changed_tag_rebuilt", "<w:ins  w:id='1' w:author='Anna'>x</w:ins>",
                 "<w:ins w:id=\"1\" w:author=\"Autore\">x</w:ins>", 1},
        EditCase{"unchanged_tags_byte_for_byte", "<w:ins  w:id='1'>x</w:ins><w:del\tw:author='Autore'/>",
                 "<w:ins  w:id='1'>x</w:ins><w:del\tw:author='Autore'/>", 0},
        EditCase{"other_elements_not_touched", "<w:p w:author='Anna'/>", "<w:p w:author='Anna'/>", 0},
        EditCase{"empty_tags_too", "<w:del w:author='A' a:author='B'/>", "<w:del w:author=\"Autore\" a:author=\"Autore\"/>", 2}),
    [](const auto& info) { return std::string(info.param.name); });

class KeepRootOnly : public ::testing::TestWithParam<EditCase> {};

TEST_P(KeepRootOnly, Edited) {
  const EditCase& c = GetParam();
  // Only the declaration and the root's own start, end or empty tag remain. Comments, PIs, the
  // DOCTYPE, white space around the root and all of the root's content are dropped. A root still
  // open at the end keeps just its start tag.
  EXPECT_EQ(write_xml_events(keep_root_only(parse_ok(c.input))), c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Xml, KeepRootOnly,
    ::testing::Values(
        EditCase{"declaration_comment_root_with_content",
                 "<?xml version=\"1.0\"?>\n<!--c--><cp:props xmlns:cp=\"u\" a='1'><cp:x/>testo<dc:t>y</dc:t></cp:props>\n",
                 "<?xml version=\"1.0\"?><cp:props xmlns:cp=\"u\" a='1'></cp:props>", 0},
        EditCase{"empty_root", "<?xml version=\"1.0\"?><?pi x?><!DOCTYPE r><r a='1'/>", "<?xml version=\"1.0\"?><r a='1'/>", 0},
        EditCase{"open_root_at_end", "<r><a>x", "<r>", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlEdits, PredicatesAskedOncePerEventInDocumentOrder) {
  std::vector<std::string> asked;
  const XmlEdit e = filter_elements(
      parse_ok("<a><b/><c>x</c></a>"),
      [&](std::string_view n) {
        asked.push_back(std::string(n));
        return false;
      },
      [](auto) { return false; });
  // The drop predicate is asked once per element in document order, and an empty element is asked
  // about like a start tag.
  EXPECT_EQ(asked, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(e.count, 0u);
}

TEST(XmlNames, LocalName) {
  EXPECT_EQ(local_name("w:t"), "t");
  EXPECT_EQ(local_name("a:b:c"), "c");
  EXPECT_EQ(local_name("t"), "t");
  // The result is whatever follows the last colon, so a trailing colon gives an empty name.
  EXPECT_EQ(local_name("w:"), "");
}

TEST(XmlText, EndOfLineHandling) {
  // CRLF and a lone CR both become LF. In "\n\r\r\n" the LF stays, the lone CR becomes LF and the
  // CRLF becomes LF, giving three LFs.
  EXPECT_EQ(xml_end_of_line("a\r\nb\rc\n\r\r\n"), "a\nb\nc\n\n\n");
  EXPECT_EQ(xml_end_of_line("plain"), "plain");
}

}  // namespace
}  // namespace corvane::io
