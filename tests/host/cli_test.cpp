// The command line of corvane-host: which first argument runs which command,
// the two manifests byte for byte, the Windows commands against a registry
// that can fail at any row, and the real executable registering itself in
// the browsers' folders of a scratch home, run from a folder whose name has
// blanks, quotes and an accented letter.
#include "host/cli.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "host/browser_folders.h"
#include "host/manifest.h"
#include "host/registry.h"
#include "read_file.h"

// Read by CliProcess::run to copy the test's environment into the child, minus HOME and
// XDG_CONFIG_HOME.
extern char** environ;

namespace corvane::host {
namespace {

namespace fs = std::filesystem;

// The expected registry keys in the row order of kNativeHostKeys. Only the fifth row is Firefox's,
// which RegistryPathsAndFileNames checks.
const std::string kPaths[5] = {
    R"(HKCU\Software\Google\Chrome\NativeMessagingHosts\it.corvane.host)",
    R"(HKCU\Software\Microsoft\Edge\NativeMessagingHosts\it.corvane.host)",
    R"(HKCU\Software\BraveSoftware\Brave-Browser\NativeMessagingHosts\it.corvane.host)",
    R"(HKCU\Software\Chromium\NativeMessagingHosts\it.corvane.host)",
    R"(HKCU\Software\Mozilla\NativeMessagingHosts\it.corvane.host)",
};

// Used only to show the lines of a failing result in test messages.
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
  // nullopt means no command was chosen, so the executable runs in host mode.
  std::optional<Switch> expected;
};

TEST(CliSwitch, FirstArgumentComparedWhole) {
  // Only the first argument is looked at, and it is compared whole and case-sensitively. A known
  // switch after a browser-supplied argument does not count.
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
  // Keys are in alphabetical order with two-blank indent and no final newline. The two origins
  // come from extension_origins().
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
  // The JSON path doubles each backslash, escapes the quotes and keeps "β" and "é" as they are.
  EXPECT_EQ(build_manifest(R"(C:\Programmi\Corvane "β" é\corvane-host.exe)", false), expected);
}

TEST(CliManifest, FirefoxFormByteForByte) {
  // The Firefox form lists allowed_extensions with the single extension id in place of the two
  // origins.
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
    // The 32 id letters must each lie between 'a' and 'p'.
    for (const char c : origin.substr(19, 32)) EXPECT_TRUE(c >= 'a' && c <= 'p') << origin;
  }
  EXPECT_NE(extension_origins()[0], extension_origins()[1]);
  EXPECT_NE(firefox_extension_id().find('@'), std::string_view::npos) << firefox_extension_id();
}

TEST(CliManifest, RegistryPathsAndFileNames) {
  // Each row's registry path matches kPaths, and only row 5 is flagged Firefox.
  for (std::size_t i = 0; i < kNativeHostKeys.size(); ++i) {
    EXPECT_EQ(registry_path(kNativeHostKeys[i]), kPaths[i]) << "row " << i + 1;
    EXPECT_EQ(kNativeHostKeys[i].firefox, i == 4) << "row " << i + 1;
  }
  EXPECT_EQ(manifest_file_name(false), "it.corvane.host.json");
  // Two file names, because the Firefox manifest differs from the Chromium one and both are
  // written to the same folder.
  EXPECT_EQ(manifest_file_name(true), "it.corvane.host.firefox.json");
}

// ---------------------------------------------------------------------------
// The Windows commands against an in-memory registry

// Keeps keys like the registry; run number `fail_at` (from 0) ends with exit
// code 1, run number `unstartable_at` cannot be started.
class MemoryRegistry final : public RegistryTool {
 public:
  // Both indexes count calls from 0, and -1 means never.
  int fail_at = -1;
  int unstartable_at = -1;
  std::map<std::string, std::string> keys;
  // Each call's arguments, recorded even when the call fails, so the tests can tell how many rows
  // were asked.
  std::vector<std::vector<std::string>> calls;

