/*
 * Tests the PDFium loader and document wrapper. The candidate-folder order and the library path
 * are checked as pure functions. The failure sentences are checked against each failure kind. The
 * once-per-process loading rules are checked inside re-executed death-test children. Opening,
 * failing and creating documents are checked with the real library. Each load case runs in its own
 * child so that a load outcome fixed earlier in the test process is never seen. SetUp gives a
 * parent and its child the same temporary folder, keyed by the parent's pid and the test name, and
 * only the parent removes it.
 */
#include "io/pdf/pdfium.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "pdf_test_support.h"

namespace corvane::io {
namespace {

namespace fs = std::filesystem;
using testing::pdf_fixture;
using testing::real_pdfium;

// Overwrites any existing file in binary mode; the load tests use it to plant a damaged library.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The folder the real library was fetched into (set by the test properties).
fs::path real_library_dir() {
  // When the variable is unset this gives an empty path, so appending "libpdfium.so" yields the
  // bare relative name.
  const char* dir = std::getenv("CORVANE_PDFIUM_DIR");
  return dir != nullptr ? fs::path(dir) : fs::path();
}

// --- Candidate folders: a pure function of the three sources. ---

struct CandidateCase {
  const char* name;
  std::optional<std::string_view> exe_dir;
  // nullptr means the variable is unset, while "" is set but empty; the cases below keep "" as a
  // candidate.
  const char* env;
  std::optional<std::string_view> exe_folder;
  std::vector<std::string> want;
};

// The expected order is executable dir, then environment, then executable folder, with any unknown
// source dropped. An environment value that is not valid UTF-8 is dropped while the other two
// stay.
TEST(PdfiumCandidates, OrderAndWhatIsLeftOut) {
  const std::vector<CandidateCase> cases = {
      {"exe_dir_then_env_then_exe_folder", "/opt/c", "/env", "/bin/c", {"/opt/c", "/env", "/bin/c"}},
      {"env_before_exe_folder", std::nullopt, "/env", "/bin/c", {"/env", "/bin/c"}},
      {"only_exe_folder", std::nullopt, nullptr, "/bin/c", {"/bin/c"}},
      {"empty_env_is_a_candidate", std::nullopt, "", "/bin/c", {"", "/bin/c"}},
      {"env_not_utf8_ignored", "/opt/c", "/env\xff", "/bin/c", {"/opt/c", "/bin/c"}},
      {"nothing_known", std::nullopt, nullptr, std::nullopt, {}},
  };
  for (const CandidateCase& c : cases) {
    EXPECT_EQ(pdfium_candidates(c.exe_dir, c.env, c.exe_folder), c.want) << c.name;
  }
}

// An empty folder becomes "./", so dlopen gets a path with a slash and does not search the system
// library paths. A trailing slash is not doubled.
TEST(PdfiumCandidates, PathIsNeverABareName) {
  EXPECT_EQ(pdfium_path(""), "./libpdfium.so");
  EXPECT_EQ(pdfium_path("/opt/c"), "/opt/c/libpdfium.so");
  EXPECT_EQ(pdfium_path("/opt/c/"), "/opt/c/libpdfium.so");
  EXPECT_EQ(pdfium_path("rel"), "rel/libpdfium.so");
}

// --- Failure sentences. ---

TEST(PdfErrorText, SentencePerFailure) {
  const std::string password = "PDF protetto da password: rimuovi la protezione e riprova";
  const std::string damaged =
      "PDF danneggiato o incompleto: prova a riscaricarlo o a stamparlo di nuovo in PDF";
  struct Case {
    const char* name;
    PdfFailure failure;
    std::string want;
  };
  // Built by hand because none of the last_error codes below produces a BitmapFormat failure.
  PdfFailure bitmap;
  bitmap.kind = PdfFailure::Kind::BitmapFormat;
  bitmap.description = "formato 9";
  // Codes 2 and 3 share the damaged sentence, and 0 and 77 are reported as code 1. A binding
  // failure passes its own description through after the "PDF non leggibile: " prefix.
  const std::vector<Case> cases = {
      {"password", last_error(4), password},
      {"not_found", last_error(2), damaged},
      {"damaged", last_error(3), damaged},
      {"bitmap_format", bitmap, damaged},
      {"unspecified", last_error(1), "PDF non leggibile: errore non specificato (codice 1)"},
      {"zero_reads_as_one", last_error(0), "PDF non leggibile: errore non specificato (codice 1)"},
      {"above_six_reads_as_one", last_error(77),
       "PDF non leggibile: errore non specificato (codice 1)"},
      {"security_handler", last_error(5),
       "PDF non leggibile: gestore di sicurezza non supportato (codice 5)"},
      {"page", last_error(6),
       "PDF non leggibile: pagina non trovata o contenuto non valido (codice 6)"},
      {"binding", binding_failure("pagina 3 non caricata"),
       "PDF non leggibile: pagina 3 non caricata"},
  };
  for (const Case& c : cases) EXPECT_EQ(pdf_error_text(c.failure), c.want) << c.name;
}

// --- Once per process: every case runs in a fresh child (re-executed), so
// nothing loaded by another test is seen. The child exits 0 when the case
// holds and prints what it saw otherwise. ---

class PdfiumLoadDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the threadsafe style the child is a fresh exec of the test binary, so it starts with no
    // library loaded, and the concurrency test can start threads safely.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A death test's child runs the test again from its start in a process
    // of its own and ends through _Exit, never reaching TearDown: it takes
    // its parent's folder, which the parent's TearDown removes.
    const bool child = !GTEST_FLAG_GET(internal_run_death_test).empty();
    const pid_t owner = child ? ::getppid() : ::getpid();
    dir_ = fs::temp_directory_path() / ("corvane_pdfium_" + std::to_string(owner) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers of an earlier run with the same pid and test name. In the child it
    // recreates the same empty subfolders.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
  }
  // Runs only in the parent, since the child ends through _Exit.
  void TearDown() override { fs::remove_all(dir_); }

