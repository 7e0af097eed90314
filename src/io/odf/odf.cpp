#include "io/odf/odf.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/unicode.h"
#include "base/wipe.h"
#include "io/xmlzip/links.h"
#include "io/xmlzip/member_edit.h"
#include "io/xmlzip/package_texts.h"
#include "io/xmlzip/pictures.h"

namespace corvane::io {

namespace {

using base::fail;

constexpr std::string_view kNotOdf =
    "il file non è un documento OpenDocument di testo (ODT) o foglio di calcolo (ODS)";
constexpr std::string_view kNoContent = "documento OpenDocument senza contenuto";
constexpr std::string_view kOtherPrefix =
    "il documento OpenDocument scrive i suoi elementi con prefissi diversi da \u00ABoffice\u00BB, "
    "\u00ABtext\u00BB e \u00ABtable\u00BB e il suo testo non pu\u00F2 essere letto: aprilo in "
    "LibreOffice e salvalo di nuovo";
constexpr std::string_view kTextMime = "application/vnd.oasis.opendocument.text";
constexpr std::string_view kSheetMime = "application/vnd.oasis.opendocument.spreadsheet";
constexpr std::string_view kCell = "table:table-cell";
constexpr std::string_view kCoveredCell = "table:covered-table-cell";

// The namespaces whose element names the reader compares, with the prefix
// it expects for each.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kNamespacePrefixes = {{
    {"urn:oasis:names:tc:opendocument:xmlns:office:1.0", "xmlns:office"},
    {"urn:oasis:names:tc:opendocument:xmlns:text:1.0", "xmlns:text"},
    {"urn:oasis:names:tc:opendocument:xmlns:table:1.0", "xmlns:table"},
}};

constexpr std::array<std::string_view, 2> kTextParts = {"content.xml", "styles.xml"};

// Tracked changes, with the deleted text they record; their count makes the
// revision note.
constexpr std::array<std::string_view, 5> kRevisionElements = {
    "text:tracked-changes", "table:tracked-changes", "text:change", "text:change-start",
    "text:change-end"};

constexpr std::array<std::string_view, 8> kMetaFields = {
    "dc:title",       "dc:creator",      "dc:subject",        "meta:keyword",
    "dc:description", "meta:printed-by", "meta:user-defined", "meta:initial-creator"};

// Value attributes of a cell: the stored number, date, time, currency or
// boolean behind the displayed text, and the stored string.
constexpr std::array<std::string_view, 6> kCellValueAttributes = {
    "office:value",      "office:currency",       "office:date-value",
    "office:time-value", "office:boolean-value", "office:string-value"};

template <std::size_t N>
bool is_one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_paragraph(std::string_view name) { return name == "text:p" || name == "text:h"; }
bool is_any_cell(std::string_view name) { return name == kCell || name == kCoveredCell; }

// OdfTextRules for one collect_logical_text call over one part, with what it
// learns of each open element remembered: whether a paragraph or a cell is
// open at or around it. An element is known by the address of its name in
// the part's events, which stands for the whole stack below it, so each
// question costs a lookup instead of a walk down the open elements (deep
// nesting with many texts would otherwise be quadratic).
class PartTextRules final : public TextRules {
 public:
  bool is_text_parent(OpenElements open) const override { return around(open).paragraph; }

  std::optional<std::string> end_separator(std::string_view name,
                                           OpenElements open) const override {
    if (is_paragraph(name)) return std::string(around(open).cell ? " " : "\n");
    return rules_.end_separator(name, open);
  }

  std::optional<std::string> empty_element_text(const XmlEvent& tag,
                                                OpenElements open) const override {
    return rules_.empty_element_text(tag, open);
  }

 private:
  struct Around {
    bool paragraph = false;
    bool cell = false;
  };

  Around around(OpenElements open) const {
    std::size_t level = open.size();
    Around known;
    while (level > 0) {
      const auto it = memo_.find(open[level - 1].data());
      if (it != memo_.end()) {
        known = it->second;
        break;
      }
      --level;
    }
    for (; level < open.size(); ++level) {
      known.paragraph = known.paragraph || is_paragraph(open[level]);
      known.cell = known.cell || is_any_cell(open[level]);
      memo_.emplace(open[level].data(), known);
    }
    return known;
  }

