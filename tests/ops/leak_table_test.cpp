// Documents that hide a value the user accepted in the visible text in one
// more place each (tests/data/leaks, made by
// tools/fixtures/make_leak_fixtures.py): anonymized, each gives either an
// output in which no member holds the value, or a withheld output that
// names the leak; never a delivered output that keeps it. Rows marked
// "pulito" hide the value where the reader cleans it, so they must be
// delivered. Every delivered office output must still open in LibreOffice,
// and every picture in it must decode to the pixels it had.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/fold.h"
#include "base/unicode.h"
#include "io/pdf/image_decode.h"
#include "io/xmlzip/pictures.h"
#include "io/xmlzip/zip.h"
#include "ops/operations.h"
#include "read_file.h"

namespace corvane::ops {
namespace {

namespace fs = std::filesystem;

using support::read_file;

const fs::path kDir = fs::path(CORVANE_TEST_DATA) / "leaks";

struct LeakCase {
  std::string file;
  std::string value;
  bool must_deliver = false;
  friend void PrintTo(const LeakCase& c, std::ostream* os) { *os << c.file; }
};

std::vector<LeakCase> cases() {
  std::vector<LeakCase> all;
  std::istringstream in(read_file(kDir / "cases.tsv"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t a = line.find('\t');
    const std::size_t b = line.find('\t', a + 1);
    all.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1) == "pulito"});
  }
  return all;
}

std::string extension_of(const std::string& file) { return file.substr(file.rfind('.') + 1); }

