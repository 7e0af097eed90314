// A PDF made by LibreOffice, with personal data, taken through corvane-host
// the way the browser extension sends it: open, then anonymize with the
// proposed review and a few values marked by hand, for each output choice.
// The produced files are read by real tools: LibreOffice for the DOCX,
// poppler's pdftotext for the redacted PDF.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "host_session.h"
#include "io/xmlzip/zip.h"

namespace corvane::host {
namespace {

namespace fs = std::filesystem;
using base::JsonArray;
using base::JsonObject;
using base::JsonValue;
using testing::exchange;
using testing::libreoffice_text;
using testing::read_file;
using testing::manual;
using testing::Reply;

std::string letter() {
  const std::string bytes = read_file(fs::path(CORVANE_SOURCE_DIR) / "tests/data/pdf/lettera.pdf");
  EXPECT_FALSE(bytes.empty());
  return bytes;
}

// The values of the letter that must not survive in any output.
const std::vector<std::string> kGone = {"Mario Rossi", "RSSMRA80A01H501U", "mario.rossi@esempio.it",
                                        "IT60X0542811101000000123456"};

// Opens the letter with `ext`, then anonymizes it with the analysis as
// proposed plus the values of kGone marked by hand.
Reply anonymize_letter(const std::string& ext, JsonValue* opened = nullptr) {
  JsonArray values;
  values.push_back(manual("PERSONA", kGone[0]));
  values.push_back(manual("CF", kGone[1]));
  values.push_back(manual("EMAIL", kGone[2]));
  values.push_back(manual("IBAN", kGone[3]));
  return testing::open_and_anonymize(letter(), ext, std::move(values), opened);
}

void expect_clean_result(const Reply& r, const std::string& format) {
  const JsonValue* info = r.last.find("info");
  ASSERT_NE(info, nullptr) << base::write_json(r.last);
  EXPECT_EQ(info->find("format")->as_string(), format);
  EXPECT_EQ(base::write_json(*info->find("leaks")), "[]");
  EXPECT_EQ(base::write_json(*info->find("manual_not_found")), "0");
  ASSERT_FALSE(r.output.empty());
  const std::string& masked = info->find("text")->as_string();
  EXPECT_NE(masked.find("[PERSONA_1]"), std::string::npos) << masked;
  for (const std::string& g : kGone) EXPECT_EQ(masked.find(g), std::string::npos) << g;
}

TEST(HostPdf, OpenGivesThePagesTextAndTheDocxNote) {
  JsonValue opened;
  anonymize_letter("pdf", &opened);
  const JsonValue* info = opened.find("info");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->find("format")->as_string(), "docx");
  const std::string& text = info->find("text")->as_string();
  for (const std::string& g : kGone) EXPECT_NE(text.find(g), std::string::npos) << g;
  EXPECT_NE(text.find("\n\nSeconda pagina"), std::string::npos);
  EXPECT_EQ(base::write_json(*info->find("notes")),
            "[\"PDF convertito in documento modificabile (DOCX): verifica la conversione rispetto "
            "all'originale.\"]");
}

TEST(HostPdf, PlainTextOutput) {
  const Reply r = anonymize_letter("pdf:txt");
  expect_clean_result(r, "txt");
  EXPECT_EQ(r.output, r.last.find("info")->find("text")->as_string());
}

TEST(HostPdf, DocxOutputHasNoOriginalInAnyMemberAndOpensInLibreOffice) {
  const Reply r = anonymize_letter("pdf:docx");
  expect_clean_result(r, "docx");
  const base::Result<io::ZipPackage> package = io::read_package(r.output);
  ASSERT_TRUE(package.ok()) << package.error();
  bool body = false;
  for (const io::ZipEntry& e : package->entries()) {
    for (const std::string& g : kGone) EXPECT_EQ(e.data().find(g), std::string::npos) << g << " in " << e.name;
    if (e.name == "word/document.xml") body = true;
  }
  EXPECT_TRUE(body);

  std::string log;
  const std::string shown = libreoffice_text(r.output, &log);
  ASSERT_FALSE(shown.empty()) << log;
  EXPECT_NE(shown.find("[PERSONA_1]"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Seconda pagina"), std::string::npos) << shown;
  for (const std::string& g : kGone) EXPECT_EQ(shown.find(g), std::string::npos) << g;
}

// The redacted PDF as poppler reads it: only the placeholders.
TEST(HostPdf, RedactedPdfShowsOnlyPlaceholders) {
  const Reply r = anonymize_letter("pdf:redacted");
  expect_clean_result(r, "pdf");
  EXPECT_TRUE(r.output.starts_with("%PDF-1.7"));
  for (const std::string& g : kGone) EXPECT_EQ(r.output.find(g), std::string::npos) << g;

  const fs::path dir = fs::temp_directory_path() / ("corvane_pdf_e2e_red_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream f(dir / "uscita.pdf", std::ios::binary);
    f << r.output;
  }
  const std::string cmd = "pdftotext -enc UTF-8 " + (dir / "uscita.pdf").string() + " " +
                          (dir / "uscita.txt").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string shown = read_file(dir / "uscita.txt");
  fs::remove_all(dir);
  EXPECT_NE(shown.find("[PERSONA_1]"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Seconda pagina"), std::string::npos) << "the page text is a picture";
  for (const std::string& g : kGone) EXPECT_EQ(shown.find(g), std::string::npos) << g;
}

}  // namespace
}  // namespace corvane::host
