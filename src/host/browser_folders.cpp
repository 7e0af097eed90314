#include "host/browser_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <system_error>

#include "base/json.h"
#include "base/unicode.h"
#include "host/manifest.h"
#include "host/registry.h"

namespace corvane::host {

namespace {

namespace fs = std::filesystem;

// The system's reason in the user's language, for what writing and removing
// a manifest can meet.
std::string reason(int err) {
  switch (err) {
    case EACCES:
    case EPERM: return "permesso negato";
    case EROFS: return "il disco è in sola lettura";
    case ENOSPC: return "spazio esaurito sul disco";
    case EDQUOT: return "quota del disco superata";
    case ENOTDIR:
    case EEXIST: return "una parte del percorso non è una cartella";
    case EISDIR: return "al suo posto c'è una cartella";
    case ENOENT: return "cartella inesistente";
    case ENAMETOOLONG: return "percorso troppo lungo";
    case ELOOP: return "troppi collegamenti simbolici nel percorso";
    case EIO: return "errore di lettura o scrittura del disco";
    case EBUSY:
    case ETXTBSY: return "il file è in uso";
    default: return "errore di sistema " + std::to_string(err);
  }
}

// Writes `text` to a temporary file beside `target`, flushed to the disk,
// and renames it over `target`: a browser reading at any moment finds the
// old manifest or the new one, never a part. 0, or the errno of the step
// that failed (the temporary file is then gone).
int write_whole(const fs::path& target, std::string_view text) {
  std::string temp = target.parent_path().string();
  temp += "/.";
  temp += target.filename().string();
  temp += ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  while (!err && !text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0) {
      if (errno != EINTR) err = errno;
      continue;
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  // mkostemp makes the file readable by its owner only; a manifest is
  // readable like any other configuration file.
  if (!err && ::fchmod(fd, 0644) != 0) err = errno;
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err) ::unlink(temp.c_str());
  return err;
}

// Whether the file holds a manifest naming this host, as a browser would
// read it (a link is followed). Anything else, or nothing, reads as absent.
bool reads_back(const fs::path& manifest) {
  constexpr std::streamsize kMaxManifest = 64 * 1024;
  std::error_code ec;
  if (!fs::is_regular_file(manifest, ec)) return false;
  std::ifstream in(manifest, std::ios::binary);
  std::string text;
  text.resize(static_cast<std::size_t>(kMaxManifest) + 1);
  in.read(text.data(), kMaxManifest + 1);
  if (in.bad() || in.gcount() > kMaxManifest) return false;
  text.resize(static_cast<std::size_t>(in.gcount()));
  const base::Result<base::JsonValue> parsed = base::parse_json(text);
  if (!parsed || !parsed->is_object()) return false;
  const base::JsonValue* name = parsed->find("name");
  return name && name->is_string() && name->as_string() == kHostName;
}

}  // namespace

base::Result<UserFolders> user_folders(const char* home, const char* xdg_config_home) {
  if (!home || !fs::path(home).is_absolute()) {
    return base::fail("cartella personale sconosciuta: la variabile HOME non indica un percorso assoluto");
  }
  UserFolders user{fs::path(home), fs::path(home) / ".config"};
  // A relative value is ignored, as the convention for these variables asks.
  if (xdg_config_home && fs::path(xdg_config_home).is_absolute()) user.config = xdg_config_home;
  return user;
}

fs::path browser_manifest_path(const UserFolders& user, const BrowserFolder& row) {
  const fs::path& base = row.base == UserBase::config ? user.config : user.home;
  // A browser looks a host up by its name and ".json", whichever form it reads.
  return base / row.folder / (std::string(kHostName) + ".json");
}

CommandResult folders_status(const UserFolders& user) {
  std::vector<std::string> lines;
  for (const BrowserFolder& row : kBrowserFolders) {
    const fs::path manifest = browser_manifest_path(user, row);
    lines.push_back((reads_back(manifest) ? "presente " : "assente  ") + manifest.string());
  }
  return lines;
}

CommandResult folders_register(const UserFolders& user, const base::Result<std::string>& exe_path) {
  if (!exe_path || !fs::path(*exe_path).is_absolute()) {
    return base::fail("percorso dell'eseguibile sconosciuto");
  }
  // The manifests carry the path as JSON text.
  if (!base::is_valid_utf8(*exe_path)) {
    return base::fail("il percorso dell'eseguibile non è testo UTF-8");
  }
  std::vector<std::string> lines;
  for (const BrowserFolder& row : kBrowserFolders) {
    const fs::path manifest = browser_manifest_path(user, row);
    std::error_code ec;
    fs::create_directories(manifest.parent_path(), ec);
    if (ec) {
      return base::fail("impossibile creare la cartella " + manifest.parent_path().string() + ": " +
                        reason(ec.value()));
    }
    if (const int err = write_whole(manifest, build_manifest(*exe_path, row.firefox))) {
      return base::fail("impossibile scrivere " + manifest.string() + ": " + reason(err));
    }
    lines.push_back("registrato " + manifest.string());
  }
  return lines;
}

CommandResult folders_unregister(const UserFolders& user) {
  std::vector<std::string> lines;
  std::optional<std::string> first_failure;
  for (const BrowserFolder& row : kBrowserFolders) {
    const fs::path manifest = browser_manifest_path(user, row);
    struct stat st{};
    // Nothing there, or a folder that only bears the name: nothing of ours.
    if (::lstat(manifest.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (::unlink(manifest.c_str()) != 0) {
      const int err = errno;
      if (err != ENOENT && !first_failure) {
        first_failure = "impossibile rimuovere " + manifest.string() + ": " + reason(err);
      }
      continue;
    }
    lines.push_back("rimosso " + manifest.string());
  }
  if (first_failure) return base::fail(*first_failure);
  return lines;
}

}  // namespace corvane::host
