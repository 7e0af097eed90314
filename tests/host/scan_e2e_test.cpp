// A scanned letter taken through corvane-host: the letter page rendered at
// 200 dpi, sent as a PNG and as a PDF whose only content is that picture.
// The host reads it with the on-device OCR (the models beside it), names the
// page in its notes, and anonymizes it into each output with no original
// left; LibreOffice reads the DOCX, poppler's pdftotext the redacted PDF,
// whose picture must be boxed black where the values were.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../io/pdf/image_fixtures.h"
#include "base/json.h"
#include "host_session.h"
#include "io/pdf/image.h"
#include "io/xmlzip/zip.h"
#include "tests/ocr/letter_page.h"

namespace corvane::host {
namespace {

using base::JsonArray;
using base::JsonValue;
using testing::Reply;

// The scan of the letter as a PNG and as a PDF holding nothing but it.
struct Scan {
  std::string png;
  std::string pdf;
};

const Scan& scan() {
  static const Scan s = [] {
    Scan made;
    auto page = ocr::testing::render_first_page(ocr::testing::letter_pdf(), 200.0);
    EXPECT_TRUE(page.ok()) << page.error();
    if (!page) return made;
    made.png = io::fixtures::make_png({page->width, page->height, PNG_COLOR_TYPE_RGB, 8, page->pixels});
    auto pdf = io::picture_pdf(made.png);
    EXPECT_TRUE(pdf.ok()) << pdf.error();
    if (pdf) made.pdf = pdf->pdf;
    return made;
  }();
  return s;
}

// What must not survive: found by the analysis as proposed (the validated
// codice fiscale and IBAN, the e-mail address) or marked by hand (the name).
const std::vector<std::string> kGone = {ocr::testing::kLetterCf, ocr::testing::kLetterIban, "Mario Rossi",
                                        "mario.rossi@example.it"};

const char kOcrNote[] =
    "Testo riconosciuto con OCR sul dispositivo nelle pagine: 1. L'OCR può sbagliare: rileggi con "
    "attenzione e aggiungi a mano ciò che manca.";
const char kPictureNote[] = "Immagine ricodificata: metadati EXIF, posizione GPS e miniature eliminati.";

struct Case {
  const char* name;
  const char* input;   // "png" or "pdf"
  const char* output;  // the output word after the colon
  const char* format;
  const char* mode_note;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// What poppler's pdftotext reads of a PDF.
std::string pdftotext(const std::string& pdf) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("corvane_scan_e2e_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream f(dir / "uscita.pdf", std::ios::binary);
    f << pdf;
  }
  const std::string cmd =
      "pdftotext -enc UTF-8 " + (dir / "uscita.pdf").string() + " " + (dir / "uscita.txt").string();
  const int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0);
  std::string text = testing::read_file(dir / "uscita.txt");
  fs::remove_all(dir);
  return text;
}

// The share of dark pixels of a page picture in a rectangle given in points
// of the A4 letter (origin at the lower-left corner, y upwards).
double dark_share(const io::Raster& page, double left, double bottom, double right, double top) {
  const double sx = page.width / 595.0;
  const double sy = page.height / 842.0;
  const auto x0 = static_cast<std::uint32_t>(left * sx);
  const auto x1 = static_cast<std::uint32_t>(right * sx);
  const auto y0 = static_cast<std::uint32_t>((842.0 - top) * sy);
  const auto y1 = static_cast<std::uint32_t>((842.0 - bottom) * sy);
  std::size_t dark = 0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * page.width + x) * 3;
      if (page.pixels[at] < 64 && page.pixels[at + 1] < 64 && page.pixels[at + 2] < 64) ++dark;
    }
  }
  return static_cast<double>(dark) / (static_cast<double>(x1 - x0) * (y1 - y0));
}

// Where the letter prints its codice fiscale (line 5, from the margin) and
// its IBAN (line 11, after "IBAN: "): the right part of each value, past the
// white placeholder written at the start of its box, between baseline and
// cap height.
struct Spot {
  const char* value;
  double left, bottom, right, top;
};
const Spot kSpots[] = {{ocr::testing::kLetterCf, 115, 731, 170, 737},
                       {ocr::testing::kLetterIban, 160, 641, 250, 647}};

