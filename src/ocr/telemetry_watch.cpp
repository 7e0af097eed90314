/*
 * Records, before the runtime runs, which folders on the way from each cache folder down to the
 * runtime's folder exist and what names the runtime's folder holds, then compares against that
 * record afterwards. The constructor must run before the runtime is used and clear_new after,
 * since clear_new counts anything unrecorded as the runtime's. cache_folders gives the constructor
 * its list, with each folder at most once.
 */
#include "ocr/telemetry_watch.h"

#include <algorithm>
#include <optional>
#include <system_error>

namespace corvane::ocr {

namespace fs = std::filesystem;

namespace {

// symlink_status looks at a link itself rather than its target, and any error counts as absent.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

}  // namespace

std::vector<fs::path> cache_folders(const char* home, const char* xdg_cache_home) {
  std::vector<fs::path> out;
  auto add = [&out](fs::path p) {
    if (!p.is_absolute()) return;
    p = p.lexically_normal();
    // "/a/b/" normalizes with an empty filename, so it becomes "/a/b" and matches "/a/b" in the
    // duplicate check below; the root keeps its separator.
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  };
  if (xdg_cache_home != nullptr && *xdg_cache_home != '\0') add(xdg_cache_home);
  if (home != nullptr && *home != '\0') add(fs::path(home) / ".cache");
  return out;
}

TelemetryWatch::TelemetryWatch(const std::vector<fs::path>& cache_folders) {
  for (const fs::path& cache : cache_folders) {
    Noted n;
    fs::path p = cache;
    n.chain.emplace_back(p, present(p));
    // The folder's three parts are added one at a time, so the chain holds four entries and ends
    // at the runtime's folder.
    for (const fs::path& part : fs::path(kTelemetryFolder)) {
      p /= part;
      n.chain.emplace_back(p, present(p));
    }
    if (n.chain.back().second) {
      std::error_code ec;
      for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
        n.entries.insert(it->path().filename().string());
      }
    }
    noted_.push_back(std::move(n));
  }
}

base::Status TelemetryWatch::clear_new() const {
  std::optional<fs::path> written;
  bool removed = true;
  auto remove = [&removed](const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (ec) removed = false;
  };
  for (const Noted& n : noted_) {
    const auto& [folder, existed] = n.chain.back();
    // A folder that is absent now holds nothing to clear.
    if (!present(folder)) continue;
    if (!existed) {
      written = folder;
      remove(folder);
      // The folders above it that it brought with it go too, once empty;
      // one that still holds something else stays, and so do those above.
      for (auto up = n.chain.rbegin() + 1; up != n.chain.rend() && !up->second; ++up) {
        std::error_code ec;
        // fs::remove deletes only an empty folder and returns false otherwise, which ends the
        // climb.
        if (!fs::remove(up->first, ec)) break;
      }
      continue;
    }
    std::vector<fs::path> fresh;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (!n.entries.contains(it->path().filename().string())) fresh.push_back(it->path());
    }
    if (fresh.empty()) continue;
    written = folder;
    for (const fs::path& p : fresh) remove(p);
  }
  // `written` holds the last folder where anything new was found, and the message names it.
  if (!written) return base::Status::success();
  return base::fail("motore OCR: ONNX Runtime ha scritto dati di telemetria in " + written->string() +
                    " nonostante la disattivazione; " +
                    (removed ? "i file sono stati rimossi" : "non è stato possibile rimuovere tutti i file") +
                    " e l'OCR non viene usato");
}

}  // namespace corvane::ocr
