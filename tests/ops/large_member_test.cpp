// A Word document holding a large member of zeros, made at test time by
// tools/fixtures/make_bomb_docx.py (it is not committed): anonymized, the
// member goes into the output as the input held it, deflated bytes and
// all, and a value hidden in it still withholds the output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "io/xmlzip/pictures.h"
#include "io/xmlzip/zip.h"
#include "ops/operations.h"
#include "read_file.h"

namespace corvane::ops {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMember = "word/media/vuoto.bin";
// Over the largest XML the readers take: the leak check reads the member as
// it is inflated.
constexpr std::size_t kMiB = 80;

std::string large_docx(bool named) {
  const fs::path path = fs::path(testing::TempDir()) / (named ? "grande_nome.docx" : "grande.docx");
  const std::string command = "/usr/bin/python3 " CORVANE_SOURCE_DIR "/tools/fixtures/make_bomb_docx.py '" +
                              path.string() + "' " + std::to_string(kMiB) + (named ? " nome" : "");
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::string bytes = support::read_file(path.string());
  fs::remove(path);
  return bytes;
}

AnonymizeRequest request() {
  AnonymizeRequest r;
  r.manual = {{"PERSONA", "Mario Rossi"}, {"EMAIL", "mario.rossi@esempio.it"}};
  return r;
}

TEST(LargeMember, GoesIntoTheOutputAsItCame) {
  const std::string docx = large_docx(false);
  auto input = io::read_package(docx, {}, io::is_opaque_member);
  ASSERT_TRUE(input.ok()) << input.error();
  const io::ZipEntry* member = nullptr;
  for (const io::ZipEntry& e : input->entries()) {
    if (e.name == kMember) member = &e;
  }
  ASSERT_NE(member, nullptr);
  ASSERT_TRUE(member->is_packed());

  const auto result = op_anonymize(docx, "docx", request());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->leaks.empty()) << testing::PrintToString(result->leaks);
  ASSERT_FALSE(result->output.empty());
  EXPECT_NE(result->output.find(member->packed->deflated), std::string::npos);
  auto output = io::read_package(result->output);
  ASSERT_TRUE(output.ok()) << output.error();
  const std::string* zeros = output->lookup(kMember);
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(*zeros, std::string(kMiB << 20, '\0'));
}

TEST(LargeMember, AValueHiddenInItWithholdsTheOutput) {
  const auto result = op_anonymize(large_docx(true), "docx", request());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->output.empty());
  ASSERT_EQ(result->leaks.size(), 1u) << testing::PrintToString(result->leaks);
  EXPECT_NE(result->leaks[0].find("word/media/vuoto.bin (contenuto incorporato)"), std::string::npos)
      << result->leaks[0];
}

}  // namespace
}  // namespace corvane::ops