  OdfTextRules rules_;
  mutable std::unordered_map<const char*, Around> memo_;
};

bool is_tag(XmlEventView ev) {
  return ev.kind == XmlEventKind::Start || ev.kind == XmlEventKind::Empty;
}

// The mimetype member's text: UTF-8 with bad sequences replaced, white space
// trimmed at both ends.
std::string mimetype_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const base::Utf8Char c = base::decode_utf8(bytes, i);
    base::append_utf8(text, c.cp);
    i += c.len == 0 ? 1 : c.len;
  }
  return std::string(base::trim_white_space(text));
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One attribute of a tag as written: its qualified name and the whole
// `name="value"` stretch.
struct RawAttribute {
  std::string_view name;
  std::string_view whole;
};

// The attributes of a tag as written, in order. Reading stops at anything
// that is not `name = "value"` or `name = 'value'`; `rest` is what is left
// from there (empty for every tag the XML reader accepted).
std::vector<RawAttribute> raw_attributes(XmlEventView tag, std::string_view& rest) {
  std::vector<RawAttribute> out;
  const std::string_view b = tag.bytes;
  std::size_t i = std::min(tag.name_len, b.size());
  while (true) {
    while (i < b.size() && is_xml_space(b[i])) ++i;
    rest = b.substr(i);
    if (i >= b.size()) break;
    const std::size_t start = i;
    while (i < b.size() && !is_xml_space(b[i]) && b[i] != '=' && b[i] != '"' && b[i] != '\'') ++i;
    const std::string_view name = b.substr(start, i - start);
    while (i < b.size() && is_xml_space(b[i])) ++i;
    if (name.empty() || i >= b.size() || b[i] != '=') break;
    ++i;
    while (i < b.size() && is_xml_space(b[i])) ++i;
    if (i >= b.size() || (b[i] != '"' && b[i] != '\'')) break;
    const std::size_t close = b.find(b[i], i + 1);
    if (close == std::string_view::npos) break;
    i = close + 1;
    out.push_back(RawAttribute{name, b.substr(start, i - start)});
  }
  return out;
}

// For every event, the Start event of the innermost table cell open around
// it, or npos. One forward pass, so a part with many changed runs outside
// any cell costs no more than one with runs inside cells.
std::vector<std::size_t> enclosing_cells(const XmlEvents& events) {
  std::vector<std::size_t> cell_of(events.size(), std::string::npos);
  std::vector<std::size_t> open_cells;  // Start events of the open cells
  std::vector<bool> is_cell;            // per open element
  for (std::size_t i = 0; i < events.size(); ++i) {
    const XmlEventView ev = events[i];
    if (ev.kind == XmlEventKind::End) {
      if (!is_cell.empty()) {
        if (is_cell.back()) open_cells.pop_back();
        is_cell.pop_back();
      }
    }
    cell_of[i] = open_cells.empty() ? std::string::npos : open_cells.back();
    if (ev.kind == XmlEventKind::Start) {
      const bool cell = ev.name() == kCell;
      is_cell.push_back(cell);
      if (cell) open_cells.push_back(i);
    }
  }
  return cell_of;
}

// Turns every cell of `part` that holds a run whose text differs from the
// same run in `before` into a text cell.
void convert_changed_cells(XmlPart& part, const std::vector<TextRun>& before) {
  const std::size_t n = std::min(part.runs.size(), before.size());
  std::vector<std::size_t> changed;
  for (std::size_t r = 0; r < n; ++r) {
    if (part.runs[r].text != before[r].text) changed.push_back(r);
  }
  if (changed.empty()) return;
  const std::vector<std::size_t> cell_of = enclosing_cells(part.events);
  std::vector<std::size_t> cells;
  for (const std::size_t r : changed) {
    const std::size_t first = part.runs[r].first;
    if (first < cell_of.size() && cell_of[first] != std::string::npos) {
      cells.push_back(cell_of[first]);
    }
  }
  std::sort(cells.begin(), cells.end());
  cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
  for (const std::size_t c : cells) part.events.set(c, as_string_cell(part.events[c]));
}

