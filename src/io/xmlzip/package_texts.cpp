#include "io/xmlzip/package_texts.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/unicode.h"
#include "base/wipe.h"
#include "io/xmlzip/links.h"
#include "io/xmlzip/pictures.h"
#include "io/xmlzip/xml.h"
#include "io/xmlzip/zip.h"

namespace corvane::io {

// Each name stays because its values can only be layout, never a text a
// user typed: an original value found there is a coincidence with the
// format's vocabulary ("Roman" in a font face) and would withhold for
// nothing.
const std::array<std::string_view, PACKAGE_TEXT_SKIPPED_COUNT> PACKAGE_TEXT_SKIPPED_ATTRIBUTES = {
    // identifiers: revision-save ids, paragraph, text and drawing ids
    "rsidR", "rsidRPr", "rsidRDefault", "rsidP", "rsidDel", "rsidSect", "rsidTr", "rsid", "paraId",
    "textId", "durableId", "id", "anchorId", "editId",
    // measures and positions
    "w", "h", "pos", "sz", "szCs", "left", "right", "top", "bottom", "header", "footer", "gutter",
    "line", "before", "after", "distT", "distB", "distL", "distR", "cx", "cy", "x", "y", "start",
    "end", "width", "height",
    // colours
    "fill", "color", "themeColor", "themeShade", "themeTint",
    // enumerations and numbering slots
    "space", "lineRule", "hint", "type", "ilvl", "numId", "abstractNumId", "family",
    // font faces: a closed set of installed typefaces
    "ascii", "hAnsi", "eastAsia", "cs", "typeface", "font-name", "font-name-asian",
    "font-name-complex", "font-family", "font-family-asian", "font-family-complex",
    // references to the document's own styles and pages
    "style-name", "parent-style-name", "master-page-name", "list-style-name",
};

namespace {

bool in_skipped_table(std::string_view local) {
  for (const std::string_view name : PACKAGE_TEXT_SKIPPED_ATTRIBUTES) {
    if (name == local) return true;
  }
  return false;
}

// Elements that only declare fonts or Word's built-in style list: every
// attribute names a typeface or a built-in style ("Light Grid Accent 1").
bool font_or_style_declaration(std::string_view element) {
  const std::string_view local = local_name(element);
  return local == "font" || local == "rFonts" || local == "latin" || local == "ea" ||
         local == "sym" || local == "font-face" || local == "lsdException" || local == "altName";
}

// The names and display names of style definitions and of LibreOffice's
// view settings ("ViewAreaTop") are the application's own words.
bool definition_name(std::string_view attribute) {
  return attribute == "style:name" || attribute == "style:display-name" ||
         attribute == "config:name";
}

// Attributes whose values are text a user wrote or a link: read whatever
// they look like.
bool text_attribute(std::string_view local) {
  static constexpr std::array<std::string_view, 16> kText = {
      "name",   "title",  "descr",   "description", "alt",      "href",     "Target",  "tooltip",
      "display", "userName", "author", "instr",     "string-value", "initials", "creator", "ed"};
  for (const std::string_view t : kText) {
    if (t == local) return true;
  }
  return false;
}

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A value of a format's own vocabulary: an enumeration written as a
// lower-case identifier ("none", "thinThickSmallGap", "no-limit",
// "it-IT"), a measure with its unit ("-0.25in", "100%", "32767*"),
// or a colour ("#FF0000"). Names typed by a user start with a capital or
// hold a space, so they are never taken for one.
bool format_keyword(std::string_view v) {
  if (v.empty()) return true;
  if (v[0] >= 'a' && v[0] <= 'z') {
    for (const char c : v) {
      if (!ascii_alnum(c) && c != '-' && c != '_') return false;
    }
    return true;
  }
  if (v[0] == '#') {
    for (const char c : v.substr(1)) {
      if (!ascii_alnum(c)) return false;
    }
    return true;
  }
  // A bare number stays: a telephone number or a partita IVA is one.
  std::size_t i = (v[0] == '-' || v[0] == '+') ? 1 : 0;
  const std::size_t digits_from = i;
  while (i < v.size() && ((v[i] >= '0' && v[i] <= '9') || v[i] == '.')) ++i;
  if (i == digits_from || i == v.size()) return false;
  for (; i < v.size(); ++i) {
    if (!(v[i] >= 'a' && v[i] <= 'z') && v[i] != '%' && v[i] != '*') return false;
  }
  return true;
}

bool skipped_attribute(std::string_view element, std::string_view attribute, std::string_view value) {
  const std::string_view local = local_name(attribute);
  if (in_skipped_table(local) || font_or_style_declaration(element) || definition_name(attribute)) {
    return true;
  }
  return !text_attribute(local) && format_keyword(value);
}

enum class MemberKind { Xml, MaybeXml, Picture };

MemberKind member_kind(std::string_view name, std::string_view data) {
  const std::string lower = base::ascii_lower(name);
  if (lower.ends_with(".xml") || lower.ends_with(".rels")) return MemberKind::Xml;
  // Whatever its name: a picture's pixels are not read (compressed, they
  // hold chance letters), its metadata is.
  if (is_picture(data)) return MemberKind::Picture;
  return MemberKind::MaybeXml;
}

// What an attribute's value is, for the user who has to find it: the
// names a reader shows in its own lists, else the attribute's name.
std::string attribute_what(std::string_view element, std::string_view attribute) {
  const std::string_view el = local_name(element);
  const std::string_view at = local_name(attribute);
  if (el.starts_with("bookmark") && at == "name") return "segnalibro";
  if ((el == "sheet" || el == "table") && at == "name") return "nome del foglio o della tabella";
  if ((el == "definedName" || el == "named-range" || el == "named-expression") && at == "name") {
    return "nome definito";
  }
  if (el == "cNvPr" || el == "frame" || el == "image" || el == "imagedata" || at == "descr" ||
      at == "alt") {
    return "nome o descrizione di un'immagine o forma";
  }
  if (at == "Target" || at == "href") return "collegamento";
  if (at == "tooltip") return "suggerimento";
  if (at == "author" || at == "userName" || at == "creator" || at == "initials") return "autore";
  return "attributo «" + std::string(attribute) + "»";
}

std::string place_of(std::string_view member, std::string_view what) {
  if (member.empty()) return std::string(what);
  std::string place(member);
  if (!what.empty()) {
    place += " (";
    place += what;
    place += ")";
  }
  return place;
}

// What a member's character data is, when its name says it.
std::string_view character_data_what(std::string_view member) {
  if (member.starts_with("docProps/") || member == "meta.xml") return "proprietà del documento";
  if (member.empty()) return "testo";
  return {};
}

bool printable(char32_t cp) {
  if (cp == '\t' || cp == '\n' || cp == '\r') return true;
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return false;
  return cp != 0xFFFD && !(cp >= 0xD800 && cp <= 0xDFFF);
}

// UTF-16LE runs keep to Latin letters and common punctuation: read that
// way, pairs of ASCII bytes look like CJK characters and would only add
// noise to the search.
bool latin_unit(char32_t unit) {
  return printable(unit) && (unit < 0x250 || (unit >= 0x2000 && unit < 0x20D0));
}

// Runs of at least three printable characters, as `strings` finds them:
// UTF-8 runs, then UTF-16LE runs at both byte alignments. Each run is one
// text, so a value cut by binary bytes is never joined across them.
constexpr std::size_t kMinRun = 3;

void append_run(std::string& run, std::size_t& chars, const std::string& place,
                std::vector<document::OutputText>& texts) {
  if (chars >= kMinRun) texts.push_back({std::move(run), place});
  run.clear();
  chars = 0;
}

void append_binary_strings(std::string_view data, const std::string& place,
                           std::vector<document::OutputText>& texts) {
  std::string run;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < data.size();) {
    const base::Utf8Char c = base::decode_utf8(data, i);
    if (printable(c.cp)) {
      run.append(data.substr(i, c.len));
      ++chars;
    } else {
      append_run(run, chars, place, texts);
    }
    i += c.len;
  }
  append_run(run, chars, place, texts);
  for (std::size_t align = 0; align < 2; ++align) {
    for (std::size_t i = align; i + 1 < data.size(); i += 2) {
      const char32_t unit = static_cast<unsigned char>(data[i]) |
                            static_cast<char32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
      if (latin_unit(unit)) {
        base::append_utf8(run, unit);
        ++chars;
      } else {
        append_run(run, chars, place, texts);
      }
    }
    append_run(run, chars, place, texts);
  }
}

}  // namespace

