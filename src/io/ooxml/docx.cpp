/*
 * Opens a Word package, reads its story parts into one logical text, and removes personal data
 * from the package; writing later puts replacements into a copy of the parts. open_docx runs the
 * steps in a fixed order. It reads the ZIP and requires word/document.xml. read_story_parts
 * parses, checks and cleans each story part, then passes it through collect_logical_text with
 * DocxTextRules. After that come the revisions of styles and numbering, document properties,
 * comments and settings, each kind of change adding a note. The counts from cleaning the story
 * parts build up in one DocxCounts, which shapes the notes. DocxHandler keeps the package, the
 * parts and the logical text for write_output.
 */
#include "io/ooxml/docx.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/unicode.h"
#include "io/ooxml/common.h"
#include "io/xmlzip/links.h"
#include "io/xmlzip/member_edit.h"
#include "io/xmlzip/package_texts.h"
#include "io/xmlzip/pictures.h"

namespace corvane::io {

namespace {

using base::fail;

// read_story_parts compares it with lowercased stored names, so it must stay in lower case.
constexpr std::string_view kMainPart = "word/document.xml";
// Returned both when the main part is missing and when it holds no element at all.
constexpr std::string_view kNotWord = "il file non \u00E8 un documento Word (DOCX)";
// Returned as soon as any story part is flagged by uses_other_prefix, so the whole open fails
// instead of delivering text that was never read.
constexpr std::string_view kOtherPrefix =
    "il documento Word scrive i suoi elementi con un prefisso diverso da \u00ABw\u00BB e il suo "
    "testo non pu\u00F2 essere letto: aprilo in Word o LibreOffice e salvalo di nuovo come .docx";

// The WordprocessingML main namespace, transitional and strict.
constexpr std::array<std::string_view, 2> kWordNamespaces = {
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "http://purl.oclc.org/ooxml/wordprocessingml/main"};

// Part names are compared ignoring ASCII case, as Office does.
bool is_story_part(std::string_view stored_name) {
  // For "Word/Header1.xml" the lowered name leaves rest "header1.xml": it has no slash, ends in
  // .xml and starts with header, so it is a story part. "word/_rels/header1.xml.rels" fails on the
  // slash.
  const std::string name = base::ascii_lower(stored_name);
  if (!name.starts_with("word/")) return false;
  const std::string_view rest = std::string_view(name).substr(5);
  // Tested before the slash check below, which would otherwise reject this one nested story part.
  if (rest == "glossary/document.xml") return true;
  if (rest.find('/') != std::string_view::npos || !rest.ends_with(".xml")) return false;
  return rest == "document.xml" || rest == "footnotes.xml" || rest == "endnotes.xml" ||
         rest.starts_with("header") || rest.starts_with("footer");
}

// Elements removed with their content when revisions are accepted: deleted
// and moved-away content, range marks, comment anchors, property-change
// records, and the table-cell revision marks (which carry their author).
bool is_revision_markup(std::string_view name) {
  static constexpr std::array<std::string_view, 16> kNames = {
      "w:del",
      "w:moveFrom",
      "w:moveFromRangeStart",
      "w:moveFromRangeEnd",
      "w:moveToRangeStart",
      "w:moveToRangeEnd",
      "w:commentRangeStart",
      "w:commentRangeEnd",
      "w:commentReference",
      "w:customXmlDelRangeStart",
      "w:customXmlDelRangeEnd",
      "w:customXmlInsRangeStart",
      "w:customXmlInsRangeEnd",
      "w:cellIns",
      "w:cellDel",
      "w:cellMerge",
  };
  for (const std::string_view n : kNames) {
    if (name == n) return true;
  }
  // Every w:...Change record, such as w:rPrChange or w:pPrChange, matches without being listed.
  // w:ins and w:moveTo are absent because their content is kept.
  return name.starts_with("w:") && name.ends_with("Change");
}

// Given to filter_elements as its second predicate in clean_story_part. accept_style_revisions
// passes a predicate that matches nothing instead.
bool is_accepted_insertion(std::string_view name) { return name == "w:ins" || name == "w:moveTo"; }

// A part whose root is not a "w:" element, or which binds the Word namespace
// to another prefix, would be read as empty by the name-based rules.
bool uses_other_prefix(const XmlEvents& events) {
  // Only the first element, the root, is examined, since the loop returns on it either way. A root
  // without the w: prefix refuses the part.
  for (const XmlEventView ev : events) {
    if (ev.kind != XmlEventKind::Start && ev.kind != XmlEventKind::Empty) continue;
    if (!ev.name().starts_with("w:")) return true;
    for (const XmlAttribute& a : element_attributes(ev)) {
      if (a.name != "xmlns" && !a.name.starts_with("xmlns:")) continue;
      // xmlns:w is the expected binding. A default xmlns or any other prefix bound to either Word
      // namespace means elements carry names the w: rules never match.
      if (a.name == "xmlns:w") continue;
      for (const std::string_view ns : kWordNamespaces) {
        if (a.value == ns) return true;
      }
    }
    return false;
  }
  return false;
}

bool has_element(const XmlEvents& events) {
  return std::any_of(events.begin(), events.end(), [](XmlEventView ev) {
    return ev.kind == XmlEventKind::Start || ev.kind == XmlEventKind::Empty;
  });
}

// Empties the attributes with one of the local names, counting non-empty ones.
XmlEdit empty_attributes(XmlEvents events, std::array<std::string_view, 2> elements,
                         std::array<std::string_view, 2> locals) {
  // Elements are tested against either name and attributes against either local name, so passing
  // one name twice, as for w:permStart, tests just that one. An attribute that is already empty is
  // neither rewritten nor counted.
  return rewrite_attributes(
      std::move(events),
      [elements](std::string_view n) { return n == elements[0] || n == elements[1]; },
      [locals](std::string_view local, std::string_view raw) -> std::optional<std::string> {
        if ((local == locals[0] || local == locals[1]) && !raw.empty()) return std::string();
        return std::nullopt;
      });
}

}  // namespace

// Only the innermost open element decides. Text directly inside w:instrText is read into the
// logical text just like w:t, so field instructions are analysed too.
bool DocxTextRules::is_text_parent(OpenElements open) const {
  return !open.empty() && (open.back() == "w:t" || open.back() == "w:instrText");
}

// A table row reads as its cells separated by tabs and ended by a line
// break, the paragraphs of one cell joined by spaces: a label and its value
// in two cells of a row stand on one line, where the label rules find them.
std::optional<std::string> DocxTextRules::end_separator(std::string_view name,
                                                        OpenElements open) const {
  // For a row of two one-paragraph cells "Nome" and "Rossi" the text is "Nome \tRossi \t\n". Each
  // paragraph end inside a cell gives a space, each cell end a tab, and the row end a line feed.
  if (name == "w:p") {
    const bool in_cell = std::find(open.begin(), open.end(), "w:tc") != open.end();
    return std::string(in_cell ? " " : "\n");
  }
  if (name == "w:tc") return std::string("\t");
  if (name == "w:tr") return std::string("\n");
  return std::nullopt;
}

std::optional<std::string> DocxTextRules::empty_element_text(const XmlEvent& tag,
                                                             OpenElements open) const {
  const std::string_view name = tag.name();
  if (name == "w:br" || name == "w:cr") return std::string("\n");
  // An empty w:tab outside a run, such as a tab stop in paragraph properties, only defines a stop
  // and adds no text.
  if (name == "w:tab") {
    if (!open.empty() && open.back() == "w:r") return std::string("\t");
    return std::nullopt;
  }
  if (name == "w:noBreakHyphen") return std::string("-");
  return std::nullopt;
}

std::vector<std::string> docx_story_parts(const ZipPackage& package) {
  std::vector<std::string> names;
  for (const ZipEntry& e : package.entries()) {
    if (is_story_part(e.name)) names.push_back(e.name);
  }
  return names;
}

XmlEvents clean_story_part(XmlEvents events, DocxCounts& counts) {
  // Each step takes the events the previous one returned. Revisions go first, so attributes inside
  // deleted content are never counted as alternative texts or controls.
  XmlEdit accepted = filter_elements(std::move(events), is_revision_markup, is_accepted_insertion);
  counts.revisions += accepted.count;
  XmlEdit alt = empty_attributes(std::move(accepted.events), {"wp:docPr", "pic:cNvPr"},
                                 {"descr", "title"});
  counts.alt_texts += alt.count;
  XmlEdit tags = empty_attributes(std::move(alt.events), {"w:tag", "w:alias"}, {"val", "val"});
  counts.controls += tags.count;
  // VML pictures and shapes of older documents carry their own
  // alternative text (alt) and picture title (o:title).
  XmlEdit vml = rewrite_attributes(
      std::move(tags.events), [](std::string_view n) { return n.starts_with("v:"); },
      [](std::string_view local, std::string_view raw) -> std::optional<std::string> {
        if ((local == "alt" || local == "title") && !raw.empty()) return std::string();
        return std::nullopt;
      });
  counts.alt_texts += vml.count;
  // A protected range names the editors allowed to change it.
  XmlEdit editors =
      empty_attributes(std::move(vml.events), {"w:permStart", "w:permStart"}, {"ed", "ed"});
  XmlEdit paths = remove_abs_path(std::move(editors.events));
  // open_docx adds this count to the settings' local paths for a single note.
  counts.local_paths += paths.count;
  return std::move(paths.events);
}

base::Result<DocxStories> read_story_parts(const ZipPackage& package) {
  std::vector<std::string> names = docx_story_parts(package);
  // Main part first, then the rest by lowercase name: word/footer1.xml, word/Document.xml,
  // word/endnotes.xml become word/Document.xml, word/endnotes.xml, word/footer1.xml. stable_sort
  // keeps package order for names differing only in case.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const std::string la = base::ascii_lower(a);
    const std::string lb = base::ascii_lower(b);
    const bool a_other = la != kMainPart;
    const bool b_other = lb != kMainPart;
    if (a_other != b_other) return !a_other;
    return la < lb;
  });

  // DocxTextRules has no fields, so one object serves every part and every call.
  static const DocxTextRules rules;
  DocxStories stories;
  // i is the part number given to collect_logical_text. It matches the part's position in
  // stories.parts, because each pass pushes exactly one part or returns.
  for (std::size_t i = 0; i < names.size(); ++i) {
    base::Result<XmlEvents> parsed = parse_xml_events(package.lookup_shared(names[i]));
    // The checks run before cleaning: parse failure, then another prefix, then a main part without
    // elements. The first one met ends the read with its message.
    if (!parsed) return std::move(parsed).take_error();
    if (uses_other_prefix(*parsed)) return fail(std::string(kOtherPrefix));
    if (base::ascii_lower(names[i]) == kMainPart && !has_element(*parsed)) {
      return fail(std::string(kNotWord));
    }
    XmlEvents events = clean_story_part(std::move(parsed).value(), stories.counts);
    // The blank line goes in before a part's text, so none follows the last part.
    if (i > 0) push_literal(stories.logical, "\n\n");
    std::vector<TextRun> runs = collect_logical_text(events, rules, i, stories.logical);
    stories.parts.push_back(XmlPart{names[i], std::move(events), std::move(runs)});
  }
  return stories;
}