bool is_link(std::string_view name) { return name == "text:a" || name == "draw:a"; }

// Every hyperlink target of the events that holds one of the originals
// becomes "about:blank"; the visible text of the link is a run and was
// replaced with the rest.
void clear_odf_link_targets(XmlEvents& events, const std::vector<std::string>& originals) {
  if (originals.empty()) return;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const XmlEventView ev = events[i];
    if (!is_tag(ev) || !is_link(ev.name())) continue;
    RewrittenTag r = blank_matching_targets(ev, "href", originals);
    if (r.changed > 0) events.set(i, r.tag);
  }
  // A link's title and a user field's declared value (which the field shows
  // in the text) repeat the replaced value.
  events = empty_matching_attributes(std::move(events), is_link, {"title"}, originals).events;
  events = empty_matching_attributes(
               std::move(events), [](std::string_view n) { return n == "text:user-field-decl"; },
               {"string-value"}, originals)
               .events;
}

// Whether the part's root binds an OpenDocument namespace to another prefix
// (or makes it the default): its paragraphs, cells, annotations and tracked
// changes would then go unseen, and nothing of them would be cleaned.
bool uses_other_prefix(const XmlEvents& events) {
  const auto root = std::find_if(events.begin(), events.end(), is_tag);
  if (root == events.end()) return false;
  for (const XmlAttribute& a : element_attributes(*root)) {
    if (a.name != "xmlns" && !a.name.starts_with("xmlns:")) continue;
    for (const auto& [ns, declaration] : kNamespacePrefixes) {
      if (a.value == ns && a.name != declaration) return true;
    }
  }
  return false;
}

// What reading one text part found, besides its cleaned events.
struct PartCounts {
  std::size_t annotations = 0;
  std::size_t revisions = 0;
  std::size_t image_texts = 0;
};

// Removes tracked changes and annotations, empties drawing titles and
// descriptions and clears link targets; collects sheet names and counts.
XmlEvents clean_text_part(XmlEvents events, PartCounts& counts,
                          std::vector<std::string>& sheet_names) {
  for (const XmlEventView ev : events) {
    if (ev.kind == XmlEventKind::Start && ev.name() == "office:annotation") ++counts.annotations;
    if (ev.kind == XmlEventKind::Start && ev.name() == "table:table") {
      if (std::optional<std::string> name = attribute_value(ev, "table:name")) {
        sheet_names.push_back(std::move(*name));
      }
    }
  }

  // One pass, as the element to drop is met from the outside in: a change
  // mark inside an annotation goes with the annotation and is not counted.
  XmlEdit filtered = filter_elements(
      std::move(events),
      [&](std::string_view name) {
        if (is_one_of(name, kRevisionElements)) {
          ++counts.revisions;
          return true;
        }
        return name == "office:annotation" || name == "office:annotation-end";
      },
      [](std::string_view) { return false; });

  XmlEdit described = clear_element_text(std::move(filtered.events), [](std::string_view name) {
    return name == "svg:title" || name == "svg:desc";
  });
  counts.image_texts += described.count;

  XmlEdit links = rewrite_attributes(
      std::move(described.events), is_link,
      [](std::string_view local, std::string_view raw) -> std::optional<std::string> {
        if (local != "href") return std::nullopt;
        return external_target_rule(raw);
      });
  return std::move(links.events);
}

// Empties the personal fields of "meta.xml" and the template link; returns
// the number of fields emptied.
base::Result<std::size_t> scrub_meta(ZipPackage& package) {
  std::size_t fields = 0;
  base::Status st = edit_member(package, "meta.xml", [&fields](XmlEvents events) {
    XmlEdit cleared = clear_element_text(std::move(events), [](std::string_view name) {
      return is_one_of(name, kMetaFields);
    });
    XmlEdit templ = rewrite_attributes(
        std::move(cleared.events), [](std::string_view name) { return name == "meta:template"; },
        [](std::string_view local, std::string_view raw) -> std::optional<std::string> {
          if ((local == "href" || local == "title") && !raw.empty()) return std::string();
          return std::nullopt;
        });
    fields = cleared.count + templ.count;
    return std::move(templ.events);
  });
  if (!st) return fail(st.error());
  return fields;
}