  // Stands in for the registry tool: the first argument selects query, add or anything else, and
  // args[1] is the key path.
  base::Result<bool> run(const std::vector<std::string>& args) override {
    const int n = static_cast<int>(calls.size());
    calls.push_back(args);
    // "Cannot be started" is an error Result, which the commands pass on as their own error.
    if (n == unstartable_at) return base::fail("reg.exe: No such file or directory");
    // A run that exits with code 1 returns false, as distinct from an error.
    if (n == fail_at) return false;
    if (args[0] == "query") return keys.count(args[1]) > 0;
    if (args[0] == "add") {
      // args[6] is the value that follows "/d" in reg_add_args' layout, shown at the end of
      // RegisterCreatesTheFolderWritesBothManifestsAndSetsFiveKeys.
      keys[args[1]] = args[6];
      return true;
    }
    // Any other command deletes the key, and reports true only if the key was there.
    return keys.erase(args[1]) > 0;
  }
};

class CliCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test processes apart. Anything left from an earlier run is
    // removed first.
    dir_ = fs::path(::testing::TempDir()) / ("corvane_cli_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    // The bin folder does not exist yet, so registering has to create it.
    exe_ = (dir_ / "bin" / "corvane-host").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Manifests sit beside the executable in these commands.
  fs::path manifest(bool firefox) const { return dir_ / "bin" / manifest_file_name(firefox); }

  fs::path dir_;
  std::string exe_;
};

TEST_F(CliCommand, RegisterCreatesTheFolderWritesBothManifestsAndSetsFiveKeys) {
  MemoryRegistry reg;
  // Both manifests are written first, then five adds follow in row order. Row 5's add points at
  // the Firefox manifest.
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
  // "/ve" selects the key's default value, "/d" gives its data, and "/f" overwrites without
  // asking.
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
        // A tool that cannot start ends status with the tool's own message.
        EXPECT_EQ(status.ok() ? "" : status.error(), "reg.exe: No such file or directory") << name;
      } else {
        ASSERT_TRUE(status.ok()) << name;
        // An exit code of 1 reads as absent, and the other rows are still reported. The two blanks
        // after "assente" line it up with "presente".
        EXPECT_EQ((*status)[row], "assente  " + kPaths[row]) << name;
        EXPECT_EQ(status->size(), 5u) << name;
      }

      // Registering stops at the failing row: row+1 calls were made, and the keys of the earlier
      // rows are kept.
      reg = MemoryRegistry{};
      (unstartable ? reg.unstartable_at : reg.fail_at) = row;
      const CommandResult added = command_register(reg, exe_);
      EXPECT_EQ(added.ok() ? "" : added.error(),
                unstartable ? "reg.exe: No such file or directory" : "impossibile scrivere " + kPaths[row])
          << name;
      EXPECT_EQ(reg.calls.size(), static_cast<std::size_t>(row + 1)) << name << ": later rows asked";
      EXPECT_EQ(reg.keys.size(), static_cast<std::size_t>(row)) << name << ": earlier rows kept";
      // The manifests exist whatever happened, because they are written before any registry call.
      EXPECT_TRUE(fs::exists(manifest(false)) && fs::exists(manifest(true))) << name;

      // Unregistering with all five rows present and the same row failing.
      reg.fail_at = reg.unstartable_at = -1;
      reg.calls.clear();
      // All five keys are present again, so every row has something to delete.
      for (const std::string& p : kPaths) reg.keys[p].assign(1, 'x');
      (unstartable ? reg.unstartable_at : reg.fail_at) = row;
      const CommandResult removed = command_unregister(reg, exe_);
      if (unstartable) {
        EXPECT_EQ(removed.ok() ? "" : removed.error(), "reg.exe: No such file or directory") << name;
        EXPECT_TRUE(fs::exists(manifest(false)) && fs::exists(manifest(true)))
            << name << ": manifests removed although the tool failed";
      } else {
        ASSERT_TRUE(removed.ok()) << name;
        // A deletion that exits with 1 is not an error: the command completes, asks all five rows
        // and prints four lines.
        EXPECT_EQ(removed->size(), 4u) << name << ": " << join_lines(*removed);
        EXPECT_EQ(reg.calls.size(), 5u) << name;
        EXPECT_FALSE(fs::exists(manifest(false)) || fs::exists(manifest(true))) << name;
      }
      // Manifests remain after register, so the folder is cleared for the next iteration.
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
  // Only a path that cannot be found at all fails unregistering too. The other bad paths fail
  // registering alone.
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
    // Registering checks the executable path before touching the registry.
    EXPECT_TRUE(reg.calls.empty()) << c.name << ": the registry was touched";
    const CommandResult removed = command_unregister(reg, c.exe);
    EXPECT_EQ(removed.ok() ? "(ok)" : removed.error(), c.unregister_error ? c.unregister_error : "(ok)")
        << c.name;
    // Unregistering asks all five rows before looking at the path, even when it then fails.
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
  // The return value tells whether there was a failure: false after printing lines, even none, and
  // true after printing an error.
  EXPECT_FALSE(print_cli_result(std::vector<std::string>{"a b", "c"}, out, err));
  EXPECT_FALSE(print_cli_result(std::vector<std::string>{}, out, err));
  EXPECT_TRUE(print_cli_result(base::fail("impossibile scrivere X"), out, err));
  EXPECT_EQ(content(out), "a b\nc\n");
  // Each line is followed by "\n", and the error is prefixed with "errore: " on the error stream.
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
// The browsers' folders, in process

