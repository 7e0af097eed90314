#include "io/xmlzip/package_texts.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "io/xmlzip/xml.h"
#include "io/xmlzip/zip.h"

namespace corvane::io {
namespace {

using Strings = std::vector<std::string>;

std::string zip(const std::vector<std::pair<std::string, std::string>>& members) {
  ZipPackage p;
  for (const auto& [name, data] : members) p.put(name, data);
  auto bytes = write_package(p);
  EXPECT_TRUE(bytes.ok()) << bytes.error();
  return bytes.ok() ? *bytes : std::string();
}

Strings texts_ok(const std::string& package) {
  auto r = package_texts(package);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : Strings{};
}

TEST(PackageTexts, MembersAttributesAndCharacterDataInOrder) {
  const std::string package = zip({
      {"[Content_Types].xml", "<Types><Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
      {"_rels/.RELS",
       "<Relationships><Relationship Id=\"rId1\" Type=\"t\" Target=\"mailto:mario.rossi@example.it\"/>"
       "</Relationships>"},
      {"docProps/thumbnail.jpeg", "\xFF\xD8\xFF not xml at all"},
      {"mimetype", "<not xml"},
      {"word/document.XML",
       "<w:document><w:body><w:p w:rsidR=\"00A1\" w14:paraId=\"1\"><w:pPr><w:pStyle w:val=\"Titolo\"/></w:pPr>"
       "<w:r><w:t>Mar</w:t></w:r><w:r><w:t>io</w:t></w:r></w:p>"
       "<w:p><w:ins w:author=\"Giulia Bianchi\" w:id=\"3\" r:id=\"rId1\" w:date=\"\">"
       "<w:r><w:t xml:space=\"preserve\">Rossi &amp; C.</w:t></w:r></w:ins></w:p>"
       "<w:p><style:x style:name=\"s\" text:style-name=\"P1\" descr=\"a&#10;b\tc\"/>"
       "<w:t><![CDATA[x<y]]>&nbsp;&#233;\r\n</w:t></w:p></w:body></w:document>"},
      {"word/empty.xml", "<a/>"},
  });
  const Strings expected = {
      // [Content_Types].xml
      "xml", "application/xml", "",
      // _rels/.RELS: Id and Type are not the skipped id and type
      "rId1", "t", "mailto:mario.rossi@example.it", "",
      // word/document.XML: only w:author and descr kept, descr normalised
      "Giulia Bianchi", "a\nb c", "MarioRossi & C.x<y&nbsp;é\n",
      // word/empty.xml
      ""};
  EXPECT_EQ(texts_ok(package), expected);
}

// Markup no reader shows as text still travels in the file: a value left in
// a comment, an instruction, the declaration or an entity declaration must
// reach the leak check, so that the output is withheld.
TEST(PackageTexts, CommentsInstructionsAndDocumentTypesAreRead) {
  const std::string package = zip({
      {"word/document.xml",
       "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY n \"Mario Rossi\">]>"
       "<?mso-app autore=\"Mario Rossi\"?><d><!-- revisore: Mario Rossi\r\n -->&n;<!----></d>"},
  });
  const Strings expected = {"xml version=\"1.0\"", "d [<!ENTITY n \"Mario Rossi\">]",
                            "mso-app autore=\"Mario Rossi\"", " revisore: Mario Rossi\n ", "&n;"};
  EXPECT_EQ(texts_ok(package), expected);
}

TEST(PackageTexts, MalformedMemberAnywhereFailsTheWholeList) {
  struct Case {
    const char* name;
    std::string bad;
  };
  const std::vector<Case> cases = {{"mismatched_end_tag", "<a></b>"},
                                   {"not_utf8", "<a>caff\xE8</a>"},
                                   {"bare_ampersand", "<a>R & F</a>"}};
  for (const Case& c : cases) {
    const std::string package = zip({{"word/document.xml", "<w:t>ok</w:t>"},
                                     {"word/_rels/document.xml.rels", c.bad},
                                     {"word/styles.xml", "<s/>"}});
    auto r = package_texts(package);
    ASSERT_FALSE(r.ok()) << c.name;
    auto parsed = parse_xml_events(c.bad);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(r.error(), parsed.error()) << c.name;
  }
}

TEST(PackageTexts, UnreadableArchiveGivesTheReadersMessage) {
  const std::string not_zip = "questo non è un archivio";
  auto r = package_texts(not_zip);
  ASSERT_FALSE(r.ok());
  auto reader = read_package(not_zip);
  ASSERT_FALSE(reader.ok());
  EXPECT_EQ(r.error(), reader.error());
  auto shared = package_output_texts(not_zip);
  ASSERT_FALSE(shared.ok());
  EXPECT_EQ(shared.error(), reader.error());
}

TEST(PackageTexts, SkippedAttributeNamesAreTheSixtyFour) {
  const std::string listed =
      "rsidR, rsidRPr, rsidRDefault, rsidP, rsidDel, rsidSect, rsidTr, rsid, paraId, textId, durableId, id, "
      "w, h, pos, sz, szCs, space, left, right, top, bottom, header, footer, gutter, line, before, after, "
      "fill, color, themeColor, themeShade, themeTint, anchorId, editId, distT, distB, distL, distR, cx, cy, "
      "x, y, val, type, lineRule, hint, ascii, hAnsi, eastAsia, cs, ilvl, numId, abstractNumId, start, end, "
      "width, height, style-name, name, family, parent-style-name, master-page-name, list-style-name";
  Strings expected;
  std::stringstream in(listed);
  for (std::string item; std::getline(in, item, ',');) expected.push_back(item.substr(item.find_first_not_of(' ')));
  const Strings table(PACKAGE_TEXT_SKIPPED_ATTRIBUTES.begin(), PACKAGE_TEXT_SKIPPED_ATTRIBUTES.end());
  EXPECT_EQ(table, expected);

  // Every one of them is left out, with a prefix or without; a case variant
  // is kept.
  std::string tag = "<a";
  int n = 0;
  for (const std::string& name : expected) {
    tag += " p" + std::to_string(n) + ":" + name + "=\"v\" " + name + "=\"v\"";
    ++n;
  }
  tag += " ID=\"kept\" Name=\"kept too\"/>";
  EXPECT_EQ(texts_ok(zip({{"content.xml", tag}})), (Strings{"kept", "kept too", ""}));
}

}  // namespace
}  // namespace corvane::io
