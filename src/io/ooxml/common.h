// The hidden content that DOCX and XLSX packages share: document properties,
// custom properties and custom XML data, the first-page thumbnail and the
// relationships that point outside the package. Cleaned when a package is
// opened (scrub_doc_props), reported when it cannot be analysed
// (warn_embedded), and blanked again at write time where a link still holds a
// replaced value (clear_link_targets).
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "document/handler.h"
#include "io/xmlzip/xml.h"
#include "io/xmlzip/zip.h"

namespace corvane::io {

// Empties the core and application properties, reduces the custom properties
// to their root, empties custom XML items, drops the thumbnail with its
// relationship and blanks external link targets of every ".rels" part; the
// notes it appends come in the order metadata, thumbnails, links. Fails with
// the first XML message met (the package is then to be discarded).
[[nodiscard]] base::Status scrub_doc_props(ZipPackage& package, std::vector<std::string>& notes);

// Appends the warnings about pictures, embedded objects and macros under the
// main document folder `prefix` ("word/", "xl/"). Never fails.
void warn_embedded(const ZipPackage& package, std::string_view prefix,
                   std::vector<std::string>& notes);

// Turns into "about:blank" every external relationship target that holds one
// of the replaced originals (also once percent-decoded). Internal targets are
// never touched: one that holds an original is left for the leak check.
// Returns the number of targets changed, or an XML message.
[[nodiscard]] base::Result<std::size_t> clear_link_targets(
    ZipPackage& package, const std::vector<std::string>& originals);

// clear_link_targets with the originals that the replacements cover in
// `text` (each with start <= end <= its size, both on character boundaries;
// the others are passed over). The copies are wiped before it returns.
[[nodiscard]] base::Result<std::size_t> clear_replaced_link_targets(
    ZipPackage& package, std::string_view text,
    const std::vector<document::Replacement>& replacements);

// The new value of a relationship target found in a package at open: emptied
// for local and network paths and templates, "mailto:" for an address, or
// nothing to keep it. `raw` is the value as written.
std::optional<std::string> external_target_rule(std::string_view raw);

// The tag with every attribute of this local name whose value holds one of
// the originals (link_target_matches) set to "about:blank".
RewrittenTag blank_matching_targets(const XmlEvent& tag, std::string_view attribute,
                                    const std::vector<std::string>& originals);

// Whether a link target (as written) holds the original: folded containment
// from 8 letters and digits, whole-word match below. Also tried on the
// target with references and percent-escapes decoded.
bool link_target_matches(std::string_view raw_target, std::string_view original);

// An unsigned decimal with an optional leading "+"; nothing on any other
// character, on an empty value or on overflow of `Unsigned`.
template <class Unsigned>
std::optional<Unsigned> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  Unsigned value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<Unsigned>(c - '0');
    if (value > (std::numeric_limits<Unsigned>::max() - digit) / 10) return std::nullopt;
    value = static_cast<Unsigned>(value * 10 + digit);
  }
  return value;
}

// A note from its template: the first "{}" replaced by the count in decimal.
std::string with_count(std::string_view templ, std::size_t count);

// The value with %XX escapes decoded into bytes (a malformed escape stays as
// written). The result need not be UTF-8.
std::string percent_decode(std::string_view value);

// package_output_texts of produced bytes, plus a percent-decoded copy of
// every text that holds a %XX escape, so that an escaped original is found
// too. Fails with the message of package_output_texts.
base::Result<std::vector<std::string>> package_texts_with_decoded_escapes(std::string_view bytes);

// Removes every element whose local name is "absPath" (the x15ac:absPath
// that Office writes with the document's local folder, often holding the
// Windows user name); counts the removed elements.
XmlEdit remove_abs_path(XmlEvents events);

}  // namespace corvane::io
