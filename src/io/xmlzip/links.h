// Link targets in the markup of a package: the rule that empties targets
// pointing at an address or a local path when a document is opened, and the
// test that tells, when it is written, whether a target still holds one of
// the replaced values (so that it is blanked).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/xmlzip/xml.h"

namespace corvane::io {

// The new value of a link target found in a package at open: emptied for
// local and network paths and templates, "mailto:" for an address, or
// nothing to keep it. `raw` is the value as written.
std::optional<std::string> external_target_rule(std::string_view raw);

// Whether a link target (as written) holds the original: folded containment
// from 8 letters and digits, whole-word match below. Also tried on the
// target with references and percent-escapes decoded.
bool link_target_matches(std::string_view raw_target, std::string_view original);

// The tag with every attribute of this local name whose value holds one of
// the originals (link_target_matches) set to "about:blank".
RewrittenTag blank_matching_targets(const XmlEvent& tag, std::string_view attribute,
                                    const std::vector<std::string>& originals);

// The value with %XX escapes decoded into bytes (a malformed escape stays as
// written). The result need not be UTF-8.
std::string percent_decode(std::string_view value);

// Whether the value holds a %XX escape.
bool has_percent_escape(std::string_view value);

}  // namespace corvane::io
