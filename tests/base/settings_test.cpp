/*
 * Tests the process-wide runtime paths: set_runtime_paths stores an OCR models folder and an
 * executable folder, which ocr_models_dir and exe_dir read back. The cases expect both paths to be
 * unset at start and empty or absent arguments to change nothing. Each path should keep the first
 * non-empty value it receives, the stored value should not depend on the caller's string, and
 * concurrent first calls should settle on one value that every thread sees. A path cannot be reset
 * once set, so each check runs in a child process through in_own_process and reports any mismatch
 * as a non-zero exit.
 */
#include "base/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::base {
namespace {

// The settings are process-wide and set once, so every case runs in a
// process of its own; the child exits 0 when the case holds and prints what
// it saw otherwise.
void in_own_process(const std::function<std::string()>& check) {
  // std::_Exit ends the child without running destructors or atexit handlers, so only the exit
  // code decides the result; the empty pattern accepts any stderr output.
  EXPECT_EXIT(
      {
        const std::string problem = check();
        if (!problem.empty()) {
          fprintf(stderr, "%s\n", problem.c_str());
          std::_Exit(1);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

std::string show(std::optional<std::string_view> v) {
  // Quoting set values keeps an empty string distinguishable from an absent one in messages.
  if (!v) return "unset";
  std::string out(1, '"');
  out.append(*v);
  out.push_back('"');
  return out;
}

std::string expect(const char* what, std::optional<std::string_view> got,
                   std::optional<std::string_view> want) {
  // An empty return means the value matched, so callers can join several checks with + and treat
  // an empty total as success; a mismatch reads like: exe_dir: unset, expected "/x".
  if (got == want) return "";
  return std::string(what) + ": " + show(got) + ", expected " + show(want);
}

TEST(RuntimePathsDeathTest, UnsetAtStart) {
  in_own_process([] {
    return expect("ocr_models_dir", ocr_models_dir(), std::nullopt) +
           expect("exe_dir", exe_dir(), std::nullopt);
  });
}

TEST(RuntimePathsDeathTest, EmptyOrAbsentChangesNothing) {
  in_own_process([] {
    // Each call supplies one argument as nullopt and the other as an empty string, so both ways of
    // passing "no value" are checked against both paths.
    set_runtime_paths(std::nullopt, "");
    set_runtime_paths("", std::nullopt);
    return expect("ocr_models_dir", ocr_models_dir(), std::nullopt) +
           expect("exe_dir", exe_dir(), std::nullopt);
  });
}

TEST(RuntimePathsDeathTest, EmptyFirstArgumentSetsOnlyExeDir) {
  in_own_process([] {
    set_runtime_paths("", "/opt/corvane");
    return expect("ocr_models_dir", ocr_models_dir(), std::nullopt) +
           expect("exe_dir", exe_dir(), "/opt/corvane");
  });
}

TEST(RuntimePathsDeathTest, FirstValueStays) {
  in_own_process([] {
    set_runtime_paths("", "/opt/corvane");
    set_runtime_paths("/other/models/ocr", "/other");
    set_runtime_paths("/third/models/ocr", "/third");
    // exe_dir keeps its first value; ocr_models_dir was still unset, so the
    // second call gave it its first.
    return expect("exe_dir", exe_dir(), "/opt/corvane") +
           expect("ocr_models_dir", ocr_models_dir(), "/other/models/ocr");
  });
}

TEST(RuntimePathsDeathTest, KeepsItsOwnCopy) {
  in_own_process([] {
    std::string folder = "/opt/corvane/models/ocr";
    set_runtime_paths(folder, std::nullopt);
    // Overwriting the caller's string in place after the call shows whether the stored value
    // shares its characters.
    folder.assign(folder.size(), 'x');
    return expect("ocr_models_dir", ocr_models_dir(), "/opt/corvane/models/ocr");
  });
}

TEST(RuntimePathsDeathTest, ConcurrentFirstCallsStoreOneValue) {
  in_own_process([] {
    std::vector<std::string> folders;
    for (int i = 0; i < 8; ++i) folders.push_back("/dir" + std::to_string(i));
    std::vector<std::thread> threads;
    std::vector<std::string> seen(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
      // Each thread writes only its own seen[i], so the shared vectors need no locking; folders
      // and seen outlive the threads because every thread is joined before they are read.
      threads.emplace_back([&, i] {
        set_runtime_paths(folders[i], folders[i]);
        seen[i] = std::string(exe_dir().value_or("unset"));
      });
    }
    for (auto& t : threads) t.join();
    const std::string final_value(exe_dir().value_or("unset"));
    // Every thread must have observed the final value, which rules out a value seen by one thread
    // being replaced later.
    if (final_value == "unset") return std::string("exe_dir unset after the calls");
    for (const std::string& s : seen) {
      if (s != final_value) return "a thread saw " + s + ", final value " + final_value;
    }
    // Any of the eight folders could have won, so only the presence of ocr_models_dir is checked,
    // not its value.
    return expect("ocr_models_dir", ocr_models_dir().has_value() ? std::optional<std::string_view>("set")
                                                                 : std::nullopt,
                  "set");
  });
}

}  // namespace
}  // namespace corvane::base
