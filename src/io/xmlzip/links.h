// Link targets in the markup of a package: the rule that empties targets
// pointing at an address or a local path when a document is opened, and the
// test that tells, when it is written, whether a target still holds one of
// the replaced values (so that it is blanked).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/handler.h"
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
RewrittenTag blank_matching_targets(XmlEventView tag, std::string_view attribute,
                                    const std::vector<std::string>& originals);

// The value with %XX escapes decoded into bytes (a malformed escape stays as
// written). The result need not be UTF-8.
std::string percent_decode(std::string_view value);

// The replaced stretches of the handler's text `text`, each once (a value
// replaced at many places is tried once against each link); replacements
// off the text or off character boundaries are passed over. The caller
// wipes the copies.
std::vector<std::string> replaced_originals(std::string_view text,
                                            const std::vector<document::Replacement>& replacements);

// Empties, in every tag whose qualified name `select` accepts, each
// attribute with one of the local names `locals` whose value holds one of
// the originals (link_target_matches): tooltips, field instructions, link
// titles and cached values written beside a replaced text. Counts them.
XmlEdit empty_matching_attributes(XmlEvents events, const NamePredicate& select,
                                  std::initializer_list<std::string_view> locals,
                                  const std::vector<std::string>& originals);

// Whether the value holds a %XX escape.
bool has_percent_escape(std::string_view value);

}  // namespace corvane::io
