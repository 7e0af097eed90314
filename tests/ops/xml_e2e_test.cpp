// End to end on XML: an electronic invoice opened, analysed, reviewed and
// anonymized through the operations, and originals hidden in markup that no
// reader shows as text withholding the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "io/xmlzip/xml_handler.h"
#include "ops/operations.h"
#include "read_file.h"

namespace corvane::ops {
namespace {

std::string read_invoice() {
  // Empty bytes when the fixture cannot be opened, which the attachment check then reports.
  return support::read_file(std::string(CORVANE_TEST_DATA) + "/xml/fattura.xml");
}

// Everything but character data, one event a line, so that a changed piece of
// markup shows where the two documents part.
std::string markup_of(std::string_view xml) {
  auto events = io::parse_xml_events(xml);
  // On a parse failure this records a non-fatal failure and returns empty, so the caller's
  // comparison is not trusted silently.
  EXPECT_TRUE(events.ok()) << events.error();
  if (!events.ok()) return {};
  std::string out;
  for (const io::XmlEvent& ev : *events) {
    // Text, CDATA and general references are left out, so two documents compare equal exactly when
    // only their character data differ, including an entity such as &amp; rewritten inside
    // replaced text.
    if (ev.kind == io::XmlEventKind::Text || ev.kind == io::XmlEventKind::CData ||
        ev.kind == io::XmlEventKind::GeneralRef) {
      continue;
    }
    // The numeric kind prefixes each line so events with equal bytes but different kinds still
    // differ.
    out += std::to_string(static_cast<int>(ev.kind));
    out += ' ';
    out += ev.bytes;
    out += '\n';
  }
  return out;
}

// The attachment element as stored in the fixture; it must stay byte for byte in the output and
// its content must stay out of the analysed text.
constexpr std::string_view kAttachment =
    "<Attachment>JVBERi0xLjQKJSByaWNldnV0YSBkaSBwcm92YSwgbmVzc3VuIGRhdG8gcmVhbGUKJSVFT0YK"
    "</Attachment>";

TEST(XmlEndToEnd, InvoiceAnonymizedInItsCharacterDataOnly) {
  const std::string bytes = read_invoice();
  ASSERT_NE(bytes.find(kAttachment), std::string::npos) << "fixture lost its attachment";

  // ".XML" with a dot and capitals must still resolve to the "xml" format.
  const auto info = op_extract(bytes, ".XML");
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->format, "xml");
  // The attachments note must be the one and only note.
  EXPECT_EQ(info->notes, std::vector<std::string>{std::string(io::kXmlAttachmentsNote)});
  EXPECT_EQ(info->text.find("JVBERi0x"), std::string::npos) << "Base64 in the analysed text";

  const auto analysis = op_analyze(info->text, "auto");
  ASSERT_TRUE(analysis.ok()) << analysis.error();
  AnonymizeRequest request;
  std::vector<std::string> replaced;
  // Each finding is passed on as the analysis set it; only those it pre-accepted join the list
  // checked for absence.
  for (const FindingJs& f : analysis->findings) {
    if (f.accepted) replaced.push_back(f.text);
    request.findings.push_back(f);
  }
  // These values must be pre-accepted by the analysis itself, not added by hand.
  for (const char* value : {"FRRGLI85M52F205B", "CNTLCU72C14L219K", "04827130966",
                            "IT33V0306909606000012345678", "giulia.ferrari@studioferrari.it",
                            "luca.conte@pec.conteimpianti.it", "Giulia Ferrari"}) {
    EXPECT_NE(std::find(replaced.begin(), replaced.end(), value), replaced.end())
        << "«" << value << "» not pre-selected";
  }
  // Two values the analysis does not pre-select are added by hand.
  request.manual = {{"INDIRIZZO", "Via Lodovico Settala"},
                    {"ORGANIZZAZIONE", "Conte & Figli Impianti S.r.l."}};
  replaced.push_back("Via Lodovico Settala");
  // The organization is checked in its escaped form since that is how the ampersand appears in the
  // XML bytes; the first and last names are also checked one by one.
  replaced.push_back("Conte &amp; Figli");
  replaced.push_back("Giulia");
  replaced.push_back("Ferrari");

