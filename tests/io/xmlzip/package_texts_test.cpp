#include "io/xmlzip/package_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

// A PNG of the given chunks (type, data) between the signature and IEND;
// the CRCs are not checked by the walk and left as zeros.
std::string png(const std::vector<std::pair<std::string, std::string>>& chunks) {
  std::string out("\x89PNG\r\n\x1a\n");
  auto chunk = [&](const std::string& type, const std::string& data) {
    const std::uint32_t n = static_cast<std::uint32_t>(data.size());
    out += std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)};
    out += type + data + std::string(4, '\0');
  };
  for (const auto& [type, data] : chunks) chunk(type, data);
  chunk("IEND", "");
  return out;
}

std::string zip(const std::vector<std::pair<std::string, std::string>>& members) {
  ZipPackage p;
  for (const auto& [name, data] : members) p.put(name, data);
  auto bytes = write_package(p);
  EXPECT_TRUE(bytes.ok()) << bytes.error();
  return bytes.ok() ? *bytes : std::string();
}

std::vector<document::OutputText> output_ok(const std::string& package,
                                            const Strings& reviewed_members = {}) {
  auto r = package_texts(package, reviewed_members);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : std::vector<document::OutputText>{};
}

Strings texts_ok(const std::string& package) {
  Strings texts;
  for (const document::OutputText& t : output_ok(package)) texts.push_back(t.text);
  return texts;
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
      // [Content_Types].xml: the extension and the relationship's Id and
      // Type below are a format's own words
      "[Content_Types].xml", "application/xml", "",
      // _rels/.RELS
      "_rels/.RELS", "mailto:mario.rossi@example.it", "",
      // the thumbnail starts like a JPEG but cannot be walked as one, so all
      // its text runs are read; the mimetype member is no XML, so its text
      // runs are read
      "docProps/thumbnail.jpeg", " not xml at all", "mimetype", "<not xml",
      // word/document.XML: the style name, w:author and descr are kept,
      // descr normalised
      "word/document.XML", "Titolo", "Giulia Bianchi", "a\nb c", "MarioRossi & C.x<y&nbsp;\u00e9\n",
      // word/empty.xml
      "word/empty.xml", ""};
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
  const Strings expected = {"word/document.xml", "xml version=\"1.0\"", "d [<!ENTITY n \"Mario Rossi\">]",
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
  auto shared = package_texts_with_decoded_escapes(not_zip, {});
  ASSERT_FALSE(shared.ok());
  EXPECT_EQ(shared.error(), reader.error());
}

// Every layout name is left out, with a prefix or without; a case variant is
// kept.
TEST(PackageTexts, LayoutAttributeNamesAreLeftOut) {
  std::string tag = "<a";
  int n = 0;
  for (const std::string_view name : PACKAGE_TEXT_SKIPPED_ATTRIBUTES) {
    tag += " p" + std::to_string(n) + ":" + std::string(name) + "=\"Mario Rossi\" " + std::string(name) +
           "=\"Mario Rossi\"";
    ++n;
  }
  tag += " ID=\"Kept\" Val=\"Kept too\"/>";
  EXPECT_EQ(texts_ok(zip({{"content.xml", tag}})), (Strings{"content.xml", "Kept", "Kept too", ""}));
}

