// A PDF made by LibreOffice, with personal data, taken through corvane-host
// the way the browser extension sends it: open, then anonymise with the
// proposed review and a few values marked by hand, for each output choice.
// The produced files are read by real tools: LibreOffice for the DOCX,
// poppler's pdftotext for the redacted PDF.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "io/xmlzip/zip.h"
#include "tools/nm-client/host_process.h"

namespace corvane::host {
namespace {

namespace fs = std::filesystem;
using base::JsonArray;
using base::JsonObject;
using base::JsonValue;
using nmclient::HostProcess;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string letter() {
  const std::string bytes = read_file(fs::path(CORVANE_SOURCE_DIR) / "tests/data/pdf/lettera.pdf");
  EXPECT_FALSE(bytes.empty());
  return bytes;
}

// The values of the letter that must not survive in any output.
const std::vector<std::string> kGone = {"Mario Rossi", "RSSMRA80A01H501U", "mario.rossi@esempio.it",
                                        "IT60X0542811101000000123456"};

// One request and its replies: the parts' data joined, then the last reply.
struct Reply {
  JsonValue last;
  std::string output;
};

Reply exchange(HostProcess& host, JsonObject request) {
  Reply r;
  EXPECT_TRUE(host.send_frame(base::write_json(JsonValue(std::move(request)))).ok());
  for (;;) {
    base::Result<std::string> body = host.receive_frame();
    if (!body) {
      ADD_FAILURE() << body.error();
      return r;
    }
    base::Result<JsonValue> reply = base::parse_json(*body);
    if (!reply) {
      ADD_FAILURE() << reply.error();
      return r;
    }
    if (reply->find("part") == nullptr) {
      r.last = std::move(*reply);
      return r;
    }
    r.output += *base::base64_decode(reply->find("data")->as_string());
  }
}

JsonValue manual(const char* kind, const std::string& value) {
  JsonObject o;
  o.set("kind", JsonValue(kind));
  o.set("value", JsonValue(value));
  return JsonValue(std::move(o));
}

// Opens the letter with `ext`, then anonymises it with the analysis as
// proposed plus the values of kGone marked by hand.
Reply anonymize_letter(const std::string& ext, JsonValue* opened = nullptr) {
  base::Result<HostProcess> host = HostProcess::start(CORVANE_HOST_EXE);
  EXPECT_TRUE(host.ok());
  const std::string data = base::base64_encode(letter());

  JsonObject open;
  open.set("op", JsonValue("open"));
  open.set("id", JsonValue("o"));
  open.set("ext", JsonValue(ext));
  open.set("data", JsonValue(data));
  Reply info = exchange(*host, std::move(open));
  EXPECT_TRUE(info.last.find("ok") && info.last.find("ok")->as_bool()) << base::write_json(info.last);
  if (!info.last.find("analysis")) return {};

  JsonObject review;
  review.set("findings", *info.last.find("analysis")->find("findings"));
  JsonArray values;
  values.push_back(manual("PERSONA", kGone[0]));
  values.push_back(manual("CF", kGone[1]));
  values.push_back(manual("EMAIL", kGone[2]));
  values.push_back(manual("IBAN", kGone[3]));
  review.set("manual", JsonValue(std::move(values)));
  JsonObject request;
  request.set("op", JsonValue("anonymize"));
  request.set("id", JsonValue("a"));
  request.set("ext", JsonValue(ext));
  request.set("data", JsonValue(data));
  request.set("request", JsonValue(std::move(review)));
  Reply done = exchange(*host, std::move(request));
  if (opened) *opened = std::move(info.last);
  host->close_input();
  return done;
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

// What LibreOffice shows of a DOCX, or its log on failure.
std::string libreoffice_text(const std::string& docx, std::string* log) {
  const fs::path dir = fs::temp_directory_path() / ("corvane_pdf_e2e_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    std::ofstream f(dir / "uscita.docx", std::ios::binary);
    f << docx;
  }
  const std::string cmd = "soffice -env:UserInstallation=file://" + (dir / "profilo").string() +
                          " --headless --norestore --convert-to txt:Text --outdir " + dir.string() +
                          " " + (dir / "uscita.docx").string() + " > " + (dir / "log").string() + " 2>&1";
  const int rc = std::system(cmd.c_str());
  *log = "rc " + std::to_string(rc) + ": " + read_file(dir / "log");
  std::string text = read_file(dir / "uscita.txt");
  fs::remove_all(dir);
  return text;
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
