/*
 * Checks how a file's extension picks its reader, its format name and its output mode, and how
 * open_document then hands the bytes to that reader. Each expectation goes through describe(), so
 * a Result<Route> becomes one comparable string: a refusal compares by its exact Italian message,
 * and a route by its reader, format and mode together. The kFormats table is checked against
 * routing and find_format row by row, and both of its list orders are pinned. The later tests pin
 * output words, extension normalisation, and which errors open_document passes through from
 * routing or from a reader.
 */
#include "ops/routing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include "io/text/text.h"
#include "read_file.h"

namespace corvane::ops {
namespace {

using document::OutputMode;

// The switch has no default, so a Reader missing from it falls through to "?" instead of failing
// to compile or crashing.
const char* reader_name(Reader r) {
  switch (r) {
    case Reader::Text:
      return "Text";
    case Reader::Docx:
      return "Docx";
    case Reader::Xlsx:
      return "Xlsx";
    case Reader::Odf:
      return "Odf";
    case Reader::Xml:
      return "Xml";
    case Reader::Pdf:
      return "Pdf";
    case Reader::Image:
      return "Image";
  }
  return "?";
}

// The mode is printed as the enum's underlying integer, so a wrong mode shows up as a different
// number in an otherwise identical string.
std::string describe(const base::Result<Route>& r) {
  if (!r.ok()) return "refused: " + r.error();
  return std::string(reader_name(r->reader)) + " " + r->format + " mode " +
         std::to_string(static_cast<int>(r->mode));
}

// The expected text is built by describing a real Route, so both sides of each comparison pass
// through the same describe(). Docx is the default mode because an extension with no output word
// routes to Docx.
std::string routed(Reader reader, std::string format, OutputMode mode = OutputMode::Docx) {
  return describe(Route{reader, std::move(format), mode});
}
// Matches the prefix describe() gives to a failed Result, so a refusal row needs only routing's
// own message.
std::string refused(std::string message) { return "refused: " + message; }

// These messages must equal route_document's byte for byte. Several extensions share one: heic and
// heif, epub and mobi, zip, rar and 7z.
const std::string kDoc =
    "formato Word 97-2003 (.doc) non supportato: aprilo in Word o LibreOffice e salvalo come .docx";
const std::string kXls =
    "formato Excel 97-2003 (.xls) non supportato: aprilo in Excel o LibreOffice e salvalo come "
    ".xlsx";
const std::string kHeic =
    "foto HEIC non supportata: esportala come JPG (su iPhone: Impostazioni → Fotocamera → "
    "Formati → «Più compatibile»)";
const std::string kEbook =
    "libri elettronici (.epub) non supportati: esporta il testo in PDF o DOCX";
const std::string kArchive =
    "gli archivi compressi non sono supportati: estrai i file e anonimizzali uno per uno";

// name becomes the gtest parameter name, so it must be unique and contain only letters, digits and
// underscores. PrintTo shows just the name.
struct RouteCase {
  const char* name;
  std::string extension;
  std::string expected;  // describe() of the route
  friend void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }
};

class RouteTest : public testing::TestWithParam<RouteCase> {};

TEST_P(RouteTest, Table) {
  const RouteCase& c = GetParam();
  EXPECT_EQ(describe(route_document(c.extension)), c.expected)
      << "extension «" << c.extension << "»";
}

INSTANTIATE_TEST_SUITE_P(
    Extensions, RouteTest,
    testing::Values(
        RouteCase{"txt", "txt", routed(Reader::Text, "txt")},
        RouteCase{"upper_txt", "TXT", routed(Reader::Text, "txt")},
        RouteCase{"dotted_md", ".md", routed(Reader::Text, "md")},
        RouteCase{"mixed_csv", "CsV", routed(Reader::Text, "csv")},
        RouteCase{"two_dots_docx", "..docx", routed(Reader::Docx, "docx")},
        RouteCase{"xlsx", "XLSX", routed(Reader::Xlsx, "xlsx")},
        RouteCase{"odt", "odt", routed(Reader::Odf, "odt")},
        RouteCase{"ods", ".ODS", routed(Reader::Odf, "ods")},
        RouteCase{"xml", "xml", routed(Reader::Xml, "xml")}, RouteCase{"doc", "DOC", refused(kDoc)},
        RouteCase{"xls", "xls", refused(kXls)}, RouteCase{"heic", "heic", refused(kHeic)},
        RouteCase{"heif", "HEIF", refused(kHeic)}, RouteCase{"epub", "epub", refused(kEbook)},
        RouteCase{"mobi_names_epub", "mobi", refused(kEbook)},
        RouteCase{"zip_upper", "ZIP", refused(kArchive)},
        RouteCase{"rar", "rar", refused(kArchive)}, RouteCase{"seven_z", "7z", refused(kArchive)},
        RouteCase{"tar_unknown", "tar", refused("formato .tar non supportato")},
        RouteCase{"webp_unknown", "webp", refused("formato .webp non supportato")},
        RouteCase{"empty", "", refused("formato . non supportato")},
        RouteCase{"only_dots", "...", refused("formato . non supportato")},
        RouteCase{"doc_with_word_not_special", "doc:x", refused("formato .doc:x non supportato")},
        RouteCase{"txt_takes_no_word", "txt:pdf", refused("formato .txt:pdf non supportato")},
        RouteCase{"docx_takes_no_word", "DOCX:", refused("formato .docx: non supportato")},
        RouteCase{"pdfa_not_special", "pdfa", refused("formato .pdfa non supportato")},
        RouteCase{"tiff2_not_special", "tiff2", refused("formato .tiff2 non supportato")},
        RouteCase{"inner_dot_kept", "a.txt", refused("formato .a.txt non supportato")},
        RouteCase{"trailing_space_kept", "txt ", refused("formato .txt  non supportato")},
        RouteCase{"only_ascii_lowered", "T\xC3\x89X",
                  refused("formato .t\xC3\x89x non supportato")},
        RouteCase{"pdf", "pdf", routed(Reader::Pdf, "pdf")},
        RouteCase{"dotted_upper_pdf", ".PDF", routed(Reader::Pdf, "pdf")},
        RouteCase{"two_dots_upper_pdf", "..PDF", routed(Reader::Pdf, "pdf")},
        RouteCase{"pdf_redacted_lowered", "PDF:Redacted",
                  routed(Reader::Pdf, "pdf", OutputMode::RedactedPdf)},
        RouteCase{"pdf_pdf", "pdf:pdf", routed(Reader::Pdf, "pdf", OutputMode::RedactedPdf)},
        RouteCase{"pdf_colon_empty_word", "pdf:", routed(Reader::Pdf, "pdf")},
        RouteCase{"pdf_docx", "pdf:docx", routed(Reader::Pdf, "pdf")},
        RouteCase{"pdf_colons_dropped", "pdf::txt", routed(Reader::Pdf, "pdf", OutputMode::Text)},
        RouteCase{"pdf_only_colons", "pdf:::", routed(Reader::Pdf, "pdf")},
        RouteCase{"pdf_text", "pdf:text", routed(Reader::Pdf, "pdf", OutputMode::Text)},
        RouteCase{"pdf_html", "pdf:html", refused("uscita PDF sconosciuta: html")},
        RouteCase{"pdf_word_lowered_in_message", "pdf:HTML",
                  refused("uscita PDF sconosciuta: html")},
        RouteCase{"png", "png", routed(Reader::Image, "png")},
        RouteCase{"jpg_upper_txt", "JPG:TXT", routed(Reader::Image, "jpg", OutputMode::Text)},
        RouteCase{"jpeg_colon_empty_word", "jpeg:", routed(Reader::Image, "jpeg")},
        RouteCase{"tif", "tif", routed(Reader::Image, "tif")},
        RouteCase{"tiff_redacted", "tiff:redacted",
                  routed(Reader::Image, "tiff", OutputMode::RedactedPdf)},
        RouteCase{"png_second_colon_kept", "png::pdf", refused("uscita sconosciuta: :pdf")},
        RouteCase{"tif_html", "tif:html", refused("uscita sconosciuta: html")}),
    [](const testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

// Every row of the table is what routing does with its extension: its
// reader, its own word as the format, and an output word taken exactly
// when the row says so.
TEST(Formats, EachRowIsHowItsExtensionRoutes) {
  // find_format must return the address of this very row, not just an equal Format.
  for (const Format& format : kFormats) {
    const std::string ext(format.extension);
    EXPECT_EQ(describe(route_document(ext)), routed(format.reader, ext)) << ext;
    EXPECT_EQ(find_format(ext), &format) << ext;
    // ":redacted" routes to RedactedPdf only where the row sets output_choice. Otherwise the whole
    // string, colon included, is named as an unknown format.
    EXPECT_EQ(describe(route_document(ext + ":redacted")),
              format.output_choice ? routed(format.reader, ext, OutputMode::RedactedPdf)
                                   : refused("formato ." + ext + ":redacted non supportato"))
        << ext;
  }
  // find_format does not normalise: a capital letter, a leading dot or an output word gives
  // nullptr, as does "doc", which has no row.
  for (const char* other : {"doc", "PDF", "pdf:txt", ".txt", ""}) {
    EXPECT_EQ(find_format(other), nullptr) << other;
  }
}

// Accepts any range. Format items contribute their extension, and any other item is appended as it
// is. Items are joined by single spaces, with none leading.
std::string joined(const auto& list) {
  std::string out;
  for (const auto& item : list) {
    if (!out.empty()) out += ' ';
    if constexpr (std::is_same_v<std::decay_t<decltype(item)>, Format>) {
      out += item.extension;
    } else {
      out += item;
    }
  }
  return out;
}

// The host's "ping" lists the table's order; the app shows it reader by
// reader.
TEST(Formats, BothOrders) {
  // The table order puts odt before xlsx. The grouped order puts xlsx first, following the reader
  // order Text, Docx, Xlsx, Odf, Xml, Pdf, Image that reader_name's switch also uses.
  EXPECT_EQ(joined(kFormatExtensions), "txt md csv docx odt xlsx ods xml pdf png jpg jpeg tif tiff");
  EXPECT_EQ(joined(formats_by_reader()), "txt md csv docx xlsx odt ods xml pdf png jpg jpeg tif tiff");
}

// Checked only from the mode side, because parse_output_mode also takes aliases ("", "pdf",
// "text") that output_word never returns.
TEST(OutputWord, EachModeHasTheWordThatReadsBackAsIt) {
  const std::pair<OutputMode, std::string_view> words[] = {
      {OutputMode::Docx, "docx"}, {OutputMode::RedactedPdf, "redacted"}, {OutputMode::Text, "txt"}};
  for (const auto& [mode, word] : words) {
    EXPECT_EQ(output_word(mode), word);
    EXPECT_EQ(parse_output_mode(word), mode) << word;
  }
}

// Matching is case-sensitive with no trimming. route_document lowers the extension before parsing,
// which is why "PDF:Redacted" routes even though "DOCX" alone is refused here.
TEST(ParseOutputMode, WordsAreExact) {
  const struct {
    std::string word;
    std::optional<OutputMode> mode;
  } cases[] = {
      {"", OutputMode::Docx},           {"docx", OutputMode::Docx},
      {"pdf", OutputMode::RedactedPdf}, {"redacted", OutputMode::RedactedPdf},
      {"txt", OutputMode::Text},        {"text", OutputMode::Text},
      {"DOCX", std::nullopt},           {"Txt", std::nullopt},
      {" pdf", std::nullopt},           {"html", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_output_mode(c.word), c.mode) << "word «" << c.word << "»";
  }
}

// Dots are dropped only at the front, so "x.Y." keeps its trailing dot. ".." becomes empty, which
// routing reports as "formato . non supportato".
TEST(NormalizeExtension, DropsEveryLeadingDotAndLowersAscii) {
  EXPECT_EQ(normalize_extension("..PDF:Redacted"), "pdf:redacted");
  EXPECT_EQ(normalize_extension("x.Y."), "x.y.");
  EXPECT_EQ(normalize_extension(".."), "");
}

TEST(OpenDocument, Utf16TextFileGivesATextHandler) {
  // The length of 10 is given because the literal holds NUL bytes, which would end a plain
  // C-string constructor early. FF FE is the UTF-16LE byte order mark, followed by "Anna" in two
  // bytes per letter.
  const std::string bytes(
      "\xFF\xFE"
      "A\0n\0n\0a\0",
      10);
  auto opened = open_document(bytes, "TXT");
  ASSERT_TRUE(opened.ok()) << opened.error();
  // dynamic_cast returns null if routing built any handler other than the text one.
  const auto* handler = dynamic_cast<const io::TextHandler*>(opened->get());
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->format(), "txt");
  EXPECT_EQ(handler->text(), "Anna");
  EXPECT_EQ(handler->encoding(), io::TextEncoding::Utf16Le);
  EXPECT_TRUE(handler->notes().empty());
}

// The format is the normalised extension the file was opened with, since the same bytes "a;b\n"
// report md, csv or txt.
TEST(OpenDocument, TextFormatIsTheWordItWasOpenedWith) {
  for (const auto& [extension, format] :
       {std::pair{".MD", "md"}, std::pair{"csv", "csv"}, std::pair{"Txt", "txt"}}) {
    auto opened = open_document("a;b\n", extension);
    ASSERT_TRUE(opened.ok()) << extension;
    EXPECT_EQ((*opened)->format(), format) << extension;
    EXPECT_EQ((*opened)->text(), "a;b\n");
  }
}

TEST(OpenDocument, DamagedTextStillOpens) {
  // After the byte order mark, one lone byte is half a UTF-16 unit. It decodes to U+FFFD, whose
  // UTF-8 bytes are EF BF BD, instead of failing the open.
  auto opened = open_document("\xFF\xFE\x3D", "txt");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ((*opened)->text(), "\xEF\xBF\xBD");
}

// A valid output word reaches the reader, which judges the bytes by their
// content; a wrong word is refused first.
TEST(OpenDocument, PdfAndPicturesReachTheirReaders) {
  // Each case feeds only a PDF header line. The PDF reader calls it damaged and the picture reader
  // does not recognise it. An unknown output word is refused before any reader runs.
  const std::string damaged =
      "PDF danneggiato o incompleto: prova a riscaricarlo o a stamparlo di nuovo in PDF";
  const std::string not_a_picture =
      "immagine non leggibile: formato non riconosciuto (sono accettati PNG, JPEG e TIFF)";
  const struct {
    std::string extension;
    std::string message;
  } cases[] = {
      {"pdf", damaged},
      {"PDF:Redacted", damaged},
      {"jpeg:txt", not_a_picture},
      {"tiff", not_a_picture},
      {"pdf:html", "uscita PDF sconosciuta: html"},
      {"png::pdf", "uscita sconosciuta: :pdf"},
  };
  for (const auto& c : cases) {
    auto opened = open_document("%PDF-1.7\n", c.extension);
    ASSERT_FALSE(opened.ok()) << c.extension;
    EXPECT_EQ(opened.error(), c.message) << c.extension;
  }
}

// EXPECT rather than ASSERT, so a missing fixture is reported here and its empty bytes make the
// caller's ASSERT on the open fail.
std::string read_fixture(const std::string& path) {
  const std::string full = std::string(CORVANE_TEST_DATA) + "/" + path;
  EXPECT_TRUE(std::filesystem::is_regular_file(full)) << path;
  return support::read_file(full);
}

// The office rows reach their readers; an OpenDocument file says by itself
// whether it is a text or a spreadsheet, whatever its extension.
TEST(OpenDocument, OfficeRowsOpenTheirFormats) {
  // The ODT and ODS extensions are deliberately swapped: the reported format comes from the file's
  // content.
  const struct {
    std::string fixture;
    std::string extension;
    std::string format;
  } cases[] = {
      {"docx/lettera.docx", "..docx", "docx"}, {"xlsx/anagrafica.xlsx", "XLSX", "xlsx"},
      {"odf/foglio.ods", "ODT", "ods"},        {"odf/lettera.odt", "ods", "odt"},
      {"xml/fattura.xml", ".xml", "xml"},
  };
  for (const auto& c : cases) {
    const std::string bytes = read_fixture(c.fixture);  // a handler may view them
    auto opened = open_document(bytes, c.extension);
    ASSERT_TRUE(opened.ok()) << c.fixture << ": " << opened.error();
    EXPECT_EQ((*opened)->format(), c.format) << c.fixture;
  }
}

// Pictures are recognised by their content, not their name; without OCR
// their page stays unread, and the output word picks the format.
TEST(OpenDocument, PicturesOpenByTheirContent) {
  // Each extension names a different picture type than the file holds. The reported format is the
  // output the word selects: none gives docx, txt gives txt, redacted gives pdf.
  const struct {
    std::string fixture;
    std::string extension;
    std::string format;
    std::size_t pages;
  } cases[] = {
      {"images/cmyk_adobe.jpg", "png", "docx", 1},
      {"images/grey_alpha.png", "JPEG:TXT", "txt", 1},
      {"images/pages.tif", "tif:redacted", "pdf", 3},
  };
  for (const auto& c : cases) {
    auto opened = open_document(read_fixture(c.fixture), c.extension);
    ASSERT_TRUE(opened.ok()) << c.fixture << ": " << opened.error();
    EXPECT_EQ((*opened)->format(), c.format) << c.fixture;
    // With no text read, only the page separators remain: two newlines between pages. For example,
    // the three-page TIFF gives 2 × (3 − 1) = 4 newlines.
    EXPECT_EQ((*opened)->text(), std::string(2 * (c.pages - 1), '\n')) << c.fixture;
    const std::vector<std::string> notes = (*opened)->notes();
    // Only the second and third notes are checked. The first is counted but its content is not
    // pinned.
    ASSERT_EQ(notes.size(), 3u) << c.fixture;
    EXPECT_TRUE(notes[1].starts_with("ATTENZIONE: pagine senza testo leggibile: 1")) << notes[1];
    EXPECT_EQ(notes[2], "Immagine ricodificata: metadati EXIF, posizione GPS e miniature eliminati.");
  }
}

// The bytes are plain text, so each reader fails on its own terms. The check is by prefix because
// the rest of a reader's message may vary.
TEST(OpenDocument, ReaderFailureUnchanged) {
  const struct {
    std::string extension;
    std::string prefix;  // the reader's own message begins so
  } cases[] = {
      {"docx", "archivio non valido: "},
      {"xlsx", "archivio non valido: "},
      {"odt", "archivio non valido: "},
      {"xml", "XML senza elementi"},
  };
  for (const auto& c : cases) {
    auto opened = open_document("non sono un documento", c.extension);
    ASSERT_FALSE(opened.ok()) << c.extension;
    EXPECT_EQ(opened.error().rfind(c.prefix, 0), 0u) << c.extension << ": " << opened.error();
  }
}

TEST(OpenDocument, RefusalsPassThrough) {
  // The bytes begin like a ZIP file, yet the 7z extension is refused by routing before any content
  // is looked at.
  auto opened = open_document("PK\x03\x04", "7z");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), kArchive);
}

}  // namespace
}  // namespace corvane::ops