void append_markup_texts(const XmlEvents& events, MarkupTextRules rules, std::string_view member,
                         bool reviewed, std::vector<document::OutputText>& texts) {
  std::string character_data;
  for (const XmlEventView ev : events) {
    switch (ev.kind) {
      case XmlEventKind::Start:
      case XmlEventKind::Empty:
        for (XmlAttribute& a : element_attributes(ev)) {
          if (a.value.empty()) continue;
          if (rules.skip_layout_attributes && skipped_attribute(ev.name(), a.name, a.value)) continue;
          texts.push_back({std::move(a.value), place_of(member, attribute_what(ev.name(), a.name))});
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
        if (!ev.bytes.empty()) {
          texts.push_back({xml_end_of_line(ev.bytes), place_of(member, "commento o istruzione XML")});
        }
        break;
      case XmlEventKind::End:
        break;
    }
  }
  texts.push_back({std::move(character_data), place_of(member, character_data_what(member)), reviewed});
}

base::Result<std::vector<document::OutputText>> package_texts(
    std::string_view package_bytes, const std::vector<std::string>& reviewed_members) {
  base::Result<ZipPackage> package = read_package(package_bytes);
  if (!package) return std::move(package).take_error();

  std::vector<document::OutputText> texts;
  const MarkupTextRules rules{.skip_layout_attributes = true};
  for (const ZipEntry& entry : package->entries()) {
    if (entry.name.empty()) continue;
    // The member's name is shipped too (a picture named after a person).
    texts.push_back({entry.name, place_of(entry.name, "nome del file")});
    const bool reviewed = std::find(reviewed_members.begin(), reviewed_members.end(), entry.name) !=
                          reviewed_members.end();
    switch (member_kind(entry.name, entry.data())) {
      case MemberKind::Xml: {
        base::Result<XmlEvents> events = parse_xml_events(entry.content);
        if (!events) return std::move(events).take_error();
        append_markup_texts(*events, rules, entry.name, reviewed, texts);
        break;
      }
      case MemberKind::MaybeXml: {
        // VML, HTML chunks, plain-text parts, binary objects: markup when it
        // parses, otherwise every run of text in the bytes.
        base::Result<XmlEvents> events = parse_xml_events(entry.content);
        if (events) {
          append_markup_texts(*events, rules, entry.name, reviewed, texts);
        } else {
          append_binary_strings(entry.data(), place_of(entry.name, "contenuto incorporato"), texts);
        }
        break;
      }
      case MemberKind::Picture: {
        const std::string place = place_of(entry.name, "metadati dell'immagine");
        if (std::optional<std::vector<std::string>> metadata = picture_metadata(entry.data())) {
          for (const std::string& m : *metadata) append_binary_strings(m, place, texts);
          base::wipe(*metadata);
        } else {
          // A picture the walk cannot follow may hide anything anywhere.
          append_binary_strings(entry.data(), place, texts);
        }
        break;
      }
    }
  }
  return texts;
}

base::Result<std::vector<document::OutputText>> package_texts_with_decoded_escapes(
    std::string_view bytes, const std::vector<std::string>& reviewed_members) {
  base::Result<std::vector<document::OutputText>> texts = package_texts(bytes, reviewed_members);
  if (!texts) return texts;
  const std::size_t n = texts->size();
  for (std::size_t i = 0; i < n; ++i) {
    const document::OutputText& t = (*texts)[i];
    if (has_percent_escape(t.text)) texts->push_back({percent_decode(t.text), t.place, t.reviewed});
  }
  return texts;
}

}  // namespace corvane::io
