// The native-messaging manifests that tell a browser where the host lives and
// which extensions may start it: one for the Chromium family, one for
// Firefox, written beside the executable.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace corvane::host {

// The Chromium-family extensions allowed to start the host, in order
// ("chrome-extension://" + 32-letter id + "/"), and the Firefox add-on id.
// Both are build settings (CORVANE_EXTENSION_ORIGINS, CORVANE_FIREFOX_EXTENSION_ID).
const std::array<std::string_view, 2>& extension_origins();
std::string_view firefox_extension_id();

// "it.corvane.host.json" or, for Firefox, "it.corvane.host.firefox.json".
std::string manifest_file_name(bool firefox);

// The manifest for the executable at `exe_path` (a UTF-8 text), in the
// pretty form with two-blank indentation, keys in ascending order and no
// line feed after the closing brace.
std::string build_manifest(std::string_view exe_path, bool firefox);

}  // namespace corvane::host