  const auto r = op_anonymize(bytes, "xml", std::move(request));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->leaks.empty()) << r->leaks.front();
  EXPECT_EQ(r->format, "xml");
  ASSERT_FALSE(r->output.empty());
  EXPECT_FALSE(r->mapping.empty());

  for (const std::string& value : replaced) {
    EXPECT_EQ(r->output.find(value), std::string::npos) << "«" << value << "» left in the file";
  }
  // Every token in the mapping must appear in the output.
  for (const MappingJs& m : r->mapping) {
    EXPECT_NE(r->output.find(m.token), std::string::npos) << m.token << " not in the file";
  }
  // The file reads back as the masked text: every placeholder sits in the
  // character data of the element the value came from.
  const auto reopened = io::open_xml(r->output);
  ASSERT_TRUE(reopened.ok()) << reopened.error();
  EXPECT_EQ(reopened->text(), r->text);
  EXPECT_NE(r->output.find(kAttachment), std::string::npos) << "attachment bytes changed";
  // Identical markup shows only character data was rewritten.
  EXPECT_EQ(markup_of(r->output), markup_of(bytes));
}

// ---- originals in markup no reader shows -----------------------------------

struct HiddenCase {
  const char* name;
  std::string xml;
  // True when the original also sits in markup that stays in the file but not in the opened text,
  // so the output must be refused.
  bool withheld;
};

class XmlHiddenOriginal : public testing::TestWithParam<HiddenCase> {};

TEST_P(XmlHiddenOriginal, WithholdsTheOutput) {
  AnonymizeRequest request;
  request.manual = {{"PERSONA", "Mario Rossi"}};
  const auto r = op_anonymize(GetParam().xml, "xml", std::move(request));
  ASSERT_TRUE(r.ok()) << r.error();
  // The element's own text is replaced in every case; only what else remains decides whether the
  // file is withheld.
  EXPECT_EQ(r->replaced, 1u);
  if (GetParam().withheld) {
    EXPECT_TRUE(r->output.empty()) << r->output;
    EXPECT_FALSE(r->leaks.empty());
  } else {
    // Not withheld: no leaks, and the name is gone from the whole output.
    EXPECT_TRUE(r->leaks.empty()) << r->leaks.front();
    EXPECT_EQ(r->output.find("Mario Rossi"), std::string::npos) << r->output;
  }
}

// A comment is dropped at open and takes its copy with it; an instruction, an internal entity and
// an attribute stay in the file and withhold it.
INSTANTIATE_TEST_SUITE_P(
    Xml, XmlHiddenOriginal,
    testing::Values(
        HiddenCase{"NowhereElse", "<r><!-- nota --><Nome>Mario Rossi</Nome></r>", false},
        // Comments are dropped at open: the name goes with them.
        HiddenCase{"InAComment", "<r><!-- cliente: Mario Rossi --><Nome>Mario Rossi</Nome></r>",
                   false},
        HiddenCase{"InAnInstruction", "<r><?nota Mario Rossi?><Nome>Mario Rossi</Nome></r>",
                   true},
        HiddenCase{"InTheDocumentType",
                   "<!DOCTYPE r [<!ENTITY c \"Mario Rossi\">]><r><Nome>Mario Rossi</Nome></r>",
                   true},
        HiddenCase{"InAnAttribute", "<r cliente=\"Mario Rossi\"><Nome>Mario Rossi</Nome></r>",
                   true}),
    [](const testing::TestParamInfo<HiddenCase>& info) { return std::string(info.param.name); });

// Both refusals carry the reader's own messages: an exact message for the document with only a
// declaration and an empty root, a prefix only for malformed markup since the parser's detail
// follows it.
TEST(XmlEndToEnd, RefusalsComeFromTheReader) {
  const auto none = op_extract("<?xml version=\"1.0\"?><Fattura/>", "xml");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "XML senza elementi");
  const auto broken = op_extract("<Fattura><Nome>x</Fattura>", "xml");
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().starts_with("XML non valido: ")) << broken.error();
}

}  // namespace
}  // namespace corvane::ops
