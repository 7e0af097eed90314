// The command line of corvane-host: which first argument runs which command,
// the two manifests byte for byte, the commands against a registry that can
// fail at any row, and the real executable run with the fake registry tool
// (tests/host/fake_reg) first on its PATH, from a folder whose name has
// blanks, quotes and an accented letter.
#include "host/cli.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "host/manifest.h"
#include "host/registry.h"
#include "read_file.h"

extern char** environ;

namespace corvane::host {
namespace {

namespace fs = std::filesystem;

const std::string kPaths[5] = {
    R"(HKCU\Software\Google\Chrome\NativeMessagingHosts\it.corvane.host)",
    R"(HKCU\Software\Microsoft\Edge\NativeMessagingHosts\it.corvane.host)",
    R"(HKCU\Software\BraveSoftware\Brave-Browser\NativeMessagingHosts\it.corvane.host)",
    R"(HKCU\Software\Chromium\NativeMessagingHosts\it.corvane.host)",
    R"(HKCU\Software\Mozilla\NativeMessagingHosts\it.corvane.host)",
};

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

using support::read_file;

// ---------------------------------------------------------------------------
// Choosing the command

struct SwitchCase {
  const char* name;
  std::vector<std::string_view> args;
  std::optional<Switch> expected;
};

TEST(CliSwitch, FirstArgumentComparedWhole) {
  const SwitchCase cases[] = {
      {"no_argument", {}, std::nullopt},
      {"versione", {"--versione"}, Switch::versione},
      {"stato", {"--stato"}, Switch::stato},
      {"registra", {"--registra"}, Switch::registra},
      {"deregistra", {"--deregistra"}, Switch::deregistra},
      {"capitals", {"--STATO"}, std::nullopt},
      {"appended", {"--registra=1"}, std::nullopt},
      {"appended_blank", {"--versione "}, std::nullopt},
      {"single_dash", {"-stato"}, std::nullopt},
      {"empty_argument", {""}, std::nullopt},
      {"browser_origin", {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}, std::nullopt},
      {"firefox_arguments", {"/home/u/.mozilla/it.corvane.host.json", "estensione@corvane.it"},
       std::nullopt},
      {"later_arguments_ignored", {"--stato", "--registra", "x"}, Switch::stato},
      {"switch_only_second", {"chrome-extension://x/", "--registra"}, std::nullopt},
  };
  for (const SwitchCase& c : cases) {
    EXPECT_EQ(parse_switch(c.args), c.expected) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Manifests

TEST(CliManifest, ChromiumFormByteForByte) {
  const auto& origins = extension_origins();
  const std::string expected =
      "{\n"
      "  \"allowed_origins\": [\n"
      "    \"" + std::string(origins[0]) + "\",\n"
      "    \"" + std::string(origins[1]) + "\"\n"
      "  ],\n"
      "  \"description\": \"CORVANE: anonimizzazione locale di PDF e immagini per l'estensione\",\n"
      "  \"name\": \"it.corvane.host\",\n"
      "  \"path\": \"C:\\\\Programmi\\\\Corvane \\\"β\\\" é\\\\corvane-host.exe\",\n"
      "  \"type\": \"stdio\"\n"
      "}";
  EXPECT_EQ(build_manifest(R"(C:\Programmi\Corvane "β" é\corvane-host.exe)", false), expected);
}

TEST(CliManifest, FirefoxFormByteForByte) {
  const std::string expected =
      "{\n"
      "  \"allowed_extensions\": [\n"
      "    \"" + std::string(firefox_extension_id()) + "\"\n"
      "  ],\n"
      "  \"description\": \"CORVANE: anonimizzazione locale di PDF e immagini per l'estensione\",\n"
      "  \"name\": \"it.corvane.host\",\n"
      "  \"path\": \"/opt/corvane/corvane-host\",\n"
      "  \"type\": \"stdio\"\n"
      "}";
  EXPECT_EQ(build_manifest("/opt/corvane/corvane-host", true), expected);
}

// The build settings were checked at configure time; what reaches the code
// must still have the configured form.
TEST(CliManifest, ConfiguredIdentitiesHaveTheirForm) {
  for (const std::string_view origin : extension_origins()) {
    ASSERT_EQ(origin.size(), 52u) << origin;
    EXPECT_EQ(origin.substr(0, 19), "chrome-extension://") << origin;
    EXPECT_EQ(origin.back(), '/') << origin;
    for (const char c : origin.substr(19, 32)) EXPECT_TRUE(c >= 'a' && c <= 'p') << origin;
  }
  EXPECT_NE(extension_origins()[0], extension_origins()[1]);
  EXPECT_NE(firefox_extension_id().find('@'), std::string_view::npos) << firefox_extension_id();
}

TEST(CliManifest, RegistryPathsAndFileNames) {
  for (std::size_t i = 0; i < kNativeHostKeys.size(); ++i) {
    EXPECT_EQ(registry_path(kNativeHostKeys[i]), kPaths[i]) << "row " << i + 1;
    EXPECT_EQ(kNativeHostKeys[i].firefox, i == 4) << "row " << i + 1;
  }
  EXPECT_EQ(manifest_file_name(false), "it.corvane.host.json");
  EXPECT_EQ(manifest_file_name(true), "it.corvane.host.firefox.json");
}

// ---------------------------------------------------------------------------
// The commands against an in-memory registry

// Keeps keys like the registry; run number `fail_at` (from 0) ends with exit
// code 1, run number `unstartable_at` cannot be started.
class MemoryRegistry final : public RegistryTool {
 public:
  int fail_at = -1;
  int unstartable_at = -1;
  std::map<std::string, std::string> keys;
  std::vector<std::vector<std::string>> calls;

  base::Result<bool> run(const std::vector<std::string>& args) override {
    const int n = static_cast<int>(calls.size());
    calls.push_back(args);
    if (n == unstartable_at) return base::fail("reg.exe: No such file or directory");
    if (n == fail_at) return false;
    if (args[0] == "query") return keys.count(args[1]) > 0;
    if (args[0] == "add") {
      keys[args[1]] = args[6];
      return true;
    }
    return keys.erase(args[1]) > 0;
  }
};

class CliCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("corvane_cli_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    exe_ = (dir_ / "bin" / "corvane-host").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path manifest(bool firefox) const { return dir_ / "bin" / manifest_file_name(firefox); }

  fs::path dir_;
  std::string exe_;
};

TEST_F(CliCommand, RegisterCreatesTheFolderWritesBothManifestsAndSetsFiveKeys) {
  MemoryRegistry reg;
  const CommandResult r = command_register(reg, exe_);
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> lines;
  for (const std::string& p : kPaths) lines.push_back("registrato " + p);
  EXPECT_EQ(*r, lines);
  EXPECT_EQ(read_file(manifest(false)), build_manifest(exe_, false));
  EXPECT_EQ(read_file(manifest(true)), build_manifest(exe_, true));
  ASSERT_EQ(reg.calls.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(reg.calls[i], reg_add_args(kNativeHostKeys[i], manifest(i == 4).string()));
  }
  EXPECT_EQ(reg_add_args(kNativeHostKeys[0], "m.json"),
            (std::vector<std::string>{"add", kPaths[0], "/ve", "/t", "REG_SZ", "/d", "m.json", "/f"}));
}

// A failure at any row: what the result is and which rows were asked.
TEST_F(CliCommand, FailureAtAnyRow) {
  for (int row = 0; row < 5; ++row) {
    for (const bool unstartable : {false, true}) {
      const std::string name = "row " + std::to_string(row + 1) + (unstartable ? " unstartable" : " exit 1");
      MemoryRegistry reg;
      (unstartable ? reg.unstartable_at : reg.fail_at) = row;
      const CommandResult status = command_status(reg);
      if (unstartable) {
        EXPECT_EQ(status.ok() ? "" : status.error(), "reg.exe: No such file or directory") << name;
      } else {
        ASSERT_TRUE(status.ok()) << name;
        EXPECT_EQ((*status)[row], "assente  " + kPaths[row]) << name;
        EXPECT_EQ(status->size(), 5u) << name;
      }

      reg = MemoryRegistry{};
      (unstartable ? reg.unstartable_at : reg.fail_at) = row;
      const CommandResult added = command_register(reg, exe_);
      EXPECT_EQ(added.ok() ? "" : added.error(),
                unstartable ? "reg.exe: No such file or directory" : "impossibile scrivere " + kPaths[row])
          << name;
      EXPECT_EQ(reg.calls.size(), static_cast<std::size_t>(row + 1)) << name << ": later rows asked";
      EXPECT_EQ(reg.keys.size(), static_cast<std::size_t>(row)) << name << ": earlier rows kept";
      EXPECT_TRUE(fs::exists(manifest(false)) && fs::exists(manifest(true))) << name;

      // Unregistering with all five rows present and the same row failing.
      reg.fail_at = reg.unstartable_at = -1;
      reg.calls.clear();
      for (const std::string& p : kPaths) reg.keys[p].assign(1, 'x');
      (unstartable ? reg.unstartable_at : reg.fail_at) = row;
      const CommandResult removed = command_unregister(reg, exe_);
      if (unstartable) {
        EXPECT_EQ(removed.ok() ? "" : removed.error(), "reg.exe: No such file or directory") << name;
        EXPECT_TRUE(fs::exists(manifest(false)) && fs::exists(manifest(true)))
            << name << ": manifests removed although the tool failed";
      } else {
        ASSERT_TRUE(removed.ok()) << name;
        EXPECT_EQ(removed->size(), 4u) << name << ": " << join_lines(*removed);
        EXPECT_EQ(reg.calls.size(), 5u) << name;
        EXPECT_FALSE(fs::exists(manifest(false)) || fs::exists(manifest(true))) << name;
      }
      fs::remove_all(dir_);
    }
  }
}

TEST_F(CliCommand, ExecutablePathFailures) {
  struct Case {
    const char* name;
    base::Result<std::string> exe;
    const char* register_error;
    const char* unregister_error;  // nullptr: success
  };
  const Case cases[] = {
      {"unknown", base::fail("No such file or directory"), "No such file or directory",
       "No such file or directory"},
      {"no_folder", std::string("corvane-host"), "cartella dell'eseguibile sconosciuta", nullptr},
      {"folder_cannot_be_made", std::string("/dev/null/bin/corvane-host"), "Not a directory", nullptr},
      {"not_utf8", std::string("/tmp/\xff/corvane-host"), "il percorso dell'eseguibile non è testo UTF-8",
       nullptr},
  };
  for (const Case& c : cases) {
    MemoryRegistry reg;
    const CommandResult added = command_register(reg, c.exe);
    EXPECT_EQ(added.ok() ? "(ok)" : added.error(), c.register_error) << c.name;
    EXPECT_TRUE(reg.calls.empty()) << c.name << ": the registry was touched";
    const CommandResult removed = command_unregister(reg, c.exe);
    EXPECT_EQ(removed.ok() ? "(ok)" : removed.error(), c.unregister_error ? c.unregister_error : "(ok)")
        << c.name;
    EXPECT_EQ(reg.calls.size(), 5u) << c.name << ": the rows come before the path";
  }
}

TEST(CliPrint, LinesOnOutputErrorOnErrorStream) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_TRUE(out && err);
  auto content = [](std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
    return s;
  };
  EXPECT_FALSE(print_cli_result(std::vector<std::string>{"a b", "c"}, out, err));
  EXPECT_FALSE(print_cli_result(std::vector<std::string>{}, out, err));
  EXPECT_TRUE(print_cli_result(base::fail("impossibile scrivere X"), out, err));
  EXPECT_EQ(content(out), "a b\nc\n");
  EXPECT_EQ(content(err), "errore: impossibile scrivere X\n");
  std::fclose(out);
  std::fclose(err);

  // Lines that cannot be written are a failure.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_TRUE(full);
  EXPECT_TRUE(print_cli_result(std::vector<std::string>{"registrato X"}, full, stderr));
  std::fclose(full);
}

// ---------------------------------------------------------------------------
// The real executable with the fake registry tool

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

struct Call {
  std::vector<std::string> args;
  std::vector<std::string> fds;
};

class CliProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("corvane_cli_proc_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    bin_ = root_ / "Programmi \"Corvane\" é";
    state_ = root_ / "stato registro";
    fake_bin_ = root_ / "fake bin";
    fs::create_directories(bin_);
    fs::create_directories(state_);
    fs::create_directories(fake_bin_);
    exe_ = bin_ / "corvane-host";
    fs::copy_file(CORVANE_HOST_EXE, exe_);
    fs::create_symlink(fs::path(CORVANE_SOURCE_DIR) / "tests" / "host" / "fake_reg", fake_bin_ / "reg");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs the copied host with the arguments; `fake_reg` puts the fake first
  // on its PATH, else its PATH holds no registry tool at all.
  Outcome run(const std::vector<std::string>& args, bool fake_reg = true, const std::string& fail = "") {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string_view v(*e);
      if (v.starts_with("PATH=") || v.starts_with("FAKE_REG_")) continue;
      env.emplace_back(v);
    }
    env.push_back("PATH=" + (fake_reg ? fake_bin_.string() : (root_ / "empty").string()) + ":/usr/bin:/bin");
    env.push_back("FAKE_REG_STATE=" + state_.string());
    if (!fail.empty()) env.push_back("FAKE_REG_FAIL=" + fail);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{exe_.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string out_file = (root_ / "out").string();
    const std::string err_file = (root_ / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Outcome r;
    if (started != 0) {
      ADD_FAILURE() << "cannot start the host: " << std::strerror(started);
      return r;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "the host ended by a signal";
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_file(out_file);
    r.err = read_file(err_file);
    return r;
  }

  // The fake's runs since the last call, in order.
  std::vector<Call> take_calls() {
    std::vector<Call> calls;
    std::istringstream lines(read_file(state_ / "calls"));
    for (std::string line; std::getline(lines, line);) {
      base::Result<base::JsonValue> v = base::parse_json(line);
      if (!v) {
        ADD_FAILURE() << v.error() << " in " << line;
        continue;
      }
      Call c;
      for (const base::JsonValue& a : v->find("args")->as_array()) c.args.push_back(a.as_string());
      for (const base::JsonValue& f : v->find("fds")->as_array()) c.fds.push_back(f.as_string());
      calls.push_back(std::move(c));
    }
    fs::remove(state_ / "calls");
    return calls;
  }

  std::map<std::string, std::string> keys() {
    std::map<std::string, std::string> k;
    const std::string text = read_file(state_ / "keys");
    if (text.empty()) return k;
    base::Result<base::JsonValue> v = base::parse_json(text);
    if (!v) {
      ADD_FAILURE() << v.error();
      return k;
    }
    for (const base::JsonMember& m : v->as_object().members()) k[m.key] = m.value.as_string();
    return k;
  }

  std::string manifest_path(bool firefox) const { return (bin_ / manifest_file_name(firefox)).string(); }

  fs::path root_, bin_, state_, fake_bin_, exe_;
};

std::string lines_of(const char* word, int from = 0, int to = 5) {
  std::string out;
  for (int i = from; i < to; ++i) out += std::string(word) + " " + kPaths[i] + "\n";
  return out;
}

TEST_F(CliProcess, VersioneIsOneLine) {
  const Outcome r = run({"--versione", "--stato"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "corvane-host 0.1.0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(take_calls().empty()) << "--versione ran the registry tool";
}

TEST_F(CliProcess, RegisterStatusUnregisterRoundTrip) {
  Outcome r = run({"--stato"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, lines_of("assente "));
  EXPECT_EQ(r.err, "");
  std::vector<Call> calls = take_calls();
  ASSERT_EQ(calls.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(calls[i].args, (std::vector<std::string>{"query", kPaths[i], "/ve"}));
    EXPECT_EQ(calls[i].fds, (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}))
        << "the registry tool's standard streams";
  }

  // Twice: the manifests are rewritten and the values overwritten.
  for (int round = 0; round < 2; ++round) {
    r = run({"--registra"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, lines_of("registrato")) << "round " << round;
    EXPECT_EQ(r.err, "");
    calls = take_calls();
    ASSERT_EQ(calls.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(calls[i].args, (std::vector<std::string>{"add", kPaths[i], "/ve", "/t", "REG_SZ", "/d",
                                                         manifest_path(i == 4), "/f"}));
      EXPECT_EQ(calls[i].fds, (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
    }
    EXPECT_EQ(read_file(manifest_path(false)), build_manifest(exe_.string(), false));
    EXPECT_EQ(read_file(manifest_path(true)), build_manifest(exe_.string(), true));
  }
  std::map<std::string, std::string> expected_keys;
  for (int i = 0; i < 5; ++i) expected_keys[kPaths[i]] = manifest_path(i == 4);
  EXPECT_EQ(keys(), expected_keys);

  // The manifest's path is the executable's, read back as JSON text.
  base::Result<base::JsonValue> m = base::parse_json(read_file(manifest_path(false)));
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->find("path")->as_string(), exe_.string());

  r = run({"--stato"});
  EXPECT_EQ(r.out, lines_of("presente"));
  take_calls();

  r = run({"--deregistra"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, lines_of("rimosso"));
  EXPECT_EQ(r.err, "");
  calls = take_calls();
  ASSERT_EQ(calls.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(calls[i].args, (std::vector<std::string>{"delete", kPaths[i], "/f"}));
  }
  EXPECT_TRUE(keys().empty());
  EXPECT_FALSE(fs::exists(manifest_path(false)));
  EXPECT_FALSE(fs::exists(manifest_path(true)));
  EXPECT_TRUE(fs::exists(exe_));

  // A second run removes nothing and says nothing.
  r = run({"--deregistra"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST_F(CliProcess, RegisterStopsAtTheRowThatCannotBeWritten) {
  const Outcome r = run({"--registra"}, true, "add " + kPaths[2]);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "errore: impossibile scrivere " + kPaths[2] + "\n");
  EXPECT_EQ(take_calls().size(), 3u) << "rows after the failing one were touched";
  const std::map<std::string, std::string> expected{{kPaths[0], manifest_path(false)},
                                                    {kPaths[1], manifest_path(false)}};
  EXPECT_EQ(keys(), expected);
  EXPECT_TRUE(fs::exists(manifest_path(false)) && fs::exists(manifest_path(true)));
}

TEST_F(CliProcess, DeregisterSkipsRowsThatFail) {
  ASSERT_EQ(run({"--registra"}).code, 0);
  take_calls();
  const Outcome r = run({"--deregistra"}, true, "delete " + kPaths[0] + "\ndelete " + kPaths[4]);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, lines_of("rimosso", 1, 4));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(keys().size(), 2u);
  EXPECT_FALSE(fs::exists(manifest_path(false)) || fs::exists(manifest_path(true)));
}

TEST_F(CliProcess, StatusReportsEachRowAsFound) {
  ASSERT_EQ(run({"--registra"}).code, 0);
  ASSERT_EQ(run({"--deregistra"}, true, "delete " + kPaths[1]).code, 0);
  const Outcome r = run({"--stato", "--deregistra"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, lines_of("assente ", 0, 1) + lines_of("presente", 1, 2) + lines_of("assente ", 2, 5));
}

TEST_F(CliProcess, NoRegistryToolIsAnErrorForEachCommand) {
  for (const char* command : {"--stato", "--registra", "--deregistra"}) {
    const Outcome r = run({command}, false);
    EXPECT_EQ(r.code, 1) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_EQ(r.err, "errore: reg.exe: No such file or directory\n") << command;
  }
  // --deregistra failed before it reached the manifests --registra left.
  EXPECT_TRUE(fs::exists(manifest_path(false)) && fs::exists(manifest_path(true)));
}

TEST_F(CliProcess, ManifestThatCannotBeWritten) {
  for (const bool firefox : {false, true}) {
    fs::create_directory(manifest_path(firefox));
    const Outcome r = run({"--registra"});
    EXPECT_EQ(r.code, 1) << firefox;
    EXPECT_EQ(r.out, "") << firefox;
    EXPECT_EQ(r.err, "errore: Is a directory\n") << firefox;
    EXPECT_TRUE(take_calls().empty()) << "the registry was written without its manifest";
    // --deregistra leaves a folder that only bears the manifest's name.
    EXPECT_EQ(run({"--deregistra"}).code, 0);
    take_calls();
    EXPECT_TRUE(fs::is_directory(manifest_path(firefox)));
    fs::remove(manifest_path(firefox));
  }
}

TEST_F(CliProcess, AnythingElseIsHostMode) {
  // Host mode with no input ends cleanly and prints nothing.
  for (const char* arg : {"--Versione", "--stato=1", "chrome-extension://kdpmffigojpdkebdbajdafhfpohmdhkh/"}) {
    const Outcome r = run({arg});
    EXPECT_EQ(r.code, 0) << arg;
    EXPECT_EQ(r.out, "") << arg;
    EXPECT_EQ(r.err, "") << arg;
  }
  EXPECT_TRUE(take_calls().empty());
}

}  // namespace
}  // namespace corvane::host