  // check returns "" when the case holds. Otherwise its text goes to stderr and exit code 1 fails
  // EXPECT_EXIT. The empty regex accepts any stderr, so only the exit code decides.
  static void in_own_process(const std::function<std::string()>& check) {
    EXPECT_EXIT(
        {
          const std::string problem = check();
          if (!problem.empty()) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            std::_Exit(1);
          }
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }

  // Every call of the process gives the same failure message, containing `part`.
  static std::string same_failure_every_call(std::string_view part, int calls = 3) {
    // The first error is the reference, and any call that succeeds or differs returns a
    // description at once. For example, a success on the second call gives "call 1 loaded a
    // library".
    std::optional<std::string> first;
    for (int i = 0; i < calls; ++i) {
      const base::Result<const Pdfium*> r = load_pdfium();
      if (r.ok()) return "call " + std::to_string(i) + " loaded a library";
      if (!first) first = r.error();
      if (r.error() != *first) return "call " + std::to_string(i) + " gave: " + r.error();
    }
    // With the default of three calls, every call failed by this point and first holds the first
    // call's error.
    if (first->find(part) == std::string::npos) return "message: " + *first;
    return "";
  }

  fs::path dir_;
};

TEST_F(PdfiumLoadDeathTest, NoFileAnywhereAndAFilePlacedLaterChangesNothing) {
  in_own_process([this] {
    // Taken before setenv replaces CORVANE_PDFIUM_DIR with the empty folder "a".
    const fs::path real = real_library_dir() / "libpdfium.so";
    ::setenv("CORVANE_PDFIUM_DIR", (dir_ / "a").c_str(), 1);
    std::string problem =
        same_failure_every_call("libreria PDFium non trovata (eseguire scripts/scarica_pdfium.py)");
    if (!problem.empty()) return problem;
    // Copying the real library in after the first failure must not change later calls: the failure
    // stays for the whole process.
    fs::copy_file(real, dir_ / "a" / "libpdfium.so");
    return same_failure_every_call("libreria PDFium non trovata");
  });
}

TEST_F(PdfiumLoadDeathTest, DamagedFirstFileIsFinalOverAGoodSecond) {
  in_own_process([this] {
    // The fixed seed gives the same 4096 junk bytes on every run.
    std::string junk(4096, '\0');
    std::mt19937 rng(7);
    for (char& c : junk) c = static_cast<char>(rng());
    write_file(dir_ / "a" / "libpdfium.so", junk);
    // The junk sits in the folder given to set_runtime_paths, while the environment points at the
    // real library. The loader must stop at this first file found and report it as not loadable.
    base::set_runtime_paths(std::nullopt, (dir_ / "a").string());
    ::setenv("CORVANE_PDFIUM_DIR", real_library_dir().c_str(), 1);
    return same_failure_every_call("libreria PDFium non caricabile: ");
  });
}

TEST_F(PdfiumLoadDeathTest, ExeDirBeatsTheEnvironment) {
  in_own_process([this] {
    // The fake that lacks an export is the only file whose error names FPDFText_GetBoundedText, so
    // that message proves this folder was chosen over the real library in the environment.
    fs::copy_file(fs::path(CORVANE_FAKE_PDFIUM_MISSING) / "libpdfium.so", dir_ / "a" / "libpdfium.so");
    base::set_runtime_paths(std::nullopt, (dir_ / "a").string());
    ::setenv("CORVANE_PDFIUM_DIR", real_library_dir().c_str(), 1);
    return same_failure_every_call("manca la funzione FPDFText_GetBoundedText");
  });
}

TEST_F(PdfiumLoadDeathTest, MissingExportIsNamed) {
  in_own_process([] {
    ::setenv("CORVANE_PDFIUM_DIR", CORVANE_FAKE_PDFIUM_MISSING, 1);
    return same_failure_every_call(
        "libreria PDFium incompleta: manca la funzione FPDFText_GetBoundedText in ");
  });
}

// The fake library counts its FPDF_InitLibrary calls.
int fake_init_calls(const fs::path& library) {
  // RTLD_NOLOAD returns a handle only if the file is already loaded, so this never loads it. -1
  // means not loaded or no counter, and dlclose drops the extra reference.
  void* m = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (m == nullptr) return -1;
  auto* count = reinterpret_cast<int (*)()>(::dlsym(m, "fake_init_calls"));
  const int n = count != nullptr ? count() : -1;
  ::dlclose(m);
  return n;
}

TEST_F(PdfiumLoadDeathTest, EightConcurrentFirstCallersSeeOneInit) {
  in_own_process([] {
    ::setenv("CORVANE_PDFIUM_DIR", CORVANE_FAKE_PDFIUM_GOOD, 1);
    // A nullptr entry means that thread's load failed.
    std::vector<const Pdfium*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      // All eight threads race to be first caller. Every one must get the same Pdfium pointer, and
      // the fake's init counter must read exactly 1.
      threads.emplace_back([&seen, i] {
        const base::Result<const Pdfium*> r = load_pdfium();
        if (r.ok()) seen[i] = *r;
      });
    }
    for (std::thread& t : threads) t.join();
    for (const Pdfium* p : seen) {
      if (p == nullptr || p != seen[0]) return std::string("the threads saw different outcomes");
    }
    const int inits = fake_init_calls(fs::path(CORVANE_FAKE_PDFIUM_GOOD) / "libpdfium.so");
    if (inits != 1) return "FPDF_InitLibrary ran " + std::to_string(inits) + " times";
    return std::string();
  });
}

TEST_F(PdfiumLoadDeathTest, EmptyEnvironmentMeansTheCurrentFolder) {
  in_own_process([this] {
    fs::copy_file(fs::path(CORVANE_FAKE_PDFIUM_GOOD) / "libpdfium.so", dir_ / "b" / "libpdfium.so");
    ::setenv("CORVANE_PDFIUM_DIR", "", 1);
    if (::chdir((dir_ / "b").c_str()) != 0) return std::string("chdir failed");
    const base::Result<const Pdfium*> r = load_pdfium();
    if (!r.ok()) return "not loaded from the current folder: " + r.error();
    // Checking the copy in "b" by its own path shows that this file, and not another fake, was the
    // one loaded.
    if (fake_init_calls(dir_ / "b" / "libpdfium.so") != 1) return std::string("another file was loaded");
    return std::string();
  });
}

// --- With the real library. ---

TEST(PdfiumDocument, LibreOfficePdfOpens) {
  const Pdfium& pdf = real_pdfium();
  // Two-page fixture with no form. The first page is about 595.3 points wide.
  const std::string bytes = pdf_fixture("lettera.pdf");
  base::Result<PdfDocument> doc = PdfDocument::load(pdf, bytes);
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ(pdf.call(&PdfiumApi::FPDF_GetPageCount, doc->get()), 2);
  EXPECT_FALSE(doc->has_form());
  PageHandle page(pdf, pdf.call(&PdfiumApi::FPDF_LoadPage, doc->get(), 0));
  ASSERT_TRUE(page);
  EXPECT_NEAR(pdf.call(&PdfiumApi::FPDF_GetPageWidthF, page.get()), 595.3, 0.1);
}

TEST(PdfiumDocument, OpeningFailuresGiveTheUsersSentence) {
  const Pdfium& pdf = real_pdfium();
  const std::string letter = pdf_fixture("lettera.pdf");
  // The fixed seed makes the 20000 random bytes reproducible.
  std::string random(20000, '\0');
  std::mt19937 rng(11);
  for (char& c : random) c = static_cast<char>(rng());
  const std::string damaged =
      "PDF danneggiato o incompleto: prova a riscaricarlo o a stamparlo di nuovo in PDF";
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  };
  // The truncated case keeps the first third of the letter, and the empty string must fail like
  // damaged bytes.
  const std::vector<Case> cases = {
      {"encrypted_by_qpdf", pdf_fixture("lettera_protetta.pdf"),
       "PDF protetto da password: rimuovi la protezione e riprova"},
      {"random_bytes", random, damaged},
      {"truncated", letter.substr(0, letter.size() / 3), damaged},
      {"empty", "", damaged},
  };
  for (const Case& c : cases) {
    base::Result<PdfDocument> doc = PdfDocument::load(pdf, c.bytes);
    ASSERT_FALSE(doc.ok()) << c.name;
    EXPECT_EQ(doc.error(), c.want) << c.name;
  }
  // A good document after failures: the stale code is not read again.
  EXPECT_TRUE(PdfDocument::load(pdf, letter).ok());
}

