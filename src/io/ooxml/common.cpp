/*
 * Removes the hidden content that DOCX and XLSX packages share, and finishes writing them. At
 * open, scrub_doc_props runs in a fixed order: the core, application and custom property steps,
 * then the custom XML items, then the ".rels" parts. Each step edits one member through
 * edit_member, using event filters, and the counts it returns become the Italian notes. At write
 * time, write_edited_package works on a local copy of the handler's package. It empties matching
 * attributes in the given parts, blanks external targets that hold an original, strips pictures
 * and writes the ZIP. Every function mutates the ZipPackage it is given in place, so a failure can
 * leave earlier edits behind.
 */
#include "io/ooxml/common.h"

#include <array>
#include <utility>

#include "base/unicode.h"
#include "base/wipe.h"
#include "io/xmlzip/member_edit.h"
#include "io/xmlzip/package_handler.h"
#include "io/xmlzip/pictures.h"

namespace corvane::io {

namespace {

// Only the suffix of Type is checked, so any relationship namespace ending in "/thumbnail"
// matches; a tag without Type never matches.
bool is_thumbnail_relationship(XmlEventView tag) {
  const std::optional<std::string> type = attribute_value(tag, "Type");
  return type && type->ends_with("/thumbnail");
}

// The name is lowercased first, so "customXml/item1.xml" matches, while "customXml/itemProps1.xml"
// is excluded because it contains "props".
bool is_custom_xml_item(std::string_view stored_name) {
  const std::string name = base::ascii_lower(stored_name);
  return name.size() >= 14 && name.starts_with("customxml/item") &&
         name.find("props") == std::string::npos && name.ends_with(".xml");
}

// The names are copied out before any edit, so the callers' loops run over this list and not over
// package.entries() while members are edited or put. The ".rels" suffix test is case-sensitive.
std::vector<std::string> rels_members(const ZipPackage& package) {
  std::vector<std::string> names;
  for (const ZipEntry& e : package.entries()) {
    if (e.name.ends_with(".rels")) names.push_back(e.name);
  }
  return names;
}

}  // namespace

// Matching on the local name catches the element whatever prefix it is bound to.
XmlEdit remove_abs_path(XmlEvents events) {
  return remove_elements(std::move(events),
                         [](XmlEventView tag) { return local_name(tag.name()) == "absPath"; });
}

base::Result<std::size_t> scrub_core_properties(ZipPackage& package) {
  std::size_t count = 0;
  base::Status st = edit_member(package, "docProps/core.xml", [&count](XmlEvents events) {
    // The name is compared as written, prefix included. printed.count is the number of
    // cp:lastPrinted elements dropped.
    XmlEdit printed = filter_elements(
        std::move(events), [](std::string_view n) { return n == "cp:lastPrinted"; },
        [](std::string_view) { return false; });
    static constexpr std::array<std::string_view, 10> kCore = {
        "dc:title",       "dc:creator",     "dc:subject",     "cp:keywords",
        "cp:category",    "cp:identifier",  "dc:identifier",  "dc:description",
        "cp:contentStatus", "cp:lastModifiedBy"};
    // The names are matched with their prefixes exactly as listed in kCore.
    XmlEdit cleared = clear_element_text(std::move(printed.events), [](std::string_view n) {
      for (const std::string_view k : kCore) {
        if (n == k) return true;
      }
      return false;
    });
    // For example, one dropped cp:lastPrinted plus an emptied dc:title and dc:creator give 3.
    count = printed.count + cleared.count;
    return std::move(cleared.events);
  });
  if (!st) return base::fail(st.error());
  return count;
}

base::Result<std::size_t> scrub_app_properties(ZipPackage& package) {
  std::size_t count = 0;
  base::Status st = edit_member(package, "docProps/app.xml", [&count](XmlEvents events) {
    // The hyperlink cache repeats every link target (mailto addresses
    // included) and goes whole; the titles of parts (the document's title,
    // the sheet names) lose their text.
    XmlEdit links = filter_elements(
        std::move(events), [](std::string_view n) { return n == "HLinks"; },
        [](std::string_view) { return false; });
    XmlEdit cleared = clear_element_text(std::move(links.events), [](std::string_view n) {
      return n == "Company" || n == "Manager" || n == "Template" || n == "HyperlinkBase" ||
             n == "TitlesOfParts";
    });
    count = links.count + cleared.count;
    return std::move(cleared.events);
  });
  if (!st) return base::fail(st.error());
  return count;
}

base::Result<std::size_t> scrub_custom_properties(ZipPackage& package) {
  std::size_t count = 0;
  base::Status st = edit_member(package, "docProps/custom.xml", [&count](XmlEvents events) {
    // The scan only sets the count, and it stops at the first property: ten properties still give
    // 1.
    for (const XmlEventView ev : events) {
      if (ev.kind == XmlEventKind::Start && ev.name() == "property") {
        count = 1;
        break;
      }
    }
    // The reduction to the root happens even when no property was found; only the count depends on
    // the scan.
    return keep_root_only(std::move(events));
  });
  if (!st) return base::fail(st.error());
  return count;
}

base::Status clear_custom_xml_items(ZipPackage& package) {
  std::vector<std::string> items;
  for (const ZipEntry& e : package.entries()) {
    if (is_custom_xml_item(e.name)) items.push_back(e.name);
  }
  for (const std::string& name : items) {
    // Items are edited one at a time, and the first failure returns. Items edited before it stay
    // changed in the package.
    base::Status st = edit_member(package, name, [](XmlEvents events) {
      // The first start tag is the root: everything inside it loses its text.
      return clear_element_text(std::move(events), [](std::string_view) { return true; }).events;
    });
    if (!st) return st;
  }
  return {};
}

base::Result<ScrubbedRelationships> scrub_relationships(ZipPackage& package) {
  ScrubbedRelationships out;
  for (const std::string& name : rels_members(package)) {
    base::Status st = edit_member(package, name, [&out](XmlEvents events) {
      // Both forms of the relationship name the picture: a thumbnail written
      // with a start and an end tag must not leave its image behind.
      for (const XmlEventView ev : events) {
        // Both the empty form and the start-tag form are read, so either spelling of the
        // relationship yields its target.
        if (ev.kind != XmlEventKind::Empty && ev.kind != XmlEventKind::Start) continue;
        if (!is_thumbnail_relationship(ev)) continue;
        if (std::optional<std::string> target = attribute_value(ev, "Target")) {
          // Leading slashes are stripped because ZIP entry names have none:
          // "/docProps/thumbnail.jpeg" becomes "docProps/thumbnail.jpeg", and a target of only
          // slashes becomes an empty name.
          const std::size_t first = target->find_first_not_of('/');
          out.thumbnails.push_back(first == std::string::npos ? std::string() : target->substr(first));
        }
      }
      // The targets are collected before this call, because the events are moved into
      // remove_elements here.
      XmlEdit without = remove_elements(std::move(events), is_thumbnail_relationship);
      XmlEdit rewritten = rewrite_attributes(
          std::move(without.events), [](std::string_view n) { return n == "Relationship"; },
          [](std::string_view local, std::string_view raw) -> std::optional<std::string> {
            if (local != "Target") return std::nullopt;
            return external_target_rule(raw);
          });
      out.links += rewritten.count;
      return std::move(rewritten.events);
    });
    if (!st) return base::fail(st.error());
  }
  return out;
}

base::Status scrub_doc_props(ZipPackage& package, std::vector<std::string>& notes) {
  std::size_t metadata = 0;
  // The three steps run in order and their counts are summed. The first failure returns at once,
  // leaving the earlier steps' edits in the package.
  for (const auto step : {scrub_core_properties, scrub_app_properties, scrub_custom_properties}) {
    base::Result<std::size_t> fields = step(package);
    if (!fields) return base::fail(fields.error());
    metadata += *fields;
  }
  if (metadata > 0) {
    // with_count chooses the singular or plural text from metadata.
    notes.push_back(with_count("Metadati svuotati: {} campo (autore, azienda, titolo\u2026).",
                               "Metadati svuotati: {} campi (autore, azienda, titolo\u2026).", metadata));
  }

  if (base::Status st = clear_custom_xml_items(package); !st) return st;

  base::Result<ScrubbedRelationships> relationships = scrub_relationships(package);
  if (!relationships) return base::fail(relationships.error());
  // A note is added only when remove finds the part, so a relationship whose image is absent
  // produces no note.
  for (const std::string& name : relationships->thumbnails) {
    if (package.remove(name)) notes.push_back("Miniatura di anteprima rimossa.");
  }
  if (relationships->links > 0) {
    notes.push_back(with_count("Collegamenti esterni svuotati (email, percorsi locali): {}.", relationships->links));
  }
  return {};
}

void warn_embedded(const ZipPackage& package, std::string_view prefix,
                   std::vector<std::string>& notes) {
  // With prefix "word/", pictures are counted under "word/media/" and objects under
  // "word/embeddings/". Macros are detected anywhere in the package by the suffix
  // "vbaProject.bin".
  const std::string media = std::string(prefix) + "media/";
  const std::string embeddings = std::string(prefix) + "embeddings/";
  std::size_t pictures = 0;
  std::size_t objects = 0;
  bool macros = false;
  for (const ZipEntry& e : package.entries()) {
    if (e.name.starts_with(media)) ++pictures;
    if (e.name.starts_with(embeddings)) ++objects;
    if (e.name.ends_with("vbaProject.bin")) macros = true;
  }
  if (pictures > 0) {
    notes.push_back(with_count(
        "ATTENZIONE: {} immagine incorporata non è analizzata (può contenere firme, foto, "
        "scansioni): verificala a mano.",
        "ATTENZIONE: {} immagini incorporate non sono analizzate (possono contenere firme, foto, "
        "scansioni): verificale a mano.",
        pictures));
  }
  if (objects > 0) {
    notes.push_back(with_count("ATTENZIONE: {} oggetto incorporato non è analizzato.",
                               "ATTENZIONE: {} oggetti incorporati non sono analizzati.", objects));
  }
  if (macros) notes.push_back("ATTENZIONE: il documento contiene macro.");
}

base::Result<std::size_t> clear_link_targets(ZipPackage& package,
                                             const std::vector<std::string>& originals) {
  // With no originals there is nothing to match, so no ".rels" part is parsed.
  if (originals.empty()) return std::size_t{0};
  std::size_t total = 0;
  for (const std::string& name : rels_members(package)) {
    // A parse failure returns immediately. Parts already put back earlier in this loop stay
    // rewritten.
    base::Result<XmlEvents> events = parse_xml_events(package.lookup_shared(name));
    if (!events) return std::move(events).take_error();
    std::size_t changed = 0;
    for (std::size_t i = 0; i < events->size(); ++i) {
      const XmlEventView ev = (*events)[i];
      if (ev.kind != XmlEventKind::Start && ev.kind != XmlEventKind::Empty) continue;
      if (ev.name() != "Relationship") continue;
      // An internal target names a part of this package: rewriting it would
      // break the package, and one that holds an original is withheld by the
      // leak check instead.
      if (attribute_value(ev, "TargetMode") != std::optional<std::string>("External")) continue;
      RewrittenTag r = blank_matching_targets(ev, "Target", originals);
      if (r.changed > 0) {
        events->set(i, r.tag);
        changed += r.changed;
      }
    }
    // A part is reserialized only when a target changed, so untouched ".rels" parts keep their
    // original bytes.
    if (changed > 0) {
      package.put(name, write_xml_events(*events));
      total += changed;
    }
  }
  return total;
}

base::Result<std::string> write_edited_package(
    const PackageHandler& handler, std::vector<XmlPart> parts,
    const std::vector<document::Replacement>& replacements, const NamePredicate& select,
    std::initializer_list<std::string_view> locals) {
  // The wipe runs on every exit, failures included, so the replaced originals do not outlive the
  // call.
  std::vector<std::string> originals = replaced_originals(handler.text(), replacements);
  const base::OnExit wipe_originals([&originals] { base::wipe(originals); });
  // Edits go to this local package; the handler's own package is left as it was opened.
  ZipPackage package = handler.package();
  for (XmlPart& part : parts) {
    // The emptied events are stored back into the part before serialization, so the bytes put into
    // the package carry the cleared attributes.
    part.events = empty_matching_attributes(std::move(part.events), select, locals, originals).events;
    package.put(part.name, write_xml_events(part.events));
  }
  base::Result<std::size_t> cleared = clear_link_targets(package, originals);
  if (!cleared) return std::move(cleared).take_error();
  // Pictures are stripped after the link targets are cleared and just before the package is
  // written.
  strip_package_pictures(package);
  return write_package(package);
}

}  // namespace corvane::io