// What else tells layout from text: a format's own words and measures are
// left out, except in attributes that hold text, and font, built-in style and
// style or setting declarations give nothing.
TEST(PackageTexts, FormatWordsAndDeclarationsAreNotText) {
  struct Case {
    const char* name;
    std::string tag;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"enumeration", "<w:u w:val=\"none\"/>", false},
      {"hyphenated_enumeration", "<style:p fo:hyphenation-ladder-count=\"no-limit\"/>", false},
      {"camel_case_enumeration", "<w:pBdr w:val=\"thinThickSmallGap\"/>", false},
      {"language", "<w:lang w:val=\"it-IT\"/>", false},
      {"measure", "<style:p fo:margin-left=\"-0.25in\"/>", false},
      {"percentage", "<style:p fo:line-height=\"115%\"/>", false},
      {"colour", "<style:p fo:color=\"#FF0000\"/>", false},
      {"bare_number_is_data", "<n v=\"3331234567\"/>", true},
      {"capitalised_value", "<w:default w:val=\"Carola Bochenek\"/>", true},
      {"lower_case_name_is_text", "<w:bookmarkStart w:name=\"carola\"/>", true},
      {"lower_case_title_is_text", "<text:a office:title=\"carola\"/>", true},
      {"font_declaration", "<w:font w:name=\"Times New Roman\" w:altName=\"Roman\"/>", false},
      {"run_fonts", "<w:rFonts w:cs=\"Times New Roman\"/>", false},
      {"theme_typeface", "<a:latin typeface=\"Times New Roman\"/>", false},
      {"font_face", "<style:font-face style:name=\"Liberation Serif\" svg:font-family=\"Serif\"/>",
       false},
      {"built_in_style", "<w:lsdException w:name=\"Light Grid Accent 1\"/>", false},
      {"style_definition", "<style:style style:name=\"Titolo\" style:display-name=\"Titolo 1\"/>",
       false},
      {"setting", "<config:config-item config:name=\"ViewAreaTop\"/>", false},
      {"frame_name", "<draw:frame draw:name=\"Foto Carola\"/>", true},
  };
  for (const Case& c : cases) {
    const Strings texts = texts_ok(zip({{"content.xml", c.tag}}));
    EXPECT_EQ(texts.size(), c.kept ? 3u : 2u) << c.name << ": " << testing::PrintToString(texts);
  }
}

// Members that are not XML are still searched: an HTML chunk that does not
// parse gives its text, a binary object its UTF-8 and UTF-16LE runs; only
// the pixels of pictures are passed over.
TEST(PackageTexts, MembersOtherThanXmlAreSearched) {
  std::string utf16;
  for (const char c : std::string("Carola Bochenek")) utf16 += std::string{c, '\0'};
  const std::string package = zip({
      {"word/afchunk.htm", "<html><body>Scheda di Carola<br></body></html>"},
      {"word/drawings/vmlDrawing1.vml", "<xml><v:shape alt=\"Firma di Carola\"/></xml>"},
      {"word/embeddings/oleObject1.bin", "\xD0\xCF\x11\xE0\x01" + utf16 + std::string(2, '\0')},
      {"word/media/image1.png", png({{"IDAT", "Carola Bochenek"}})},
  });
  const Strings texts = texts_ok(package);
  const auto has = [&](const std::string& t) {
    return std::find(texts.begin(), texts.end(), t) != texts.end();
  };
  EXPECT_TRUE(has("<html><body>Scheda di Carola<br></body></html>")) << testing::PrintToString(texts);
  EXPECT_TRUE(has("Firma di Carola"));
  // Found once, in the object's UTF-16LE run, never in the picture's pixels.
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.find("Carola Bochenek") != std::string::npos; }),
            1)
      << testing::PrintToString(texts);
}

// A large member is read as it is inflated, never whole: its runs are those
// the whole bytes give, also where a value stands across two of the pieces
// it is read in, and a member of markup too large to be packed still reads
// as markup.
TEST(PackageTexts, LargeMembersGiveTheRunsOfTheirWholeBytes) {
  const auto plant = [](std::string& data, std::size_t at, const std::string& value) {
    data.replace(at, value.size(), value);
  };
  std::string utf16;
  for (const char c : std::string("Mario Rossi")) utf16 += std::string{c, '\0'};
  // Over the XML limit: streamed.
  std::string streamed(kXmlMaxBytes + 4 + kZipChunkSize / 3, '\0');
  plant(streamed, 3 * kZipChunkSize - 5, "Carola Bochenek");  // across a piece boundary
  plant(streamed, 7 * kZipChunkSize - 7, utf16);              // UTF-16LE from an odd byte
  plant(streamed, 9 * kZipChunkSize - 1, "\xC3\xA8 cos\xC3\xAC");   // a character cut in two
  plant(streamed, streamed.size() - 6, "fine\xC3");           // a cut character at the very end
  // Under it: inflated whole and parsed.
  std::string markup = "<xml><v:shape alt=\"Firma di Carola\"/>";
  while (markup.size() <= kZipPackedMinSize) markup += "<v:shape/>";
  markup += "</xml>";
  const std::vector<document::OutputText> texts =
      output_ok(zip({{"word/embeddings/grande.bin", streamed}, {"word/drawings/vml1.vml", markup}}));
  const std::string binary = "word/embeddings/grande.bin (contenuto incorporato)";
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"word/embeddings/grande.bin", "word/embeddings/grande.bin (nome del file)"},
      {"Carola Bochenek", binary},
      {"\xC3\xA8 cos\xC3\xAC", binary},
      {"fine", binary},
      {"Mario Rossi", binary},
      {"word/drawings/vml1.vml", "word/drawings/vml1.vml (nome del file)"},
      {"Firma di Carola", "word/drawings/vml1.vml (nome o descrizione di un'immagine o forma)"},
      {"", "word/drawings/vml1.vml"},
  };
  std::vector<std::pair<std::string, std::string>> got;
  for (const document::OutputText& t : texts) got.emplace_back(t.text, t.place);
  EXPECT_EQ(got, expected);
}