TEST(CliFolders, HomeAndConfigurationFolders) {
  struct Case {
    const char* name;
    const char* home;
    const char* xdg;
    const char* config;  // nullptr: the error
  };
  // XDG_CONFIG_HOME is used only when it is absolute. Unset, empty or relative, it falls back to
  // HOME/.config. HOME must be absolute.
  const Case cases[] = {
      {"xdg_set", "/home/u", "/srv/conf", "/srv/conf"},
      {"xdg_unset", "/home/u", nullptr, "/home/u/.config"},
      {"xdg_empty", "/home/u", "", "/home/u/.config"},
      {"xdg_relative", "/home/u", "conf", "/home/u/.config"},
      {"home_unset", nullptr, "/srv/conf", nullptr},
      {"home_empty", "", "/srv/conf", nullptr},
      {"home_relative", "u", "/srv/conf", nullptr},
  };
  for (const Case& c : cases) {
    const base::Result<UserFolders> user = user_folders(c.home, c.xdg);
    if (!c.config) {
      EXPECT_EQ(user.ok() ? "(ok)" : user.error(),
                "cartella personale sconosciuta: la variabile HOME non indica un percorso assoluto")
          << c.name;
      continue;
    }
    ASSERT_TRUE(user.ok()) << c.name;
    EXPECT_EQ(user->home, fs::path(c.home)) << c.name;
    EXPECT_EQ(user->config, fs::path(c.config)) << c.name;
  }
}

TEST(CliFolders, ManifestPathsAndForms) {
  const UserFolders user{"/home/u", "/srv/conf"};
  // The Chromium family's manifests go under the configuration folder and Firefox's under
  // HOME/.mozilla, all with one file name.
  const char* expected[5] = {
      "/srv/conf/google-chrome/NativeMessagingHosts/it.corvane.host.json",
      "/srv/conf/microsoft-edge/NativeMessagingHosts/it.corvane.host.json",
      "/srv/conf/BraveSoftware/Brave-Browser/NativeMessagingHosts/it.corvane.host.json",
      "/srv/conf/chromium/NativeMessagingHosts/it.corvane.host.json",
      "/home/u/.mozilla/native-messaging-hosts/it.corvane.host.json",
  };
  for (std::size_t i = 0; i < kBrowserFolders.size(); ++i) {
    EXPECT_EQ(browser_manifest_path(user, kBrowserFolders[i]), fs::path(expected[i])) << "row " << i + 1;
    EXPECT_EQ(kBrowserFolders[i].firefox, i == 4) << "row " << i + 1;
  }
}

