// The redacted PDF's read-back with the real OCR models, installed beside the
// host (scripts/scarica_modelli_ocr.py): on a text-only page drawn at the
// picture's own 2 pixels per point, in 9-point Helvetica (the smallest body
// size of the PDF fixtures), a value whose box is missing is still read, and
// so are the labels. These tests fail when the models or the runtime are
// missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "base/settings.h"
#include "io/pdf/pdf_handler.h"
#include "io/pdf/redact.h"
#include "letter_page.h"
#include "ocr/page_ocr.h"

namespace corvane::io {
namespace {

using document::OutputMode;
using document::Replacement;

constexpr double kSmallestBody = 9.0;

class ReadBackWithModels : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string install = CORVANE_OCR_INSTALL_DIR;
    base::set_runtime_paths(install + "/models/ocr", install);
  }

  void SetUp() override {
    const base::Status ready = ocr::process_ocr().available();
    ASSERT_TRUE(ready.ok()) << ready.error();
    base::Result<PdfHandler> h = open_pdf(
        ocr::testing::lines_pdf(ocr::testing::letter_lines(), "Helvetica", kSmallestBody), OutputMode::RedactedPdf,
        nullptr);
    ASSERT_TRUE(h.ok()) << h.error();
    handler_.emplace(std::move(*h));
    ASSERT_TRUE(content().pages[0].text_only);
  }

  const PdfContent& content() const { return handler_->content(); }

  // Every occurrence of each value, in text order.
  std::vector<Replacement> replacements(const std::vector<std::string>& values) const {
    std::vector<Replacement> reps;
    for (const std::string& v : values) {
      for (std::size_t p = content().text.find(v); p != std::string::npos; p = content().text.find(v, p + 1)) {
        reps.push_back({"[PERSONA_1]", p, p + v.size()});
      }
    }
    std::sort(reps.begin(), reps.end(), [](const Replacement& a, const Replacement& b) { return a.start < b.start; });
    return reps;
  }

  std::optional<PdfHandler> handler_;
};

const std::vector<std::string> kValues = {"Mario Rossi", ocr::testing::kLetterCf, ocr::testing::kLetterIban,
                                          "Luca Verdi"};

std::string all_of(const std::vector<document::OutputText>& texts, std::size_t from = 0) {
  std::string all;
  for (std::size_t i = from; i < texts.size(); ++i) all += texts[i].text + "\n";
  return all;
}

// The writer believes the codice fiscale replaced, but its box is missing
// from the file: its line is not known, so OCR reads it.
TEST_F(ReadBackWithModels, AValueWhoseBoxIsMissingIsRead) {
  const std::vector<Replacement> believed = replacements(kValues);
  const std::vector<Replacement> painted =
      replacements({"Mario Rossi", ocr::testing::kLetterIban, "Luca Verdi"});
  const base::Result<std::string> pdf = write_redacted_pdf(content(), painted);
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  std::vector<WrittenPage> written(1);
  const std::vector<std::vector<RedactionBox>> boxes = redaction_boxes(content().chars, painted, 1);
  for (const RedactionBox& b : boxes[0]) written[0].covered.push_back(b.box);
  std::vector<TextRange> replaced;
  for (const Replacement& r : believed) replaced.push_back({r.start, r.end});
  add_known_text(content().text, content().chars, 0, replaced, written[0]);
  ASSERT_FALSE(written[0].known_text.empty());

  const base::Result<std::vector<document::OutputText>> texts =
      redacted_output_texts(*pdf, &ocr::process_ocr(), written);
  ASSERT_TRUE(texts.ok()) << texts.error();
  const std::string read = all_of(*texts);
  EXPECT_NE(read.find(ocr::testing::kLetterCf), std::string::npos) << read;
  for (const std::string& known : written[0].known_text) {
    EXPECT_EQ(known.find(ocr::testing::kLetterCf), std::string::npos);
  }
}

// With every value boxed, OCR reads the labels on the boxes (read whole,
// nothing known, nothing left out).
TEST_F(ReadBackWithModels, TheLabelsAreRead) {
  const std::vector<Replacement> reps = replacements(kValues);
  const base::Result<std::string> pdf = write_redacted_pdf(content(), reps);
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  const base::Result<std::vector<document::OutputText>> texts = redacted_output_texts(*pdf, &ocr::process_ocr());
  ASSERT_TRUE(texts.ok()) << texts.error();
  ASSERT_GE(texts->size(), 2u);
  // The first text is the page's text layer: the labels as written.
  std::string read = all_of(*texts, 1);
  std::transform(read.begin(), read.end(), read.begin(), [](unsigned char c) { return std::tolower(c); });
  std::size_t labels = 0;
  for (std::size_t at = read.find("persona_"); at != std::string::npos; at = read.find("persona_", at + 1)) ++labels;
  EXPECT_EQ(labels, reps.size()) << read;
}

// Through the handler: the file it wrote is read back with no value in it,
// the untouched lines known, the lines of the boxes read.
TEST_F(ReadBackWithModels, TheHandlersOwnFileHoldsNoValue) {
  base::Result<PdfHandler> h = open_pdf(
      ocr::testing::lines_pdf(ocr::testing::letter_lines(), "Helvetica", kSmallestBody), OutputMode::RedactedPdf,
      &ocr::process_ocr());
  ASSERT_TRUE(h.ok()) << h.error();
  const base::Result<std::string> pdf = h->write_output(replacements(kValues));
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  const base::Result<std::vector<document::OutputText>> texts = h->output_texts(*pdf);
  ASSERT_TRUE(texts.ok()) << texts.error();
  const std::string read = all_of(*texts);
  for (const std::string& v : kValues) EXPECT_EQ(read.find(v), std::string::npos) << v;
  EXPECT_NE(read.find("Spettabile Studio Legale Bianchi e Associati"), std::string::npos);
  EXPECT_NE(read.find("codice fiscale"), std::string::npos) << read;
}

}  // namespace
}  // namespace corvane::io
