#include "io/ooxml/common.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "docx_test_package.h"

namespace corvane::io {
namespace {

using testing::kXmlDecl;
using testing::make_package;
using testing::member;
using testing::Members;

const std::string kRelsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
const std::string kThumbType =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail";
const std::string kLinkType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";

std::string rels(const std::string& body) {
  return kXmlDecl + R"(<Relationships xmlns=")" + kRelsNs + R"(">)" + body + "</Relationships>";
}

std::string link(const std::string& id, const std::string& target, bool external = true) {
  return R"(<Relationship Id=")" + id + R"(" Type=")" + kLinkType + R"(" Target=")" + target +
         (external ? R"(" TargetMode="External"/>)" : R"("/>)");
}

std::string core(const std::string& body) {
  return kXmlDecl +
         R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/">)" +
         body + "</cp:coreProperties>";
}

// ---- scrub_doc_props ----------------------------------------------------------

TEST(ScrubDocProps, PackageWithoutPropertiesOrRelationshipsIsUntouched) {
  ZipPackage package = make_package({{"word/document.xml", "<a>Mario</a>"}});
  std::vector<std::string> notes;
  ASSERT_TRUE(scrub_doc_props(package, notes).ok());
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(member(package, "word/document.xml"), "<a>Mario</a>");
}

struct CoreCase {
  const char* name;
  std::string body;
  std::string expected_body;
  std::vector<std::string> notes;
};

class ScrubCore : public ::testing::TestWithParam<CoreCase> {};

TEST_P(ScrubCore, EmptiesListedFieldsAndCountsThem) {
  const CoreCase& c = GetParam();
  ZipPackage package = make_package({{"docProps/core.xml", core(c.body)}});
  std::vector<std::string> notes;
  ASSERT_TRUE(scrub_doc_props(package, notes).ok());
  EXPECT_EQ(member(package, "docProps/core.xml"), core(c.expected_body));
  EXPECT_EQ(notes, c.notes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScrubCore,
    ::testing::Values(
        CoreCase{"empty_title_counts_nothing", "<dc:title></dc:title>", "<dc:title></dc:title>", {}},
        CoreCase{"title_and_author",
                 "<dc:title>Lettera Rossi</dc:title><dc:creator>Giulia Bianchi</dc:creator>"
                 "<dc:language>it-IT</dc:language>",
                 "<dc:title></dc:title><dc:creator></dc:creator><dc:language>it-IT</dc:language>",
                 {"Metadati svuotati: 2 campi (autore, azienda, titolo\u2026)."}},
        CoreCase{"last_printed_removed",
                 "<cp:lastPrinted>2024-01-01</cp:lastPrinted><cp:lastModifiedBy>Luca</cp:lastModifiedBy>",
                 "<cp:lastModifiedBy></cp:lastModifiedBy>",
                 {"Metadati svuotati: 2 campi (autore, azienda, titolo\u2026)."}},
        CoreCase{"all_listed_fields",
                 "<dc:subject>a</dc:subject><cp:keywords>b</cp:keywords><cp:category>c</cp:category>"
                 "<cp:identifier>d</cp:identifier><dc:identifier>e</dc:identifier>"
                 "<dc:description>f</dc:description><cp:contentStatus>g</cp:contentStatus>",
                 "<dc:subject></dc:subject><cp:keywords></cp:keywords><cp:category></cp:category>"
                 "<cp:identifier></cp:identifier><dc:identifier></dc:identifier>"
                 "<dc:description></dc:description><cp:contentStatus></cp:contentStatus>",
                 {"Metadati svuotati: 7 campi (autore, azienda, titolo\u2026)."}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScrubDocProps, AppAndCustomPropertiesAddToOneCount) {
  const std::string app =
      kXmlDecl +
      "<Properties><Company>Studio Bianchi</Company><Manager>Giulia</Manager><Template>a.dotx"
      "</Template><HyperlinkBase></HyperlinkBase><Pages>2</Pages></Properties>";
  const std::string custom =
      kXmlDecl +
      R"(<Properties xmlns="urn:c"><property name="a"><v>Mario</v></property>)"
      R"(<property name="b"><v>Rossi</v></property><property name="c"><v>x</v></property></Properties>)";
  ZipPackage package = make_package({{"docProps/app.xml", app}, {"docProps/custom.xml", custom}});
  std::vector<std::string> notes;
  ASSERT_TRUE(scrub_doc_props(package, notes).ok());
  EXPECT_EQ(member(package, "docProps/app.xml"),
            kXmlDecl +
                "<Properties><Company></Company><Manager></Manager><Template></Template>"
                "<HyperlinkBase></HyperlinkBase><Pages>2</Pages></Properties>");
  EXPECT_EQ(member(package, "docProps/custom.xml"), kXmlDecl + R"(<Properties xmlns="urn:c"></Properties>)");
  // Three application fields and one for all custom properties.
  EXPECT_EQ(notes, std::vector<std::string>{"Metadati svuotati: 4 campi (autore, azienda, titolo\u2026)."});
}

TEST(ScrubDocProps, CustomPropertyWrittenEmptyDoesNotCount) {
  ZipPackage package =
      make_package({{"docProps/custom.xml", kXmlDecl + R"(<Properties><property name="a"/></Properties>)"}});
  std::vector<std::string> notes;
  ASSERT_TRUE(scrub_doc_props(package, notes).ok());
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(member(package, "docProps/custom.xml"), kXmlDecl + "<Properties></Properties>");
}

TEST(ScrubDocProps, CustomXmlItemsLoseTheirTextOnly) {
  const std::string item = kXmlDecl + R"(<r a="1"><n>Mario &amp; Anna</n><![CDATA[Rossi]]></r>)";
  // Names are compared ignoring case: CUSTOMXML/ITEM2.XML is an item too.
  ZipPackage package = make_package({{"customXml/item1.xml", item},
                                     {"customXml/itemProps1.xml", item},
                                     {"CUSTOMXML/ITEM2.XML", item}});
  std::vector<std::string> notes;
  ASSERT_TRUE(scrub_doc_props(package, notes).ok());
  EXPECT_EQ(member(package, "customXml/item1.xml"), kXmlDecl + R"(<r a="1"><n></n></r>)");
  EXPECT_EQ(member(package, "customXml/itemProps1.xml"), item);
  EXPECT_EQ(member(package, "CUSTOMXML/ITEM2.XML"), kXmlDecl + R"(<r a="1"><n></n></r>)");
  EXPECT_TRUE(notes.empty());
}

struct ThumbnailCase {
  const char* name;
  std::string relationship;
  bool member_present;
  std::vector<std::string> notes;
};

class ScrubThumbnail : public ::testing::TestWithParam<ThumbnailCase> {};

TEST_P(ScrubThumbnail, RemovesRelationshipAndPicture) {
  const ThumbnailCase& c = GetParam();
  Members members = {{"_rels/.rels", rels(c.relationship + R"(<Relationship Id="rId1" Type="x/officeDocument" Target="word/document.xml"/>)")}};
  if (c.member_present) members.push_back({"docProps/thumbnail.jpeg", "JPEG"});
  ZipPackage package = make_package(members);
  std::vector<std::string> notes;
  ASSERT_TRUE(scrub_doc_props(package, notes).ok());
  EXPECT_EQ(member(package, "_rels/.rels"),
            rels(R"(<Relationship Id="rId1" Type="x/officeDocument" Target="word/document.xml"/>)"));
  EXPECT_EQ(package.lookup("docProps/thumbnail.jpeg"), nullptr);
  EXPECT_EQ(notes, c.notes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScrubThumbnail,
    ::testing::Values(
        ThumbnailCase{"empty_element", R"(<Relationship Id="rId9" Type=")" + kThumbType + R"(" Target="/docProps/thumbnail.jpeg"/>)",
                      true, {"Miniatura di anteprima rimossa."}},
        // A relationship written with a start and an end tag names its
        // picture just as well; the picture must not stay behind.
        ThumbnailCase{"start_and_end_tags", R"(<Relationship Id="rId9" Type=")" + kThumbType + R"(" Target="docProps/thumbnail.jpeg"></Relationship>)",
                      true, {"Miniatura di anteprima rimossa."}},
        ThumbnailCase{"picture_missing", R"(<Relationship Id="rId9" Type=")" + kThumbType + R"(" Target="/docProps/thumbnail.jpeg"/>)",
                      false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScrubDocProps, BlanksExternalTargetsAndCountsChangedOnes) {
  const std::string body = link("rId1", "mailto:mario@esempio.it") + link("rId2", "mailto:") +
                           link("rId3", "file:///C:/Users/mrossi/a.pdf") +
                           link("rId4", "https://www.esempio.it/") +
                           link("rId5", "media/image1.png", false);
  ZipPackage package = make_package({{"word/_rels/document.xml.rels", rels(body)}});
  std::vector<std::string> notes;
  ASSERT_TRUE(scrub_doc_props(package, notes).ok());
  EXPECT_EQ(member(package, "word/_rels/document.xml.rels"),
            rels(link("rId1", "mailto:") + link("rId2", "mailto:") + link("rId3", "") +
                 link("rId4", "https://www.esempio.it/") + link("rId5", "media/image1.png", false)));
  EXPECT_EQ(notes, std::vector<std::string>{"Collegamenti esterni svuotati (email, percorsi locali): 2."});
}

TEST(ScrubDocProps, NotesComeInOrderMetadataThumbnailLinks) {
  ZipPackage package = make_package(
      {{"_rels/.rels", rels(link("rId1", "\\\\srv\\a") + R"(<Relationship Id="rId9" Type=")" + kThumbType +
                               R"(" Target="docProps/thumbnail.jpeg"/>)")},
       {"docProps/thumbnail.jpeg", "JPEG"},
       {"docProps/core.xml", core("<dc:creator>Giulia</dc:creator>")}});
  std::vector<std::string> notes;
  ASSERT_TRUE(scrub_doc_props(package, notes).ok());
  EXPECT_EQ(notes, (std::vector<std::string>{"Metadati svuotati: 1 campo (autore, azienda, titolo\u2026).",
                                             "Miniatura di anteprima rimossa.",
                                             "Collegamenti esterni svuotati (email, percorsi locali): 1."}));
}

TEST(ScrubDocProps, MalformedPartStopsWithTheParserMessage) {
  ZipPackage package = make_package({{"docProps/core.xml", "<a><b></a>"}});
  std::vector<std::string> notes;
  const base::Status st = scrub_doc_props(package, notes);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().starts_with("XML non valido")) << st.error();
}

// ---- warn_embedded -------------------------------------------------------------

TEST(WarnEmbedded, CountsPicturesObjectsAndMacrosUnderThePrefix) {
  const ZipPackage package = make_package({{"word/media/image1.png", "p"},
                                           {"word/media/image2.emf", "p"},
                                           {"xl/media/image3.png", "p"},
                                           {"word/embeddings/oleObject1.bin", "o"},
                                           {"word/vbaProject.bin", "m"}});
  std::vector<std::string> notes = {"prima"};
  warn_embedded(package, "word/", notes);
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "prima",
                       "ATTENZIONE: 2 immagini incorporate non sono analizzate (possono contenere "
                       "firme, foto, scansioni): verificale a mano.",
                       "ATTENZIONE: 1 oggetto incorporato non è analizzato.",
                       "ATTENZIONE: il documento contiene macro."}));
}

TEST(WarnEmbedded, NothingEmbeddedAddsNothing) {
  std::vector<std::string> notes;
  warn_embedded(make_package({{"word/document.xml", "<a/>"}}), "word/", notes);
  EXPECT_TRUE(notes.empty());
}

// ---- clear_link_targets ----------------------------------------------------------

TEST(ClearLinkTargets, NoOriginalsLeavesEveryPartAsItWas) {
  const std::string before = rels(link("rId1", "https://x.it/galli.docx"));
  ZipPackage package = make_package({{"word/_rels/document.xml.rels", before}});
  base::Result<std::size_t> n = clear_link_targets(package, {});
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);
  EXPECT_EQ(member(package, "word/_rels/document.xml.rels"), before);
}

TEST(ClearLinkTargets, BlanksOnlyExternalTargetsHoldingAnOriginal) {
  const std::string before =
      rels(link("rId1", "https://x.it/galli.docx") + link("rId2", "https://x.it/gallini.docx") +
           link("rId3", "https://x.it/Mario%20Rossi") +
           // An internal part reference: rewriting it would break the package.
           link("rId4", "media/galli.png", false) +
           R"(<Relationship Id="rId5" Type="t" Target="galli.xml" TargetMode="Internal"/>)");
  const std::string untouched = rels(link("rId1", "https://x.it/a"));
  ZipPackage package = make_package({{"word/_rels/document.xml.rels", before}, {"_rels/.rels", untouched}});
  base::Result<std::size_t> n = clear_link_targets(package, {"Galli", "Mario Rossi"});
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(member(package, "word/_rels/document.xml.rels"),
            rels(link("rId1", "about:blank") + link("rId2", "https://x.it/gallini.docx") +
                 link("rId3", "about:blank") + link("rId4", "media/galli.png", false) +
                 R"(<Relationship Id="rId5" Type="t" Target="galli.xml" TargetMode="Internal"/>)"));
  EXPECT_EQ(member(package, "_rels/.rels"), untouched);
}

TEST(ClearLinkTargets, MalformedRelationshipsFail) {
  ZipPackage package = make_package({{"_rels/.rels", "<Relationships><x></Relationships>"}});
  base::Result<std::size_t> n = clear_link_targets(package, {"Galli"});
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(n.error().starts_with("XML non valido")) << n.error();
}

TEST(RemoveAbsPath, DropsTheLocalFolderWhateverItsPrefix) {
  base::Result<XmlEvents> events = parse_xml_events(
      R"(<r><mc:Choice><x15ac:absPath url="C:\Users\mrossi\"/></mc:Choice><a:absPath>x</a:absPath><keep/></r>)");
  ASSERT_TRUE(events.ok());
  XmlEdit edit = remove_abs_path(std::move(events).value());
  EXPECT_EQ(edit.count, 2u);
  EXPECT_EQ(write_xml_events(edit.events), "<r><mc:Choice></mc:Choice><keep/></r>");
}

}  // namespace
}  // namespace corvane::io
