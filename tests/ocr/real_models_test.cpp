// The real models, installed beside the host: a rendered Italian letter is
// read with its codice fiscale and IBAN exact. These tests fail when the
// models or the runtime are missing (scripts/scarica_modelli_ocr.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/unicode.h"
#include "letter_page.h"
#include "ocr/model_search.h"
#include "ocr/page_ocr.h"
#include "support.h"

namespace corvane::ocr {
namespace {

// Decodes UTF-8 into code points so that the distance below counts characters, not bytes: "à"
// takes two bytes but is one entry, because each step advances pos by the decoded length.
std::u32string chars_of(const std::string& s) {
  std::u32string out;
  for (std::size_t pos = 0; pos < s.size();) {
    const base::Utf8Char c = base::decode_utf8(s, pos);
    out.push_back(c.cp);
    pos += c.len;
  }
  return out;
}

// Levenshtein distance kept in a single row: after pass i, row[j] is the cost of turning the first
// i characters of a into the first j of b. Example: "città" against "citta" gives 1, one
// substitution.
std::size_t edit_distance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      // The three candidates are deletion, insertion and substitution, and substitution is free
      // when the two characters match.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1] ? 1 : 0)});
      // The old row[j], saved before it was overwritten, is the diagonal for column j + 1.
      diagonal = up;
    }
  }
  return row[b.size()];
}

class RealModels : public ::testing::Test {
 protected:
  // Runs once, before the suite's first test, so the paths are set before any test calls
  // process_ocr().
  static void SetUpTestSuite() {
    // As the host does: the models folder and the folder of the runtime.
    base::set_runtime_paths(testing::real_models().string(), testing::install_dir().string());
  }
};

TEST_F(RealModels, TheProcessOcrIsBuiltFromTheInstalledModels) {
  // The error text is printed only on failure and says why the OCR could not be built.
  const base::Status s = process_ocr().available();
  EXPECT_TRUE(s.ok()) << s.error();
}

TEST_F(RealModels, ReadsALetterRenderedAt200Dpi) {
  auto page = testing::render_first_page(testing::letter_pdf(), 200.0);
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page->width, 1653u);
  EXPECT_EQ(page->height, 2339u);

  auto read = process_ocr().page_text(*page);
  ASSERT_TRUE(read.ok()) << read.error();
  // The result reports the size of the page it read, which must be the picture's own.
  EXPECT_EQ(read->width, page->width);
  EXPECT_EQ(read->height, page->height);
  std::string text;
  // Lines are joined with '\n' and nothing comes before the first, so the text can be compared
  // character by character with letter_text().
  for (const auto& line : read->lines) {
    if (!text.empty()) text += '\n';
    for (const io::OcrChar& c : line) {
      base::append_utf8(text, c.ch);
      // Each box must lie inside the page: a width of zero (x0 == x1) passes, a height must be
      // positive.
      EXPECT_LE(0.0f, c.x0);
      EXPECT_LE(c.x0, c.x1);
      EXPECT_LE(c.x1, static_cast<float>(page->width));
      EXPECT_LE(0.0f, c.y0);
      EXPECT_LT(c.y0, c.y1);
      EXPECT_LE(c.y1, static_cast<float>(page->height));
    }
  }
  const std::u32string expected = chars_of(testing::letter_text());
  // Character error rate, edits divided by the expected length: 30 edits over 1000 expected
  // characters give 0.03, the largest rate that passes.
  const double cer = static_cast<double>(edit_distance(expected, chars_of(text))) / expected.size();
  EXPECT_LE(cer, 0.03) << text;
  // The codice fiscale and the IBAN must appear exactly, since a single wrong digit in them would
  // still pass the 3% rate.
  EXPECT_NE(text.find(testing::kLetterCf), std::string::npos) << text;
  EXPECT_NE(text.find(testing::kLetterIban), std::string::npos) << text;
  // Words the model reads without their accent come back repaired.
  for (const char* word : {"città", "perché", "così", "necessità", "qualità"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word;
  }
  // Printed so that the measured rate shows in the log even when the test passes.
  std::printf("CER %.2f %% over %zu characters\n", 100.0 * cer, expected.size());
}

