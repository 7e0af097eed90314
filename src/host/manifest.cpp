/*
 * Builds the native-messaging manifest text from extension identities fixed at build time. For
 * Firefox it lists the add-on id under allowed_extensions; otherwise it lists both origins under
 * allowed_origins. The #error stops any build that lacks one of the three macros.
 */
#include "host/manifest.h"

#include "base/json.h"
#include "host/registry.h"

#if !defined(CORVANE_EXTENSION_ORIGIN_1) || !defined(CORVANE_EXTENSION_ORIGIN_2) || \
    !defined(CORVANE_FIREFOX_EXTENSION_ID)
#error "the extension identities come from the build settings"
#endif

namespace corvane::host {

const std::array<std::string_view, 2>& extension_origins() {
  static constexpr std::array<std::string_view, 2> origins{CORVANE_EXTENSION_ORIGIN_1,
                                                           CORVANE_EXTENSION_ORIGIN_2};
  return origins;
}

std::string_view firefox_extension_id() { return CORVANE_FIREFOX_EXTENSION_ID; }

std::string manifest_file_name(bool firefox) {
  // The host name is the stem of both files, so the two manifests sit side by side.
  return std::string(kHostName) + (firefox ? ".firefox.json" : ".json");
}

std::string build_manifest(std::string_view exe_path, bool firefox) {
  base::JsonArray allowed;
  if (firefox) {
    allowed.emplace_back(firefox_extension_id());
  } else {
    // Origins are added in the order extension_origins holds them.
    for (const std::string_view origin : extension_origins()) allowed.emplace_back(origin);
  }
  base::JsonObject manifest;
  manifest.set(firefox ? "allowed_extensions" : "allowed_origins", std::move(allowed));
  manifest.set("description", "CORVANE: anonimizzazione locale di PDF e immagini per l'estensione");
  manifest.set("name", kHostName);
  manifest.set("path", exe_path);
  manifest.set("type", "stdio");
  return base::write_json_pretty(base::JsonValue(std::move(manifest)));
}

}  // namespace corvane::host