// Removes the Thumbnails/ members and their manifest entries; true when
// there was at least one.
base::Result<bool> remove_thumbnails(ZipPackage& package) {
  std::vector<std::string> names;
  for (const ZipEntry& e : package.entries()) {
    if (e.name.starts_with("Thumbnails/")) names.push_back(e.name);
  }
  if (names.empty()) return false;
  for (const std::string& name : names) package.remove(name);

  base::Status st = edit_member(package, "META-INF/manifest.xml", [](XmlEvents events) {
    return remove_elements(std::move(events), [](XmlEventView tag) {
             for (const XmlAttribute& a : element_attributes(tag)) {
               if (a.name == "manifest:full-path" && a.value.starts_with("Thumbnails/")) return true;
             }
             return false;
           })
        .events;
  });
  if (!st) return fail(st.error());
  return true;
}

void warn_unanalysed(const ZipPackage& package, std::vector<std::string>& notes) {
  std::size_t pictures = 0;
  bool objects = false;
  bool macros = false;
  for (const ZipEntry& e : package.entries()) {
    if (e.name.starts_with("Pictures/")) ++pictures;
    if (e.name.starts_with("Object ")) objects = true;
    if (e.name.starts_with("Basic/") || e.name.starts_with("Scripts/")) macros = true;
  }
  if (pictures > 0) {
    notes.push_back(with_count(
        "ATTENZIONE: {} immagine incorporata non è analizzata (può contenere firme, foto, "
        "scansioni): verificala a mano.",
        "ATTENZIONE: {} immagini incorporate non sono analizzate (possono contenere firme, foto, "
        "scansioni): verificale a mano.",
        pictures));
  }
  if (objects) notes.push_back("ATTENZIONE: il documento contiene oggetti incorporati non analizzati.");
  if (macros) notes.push_back("ATTENZIONE: il documento contiene macro.");
}

}  // namespace

bool OdfTextRules::is_text_parent(OpenElements open) const {
  return std::any_of(open.begin(), open.end(), is_paragraph);
}

std::optional<std::string> OdfTextRules::end_separator(std::string_view name,
                                                       OpenElements open) const {
  if (name == kCell) return std::string("\t");
  if (name == "table:table-row") return std::string("\n");
  if (is_paragraph(name)) {
    return std::string(std::any_of(open.begin(), open.end(), is_any_cell) ? " " : "\n");
  }
  return std::nullopt;
}

std::optional<std::string> OdfTextRules::empty_element_text(const XmlEvent& tag,
                                                            OpenElements /*open*/) const {
  const std::string_view name = tag.name();
  if (name == "text:line-break") return std::string("\n");
  if (name == "text:tab") return std::string("\t");
  if (name == "text:s") {
    const std::size_t n = odf_space_count(tag);
    if (n == 0) return std::nullopt;
    return std::string(n, ' ');
  }
  return std::nullopt;
}

std::size_t odf_space_count(XmlEventView tag) {
  const std::optional<std::string> c = attribute_value(tag, "text:c");
  if (!c) return 1;
  const std::optional<std::uint64_t> n = parse_unsigned<std::uint64_t>(*c);
  if (!n) return 1;
  return static_cast<std::size_t>(std::min<std::uint64_t>(*n, kOdfMaxSpaces));
}

XmlEvent as_string_cell(XmlEventView cell) {
  std::string_view rest;
  const std::vector<RawAttribute> attributes = raw_attributes(cell, rest);
  XmlEvent out{cell.kind, std::string(cell.name()), cell.name_len};
  for (const RawAttribute& a : attributes) {
    if (is_one_of(a.name, kCellValueAttributes)) continue;
    out.bytes += ' ';
    if (a.name == "office:value-type" || a.name == "calcext:value-type") {
      out.bytes += a.name;
      out.bytes += "=\"string\"";
    } else {
      out.bytes += a.whole;
    }
  }
  if (!rest.empty()) {
    out.bytes += ' ';
    out.bytes += rest;
  }
  return out;
}