// The redacted PDF: every page a picture, the values under black boxes that
// carry the placeholders as their only text.
void expect_redacted(const std::string& pdf) {
  EXPECT_TRUE(pdf.starts_with("%PDF-1.7"));
  const std::string shown = pdftotext(pdf);
  for (const char* token : {"[CF_1]", "[IBAN_1]", "[PERSONA_1]", "[EMAIL_1]"}) {
    EXPECT_NE(shown.find(token), std::string::npos) << token << " in " << shown;
  }
  EXPECT_EQ(shown.find("Spettabile"), std::string::npos) << "the page is a picture: " << shown;

  auto before = ocr::testing::render_first_page(ocr::testing::letter_pdf(), 144.0);
  auto after = ocr::testing::render_first_page(pdf, 144.0);
  ASSERT_TRUE(before.ok()) << before.error();
  ASSERT_TRUE(after.ok()) << after.error();
  for (const Spot& s : kSpots) {
    EXPECT_LT(dark_share(*before, s.left, s.bottom, s.right, s.top), 0.7) << s.value << " printed";
    EXPECT_GT(dark_share(*after, s.left, s.bottom, s.right, s.top), 0.97) << s.value << " boxed";
  }
  // The greeting line stays as it was read: no box.
  EXPECT_LT(dark_share(*after, 60, 790, 300, 797), 0.7);
}

class HostScan : public ::testing::TestWithParam<Case> {};

TEST_P(HostScan, ReadByOcrAndAnonymizedWithoutOriginals) {
  const Case& c = GetParam();
  const bool picture = std::string(c.input) == "png";
  JsonArray values;
  values.push_back(testing::manual("PERSONA", "Mario Rossi"));
  JsonValue opened;
  const Reply r = testing::open_and_anonymize(picture ? scan().png : scan().pdf,
                                              std::string(c.input) + ":" + c.output, std::move(values), &opened);

  const JsonValue* read = opened.find("info");
  ASSERT_NE(read, nullptr) << base::write_json(opened);
  const std::string& text = read->find("text")->as_string();
  for (const std::string& g : kGone) EXPECT_NE(text.find(g), std::string::npos) << g << " in " << text;
  JsonArray notes{JsonValue(c.mode_note), JsonValue(kOcrNote)};
  if (picture) notes.push_back(JsonValue(kPictureNote));
  EXPECT_EQ(base::write_json(*read->find("notes")), base::write_json(JsonValue(std::move(notes))));

  const JsonValue* info = r.last.find("info");
  ASSERT_NE(info, nullptr) << base::write_json(r.last);
  EXPECT_EQ(info->find("format")->as_string(), c.format);
  EXPECT_EQ(base::write_json(*info->find("leaks")), "[]");
  ASSERT_FALSE(r.output.empty());
  const std::string& masked = info->find("text")->as_string();
  for (const char* token : {"[CF_1]", "[IBAN_1]", "[PERSONA_1]", "[EMAIL_1]"}) {
    EXPECT_NE(masked.find(token), std::string::npos) << token << " in " << masked;
  }
  for (const std::string& g : kGone) {
    EXPECT_EQ(masked.find(g), std::string::npos) << g;
    EXPECT_EQ(r.output.find(g), std::string::npos) << g;
  }

  if (std::string(c.format) == "txt") {
    EXPECT_EQ(r.output, masked);
  } else if (std::string(c.format) == "pdf") {
    expect_redacted(r.output);
  } else {
    const base::Result<io::ZipPackage> package = io::read_package(r.output);
    ASSERT_TRUE(package.ok()) << package.error();
    for (const io::ZipEntry& e : package->entries()) {
      for (const std::string& g : kGone) EXPECT_EQ(e.data().find(g), std::string::npos) << g << " in " << e.name;
    }
    std::string log;
    const std::string shown = testing::libreoffice_text(r.output, &log);
    ASSERT_FALSE(shown.empty()) << log;
    EXPECT_NE(shown.find("[CF_1]"), std::string::npos) << shown;
    for (const std::string& g : kGone) EXPECT_EQ(shown.find(g), std::string::npos) << g;
  }
}

