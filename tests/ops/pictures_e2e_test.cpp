// Pictures that hold personal data, through the host's operations on the
// real models: a picture on a page with text, a letter with a pasted
// identity card and a signature block, and a page photographed in every
// turn. Each is analysed with every finding accepted and written as a
// redacted PDF; the output is read back by tesseract (by our own OCR where
// tesseract is missing) in all four turns, and no value of a picture may be
// read there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ops/analyze.h"
#include "ops/operations.h"
#include "read_file.h"

namespace corvane::ops {
namespace {

namespace fs = std::filesystem;

void use_the_models_beside_the_host() {
  const char* dir = std::getenv("CORVANE_PDFIUM_DIR");
  ASSERT_NE(dir, nullptr);
  set_runtime_paths((fs::path(dir) / "models" / "ocr").string(), std::string(dir));
}

std::string fixture(const std::string& name) {
  const std::string bytes = support::read_file(fs::path(CORVANE_TEST_DATA) / name);
  EXPECT_FALSE(bytes.empty()) << name << ": run tools/fixtures/make_picture_fixtures.py";
  return bytes;
}

bool on_path(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " > /dev/null 2>&1").c_str()) == 0;
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// What a reader of the output sees: every page drawn at 150 dpi and read by
// tesseract (Italian) turned by 0, 90, 180 and 270 degrees; our own OCR,
// which tries the turns itself, without tesseract.
std::string read_back(const std::string& pdf) {
  if (!on_path("tesseract") || !on_path("pdftoppm") || !on_path("convert")) {
    ADD_FAILURE() << "tesseract, pdftoppm or convert missing: read back by our own OCR";
    const auto info = op_extract(pdf, "pdf:txt");
    return info ? info->text : std::string();
  }
  const fs::path dir = fs::temp_directory_path() / ("corvane_pictures_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "out.pdf", std::ios::binary) << pdf;
  run("pdftoppm -r 150 -png '" + (dir / "out.pdf").string() + "' '" + (dir / "page").string() + "'");
  std::string text;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".png" || e.path().filename().string().rfind("page", 0) != 0) continue;
    for (const int degrees : {0, 90, 180, 270}) {
      const fs::path turned = dir / ("turned_" + std::to_string(degrees) + ".png");
      run("convert '" + e.path().string() + "' -rotate " + std::to_string(degrees) + " '" + turned.string() + "'");
      // One thread: tesseract's own threads crawl on a busy machine.
      text += run("OMP_THREAD_LIMIT=1 tesseract '" + turned.string() + "' stdout -l ita 2>/dev/null") + "\n";
    }
  }
  fs::remove_all(dir);
  return text;
}

// Whether `text`, spaces left out and in capitals, holds `value` with at
// most two characters misread (OCR reads 0 for O, 5 for S).
bool shows(const std::string& text, const std::string& value) {
  std::string squeezed;
  for (const char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) squeezed += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  for (std::size_t at = 0; at + value.size() <= squeezed.size(); ++at) {
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < value.size() && wrong <= 2; ++i) wrong += squeezed[at + i] != value[i];
    if (wrong <= 2) return true;
  }
  return false;
}

struct Case {
  const char* file;       // under tests/data
  const char* extension;  // with the output word
  std::vector<std::string> values;  // shown by a picture: found, then never read back
  const char* seen;       // a word of the page the read-back must find
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.file; }

class PicturesEndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(PicturesEndToEnd, FoundCoveredAndNeverReadBack) {
  use_the_models_beside_the_host();
  const Case& t = GetParam();
  const std::string bytes = fixture(t.file);
  const auto info = op_extract(bytes, t.extension);
  ASSERT_TRUE(info.ok()) << info.error();
  for (const std::string& note : info->notes) EXPECT_EQ(note.rfind("ATTENZIONE", 0), std::string::npos) << note;
  const auto analysis = op_analyze(info->text, "auto");
  ASSERT_TRUE(analysis.ok()) << analysis.error();
  AnonymizeRequest request;
  for (FindingJs f : analysis->findings) {
    f.accepted = true;
    request.findings.push_back(std::move(f));
  }
  for (const std::string& value : t.values) {
    EXPECT_TRUE(std::any_of(analysis->findings.begin(), analysis->findings.end(),
                            [&](const FindingJs& f) { return f.text.str() == value; }))
        << "«" << value << "» not found in:\n" << info->text;
  }
  const auto r = op_anonymize(bytes, t.extension, std::move(request));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->leaks.empty()) << r->leaks.front();
  ASSERT_FALSE(r->output.empty());
  const std::string back = read_back(r->output);
  EXPECT_TRUE(shows(back, t.seen)) << "the read-back reads nothing: " << back;
  for (const std::string& value : t.values) EXPECT_FALSE(shows(back, value)) << "«" << value << "» read back:\n" << back;
}

const std::vector<std::string> kCertificate = {"RSSMRA80A01H501U"};

INSTANTIATE_TEST_SUITE_P(
    Fixtures, PicturesEndToEnd,
    ::testing::Values(Case{"pdf/immagine_su_pagina.pdf", "pdf:redacted", {"BNCGNN75C12F205Z", "RSSMRA80A01H501U"}, "RIMBORSO"},
                      Case{"pdf/pagina_mista.pdf", "pdf:redacted", {"VRDLCU88E54L219C"}, "ANAGRAFE"},
                      Case{"pdf/scansione_ricercabile.pdf", "pdf:redacted", kCertificate, "CERTIFICATO"},
                      Case{"images/pagina_0.jpg", "jpg:redacted", kCertificate, "CERTIFICATO"},
                      Case{"images/pagina_90.jpg", "jpg:redacted", kCertificate, "CERTIFICATO"},
                      Case{"images/pagina_180.jpg", "jpg:redacted", kCertificate, "CERTIFICATO"},
                      Case{"images/pagina_270.jpg", "jpg:redacted", kCertificate, "CERTIFICATO"},
                      Case{"images/pagina_exif_6.jpg", "jpg:redacted", kCertificate, "CERTIFICATO"},
                      Case{"images/pagina_exif_3.jpg", "jpg:redacted", kCertificate, "CERTIFICATO"},
                      Case{"images/pagina_exif_8.jpg", "jpg:redacted", kCertificate, "CERTIFICATO"}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name = fs::path(info.param.file).stem().string();
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

}  // namespace
}  // namespace corvane::ops