TEST(PdfiumDocument, NewDocumentTakesAPage) {
  const Pdfium& pdf = real_pdfium();
  base::Result<PdfDocument> doc = PdfDocument::create(pdf);
  ASSERT_TRUE(doc.ok()) << doc.error();
  // A blank page is inserted at index 0, 200 points wide and 100 high.
  PageHandle page(pdf, pdf.call(&PdfiumApi::FPDFPage_New, doc->get(), 0, 200.0, 100.0));
  ASSERT_TRUE(page);
  EXPECT_EQ(pdf.call(&PdfiumApi::FPDF_GetPageCount, doc->get()), 1);
}

// The library brings its own FreeType: one already in the process (as a GUI
// toolkit would bring) must not change what it draws.
TEST(PdfiumIsolation, ForeignFreeTypeDoesNotChangeTheRender) {
  const std::string pdf = std::string(CORVANE_TEST_DATA) + "/pdf/lettera.pdf";
  const auto run = [&](const std::string& prefix) {
    // The probe runs through the shell with the PDF path as its argument. The prefix is either
    // empty or an LD_PRELOAD assignment for that one command.
    const std::string cmd = prefix + " '" + CORVANE_RENDER_PROBE + "' '" + pdf + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[128];
    while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    // pclose returns the shell's wait status, which is 0 only on a clean exit with code 0.
    const int rc = p != nullptr ? ::pclose(p) : -1;
    EXPECT_EQ(rc, 0) << cmd;
    return out;
  };
  const std::string freetype = CORVANE_SYSTEM_FREETYPE;
  ASSERT_FALSE(freetype.empty()) << "no system FreeType found to preload";
  const std::string plain = run("");
  // The plain run must print exactly 17 bytes, so an empty or error output from both runs cannot
  // pass as equal.
  ASSERT_EQ(plain.size(), 17u) << plain;
  EXPECT_EQ(run("LD_PRELOAD='" + freetype + "'"), plain);
}

}  // namespace
}  // namespace corvane::io