// A scanned letter that prints its IBAN and telephone number in groups:
// the host reads the spaces between the groups, so the IBAN, the telephone
// number and the codice fiscale beside them are found and replaced.
TEST(HostScanGroups, TheGroupedIbanAndTheCodiceFiscaleAreFound) {
  const std::string grouped_iban = "IT60 X054 2811 1010 0000 0123 456";
  const std::string grouped_phone = "347 123 4567";
  std::vector<std::string> lines = ocr::testing::letter_lines();
  for (std::string& l : lines) {
    // "IBAN IT60 X054 …": without the colon only the space keeps the
    // cue word off the code.
    const std::string printed = "IBAN: " + std::string(ocr::testing::kLetterIban);
    if (const std::size_t at = l.find(printed); at != std::string::npos) {
      l.replace(at, printed.size(), "IBAN " + grouped_iban);
    }
    if (const std::size_t at = l.find("347 1234567"); at != std::string::npos) l.replace(at, 11, grouped_phone);
  }
  auto page = ocr::testing::render_first_page(ocr::testing::lines_pdf(lines), 200.0);
  ASSERT_TRUE(page.ok()) << page.error();
  const std::string png = io::fixtures::make_png({page->width, page->height, PNG_COLOR_TYPE_RGB, 8, page->pixels});

  JsonValue opened;
  const Reply r = testing::open_and_anonymize(png, "png:txt", {}, &opened);
  ASSERT_NE(opened.find("analysis"), nullptr) << base::write_json(opened);
  std::vector<std::string> found;
  for (const JsonValue& f : opened.find("analysis")->find("findings")->as_array()) {
    found.push_back(f.find("kind")->as_string() + " " + f.find("text")->as_string());
  }
  const std::string all = ::testing::PrintToString(found);
  for (const std::string& wanted : {"IBAN " + grouped_iban, "CF " + std::string(ocr::testing::kLetterCf),
                                    "TELEFONO " + grouped_phone}) {
    EXPECT_NE(std::find(found.begin(), found.end(), wanted), found.end()) << wanted << " in " << all;
  }

  const JsonValue* info = r.last.find("info");
  ASSERT_NE(info, nullptr) << base::write_json(r.last);
  EXPECT_EQ(base::write_json(*info->find("leaks")), "[]");
  for (const char* token : {"[IBAN_1]", "[CF_1]", "[TELEFONO_1]"}) {
    EXPECT_NE(r.output.find(token), std::string::npos) << token << " in " << r.output;
  }
  for (const std::string& gone : {grouped_iban, std::string(ocr::testing::kLetterCf), grouped_phone}) {
    EXPECT_EQ(r.output.find(gone), std::string::npos) << gone << " in " << r.output;
  }
}

const char kDocxNote[] =
    "PDF convertito in documento modificabile (DOCX): verifica la conversione rispetto all'originale.";
const char kTextNote[] = "PDF convertito in solo testo.";
const char kRedactedNote[] =
    "PDF oscurato: ogni pagina è ricreata come immagine con i dati coperti; testo, livelli nascosti, "
    "annotazioni e metadati originali non vengono copiati.";

INSTANTIATE_TEST_SUITE_P(Outputs, HostScan,
                         ::testing::Values(Case{"pdf_text", "pdf", "txt", "txt", kTextNote},
                                           Case{"pdf_docx", "pdf", "docx", "docx", kDocxNote},
                                           Case{"pdf_redacted", "pdf", "redacted", "pdf", kRedactedNote},
                                           Case{"png_text", "png", "txt", "txt", kTextNote},
                                           Case{"png_docx", "png", "docx", "docx", kDocxNote},
                                           Case{"png_redacted", "png", "redacted", "pdf", kRedactedNote}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace corvane::host
