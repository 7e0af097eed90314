#include "io/xmlzip/package_texts.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include "base/unicode.h"
#include "base/wipe.h"
#include "io/xmlzip/links.h"
#include "io/xmlzip/pictures.h"
#include "io/xmlzip/xml.h"
#include "io/xmlzip/zip.h"

namespace corvane::io {

using base::fail;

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
  if (is_markup_member(name)) return MemberKind::Xml;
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
// text, so a value cut by binary bytes is never joined across them. The
// bytes may come in pieces (a member read as it is inflated): a character
// cut between two pieces is read whole.
constexpr std::size_t kMinRun = 3;

class BinaryStrings {
 public:
  explicit BinaryStrings(std::string place) : place_(std::move(place)) {}

  void feed(std::string_view piece) {
    if (rest_.empty()) {
      rest_.assign(piece.substr(read(piece, false)));
    } else {
      rest_.append(piece);
      rest_.erase(0, read(rest_, false));
    }
  }

  void finish(std::vector<document::OutputText>& texts) {
    read(rest_, true);
    for (Pass& pass : passes_) {
      pass.flush(place_);
      std::move(pass.texts.begin(), pass.texts.end(), std::back_inserter(texts));
    }
  }

 private:
  struct Pass {
    std::size_t at = 0;  // the next byte to read, from the start of the bytes at hand
    std::string run;
    std::size_t chars = 0;
    std::vector<document::OutputText> texts;

    void flush(const std::string& place) {
      if (chars >= kMinRun) texts.push_back({std::move(run), place});
      run.clear();
      chars = 0;
    }
  };

  // Zero bytes, the usual filler of binary data, are passed over a word at
  // a time while no run is open.
  static std::size_t after_zeros(std::string_view d, std::size_t i, std::size_t end) {
    for (std::uint64_t word = 0; i + 8 <= end; i += 8) {
      std::memcpy(&word, d.data() + i, 8);
      if (word != 0) break;
    }
    while (i < end && d[i] == 0) ++i;
    return i;
  }

  // Reads what the bytes allow (all of them when `last`, else only what
  // cannot change with the bytes still to come) and returns how many bytes
  // every pass is done with.
  std::size_t read(std::string_view d, bool last) {
    Pass& utf8 = passes_[0];
    // A character takes at most four bytes.
    while (true) {
      if (utf8.chars == 0) utf8.at = after_zeros(d, utf8.at, d.size());
      if (last ? utf8.at >= d.size() : utf8.at + 4 > d.size()) break;
      const base::Utf8Char c = base::decode_utf8(d, utf8.at);
      if (printable(c.cp)) {
        utf8.run.append(d.substr(utf8.at, c.len));
        ++utf8.chars;
      } else {
        utf8.flush(place_);
      }
      utf8.at += c.len;
    }
    for (Pass* pass : {&passes_[1], &passes_[2]}) {
      while (pass->at + 1 < d.size()) {
        if (pass->chars == 0) {
          const std::size_t nonzero = after_zeros(d, pass->at, d.size());
          pass->at += (nonzero - pass->at) & ~std::size_t{1};
          if (pass->at + 1 >= d.size()) break;
        }
        const char32_t unit = static_cast<unsigned char>(d[pass->at]) |
                              static_cast<char32_t>(static_cast<unsigned char>(d[pass->at + 1])) << 8;
        if (latin_unit(unit)) {
          base::append_utf8(pass->run, unit);
          ++pass->chars;
        } else {
          pass->flush(place_);
        }
        pass->at += 2;
      }
    }
    std::size_t done = d.size();
    for (const Pass& pass : passes_) done = std::min(done, pass.at);
    for (Pass& pass : passes_) pass.at -= done;
    return done;
  }

  std::string place_;
  // UTF-8, then UTF-16LE from byte 0 and from byte 1.
  std::array<Pass, 3> passes_{Pass{}, Pass{}, Pass{.at = 1}};
  std::string rest_;  // bytes not yet read by every pass
};

void append_binary_strings(std::string_view data, const std::string& place,
                           std::vector<document::OutputText>& texts) {
  BinaryStrings strings(place);
  strings.feed(data);
  strings.finish(texts);
}

// The texts of a member that is not named as markup and is no picture: its
// markup when it parses as XML (VML, HTML chunks, plain-text parts), else
// every run of text in its bytes (binary objects).
void append_other_texts(const std::shared_ptr<const std::string>& data, std::string_view member,
                        bool reviewed, std::vector<document::OutputText>& texts) {
  if (base::Result<XmlEvents> events = parse_xml_events(data)) {
    append_markup_texts(*events, {.skip_layout_attributes = true}, member, reviewed, texts);
  } else {
    append_binary_strings(*data, place_of(member, "contenuto incorporato"), texts);
  }
}

// The same for a packed member, which is inflated as it is read. One larger
// than any XML the reader takes is no markup, and its bytes never all stand
// in memory at once.
base::Status append_packed_texts(const ZipEntry& entry, bool reviewed,
                                 std::vector<document::OutputText>& texts) {
  // Three bytes more for a byte-order mark, which the XML limit leaves aside.
  if (entry.packed->size <= kXmlMaxBytes + 3) {
    base::Result<std::string> data = unpack(entry);
    if (!data) return fail(data.error());
    append_other_texts(std::make_shared<const std::string>(std::move(*data)), entry.name, reviewed, texts);
    return {};
  }
  BinaryStrings strings(place_of(entry.name, "contenuto incorporato"));
  base::Status read = read_packed(entry, [&strings](std::string_view piece) { strings.feed(piece); });
  if (!read) return read;
  strings.finish(texts);
  return {};
}

}  // namespace

void append_markup_texts(const XmlEvents& events, MarkupTextRules rules, std::string_view member,
                         bool reviewed, std::vector<document::OutputText>& texts) {
  // Sized once for the most the character data can give (a reference
  // resolves to at most its bytes and the two delimiters): grown by
  // doubling, the one string of a large document would take up to twice
  // its size.
  std::size_t most = 0;
  for (const XmlEventView ev : events) {
    if (ev.kind == XmlEventKind::Text) most += ev.bytes.size() + (rules.line_after_text ? 1 : 0);
    if (ev.kind == XmlEventKind::CData) most += ev.bytes.size();
    if (ev.kind == XmlEventKind::GeneralRef) most += ev.bytes.size() + 2;
  }
  std::string character_data;
  character_data.reserve(most);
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
  base::Result<ZipPackage> package = read_package(package_bytes, {}, is_opaque_member);
  if (!package) return std::move(package).take_error();

  std::vector<document::OutputText> texts;
  for (const ZipEntry& entry : package->entries()) {
    if (entry.name.empty()) continue;
    // The member's name is shipped too (a picture named after a person).
    texts.push_back({entry.name, place_of(entry.name, "nome del file")});
    const bool reviewed = std::find(reviewed_members.begin(), reviewed_members.end(), entry.name) !=
                          reviewed_members.end();
    if (entry.is_packed()) {
      if (base::Status read = append_packed_texts(entry, reviewed, texts); !read) return fail(read.error());
      continue;
    }
    switch (member_kind(entry.name, entry.data())) {
      case MemberKind::Xml: {
        base::Result<XmlEvents> events = parse_xml_events(entry.content);
        if (!events) return std::move(events).take_error();
        append_markup_texts(*events, {.skip_layout_attributes = true}, entry.name, reviewed, texts);
        break;
      }
      case MemberKind::MaybeXml:
        append_other_texts(entry.content, entry.name, reviewed, texts);
        break;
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
