/*
 * Tests of the OCR model lookup and loading. model_candidates makes an ordered folder list from an
 * explicit setting, an environment value and the program's own folder. find_model_folder takes the
 * first folder in that list that holds both model files. load_ocr_models checks the runtime
 * library, then builds an engine from the chosen folder, or returns an error. Each test works in
 * its own scratch folder, so files written by one test never reach another.
 */
#include "ocr/model_search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support.h"

namespace corvane::ocr {
namespace {

namespace fs = std::filesystem;

// A scratch folder per test, removed afterwards.
class ModelSearchTest : public ::testing::Test {
 protected:
  // The name joins the process id and the test name, so concurrent runs and different tests never
  // share a folder. Any leftover from an earlier run is removed first.
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("corvane_ocr_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Creates the subfolder if it is missing and returns its path; calling it twice with one name is
  // harmless.
  fs::path folder(const char* name) {
    fs::create_directories(root_ / name);
    return root_ / name;
  }
  // Copies both files of the tiny "good" model set into a new subfolder, giving a folder the
  // loader accepts.
  fs::path good_models(const char* name) {
    const fs::path dir = folder(name);
    for (const char* f : {kDetectionModelFile, kRecognitionModelFile}) {
      fs::copy_file(testing::tiny_models("good") / f, dir / f);
    }
    return dir;
  }
  // Binary mode writes the bytes unchanged, so a test can store exactly the broken content it
  // needs.
  static void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

  fs::path root_;
};

TEST_F(ModelSearchTest, CandidatesComeInTheirOrder) {
  const fs::path exe = "/opt/corvane/corvane-host";
  using V = std::vector<fs::path>;
  // The order is: the explicit setting, the environment value, then models/ocr and data/models/ocr
  // beside the executable's folder.
  EXPECT_EQ(model_candidates(std::string_view("/set"), "/env", exe),
            (V{"/set", "/env", "/opt/corvane/models/ocr", "/opt/corvane/data/models/ocr"}));
  EXPECT_EQ(model_candidates(std::nullopt, nullptr, exe),
            (V{"/opt/corvane/models/ocr", "/opt/corvane/data/models/ocr"}));
  // An empty environment value is kept as an empty path rather than dropped. An invalid one is
  // dropped, and an executable path with no parent adds nothing.
  EXPECT_EQ(model_candidates(std::nullopt, "", std::nullopt), (V{""})) << "empty: the current folder";
  EXPECT_EQ(model_candidates(std::nullopt, "/bad\xff", std::nullopt), V{}) << "not valid UTF-8";
  EXPECT_EQ(model_candidates(std::nullopt, nullptr, fs::path("corvane-host")), V{}) << "no parent folder";
}

TEST_F(ModelSearchTest, TheFirstFolderWithBothFilesIsTaken) {
  const fs::path only_detection = folder("a");
  write(only_detection / kDetectionModelFile, "x");
  const fs::path only_recognition = folder("b");
  write(only_recognition / kRecognitionModelFile, "x");
  const fs::path good = good_models("c");
  // Folders with only one of the two files are passed over, so the fourth candidate is chosen.
  EXPECT_EQ(find_model_folder({root_ / "missing", only_detection, only_recognition, good}), good);
  EXPECT_EQ(find_model_folder({only_detection}), std::nullopt);
  EXPECT_EQ(find_model_folder({}), std::nullopt);
  // A folder of that name is "there" too.
  const fs::path folders = folder("d");
  fs::create_directories(folders / kDetectionModelFile);
  fs::create_directories(folders / kRecognitionModelFile);
  // The folder named d comes before good and is returned, so the lookup only needs the two names
  // to exist; it does not open them.
  EXPECT_EQ(find_model_folder({folders, good}), folders);
}

TEST_F(ModelSearchTest, ModelsInTheSecondCandidateOnlyAreBuilt) {
  const fs::path first = folder("first");
  write(first / kDetectionModelFile, "not a model");
  const fs::path second = good_models("second");
  // The first folder lacks the recognition file and so is not chosen; the engine comes from the
  // second.
  auto engine = load_ocr_models({first, second}, testing::runtime_file());
  ASSERT_TRUE(engine.ok()) << engine.error();
}

TEST_F(ModelSearchTest, AChosenFolderIsFinalEvenWhenItsModelsAreDamaged) {
  const fs::path damaged = folder("damaged");
  write(damaged / kDetectionModelFile, "not a model");
  fs::copy_file(testing::tiny_models("good") / kRecognitionModelFile, damaged / kRecognitionModelFile);
  const fs::path good = good_models("good");
  // The damaged folder holds both names, so it is chosen. Its bad detection model is then reported
  // as an error starting "modello OCR: ", with no fallback to the good folder after it.
  auto engine = load_ocr_models({damaged, good}, testing::runtime_file());
  ASSERT_FALSE(engine.ok());
  EXPECT_EQ(engine.error().rfind("modello OCR: ", 0), 0u) << engine.error();

  // Damaged recognition: the same message kind.
  const fs::path rec = folder("rec");
  fs::copy_file(testing::tiny_models("good") / kDetectionModelFile, rec / kDetectionModelFile);
  // Sixty-four zero bytes stand where the recognition model should be.
  write(rec / kRecognitionModelFile, std::string(64, '\0'));
  engine = load_ocr_models({rec}, testing::runtime_file());
  ASSERT_FALSE(engine.ok());
  EXPECT_EQ(engine.error().rfind("modello OCR: ", 0), 0u) << engine.error();
}

TEST_F(ModelSearchTest, NoFolderWithBothFiles) {
  // With no folder holding both files, the error is a fixed message naming the download script.
  auto engine = load_ocr_models({root_ / "nothing"}, testing::runtime_file());
  ASSERT_FALSE(engine.ok());
  EXPECT_EQ(engine.error(), "modelli OCR non trovati (eseguire scripts/scarica_modelli_ocr.py)");
}

TEST_F(ModelSearchTest, AnEmptyVariableMeansTheCurrentFolder) {
  const fs::path good = good_models("cwd");
  const fs::path before = fs::current_path();
  // The current folder belongs to the whole process. It is restored right after loading and before
  // any check, so later tests run in the original folder.
  fs::current_path(good);
  const auto candidates = model_candidates(std::nullopt, "", std::nullopt);
  const auto found = find_model_folder(candidates);
  auto engine = load_ocr_models(candidates, testing::runtime_file());
  fs::current_path(before);
  // The empty path is the folder found; it resolves against the current folder, which holds the
  // good models.
  EXPECT_EQ(found, fs::path(""));
  EXPECT_TRUE(engine.ok()) << engine.error();
}

TEST_F(ModelSearchTest, ModelsThatDoNotFitTogetherAreRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {"wrong_classes",
       "motore OCR: il modello di riconoscimento distingue 8 classi, ma il suo dizionario di 5 caratteri ne "
       "richiede 7"},
      {"wrong_detection", "motore OCR: il modello di rilevamento dà un'uscita [1,2,32,32] invece di [1,1,32,32]"},
      {"no_dictionary",
       "motore OCR: il modello di riconoscimento non contiene il dizionario dei caratteri (metadato \"character\")"},
  };
  for (const auto& [which, message] : cases) {
    // Each tiny model set breaks one consistency check, and the whole message is compared,
    // including the counts and shapes it reports.
    auto engine = load_ocr_models({testing::tiny_models(which)}, testing::runtime_file());
    ASSERT_FALSE(engine.ok()) << which;
    EXPECT_EQ(engine.error(), message);
  }
}

TEST_F(ModelSearchTest, TheRuntimeIsCheckedBeforeAnyModelLoads) {
  const fs::path good = testing::tiny_models("good");
  const fs::path not_a_library = root_ / "libonnxruntime.so.1";
  write(not_a_library, "text");
  // Cases: a path that does not exist, a text file named like the library, and three fake runtime
  // builds that must fail on their version or on the function-table check.
  const std::pair<fs::path, std::string> cases[] = {
      {root_ / "none" / kOnnxRuntimeFile,
       "motore OCR: ONNX Runtime non trovato in " + (root_ / "none" / kOnnxRuntimeFile).string() +
           " (eseguire scripts/scarica_modelli_ocr.py)"},
      {not_a_library, "motore OCR: impossibile caricare ONNX Runtime (" + not_a_library.string() + "): "},
      {CORVANE_FAKE_RUNTIME_VERSION, "motore OCR: versione di ONNX Runtime 1.20.0, attesa 1.31.1"},
      {CORVANE_FAKE_RUNTIME_TABLE, "motore OCR: la tabella delle funzioni di ONNX Runtime non supera la verifica"},
      {CORVANE_FAKE_RUNTIME_CONFIG, "motore OCR: la tabella delle funzioni di ONNX Runtime non supera la verifica"},
  };
  for (const auto& [runtime, message] : cases) {
    auto engine = load_ocr_models({good}, runtime);
    ASSERT_FALSE(engine.ok()) << runtime;
    // Only the start of the message is compared, because in the text-file case the system loader's
    // own reason follows the colon.
    EXPECT_EQ(engine.error().substr(0, message.size()), message);
  }
  // The real runtime must still load after the failures and report the expected version.
  auto real = shared_runtime(testing::runtime_file());
  ASSERT_TRUE(real.ok()) << real.error();
  EXPECT_EQ((*real)->version(), kOnnxRuntimeVersion);
}

}  // namespace
}  // namespace corvane::ocr
