// A scanned letter taken through corvane-host: the letter page rendered at
// 200 dpi, sent as a PNG and as a PDF whose only content is that picture.
// The host reads it with the on-device OCR (the models beside it), names the
// page in its notes, and anonymises it into each output with no original
// left; LibreOffice reads the DOCX.
#include <gtest/gtest.h>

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

class HostScan : public ::testing::TestWithParam<Case> {};

TEST_P(HostScan, ReadByOcrAndAnonymisedWithoutOriginals) {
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

const char kDocxNote[] =
    "PDF convertito in documento modificabile (DOCX): verifica la conversione rispetto all'originale.";
const char kTextNote[] = "PDF convertito in solo testo.";

INSTANTIATE_TEST_SUITE_P(Outputs, HostScan,
                         ::testing::Values(Case{"pdf_text", "pdf", "txt", "txt", kTextNote},
                                           Case{"pdf_docx", "pdf", "docx", "docx", kDocxNote},
                                           Case{"png_text", "png", "txt", "txt", kTextNote},
                                           Case{"png_docx", "png", "docx", "docx", kDocxNote}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace corvane::host