base::Result<std::string> OdfHandler::write_output(
    const std::vector<document::Replacement>& replacements) const {
  const std::vector<XmlPart>& opened = this->parts();
  std::vector<XmlPart> parts = opened;
  base::Result<std::size_t> applied = apply_to_runs(parts, logical(), replacements, std::nullopt);
  if (!applied) return std::move(applied).take_error();

  if (is_spreadsheet_) {
    for (std::size_t p = 0; p < parts.size(); ++p) convert_changed_cells(parts[p], opened[p].runs);
  }

  std::vector<std::string> originals = replaced_originals(text(), replacements);
  ZipPackage package = this->package();
  for (XmlPart& part : parts) {
    clear_odf_link_targets(part.events, originals);
    package.put(part.name, write_xml_events(part.events));
  }
  base::wipe(originals);
  strip_package_pictures(package);
  return write_package(package);
}

base::Result<std::vector<document::OutputText>> OdfHandler::output_texts(std::string_view bytes) const {
  return package_texts_with_decoded_escapes(bytes, part_names());
}

base::Result<OdfHandler> open_odf(std::string_view bytes, OdfLimits limits) {
  base::Result<ZipPackage> read = read_package(bytes, limits.zip, is_opaque_member);
  if (!read) return std::move(read).take_error();
  ZipPackage package = std::move(read).value();

  const std::string* mimetype = package.lookup("mimetype");
  if (mimetype == nullptr) return fail(std::string(kNotOdf));
  const std::string mime = mimetype_text(*mimetype);
  bool is_spreadsheet = false;
  if (mime.starts_with(kTextMime)) {
    is_spreadsheet = false;
  } else if (mime.starts_with(kSheetMime)) {
    is_spreadsheet = true;
  } else {
    return fail(std::string(kNotOdf));
  }

  std::vector<XmlPart> parts;
  LogicalText logical;
  PartCounts counts;
  std::vector<std::string> sheet_names;
  for (const std::string_view name : kTextParts) {
    std::shared_ptr<const std::string> data = package.lookup_shared(name);
    if (data == nullptr) continue;
    base::Result<XmlEvents> parsed = parse_xml_events(data);
    if (!parsed) return std::move(parsed).take_error();
    if (uses_other_prefix(*parsed)) return fail(std::string(kOtherPrefix));
    XmlEvents events = clean_text_part(std::move(parsed).value(), counts, sheet_names);
    if (!parts.empty()) push_literal(logical, "\n\n");
    const PartTextRules rules;
    std::vector<TextRun> runs = collect_logical_text(events, rules, parts.size(), logical);
    parts.push_back(XmlPart{std::string(name), std::move(events), std::move(runs)});
  }
  if (parts.empty()) return fail(std::string(kNoContent));

  std::vector<std::string> notes;
  if (counts.revisions > 0) notes.push_back("Revisioni rimosse (incluso il testo cancellato).");
  if (counts.annotations > 0) {
    notes.push_back(with_count("Annotazioni eliminate: {}.", counts.annotations));
  }
  if (counts.image_texts > 0) {
    notes.push_back(with_count("Titolo/descrizione di {} immagine svuotati.", "Titolo/descrizione di {} immagini svuotati.",
                               counts.image_texts));
  }
  if (is_spreadsheet && !sheet_names.empty()) notes.push_back(document::sheet_names_note(sheet_names));

  base::Result<std::size_t> meta = scrub_meta(package);
  if (!meta) return std::move(meta).take_error();
  if (*meta > 0) {
    notes.push_back(
        with_count("Metadati svuotati: {} campo (autore, titolo, modello\u2026).",
                   "Metadati svuotati: {} campi (autore, titolo, modello\u2026).", *meta));
  }

  base::Result<bool> thumbnails = remove_thumbnails(package);
  if (!thumbnails) return std::move(thumbnails).take_error();
  if (*thumbnails) {
    notes.push_back("Miniatura di anteprima rimossa (conteneva un'immagine della prima pagina).");
  }

  warn_unanalysed(package, notes);
  return OdfHandler(std::move(package), std::move(parts), std::move(logical), std::move(notes),
                    is_spreadsheet);
}

}  // namespace corvane::io