base::Result<std::size_t> accept_style_revisions(ZipPackage& package) {
  std::size_t revisions = 0;
  for (const std::string_view name : {"word/styles.xml", "word/numbering.xml"}) {
    base::Status st = edit_member(package, name, [&revisions](XmlEvents events) -> std::optional<XmlEvents> {
      XmlEdit accepted =
          filter_elements(std::move(events), is_revision_markup, [](std::string_view) { return false; });
      revisions += accepted.count;
      // Returning nullopt leaves a member without revision markup unchanged in the package.
      if (accepted.count == 0) return std::nullopt;
      return std::move(accepted.events);
    });
    if (!st) return fail(st.error());
  }
  return revisions;
}

base::Result<std::size_t> remove_comments(ZipPackage& package) {
  static constexpr std::array<std::string_view, 5> kCommentParts = {
      "word/comments.xml", "word/commentsExtended.xml", "word/commentsIds.xml",
      "word/commentsExtensible.xml", "word/people.xml"};
  std::size_t comments = 0;
  for (const std::string_view name : kCommentParts) {
    base::Status st = edit_member(package, name, [&](XmlEvents events) {
      // Only the w:comment start tags of word/comments.xml are counted. The other four parts are
      // emptied without counting.
      if (name == kCommentParts[0]) {
        for (const XmlEventView ev : events) {
          if (ev.kind == XmlEventKind::Start && ev.name() == "w:comment") ++comments;
        }
      }
      // Each part keeps only its root, so comments, their extension data and the people list lose
      // all their content.
      return keep_root_only(std::move(events));
    });
    if (!st) return fail(st.error());
  }
  return comments;
}

