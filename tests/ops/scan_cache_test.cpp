// A scanned letter opened, analysed and anonymized as the host does it, on
// the real models beside the host: the page is recognised once, and what
// comes out is byte for byte what reading it twice gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../io/pdf/image_fixtures.h"
#include "ocr/page_cache.h"
#include "ocr/page_ocr.h"
#include "ops/operations.h"
#include "../ocr/letter_page.h"

namespace corvane::ops {
namespace {

struct Outcome {
  std::string text;
  std::vector<std::string> notes;
  std::vector<FindingJs> findings;
  std::string output;
  std::string masked;
  std::vector<std::string> leaks;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome open_and_anonymize(const std::string& png) {
  Outcome run;
  auto info = op_extract(png, "png:txt");
  EXPECT_TRUE(info.ok()) << info.error();
  if (!info) return run;
  run.text = info->text;
  run.notes = info->notes;
  auto analysis = op_analyze(info->text, "auto");
  EXPECT_TRUE(analysis.ok()) << analysis.error();
  if (!analysis) return run;
  run.findings = analysis->findings;
  AnonymizeRequest review;
  review.findings = analysis->findings;
  auto done = op_anonymize(png, "png:txt", std::move(review));
  EXPECT_TRUE(done.ok()) << done.error();
  if (!done) return run;
  run.output = done->output;
  run.masked = done->text;
  run.leaks = done->leaks;
  return run;
}

TEST(ScanCache, OpenThenAnonymizeRecognisesThePageOnce) {
  // The runtime and the models beside the host, as the host finds them.
  const char* dir = std::getenv("CORVANE_PDFIUM_DIR");
  ASSERT_NE(dir, nullptr);
  set_runtime_paths((std::filesystem::path(dir) / "models" / "ocr").string(), std::string(dir));
  auto page = ocr::testing::render_first_page(ocr::testing::letter_pdf(), 200.0);
  ASSERT_TRUE(page.ok()) << page.error();
  const std::string png =
      io::fixtures::make_png({page->width, page->height, PNG_COLOR_TYPE_RGB, 8, page->pixels});

  const std::uint64_t start = ocr::page_recognitions();
  const Outcome cached = open_and_anonymize(png);
  EXPECT_EQ(ocr::page_recognitions() - start, 1u);
  EXPECT_NE(cached.text.find(ocr::testing::kLetterCf), std::string::npos) << cached.text;
  EXPECT_FALSE(cached.output.empty());
  EXPECT_EQ(cached.output.find(ocr::testing::kLetterCf), std::string::npos) << cached.output;

  ocr::process_page_cache().set_limits(0, 0);
  const Outcome read_twice = open_and_anonymize(png);
  EXPECT_EQ(ocr::page_recognitions() - start, 3u);
  EXPECT_TRUE(cached == read_twice);
  EXPECT_EQ(cached.output, read_twice.output);
  ocr::process_page_cache().set_limits(ocr::kCachedPages, ocr::kCachedBytes);
}

}  // namespace
}  // namespace corvane::ops
