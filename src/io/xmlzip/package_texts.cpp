#include "io/xmlzip/package_texts.h"

#include <utility>

#include "base/unicode.h"
#include "io/xmlzip/links.h"
#include "io/xmlzip/xml.h"
#include "io/xmlzip/zip.h"

namespace corvane::io {

const std::array<std::string_view, 64> PACKAGE_TEXT_SKIPPED_ATTRIBUTES = {
    "rsidR",      "rsidRPr",   "rsidRDefault",      "rsidP",           "rsidDel",
    "rsidSect",   "rsidTr",    "rsid",              "paraId",          "textId",
    "durableId",  "id",        "w",                 "h",               "pos",
    "sz",         "szCs",      "space",             "left",            "right",
    "top",        "bottom",    "header",            "footer",          "gutter",
    "line",       "before",    "after",             "fill",            "color",
    "themeColor", "themeShade", "themeTint",        "anchorId",        "editId",
    "distT",      "distB",     "distL",             "distR",           "cx",
    "cy",         "x",         "y",                 "val",             "type",
    "lineRule",   "hint",      "ascii",             "hAnsi",           "eastAsia",
    "cs",         "ilvl",      "numId",             "abstractNumId",   "start",
    "end",        "width",     "height",            "style-name",      "name",
    "family",     "parent-style-name", "master-page-name", "list-style-name",
};

namespace {

bool skipped_attribute(std::string_view local) {
  for (const std::string_view name : PACKAGE_TEXT_SKIPPED_ATTRIBUTES) {
    if (name == local) return true;
  }
  return false;
}

bool read_as_xml(std::string_view name) {
  const std::string lower = base::ascii_lower(name);
  return lower.ends_with(".xml") || lower.ends_with(".rels");
}

}  // namespace

void append_markup_texts(const XmlEvents& events, MarkupTextRules rules,
                         std::vector<std::string>& texts) {
  std::string character_data;
  for (const XmlEvent& ev : events) {
    switch (ev.kind) {
      case XmlEventKind::Start:
      case XmlEventKind::Empty:
        for (XmlAttribute& a : element_attributes(ev)) {
          if (a.value.empty()) continue;
          if (rules.skip_layout_attributes && skipped_attribute(local_name(a.name))) continue;
          texts.push_back(std::move(a.value));
        }
        break;
      case XmlEventKind::Text:
        character_data += xml_end_of_line(ev.bytes);
        if (rules.line_after_text) character_data += '\n';
        break;
      case XmlEventKind::CData:
        character_data += xml_end_of_line(ev.bytes);
        break;
      case XmlEventKind::GeneralRef:
        character_data += resolve_reference(ev);
        break;
      case XmlEventKind::Comment:
      case XmlEventKind::PI:
      case XmlEventKind::Decl:
      case XmlEventKind::DocType:
        // Markup no reader shows as text is still shipped in the file: an
        // original value left in a comment, an instruction or an entity
        // declaration must be found, or the output would leave unchecked.
        if (!ev.bytes.empty()) texts.push_back(xml_end_of_line(ev.bytes));
        break;
      case XmlEventKind::End:
        break;
    }
  }
  texts.push_back(std::move(character_data));
}

base::Result<std::vector<std::string>> package_texts(std::string_view package_bytes) {
  base::Result<ZipPackage> package = read_package(package_bytes);
  if (!package) return std::move(package).take_error();

  std::vector<std::string> texts;
  for (const ZipEntry& entry : package->entries()) {
    if (entry.name.empty() || !read_as_xml(entry.name)) continue;
    base::Result<XmlEvents> events = parse_xml_events(entry.data());
    if (!events) return std::move(events).take_error();
    append_markup_texts(*events, MarkupTextRules{.skip_layout_attributes = true}, texts);
  }
  return texts;
}

base::Result<std::vector<std::string>> package_texts_with_decoded_escapes(std::string_view bytes) {
  base::Result<std::vector<std::string>> texts = package_output_texts(bytes);
  if (!texts) return texts;
  const std::size_t n = texts->size();
  for (std::size_t i = 0; i < n; ++i) {
    if (has_percent_escape((*texts)[i])) texts->push_back(percent_decode((*texts)[i]));
  }
  return texts;
}

}  // namespace corvane::io