// Codes printed in groups read with their spaces, codes printed whole and
// ordinary prose without any: the lines as printed, in fonts, sizes and
// resolutions of letters and scans (100 dpi is read again enlarged).
TEST_F(RealModels, ReadsTheSpacesOfCodesPrintedInGroupsAndNoneInsideWords) {
  const std::vector<std::string> lines = {
      "IBAN IT60 X054 2811 1010 0000 0123 456",
      "Conto IT02 L123 4512 3451 2345 6789 012 intestato a",
      "BONIFICO SU IBAN DE89 3704 0044 0532 0130 00",
      "IBAN: IT60X0542811101000000123456, filiale di Bergamo",
      "codice fiscale RSSMRA85T14H501W, residente",
      "CF: RSS MRA 85T14 H501W oppure RSSMRA 85T14 H501W",
      "telefono 347 123 4567 oppure 06 1234 5678",
      "cellulare +39 333 1234567, fax 02 8765 4321",
      "NUMERO VERDE 800 123 456 ATTIVO H24",
      "Il sottoscritto Mario Rossi, nato a Roma il 14 dicembre 1985",
      "San Raffaele nei mesi di marzo, aprile e maggio, per un",
      "prevede la copertura delle visite specialistiche e degli",
  };
  // Each entry renders the same lines in one font, point size and resolution.
  const struct {
    const char* font;
    double points;
    double dpi;
  } pages[] = {
      {"Helvetica", 11.0, 200.0},
      {"Times-Roman", 11.0, 200.0},
      {"Helvetica-Bold", 11.0, 200.0},
      {"Helvetica", 9.0, 200.0},
      {"Helvetica", 11.0, 150.0},
      {"Helvetica", 11.0, 100.0},
  };
  for (const auto& p : pages) {
    char name[64];
    // Labels each failure with its case, for example "Helvetica 9 pt at 200 dpi": %g drops
    // trailing zeros, so 9.0 prints as 9.
    std::snprintf(name, sizeof name, "%s %g pt at %g dpi", p.font, p.points, p.dpi);
    auto picture = testing::render_first_page(testing::lines_pdf(lines, p.font, p.points), p.dpi);
    ASSERT_TRUE(picture.ok()) << name << ": " << picture.error();
    auto read = process_ocr().page_text(*picture);
    ASSERT_TRUE(read.ok()) << name << ": " << read.error();
    // The counts must match before read->lines is indexed by the same l; the ASSERT ends this test
    // rather than reading past the end.
    ASSERT_EQ(read->lines.size(), lines.size()) << name;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      std::string text;
      for (const io::OcrChar& c : read->lines[l]) base::append_utf8(text, c.ch);
      // An exact comparison, so one missing or extra space inside a code group fails the case.
      EXPECT_EQ(text, lines[l]) << name;
    }
  }
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string rather than an
// error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lines read one after the other, one call each, and lines read by the
// product's engine (several at once): every character and box the same.
TEST_F(RealModels, LinesReadOneAfterTheOtherOrSeveralAtOnceGiveTheSameCharacters) {
  // The serial engine differs from the product's only in workers; both load the same two model
  // files on the same runtime.
  EngineSettings one_by_one;
  one_by_one.workers = 1;
  auto rt = testing::runtime();
  ASSERT_NE(rt, nullptr);
  const std::string det = (testing::real_models() / kDetectionModelFile).string();
  const std::string rec = (testing::real_models() / kRecognitionModelFile).string();
  auto serial = OcrEngine::build(rt, det, rec, one_by_one);
  // No settings given: the defaults the product uses.
  auto product = OcrEngine::build(rt, det, rec);
  ASSERT_TRUE(serial.ok() && product.ok());

  const std::string office_letter = read_file(std::string(CORVANE_TEST_DATA) + "/pdf/lettera.pdf");
  const struct {
    const char* name;
    std::string pdf;
    int page;
    double dpi;
  } pages[] = {
      {"the letter at 200 dpi", testing::letter_pdf(), 0, 200.0},
      {"the letter at 150 dpi", testing::letter_pdf(), 0, 150.0},
      {"the letter at 100 dpi, read again enlarged", testing::letter_pdf(), 0, 100.0},
      {"a LibreOffice letter, page 1", office_letter, 0, 200.0},
      {"a LibreOffice letter, page 2", office_letter, 1, 200.0},
  };
  for (const auto& p : pages) {
    auto picture = testing::render_page(p.pdf, p.page, p.dpi);
    ASSERT_TRUE(picture.ok()) << p.name << ": " << picture.error();
    // The same picture goes through both engines, so any difference comes from reading lines
    // singly or several at once.
    auto a = ocr_page_text(**serial, *picture);
    auto b = ocr_page_text(**product, *picture);
    ASSERT_TRUE(a.ok() && b.ok()) << p.name;
    // Two empty results would agree without testing anything, so at least one line is required.
    ASSERT_FALSE(a->lines.empty()) << p.name;
    ASSERT_EQ(a->lines.size(), b->lines.size()) << p.name;
    for (std::size_t l = 0; l < a->lines.size(); ++l) {
      ASSERT_EQ(a->lines[l].size(), b->lines[l].size()) << p.name << ", line " << l;
      // memcmp compares each OcrChar as raw bytes, the character and the box floats alike, so
      // boxes must agree to the last bit and not within a tolerance.
      const auto bytes = a->lines[l].size() * sizeof(io::OcrChar);
      EXPECT_EQ(std::memcmp(a->lines[l].data(), b->lines[l].data(), bytes), 0) << p.name << ", line " << l;
    }
  }
}

}  // namespace
}  // namespace corvane::ocr
