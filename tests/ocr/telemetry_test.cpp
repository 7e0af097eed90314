// The runtime's telemetry: switched off before the runtime starts, and a
// runtime that writes its device id or event queue anyway is refused and
// its files taken away, while what was in the cache folder before stays.
#include "ocr/telemetry_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ocr/onnx_runtime.h"
#include "support.h"

namespace corvane::ocr {
namespace {

namespace fs = std::filesystem;

TEST(CacheFolders, FromHomeAndXdgCacheHome) {
  struct Row {
    const char* home;
    const char* xdg;
    std::vector<fs::path> expected;
  };
  const Row rows[] = {
      {"/home/anna", nullptr, {"/home/anna/.cache"}},
      {"/home/anna", "/var/cache/anna", {"/var/cache/anna", "/home/anna/.cache"}},
      {"/home/anna", "/home/anna/.cache/", {"/home/anna/.cache"}},
      {"/home/anna", "/home/anna/./.cache", {"/home/anna/.cache"}},
      {"/home/anna", "cache", {"/home/anna/.cache"}},
      {"/home/anna", "", {"/home/anna/.cache"}},
      {nullptr, "/var/cache/anna", {"/var/cache/anna"}},
      {"relativa", nullptr, {}},
      {nullptr, nullptr, {}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(cache_folders(r.home, r.xdg), r.expected)
        << (r.home ? r.home : "(none)") << " " << (r.xdg ? r.xdg : "(none)");
  }
}

// A scratch folder per test, removed afterwards.
class TelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("corvane_telemetry_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Makes each path under `base`: a folder when it ends with "/", else a file.
  static void make(const fs::path& base, const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
      if (p.ends_with('/')) {
        fs::create_directories(base / p);
      } else {
        fs::create_directories((base / p).parent_path());
        std::ofstream(base / p) << "x";
      }
    }
  }
  // Everything under `base`, folders with a final "/", sorted.
  static std::vector<std::string> listing(const fs::path& base) {
    std::vector<std::string> out;
    if (!fs::exists(base)) return out;
    for (const auto& e : fs::recursive_directory_iterator(base)) {
      out.push_back(fs::relative(e.path(), base).string() + (e.is_directory() ? "/" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path root_;
};

constexpr const char* kDot = "Microsoft/DeveloperTools/.onnxruntime/";

std::string in_dot(const char* name) { return std::string(kDot) + name; }

TEST_F(TelemetryTest, WhatAppearsIsRemovedAndWhatWasThereStays) {
  struct Row {
    const char* name;
    bool cache_exists;                 // the cache folder itself, before
    std::vector<std::string> before;   // in the cache folder, before the watch
    std::vector<std::string> written;  // after it
    std::vector<std::string> left;     // after clear_new
    bool refused;
  };
  const Row rows[] = {
      {"nothing_written", false, {}, {}, {}, false},
      {"nothing_written_beside_others", true, {"fontconfig/x"}, {}, {"fontconfig/", "fontconfig/x"}, false},
      {"queue_in_a_new_cache_folder",
       false,
       {},
       {in_dot("deviceid"), in_dot("onnxruntime.db"), in_dot("onnxruntime.db-wal")},
       {},
       true},
      {"queue_beside_another_tool",
       true,
       {"Microsoft/DeveloperTools/altro/stato"},
       {in_dot("deviceid")},
       {"Microsoft/", "Microsoft/DeveloperTools/", "Microsoft/DeveloperTools/altro/",
        "Microsoft/DeveloperTools/altro/stato"},
       true},
      {"folder_made_meanwhile_by_another_program_stays",
       true,
       {},
       {in_dot("deviceid"), "Microsoft/altro.txt"},
       {"Microsoft/", "Microsoft/altro.txt"},
       true},
      {"earlier_device_id_kept_new_queue_removed",
       true,
       {in_dot("deviceid")},
       {in_dot("onnxruntime.db")},
       {"Microsoft/", "Microsoft/DeveloperTools/", kDot, in_dot("deviceid")},
       true},
      {"earlier_files_only",
       true,
       {in_dot("deviceid"), in_dot("onnxruntime.db")},
       {},
       {"Microsoft/", "Microsoft/DeveloperTools/", kDot, in_dot("deviceid"), in_dot("onnxruntime.db")},
       false},
  };
  for (const Row& r : rows) {
    const fs::path cache = root_ / r.name / ".cache";
    fs::create_directories(cache.parent_path());
    if (r.cache_exists) fs::create_directories(cache);
    make(cache, r.before);
    const TelemetryWatch watch({cache});
    make(cache, r.written);
    const base::Status s = watch.clear_new();
    EXPECT_EQ(!s.ok(), r.refused) << r.name;
    if (!s.ok()) {
      EXPECT_EQ(s.error(), "motore OCR: ONNX Runtime ha scritto dati di telemetria in " +
                               (cache / "Microsoft/DeveloperTools/.onnxruntime").string() +
                               " nonostante la disattivazione; i file sono stati rimossi e l'OCR non "
                               "viene usato")
          << r.name;
    }
    EXPECT_EQ(listing(cache), r.left) << r.name;
    EXPECT_EQ(fs::exists(cache), r.cache_exists) << r.name;
  }
}

// HOME and XDG_CACHE_HOME pointed at scratch folders for one test.
class ScratchHome {
 public:
  ScratchHome(const fs::path& home, std::optional<fs::path> xdg) {
    keep("HOME");
    keep("XDG_CACHE_HOME");
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    if (xdg) {
      setenv("XDG_CACHE_HOME", xdg->c_str(), 1);
    } else {
      unsetenv("XDG_CACHE_HOME");
    }
  }
  ~ScratchHome() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

 private:
  void keep(const char* name) {
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(TelemetryTest, ARuntimeThatWritesItsDeviceIdIsRefused) {
  // With XDG_CACHE_HOME set the runtime writes there, without it in HOME.
  // A runtime file is loaded once per process and path: each case has its
  // own copy.
  for (const bool xdg : {true, false}) {
    const fs::path dir = root_ / (xdg ? "xdg" : "plain");
    const fs::path home = dir / "home";
    const fs::path cache = xdg ? dir / "cache" : home / ".cache";
    const ScratchHome scratch(home, xdg ? std::optional<fs::path>(cache) : std::nullopt);
    fs::copy_file(CORVANE_FAKE_RUNTIME_TELEMETRY, dir / kOnnxRuntimeFile);
    auto engine = load_ocr_models({testing::tiny_models("good")}, dir / kOnnxRuntimeFile);
    ASSERT_FALSE(engine.ok());
    EXPECT_EQ(engine.error(), "motore OCR: ONNX Runtime ha scritto dati di telemetria in " +
                                  (cache / "Microsoft/DeveloperTools/.onnxruntime").string() +
                                  " nonostante la disattivazione; i file sono stati rimossi e l'OCR "
                                  "non viene usato");
    EXPECT_EQ(listing(home), std::vector<std::string>{}) << xdg;
    EXPECT_FALSE(fs::exists(cache)) << xdg;
  }
}

// The real runtime, started under an empty HOME, leaves it empty. The
// runtime reads the opt-out and its cache folder once per process, and
// ctest runs this test in a process of its own.
TEST_F(TelemetryTest, TheRealRuntimeLeavesNothingInHome) {
  const fs::path home = root_ / "home";
  const fs::path xdg = root_ / "xdg_cache";
  const ScratchHome scratch(home, xdg);
  auto engine = load_ocr_models({testing::tiny_models("good")}, testing::runtime_file());
  ASSERT_TRUE(engine.ok()) << engine.error();
  EXPECT_EQ(listing(home), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(xdg));
}

TEST(TelemetryOptOut, IsSetAtStartAndTheRuntimeIsRefusedWithoutIt) {
  const char* at_start = std::getenv(kTelemetryOptOut);
  ASSERT_NE(at_start, nullptr);
  EXPECT_STREQ(at_start, "1");
  const std::string refused =
      "motore OCR: la telemetria di ONNX Runtime non è disattivata (ORT_DISABLE_TELEMETRY non vale 1)";
  for (const char* value : {"0", "", "true", static_cast<const char*>(nullptr)}) {
    if (value) {
      setenv(kTelemetryOptOut, value, 1);
    } else {
      unsetenv(kTelemetryOptOut);
    }
    auto rt = OnnxRuntime::load(testing::runtime_file().string());
    EXPECT_FALSE(rt.ok()) << (value ? value : "(unset)");
    if (!rt.ok()) EXPECT_EQ(rt.error(), refused);
  }
  setenv(kTelemetryOptOut, "1", 1);
}

}  // namespace
}  // namespace corvane::ocr