// Pictures are known by their bytes, whatever their names: their metadata
// is read where a reader finds it (in a compressed text too), a picture the
// walk cannot follow is read whole, and each text names its member.
TEST(PackageTexts, PictureMetadataIsRead) {
  const std::string jpeg_app1 = std::string("\xFF\xD8\xFF\xE1\x00\x15", 6) + "Exif  Artist Carola" +
                                std::string("\xFF\xDA\x00\x02" "Carola Bochenek\xFF\xD9", 21);
  const std::string compressed_itxt = [] {
    // "Carola Bochenek" deflated by zlib at level 9.
    return std::string("XML:com.adobe.xmp\0\x01\0\0\0", 22) +
           std::string("\x78\xda\x73\x4e\x2c\xca\xcf\x49\x54\x70\xca\x4f\xce\x48\xcd\x4b\xcd"
                       "\x06\x00\x2b\x5c\x05\x92",
                       23);
  }();
  struct Case {
    const char* name;
    std::string data;
    std::size_t with_value;  // texts that hold "Carola"
  };
  const std::vector<Case> cases = {
      {"png_text_chunk", png({{"tEXt", std::string("Author\0Carola", 13)}}), 1},
      {"png_compressed_itxt", png({{"iTXt", compressed_itxt}}), 1},
      {"png_pixels_only", png({{"IDAT", "Carola"}}), 0},
      {"png_after_iend", png({}) + "Carola", 1},
      {"png_broken_chunk", std::string("\x89PNG\r\n\x1a\n\x00\x00\x10\x00tEXtCarola", 22), 1},
      {"jpeg_app1_not_scan", jpeg_app1, 1},
      {"gif_comment", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00\x21\xFE\x06" "Carola\x00\x3B", 24), 1},
  };
  for (const Case& c : cases) {
    const std::vector<document::OutputText> texts = output_ok(zip({{"word/media/foto.bin", c.data}}));
    std::size_t n = 0;
    for (const document::OutputText& t : texts) {
      if (t.text.find("Carola") == std::string::npos) continue;
      ++n;
      EXPECT_EQ(t.place, "word/media/foto.bin (metadati dell'immagine)") << c.name;
      EXPECT_FALSE(t.reviewed) << c.name;
    }
    EXPECT_EQ(n, c.with_value) << c.name << ": " << testing::PrintToString(texts);
  }
}

// Each text says where it stands; only the character data of the parts the
// handler reads is a reading of the reviewed text.
TEST(PackageTexts, PlacesNameTheMemberAndWhatTheTextIs) {
  const std::string package = zip({
      {"word/document.xml",
       "<w:document><w:bookmarkStart w:name=\"Rossi\"/><w:t>Rossi</w:t><!-- Rossi --></w:document>"},
      {"xl/workbook.xml", "<workbook><sheets><sheet name=\"Rossi\"/></sheets></workbook>"},
      {"docProps/core.xml", "<cp><dc:creator>Rossi</dc:creator></cp>"},
  });
  const std::vector<document::OutputText> expected = {
      {"word/document.xml", "word/document.xml (nome del file)", false},
      {"Rossi", "word/document.xml (segnalibro)", false},
      {" Rossi ", "word/document.xml (commento o istruzione XML)", false},
      {"Rossi", "word/document.xml", true},
      {"xl/workbook.xml", "xl/workbook.xml (nome del file)", false},
      {"Rossi", "xl/workbook.xml (nome del foglio o della tabella)", false},
      {"", "xl/workbook.xml", false},
      {"docProps/core.xml", "docProps/core.xml (nome del file)", false},
      {"Rossi", "docProps/core.xml (proprietà del documento)", false},
  };
  EXPECT_EQ(output_ok(package, {"word/document.xml"}), expected);
}

}  // namespace
}  // namespace corvane::io