std::string utf16le(std::string_view ascii) {
  std::string out;
  for (const char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// Whether `data` holds the value: its letters and digits in order (any case,
// any punctuation between), or its UTF-16LE form.
bool holds(std::string_view data, std::string_view value) {
  const std::string lowered = base::ascii_lower(data);
  if (lowered.find(utf16le(base::ascii_lower(value))) != std::string::npos) return true;
  return std::string_view(base::fold_alnum(base::is_valid_utf8(data) ? data : std::string_view(lowered)))
             .find(std::string_view(base::fold_alnum(value))) != std::string_view::npos;
}

// The names of the members (or "file") of the output that hold the value.
std::vector<std::string> members_holding(const std::string& output, const std::string& ext,
                                         const std::string& value) {
  std::vector<std::string> found;
  if (ext == "xml" || ext == "txt") {
    if (holds(output, value)) found.push_back("file");
    return found;
  }
  base::Result<io::ZipPackage> package = io::read_package(output);
  if (!package.ok()) return {"archivio illeggibile: " + package.error()};
  for (const io::ZipEntry& e : package->entries()) {
    if (holds(e.data(), value) || holds(e.name, value)) found.push_back(e.name);
  }
  return found;
}

// The pixels of a picture, or the decoder's message.
std::string decoded(std::string_view picture) {
  std::string pixels;
  base::Result<std::vector<std::string>> r = io::decode_image(picture, [&](io::Raster& page) {
    pixels = std::to_string(page.width) + "x" + std::to_string(page.height) + ":" +
             std::string(page.pixels.begin(), page.pixels.end());
    return base::Status{};
  });
  return r.ok() ? pixels : "non decodificabile: " + r.error();
}

// Each PNG or JPEG member of the input that the output still holds (the
// thumbnails are removed) decodes to the same pixels; the number compared.
std::size_t expect_pictures_decode_alike(const std::string& input, const std::string& output) {
  base::Result<io::ZipPackage> in = io::read_package(input);
  base::Result<io::ZipPackage> out = io::read_package(output);
  EXPECT_TRUE(in.ok() && out.ok());
  if (!in.ok() || !out.ok()) return 0;
  std::size_t compared = 0;
  for (const io::ZipEntry& e : in->entries()) {
    const std::string* shipped = out->lookup(e.name);
    if (!io::is_picture(e.data()) || e.data().starts_with("GIF") || shipped == nullptr) continue;
    const std::string before = decoded(e.data());
    EXPECT_FALSE(before.starts_with("non decodificabile")) << e.name << ": " << before;
    EXPECT_TRUE(decoded(*shipped) == before) << e.name << " decodes differently";
    ++compared;
  }
  return compared;
}

base::Result<AnonymizeResult> anonymize_case(const LeakCase& c, const std::string& bytes) {
  AnonymizeRequest request;
  request.manual.push_back({"PERSONA", c.value});
  request.mode = "irreversible";
  return op_anonymize(bytes, extension_of(c.file), std::move(request));
}

class LeakTableTest : public testing::TestWithParam<LeakCase> {};

TEST_P(LeakTableTest, ValueGoneOrOutputWithheld) {
  const LeakCase& c = GetParam();
  const std::string bytes = read_file(kDir / c.file);
  ASSERT_FALSE(bytes.empty()) << c.file << " is missing: run tools/fixtures/make_leak_fixtures.py";
  const std::string ext = extension_of(c.file);

  base::Result<DocumentInfo> info = op_extract(bytes, ext);
  ASSERT_TRUE(info.ok()) << info.error();
  ASSERT_NE(info->text.find(c.value), std::string::npos) << "not in the visible text:\n" << info->text;

  base::Result<AnonymizeResult> result = anonymize_case(c, bytes);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->text.find(c.value), std::string::npos);

  if (result->output.empty()) {
    EXPECT_FALSE(result->leaks.empty()) << "withheld without naming a leak";
    EXPECT_FALSE(c.must_deliver) << "withheld: " << testing::PrintToString(result->leaks);
    return;
  }
  EXPECT_TRUE(result->leaks.empty());
  EXPECT_EQ(members_holding(result->output, ext, c.value), std::vector<std::string>{})
      << "delivered with the value";
  if (ext == "xml" || ext == "txt") return;
  const std::size_t compared = expect_pictures_decode_alike(bytes, result->output);
  if (c.file.find("_jpeg_") != std::string::npos || c.file.find("_png_") != std::string::npos) {
    EXPECT_GE(compared, 1u) << "the planted picture was not shipped";
  }
}

INSTANTIATE_TEST_SUITE_P(Planted, LeakTableTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<LeakCase>& info) {
                           std::string name = info.param.file;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Every delivered office output of the table, converted by one soffice call
// per target format.
TEST(LeakTableOutputs, OpenInLibreOffice) {
  if (std::system("command -v soffice > /dev/null 2>&1") != 0) GTEST_SKIP() << "no soffice";
  const fs::path dir = fs::temp_directory_path() / ("corvane_leaks_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::map<std::string, std::vector<fs::path>> delivered;  // soffice target format -> files
  for (const LeakCase& c : cases()) {
    const std::string ext = extension_of(c.file);
    if (ext != "docx" && ext != "odt" && ext != "xlsx" && ext != "ods") continue;
    base::Result<AnonymizeResult> result = anonymize_case(c, read_file(kDir / c.file));
    if (!result.ok() || result->output.empty()) continue;
    const fs::path out = dir / c.file;
    std::ofstream(out, std::ios::binary) << result->output;
    delivered[ext == "docx" || ext == "odt" ? "txt" : "csv"].push_back(out);
  }
  for (const auto& [format, files] : delivered) {
    std::string cmd = "soffice -env:UserInstallation=file://" + (dir / "profilo").string() +
                      " --headless --norestore --convert-to " + format + " --outdir " +
                      (dir / "convertiti").string();
    for (const fs::path& f : files) cmd += " " + f.string();
    cmd += " > " + (dir / "soffice.log").string() + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(dir / "soffice.log");
    for (const fs::path& f : files) {
      fs::path converted = dir / "convertiti" / f.filename();
      converted.replace_extension(format);
      EXPECT_TRUE(fs::exists(converted)) << f.filename() << " did not open:\n"
                                         << read_file(dir / "soffice.log");
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace corvane::ops
