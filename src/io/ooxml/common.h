// The hidden content that DOCX and XLSX packages share: document properties,
// custom properties and custom XML data, the first-page thumbnail and the
// relationships that point outside the package. Cleaned when a package is
// opened (scrub_doc_props), reported when it cannot be analysed
// (warn_embedded), and blanked again at write time where a link still holds a
// replaced value (clear_link_targets).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "document/handler.h"
#include "io/xmlzip/links.h"
#include "io/xmlzip/package_handler.h"
#include "io/xmlzip/xml.h"
#include "io/xmlzip/zip.h"

namespace corvane::io {

// Empties the core and application properties, reduces the custom properties
// to their root, empties custom XML items, drops the thumbnail with its
// relationship and blanks external link targets of every ".rels" part; the
// notes it appends come in the order metadata, thumbnails, links. Fails with
// the first XML message met (the package is then to be discarded).
[[nodiscard]] base::Status scrub_doc_props(ZipPackage& package, std::vector<std::string>& notes);

// The steps of scrub_doc_props, in its order, each failing with the XML
// message met. The fields emptied in docProps/core.xml (cp:lastPrinted
// dropped, the title, author, subject, keywords and the like emptied):
[[nodiscard]] base::Result<std::size_t> scrub_core_properties(ZipPackage& package);
// The elements dropped or emptied in docProps/app.xml (the hyperlink cache;
// company, manager, template, hyperlink base, titles of parts):
[[nodiscard]] base::Result<std::size_t> scrub_app_properties(ZipPackage& package);
// docProps/custom.xml reduced to its root: 1 when it held a property, else 0.
[[nodiscard]] base::Result<std::size_t> scrub_custom_properties(ZipPackage& package);
// The text of every custom XML item (customXml/item*.xml, not its
// properties) emptied.
[[nodiscard]] base::Status clear_custom_xml_items(ZipPackage& package);
// In every ".rels" part, the thumbnail relationships dropped and external
// targets blanked (external_target_rule): the thumbnails' part names, for the
// caller to remove, and the targets changed.
struct ScrubbedRelationships {
  std::vector<std::string> thumbnails;
  std::size_t links = 0;
};
[[nodiscard]] base::Result<ScrubbedRelationships> scrub_relationships(ZipPackage& package);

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

// The end of writing a DOCX or XLSX: in every edited part, the attributes
// named `locals` of the tags `select` accepts are emptied where they hold a
// replaced value (empty_matching_attributes); the parts go into a copy of the
// handler's package, its external link targets holding one are blanked
// (clear_link_targets) and the package is written.
[[nodiscard]] base::Result<std::string> write_edited_package(
    const PackageHandler& handler, std::vector<XmlPart> parts,
    const std::vector<document::Replacement>& replacements, const NamePredicate& select,
    std::initializer_list<std::string_view> locals);

// Removes every element whose local name is "absPath" (the x15ac:absPath
// that Office writes with the document's local folder, often holding the
// Windows user name); counts the removed elements.
XmlEdit remove_abs_path(XmlEvents events);

}  // namespace corvane::io
