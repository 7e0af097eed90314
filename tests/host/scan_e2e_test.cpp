// A scanned letter taken through corvane-host: the letter page rendered at
// 200 dpi, as a picture-only PDF. The host reads it with the on-device OCR
// (the models beside it), names the page in its notes, and anonymises it in
// each output with no original left; LibreOffice reads the DOCX.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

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

// A minimal PNG of an RGB picture: one IDAT, no filtering.
std::string png(const io::Raster& rgb) {
  auto be32 = [](std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
  };
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  std::string raw;
  const std::size_t row = static_cast<std::size_t>(rgb.width) * 3;
  for (std::uint32_t y = 0; y < rgb.height; ++y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(rgb.pixels.data()) + y * row, row);
  }
  uLongf packed_size = compressBound(raw.size());
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
            raw.size(), 6);
  packed.resize(packed_size);
  std::string header;
  be32(header, rgb.width);
  be32(header, rgb.height);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
  std::string out = "\x89PNG\r\n\x1a\n";
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", "");
  return out;
}

// The scan of the letter as a PNG and as a PDF whose only content is it.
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
    made.png = png(*page);
    auto pdf = io::picture_pdf(made.png);
    EXPECT_TRUE(pdf.ok()) << pdf.error();
    if (pdf) made.pdf = pdf->pdf;
    return made;
  }();
  return s;
}

// What must not survive: found by the analysis as proposed (validated
// codice fiscale and IBAN, the e-mail address) or marked by hand (the name).
const std::vector<std::string> kGone = {ocr::testing::kLetterCf, ocr::testing::kLetterIban, "Mario Rossi",
                                        "mario.rossi@example.it"};

Reply anonymize_scan(const std::string& ext, JsonValue* opened = nullptr) {
  JsonArray values;
  values.push_back(testing::manual("PERSONA", "Mario Rossi"));
  return testing::open_and_anonymize(scan().pdf, ext, std::move(values), opened);
}

const std::string kOcrNote =
    "Testo riconosciuto con OCR sul dispositivo nelle pagine: 1. L'OCR può sbagliare: rileggi con "
    "attenzione e aggiungi a mano ciò che manca.";

void expect_clean(const Reply& r, const std::string& format) {
  const JsonValue* info = r.last.find("info");
  ASSERT_NE(info, nullptr) << base::write_json(r.last);
  EXPECT_EQ(info->find("format")->as_string(), format);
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
}

TEST(HostScan, PlainTextOutputOfAScannedPdf) {
  JsonValue opened;
  const Reply r = anonymize_scan("pdf:txt", &opened);
  const JsonValue* info = opened.find("info");
  ASSERT_NE(info, nullptr) << base::write_json(opened);
  const std::string& text = info->find("text")->as_string();
  for (const std::string& g : kGone) EXPECT_NE(text.find(g), std::string::npos) << g << " in " << text;
  EXPECT_EQ(base::write_json(*info->find("notes")),
            base::write_json(JsonValue(JsonArray{JsonValue("PDF convertito in solo testo."), JsonValue(kOcrNote)})));
  expect_clean(r, "txt");
  EXPECT_EQ(r.output, r.last.find("info")->find("text")->as_string());
}

TEST(HostScan, DocxOutputOfAScannedPdfOpensInLibreOfficeWithoutOriginals) {
  const Reply r = anonymize_scan("pdf");
  expect_clean(r, "docx");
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

}  // namespace
}  // namespace corvane::host
