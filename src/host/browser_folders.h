// The browsers' registration on systems without a registry: each browser
// reads native-messaging manifests from a folder in the user's own
// configuration, so registering is writing the manifest there, the status is
// reading it back and unregistering is removing it. Lines and errors name a
// row by its manifest's full path.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/cli.h"

namespace corvane::host {

// Where a row's folder lies: under the configuration folder
// ($XDG_CONFIG_HOME, else ~/.config) or under the home folder.
enum class UserBase { config, home };

// One browser's manifest folder and whether it reads the Firefox form.
struct BrowserFolder {
  UserBase base;
  std::string_view folder;
  bool firefox = false;
};

// The five browsers, in the order every command visits them.
inline constexpr std::array<BrowserFolder, 5> kBrowserFolders{{
    {UserBase::config, "google-chrome/NativeMessagingHosts", false},
    {UserBase::config, "microsoft-edge/NativeMessagingHosts", false},
    {UserBase::config, "BraveSoftware/Brave-Browser/NativeMessagingHosts", false},
    {UserBase::config, "chromium/NativeMessagingHosts", false},
    {UserBase::home, ".mozilla/native-messaging-hosts", true},
}};

// The user's home and configuration folders, both absolute.
struct UserFolders {
  std::filesystem::path home;
  std::filesystem::path config;
};

// From the values of HOME and XDG_CONFIG_HOME (null when unset): HOME must be
// an absolute path; XDG_CONFIG_HOME counts when it is one, else the
// configuration folder is HOME/.config.
base::Result<UserFolders> user_folders(const char* home, const char* xdg_config_home);

// The full path of a row's manifest: its folder and "it.corvane.host.json".
std::filesystem::path browser_manifest_path(const UserFolders& user, const BrowserFolder& row);

// --stato: "presente " when the row's manifest reads back as this host's,
// else "assente  ", and the path; one line per row.
CommandResult folders_status(const UserFolders& user);

// --registra: each row's folder made and its manifest written whole (a
// temporary file renamed over it), "registrato " and the path per row.
// Stops at the first row that cannot be written, leaving earlier rows.
CommandResult folders_register(const UserFolders& user, const base::Result<std::string>& exe_path);

// --deregistra: each row's manifest removed ("rimosso " and the path); a row
// without one gets no line. A manifest that stays is the command's failure,
// told after every row was tried.
CommandResult folders_unregister(const UserFolders& user);

}  // namespace corvane::host