TEST(CliFolders, ExecutablePathFailures) {
  const UserFolders user{"/nonexistent/home", "/nonexistent/conf"};
  // Unlike command_register, an unknown and a relative path give the same message here.
  const std::pair<base::Result<std::string>, const char*> cases[] = {
      {base::fail("No such file or directory"), "percorso dell'eseguibile sconosciuto"},
      {std::string("corvane-host"), "percorso dell'eseguibile sconosciuto"},
      {std::string("/tmp/\xff/corvane-host"), "il percorso dell'eseguibile non è testo UTF-8"},
  };
  for (const auto& [exe, error] : cases) {
    const CommandResult r = folders_register(user, exe);
    EXPECT_EQ(r.ok() ? "(ok)" : r.error(), error);
  }
  // The path is checked before any folder is made, so nothing appears under /nonexistent.
  EXPECT_FALSE(fs::exists("/nonexistent"));
}

// ---------------------------------------------------------------------------
// The real executable with a scratch home

struct Outcome {
  // -1 when the child could not be started or ended by a signal.
  int code = -1;
  std::string out;
  std::string err;
};

class CliProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("corvane_cli_proc_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    // Blanks, quotes and accented letters in the folder names test how the path is written into
    // the manifest. config_ is not created here.
    bin_ = root_ / "Programmi \"Corvane\" é";
    home_ = root_ / "casa di Mario";
    config_ = root_ / "configurazione è";
    fs::create_directories(bin_);
    fs::create_directories(home_);
    exe_ = bin_ / "corvane-host";
    // CORVANE_HOST_EXE comes from the build. The copy's path is the one the host must register.
    fs::copy_file(CORVANE_HOST_EXE, exe_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs the copied host with the arguments, HOME and XDG_CONFIG_HOME set to
  // the scratch folders (an empty `home`/`config` leaves the variable out).
  Outcome run(const std::vector<std::string>& args, bool home = true, bool config = true) {
    std::vector<std::string> env;
    // Copies the test's environment except HOME and XDG_CONFIG_HOME, so only the scratch values
    // (or none) reach the child.
    for (char** e = environ; *e; ++e) {
      const std::string_view v(*e);
      if (v.starts_with("HOME=") || v.starts_with("XDG_CONFIG_HOME=")) continue;
      env.emplace_back(v);
    }
    if (home) env.push_back("HOME=" + home_.string());
    if (config) env.push_back("XDG_CONFIG_HOME=" + config_.string());
    // The char* arrays point into env and argv_text, which must therefore stay alive and unchanged
    // until the spawn.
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
    // Standard input is /dev/null, so host mode reads end-of-input at once.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Each run truncates the capture files, so earlier output never mixes in.
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawn does not search PATH. The full path to the copy is given.
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Outcome r;
    // posix_spawn returns an error number rather than setting errno.
    if (started != 0) {
      ADD_FAILURE() << "cannot start the host: " << std::strerror(started);
      return r;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "the host ended by a signal";
    // The exit code is recorded only for a normal exit.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_file(out_file);
    r.err = read_file(err_file);
    return r;
  }

  // Row `i`'s manifest with the configuration folder given or HOME/.config.
  fs::path manifest(std::size_t i, bool config = true) const {
    // With config false, the folder is HOME/.config, the default the host uses when
    // XDG_CONFIG_HOME is unset.
    return browser_manifest_path(UserFolders{home_, config ? config_ : home_ / ".config"}, kBrowserFolders[i]);
  }

  // The expected output for rows from..to-1, one "word path" line each. "assente " with its
  // trailing blank gives the two-blank padding.
  std::string lines_of(const char* word, std::size_t from = 0, std::size_t to = 5, bool config = true) const {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += std::string(word) + " " + manifest(i, config).string() + "\n";
    return out;
  }

  // Every file under the scratch home and configuration folders.
  std::vector<fs::path> files() const {
    std::vector<fs::path> found;
    for (const fs::path& top : {home_, config_}) {
      std::error_code ec;
      // The error_code form ends the walk quietly when a top folder does not exist, instead of
      // throwing.
      for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory()) found.push_back(it->path());
      }
    }
    // Sorted, so the result compares equal to the sorted list of manifests.
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path root_, bin_, home_, config_, exe_;
};

TEST_F(CliProcess, VersioneIsOneLine) {
  // Arguments after --versione are ignored.
  const Outcome r = run({"--versione", "--stato"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "corvane-host 0.1.0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(files().empty()) << "--versione wrote into the user's folders";
}

TEST_F(CliProcess, RegisterStatusUnregisterRoundTrip) {
  // Asking the status before anything is registered reports every row absent and creates nothing.
  Outcome r = run({"--stato"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, lines_of("assente "));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(files().empty()) << "--stato wrote into the user's folders";

  // Twice: the manifests are rewritten in place.
  std::vector<fs::path> manifests;
  for (std::size_t i = 0; i < 5; ++i) manifests.push_back(manifest(i));
  std::sort(manifests.begin(), manifests.end());
  // The second round rewrites the five manifests in place. Afterwards the files must be exactly
  // those five, with mode 0644.
  for (int round = 0; round < 2; ++round) {
    r = run({"--registra"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, lines_of("registrato")) << "round " << round;
    EXPECT_EQ(r.err, "");
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(read_file(manifest(i)), build_manifest(exe_.string(), i == 4)) << "row " << i + 1;
      EXPECT_EQ(fs::status(manifest(i)).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read)
          << "row " << i + 1;
    }
    EXPECT_EQ(files(), manifests) << "a temporary file was left, or a manifest went elsewhere";
  }
  // In this run the manifests go to the browsers' folders only, so the program folder holds just
  // the executable.
  EXPECT_EQ(std::distance(fs::directory_iterator(bin_), fs::directory_iterator()), 1)
      << "the program folder holds more than the program";

  // The manifest names the executable by its absolute path, as JSON text.
  base::Result<base::JsonValue> m = base::parse_json(read_file(manifest(0)));
  ASSERT_TRUE(m.ok()) << m.error();
  // The parsed JSON path must equal the copy's absolute path, quotes and accented letter included.
  EXPECT_EQ(m->find("path")->as_string(), exe_.string());

  r = run({"--stato"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, lines_of("presente"));

  r = run({"--deregistra"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, lines_of("rimosso"));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(fs::exists(exe_));

  // A second run removes nothing and says nothing.
  r = run({"--deregistra"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// Without XDG_CONFIG_HOME the Chromium family's folders are under HOME/.config.
TEST_F(CliProcess, ConfigurationFolderDefaultsToHomeConfig) {
  // HOME is set but XDG_CONFIG_HOME is left out.
  Outcome r = run({"--registra"}, true, false);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, lines_of("registrato", 0, 5, false));
  // The scratch configuration folder is never created, because everything went under HOME/.config.
  EXPECT_FALSE(fs::exists(config_));
  r = run({"--stato"}, true, false);
  EXPECT_EQ(r.out, lines_of("presente", 0, 5, false));
  r = run({"--deregistra"}, true, false);
  EXPECT_EQ(r.out, lines_of("rimosso", 0, 5, false));
  EXPECT_TRUE(files().empty());
}

// Row 3 cannot be written, its folder path blocked in two ways: rows 1 and 2
// stay registered, rows 4 and 5 are untouched.
TEST_F(CliProcess, RegisterStopsAtTheRowThatCannotBeWritten) {
  // The folder of row 3, whose index is 2.
  const fs::path brave = config_ / "BraveSoftware" / "Brave-Browser";
  struct Case {
    const char* name;
    fs::path blocker;
    bool folder;
    std::string error;
  };
  // Row 3 is blocked in one of two ways: a file sits where a folder must be, or a folder sits
  // where the manifest must be.
  const Case cases[] = {
      {"a file where a folder goes", brave, false,
       "impossibile creare la cartella " + manifest(2).parent_path().string() +
           ": una parte del percorso non è una cartella"},
      {"a folder where the manifest goes", manifest(2), true,
       "impossibile scrivere " + manifest(2).string() + ": al suo posto c'è una cartella"},
  };
  for (const Case& c : cases) {
    fs::create_directories(c.blocker.parent_path());
    if (c.folder) {
      fs::create_directory(c.blocker);
    } else {
      std::ofstream(c.blocker) << "x";
    }
    const Outcome r = run({"--registra"});
    EXPECT_EQ(r.code, 1) << c.name;
    // On error, only the error line is printed, not the lines of the rows already written.
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "errore: " + c.error + "\n") << c.name;
    EXPECT_TRUE(fs::exists(manifest(0)) && fs::exists(manifest(1))) << c.name;
    EXPECT_FALSE(fs::exists(manifest(3)) || fs::exists(manifest(4))) << c.name;

    // Unregistering leaves what only bears the manifest's name.
    const Outcome removed = run({"--deregistra"});
    EXPECT_EQ(removed.code, 0) << c.name;
    // Only rows 1 and 2 are removed, and the blocker at row 3 stays whatever its kind.
    EXPECT_EQ(removed.out, lines_of("rimosso", 0, 2)) << c.name;
    EXPECT_TRUE(fs::exists(c.blocker)) << c.name;
    EXPECT_EQ(fs::is_directory(manifest(2)), c.folder) << c.name;
    // The configuration folder is cleared so the next case starts from nothing.
    fs::remove_all(config_);
  }
}

// The status reads each manifest back: only one naming this host counts, a
// link to one is followed as a browser follows it.
TEST_F(CliProcess, StatusReadsEachManifestBack) {
  ASSERT_EQ(run({"--registra"}).code, 0);
  const std::string ours = read_file(manifest(0));
  // Row 1 is gone, row 2 names another host, row 3 is cut in half, and row 4 becomes a link to a
  // full copy elsewhere. Row 5 stays as written.
  fs::remove(manifest(0));
  std::ofstream(manifest(1), std::ios::trunc) << "{\"name\": \"it.altro.host\", \"path\": \"/x\"}";
  std::ofstream(manifest(2), std::ios::trunc) << ours.substr(0, ours.size() / 2);
  fs::remove(manifest(3));
  const fs::path elsewhere = root_ / "manifesto.json";
  std::ofstream(elsewhere) << ours;
  fs::create_symlink(elsewhere, manifest(3));
  // Only the first argument counts, so this run is a status report.
  const Outcome r = run({"--stato", "--deregistra"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, lines_of("assente ", 0, 3) + lines_of("presente", 3, 5));
  // --deregistra removes the link, not what it points to.
  ASSERT_EQ(run({"--deregistra"}).code, 0);
  // symlink_status looks at the link itself, so the link is gone while its target remains.
  EXPECT_FALSE(fs::exists(fs::symlink_status(manifest(3))));
  EXPECT_TRUE(fs::exists(elsewhere));
}

TEST_F(CliProcess, NoHomeIsAnErrorForEachCommand) {
  for (const char* command : {"--stato", "--registra", "--deregistra"}) {
    // HOME is left out entirely.
    const Outcome r = run({command}, false);
    EXPECT_EQ(r.code, 1) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_EQ(r.err, "errore: cartella personale sconosciuta: la variabile HOME non indica un percorso assoluto\n")
        << command;
  }
  // No command created anything before failing.
  EXPECT_FALSE(fs::exists(config_));
}

TEST_F(CliProcess, AnythingElseIsHostMode) {
  // Host mode with no input ends cleanly and prints nothing.
  for (const char* arg : {"--Versione", "--stato=1", "chrome-extension://kdpmffigojpdkebdbajdafhfpohmdhkh/"}) {
    const Outcome r = run({arg});
    EXPECT_EQ(r.code, 0) << arg;
    EXPECT_EQ(r.out, "") << arg;
    EXPECT_EQ(r.err, "") << arg;
  }
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace corvane::host