base::Result<DocxSettingsScrub> scrub_settings(ZipPackage& package) {
  DocxSettingsScrub out;
  base::Status st = edit_member(package, "word/settings.xml", [&out](XmlEvents events) {
    XmlEdit settings = filter_elements(
        std::move(events),
        [](std::string_view n) { return n == "w:docVars" || n == "w:attachedTemplate"; },
        [](std::string_view) { return false; });
    // True when a w:docVars or a w:attachedTemplate was removed; open_docx reports both in one
    // note.
    out.variables = settings.count > 0;
    XmlEdit paths = remove_abs_path(std::move(settings.events));
    out.local_paths = paths.count;
    return std::move(paths.events);
  });
  if (!st) return fail(st.error());
  return out;
}

base::Result<DocxHandler> open_docx(std::string_view bytes, DocxLimits limits) {
  base::Result<ZipPackage> read = read_package(bytes, limits.zip, is_opaque_member);
  if (!read) return std::move(read).take_error();
  ZipPackage package = std::move(read).value();
  if (package.lookup(kMainPart) == nullptr) return fail(std::string(kNotWord));

  // Story parts are read before the member edits below. Styles, numbering, properties, comments
  // and settings never match is_story_part, so the text read is unaffected by them.
  base::Result<DocxStories> stories = read_story_parts(package);
  if (!stories) return std::move(stories).take_error();
  DocxCounts& counts = stories->counts;
  base::Result<std::size_t> style_revisions = accept_style_revisions(package);
  if (!style_revisions) return std::move(style_revisions).take_error();
  // Style revisions join the story count, so one note reports both.
  counts.revisions += *style_revisions;

  std::vector<std::string> notes;
  // A note is added only when its count is above zero. The two wordings are its singular and
  // plural forms.
  if (counts.revisions > 0) {
    notes.push_back(with_count("Revisioni accettate e cronologia rimossa ({} elemento).",
                               "Revisioni accettate e cronologia rimossa ({} elementi).", counts.revisions));
  }
  if (counts.alt_texts > 0) {
    notes.push_back(with_count("Testo alternativo di {} immagine svuotato.", "Testo alternativo di {} immagini svuotato.",
                               counts.alt_texts));
  }
  if (counts.controls > 0) {
    notes.push_back(with_count("Nomi ed etichette di {} controllo contenuto svuotati.",
                               "Nomi ed etichette di {} controlli contenuto svuotati.", counts.controls));
  }

  // The notes list is passed on here, so property notes sit between the story notes and the
  // comment note.
  if (base::Status st = scrub_doc_props(package, notes); !st) return fail(st.error());

  base::Result<std::size_t> comments = remove_comments(package);
  if (!comments) return std::move(comments).take_error();
  if (*comments > 0) notes.push_back(with_count("Commenti eliminati: {}.", *comments));

  base::Result<DocxSettingsScrub> settings = scrub_settings(package);
  if (!settings) return std::move(settings).take_error();
  if (settings->variables) notes.push_back("Variabili del documento e modello allegato rimossi.");
  // Local paths from the story parts and from the settings share one note.
  if (counts.local_paths + settings->local_paths > 0) notes.push_back("Percorso locale del documento rimosso.");

  warn_embedded(package, "word/", notes);
  return DocxHandler(std::move(package), std::move(stories->parts), std::move(stories->logical), std::move(notes));
}

base::Result<std::string> DocxHandler::write_output(
    const std::vector<document::Replacement>& replacements) const {
  // Replacements go into a copy, so the opened parts stay intact and the const handler can write
  // again with other replacements.
  std::vector<XmlPart> parts = this->parts();
  base::Result<std::size_t> applied = apply_to_runs(parts, logical(), replacements, "w:t");
  if (!applied) return std::move(applied).take_error();

  // A hyperlink's tooltip and a simple field's instruction (a HYPERLINK
  // field's address) repeat what the replaced text showed.
  return write_edited_package(
      *this, std::move(parts), replacements,
      [](std::string_view n) { return n == "w:hyperlink" || n == "w:fldSimple"; },
      {"tooltip", "instr"});
}

base::Result<std::vector<document::OutputText>> DocxHandler::output_texts(std::string_view bytes) const {
  return package_texts_with_decoded_escapes(bytes, part_names());
}

}  // namespace corvane::io
