#include "io/ooxml/xlsx.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <span>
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

constexpr std::string_view kWorkbook = "xl/workbook.xml";
constexpr std::string_view kSharedStrings = "xl/sharedStrings.xml";
constexpr std::string_view kSheetPrefix = "xl/worksheets/sheet";
constexpr std::uint32_t kNoSheetNumber = std::numeric_limits<std::uint32_t>::max();

constexpr std::array<std::string_view, 6> kHeaderFooter = {
    "oddHeader", "oddFooter", "evenHeader", "evenFooter", "firstHeader", "firstFooter"};

bool is_header_footer(std::string_view name) {
  return std::find(kHeaderFooter.begin(), kHeaderFooter.end(), name) != kHeaderFooter.end();
}

bool is_text_event(XmlEventView ev) {
  return ev.kind == XmlEventKind::Text || ev.kind == XmlEventKind::GeneralRef;
}

// Character data of a Text or GeneralRef event, references decoded and line
// ends read as XML reads them.
std::string event_text(XmlEventView ev) {
  return ev.kind == XmlEventKind::Text ? xml_end_of_line(ev.bytes) : resolve_reference(ev);
}

std::string_view trim_xml_space(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

constexpr std::string_view kPrefixed =
    "la cartella di lavoro scrive i suoi elementi con un prefisso (come \u00ABx:worksheet\u00BB) e "
    "il suo testo non pu\u00F2 essere letto: aprila in Excel o LibreOffice e salvala di nuovo "
    "come .xlsx";

// The SpreadsheetML main namespace, transitional and strict.
constexpr std::array<std::string_view, 2> kSheetNamespaces = {
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
    "http://purl.oclc.org/ooxml/spreadsheetml/main"};

// A part whose root element carries a prefix, or which binds SpreadsheetML
// to one, would be read by the unprefixed names as empty: cells, strings
// and comments unseen, and their values delivered unchanged.
bool uses_prefixed_names(const XmlEvents& events) {
  for (const XmlEventView ev : events) {
    if (ev.kind != XmlEventKind::Start && ev.kind != XmlEventKind::Empty) continue;
    if (ev.name().find(':') != std::string_view::npos) return true;
    for (const XmlAttribute& a : element_attributes(ev)) {
      if (!a.name.starts_with("xmlns:")) continue;
      if (std::find(kSheetNamespaces.begin(), kSheetNamespaces.end(), a.value) !=
          kSheetNamespaces.end()) {
        return true;
      }
    }
    return false;
  }
  return false;
}

// A SpreadsheetML part's events, refused when written with prefixes.
base::Result<XmlEvents> parse_spreadsheet_events(std::shared_ptr<const std::string> data) {
  base::Result<XmlEvents> events = parse_xml_events(std::move(data));
  if (events && uses_prefixed_names(*events)) return fail(std::string(kPrefixed));
  return events;
}

base::Result<XmlEvents> parse_member(const ZipPackage& package, std::string_view name) {
  std::shared_ptr<const std::string> data = package.lookup_shared(name);
  if (data == nullptr) return XmlEvents{};
  return parse_spreadsheet_events(std::move(data));
}

// Page headers and footers mix text with codes: "&L", "&C", "&R" open a
// section, "&P", "&N", "&D", "&T", "&A", "&F" and the other letters insert
// fields or switch styles, "&\"font,style\"" and "&nn" set the font, and
// "&&" is an ampersand. Only the text between codes is analysed and
// replaced. At open, each code becomes one character-data event holding
// its escaped form (so it starts with "&amp;", which no parsed text event
// does) and the text between codes becomes events of its own.

// The length of the code at `at` (a "&") in the decoded header text.
std::size_t header_code_length(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  if (i >= text.size()) return 1;
  if (text[i] == '"') {
    const std::size_t close = text.find('"', i + 1);
    return (close == std::string_view::npos ? text.size() : close + 1) - at;
  }
  if (text[i] >= '0' && text[i] <= '9') {
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - at;
  }
  // A letter code, "&&", or a lone "&" before another character: two bytes
  // unless that character is not ASCII, when the "&" stands alone.
  return static_cast<unsigned char>(text[i]) < 0x80 ? 2 : 1;
}

bool is_header_code(XmlEventView ev) {
  return ev.kind == XmlEventKind::Text && ev.bytes.starts_with("&amp;");
}

// What a code stands for in the analysed text: a section code starts a line,
// an ampersand is itself, any other code is a space.
std::string_view header_code_text(std::string_view raw) {
  const std::string_view code = raw.substr(5);  // after "&amp;"
  if (code == "L" || code == "C" || code == "R") return "\n";
  if (code == "&amp;") return "&";
  return " ";
}

// The events with the content of every header and footer element rewritten
// as above, in place; other events stay where they are.
XmlEvents split_header_codes(XmlEvents events) {
  std::vector<XmlSplice> splices;
  std::string_view open_header;  // name of the open header element, if any
  std::size_t depth = 0;         // elements open inside it
  std::string text;              // its decoded character data so far
  std::size_t first = 0;         // the text events that gave it
  std::size_t last = 0;
  const auto flush = [&] {
    if (text.empty()) return;
    XmlSplice splice{first, last, {}};
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t amp = text.find('&', at);
      const std::size_t end = amp == std::string::npos ? text.size() : amp;
      if (end > at) {
        base::Result<XmlEvents> piece =
            parse_xml_events("<x>" + escape_text(std::string_view(text).substr(at, end - at)) + "</x>");
        for (std::size_t k = 1; piece && k + 1 < piece->size(); ++k) splice.with.push_back((*piece)[k]);
      }
      if (amp == std::string::npos) break;
      const std::size_t len = header_code_length(text, amp);
      splice.with.push_back(XmlEvent{XmlEventKind::Text, escape_text(std::string_view(text).substr(amp, len)), 0});
      at = amp + len;
    }
    splices.push_back(std::move(splice));
    text.clear();
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    const XmlEventView ev = events[i];
    if (!open_header.empty()) {
      if (depth == 0 && is_text_event(ev)) {
        if (text.empty()) first = i;
        text += event_text(ev);
        last = i;
        continue;
      }
      flush();
      if (ev.kind == XmlEventKind::Start) ++depth;
      if (ev.kind == XmlEventKind::End) {
        if (depth == 0) open_header = {};
        else --depth;
      }
      continue;
    }
    if (ev.kind == XmlEventKind::Start && is_header_footer(ev.name())) {
      open_header = ev.name();
      depth = 0;
    }
  }
  flush();
  events.splice(std::move(splices));
  return events;
}

// One open element of a worksheet or shared-strings walk.
struct OpenElement {
  std::string_view name;
  std::size_t start = 0;
};

// A run being gathered from consecutive text events.
struct PendingRun {
  TextRun run;
  bool open = false;

  void add(XmlEventView ev, std::size_t index, const std::vector<OpenElement>& stack) {
    if (!open) {
      open = true;
      run.parent = stack.empty() ? std::nullopt : std::optional<std::size_t>(stack.back().start);
      run.first = index;
    }
    run.text += event_text(ev);
    run.last = index;
  }
};

// The cell being read.
struct OpenCell {
  std::optional<std::string> type;
  std::size_t start = 0;
  bool has_formula = false;
  std::size_t first_value = 0;  // its first entry in value_cells
};

// The walk of read_worksheet, event by event, over the state the events
// share: the open elements, the cell being read, the run being gathered.
class WorksheetReader {
 public:
  WorksheetReader(std::size_t part, const SharedStrings* shared, std::size_t max_text, LogicalText& logical,
                  std::vector<ValueCell>& value_cells)
      : part_(part), shared_(shared), max_text_(max_text), logical_(logical), value_cells_(value_cells) {}

  std::optional<std::vector<TextRun>> read(const XmlEvents& events) {
    for (std::size_t i = 0; i < events.size(); ++i) {
      const XmlEventView ev = events[i];
      if (is_text_event(ev)) {
        text(ev, i);
        continue;
      }
      close_run();
      if (ev.kind == XmlEventKind::Start) start(ev, i);
      if (ev.kind == XmlEventKind::Empty && ev.name() == "f" && cell_) set_formula();
      if (ev.kind == XmlEventKind::End && !end()) return std::nullopt;
    }
    close_run();
    return std::move(runs_);
  }

 private:
  std::string_view innermost() const { return stack_.empty() ? std::string_view() : stack_.back().name; }

  void set_formula() {
    cell_->has_formula = true;
    // An "f" written after the value still makes the cell a formula cell.
    for (std::size_t i = cell_->first_value; i < value_cells_.size(); ++i) {
      value_cells_[i].has_formula = true;
    }
    // Later values take the flag when they are listed; none is marked twice.
    cell_->first_value = value_cells_.size();
  }

  void close_run() {
    if (!pending_.open) return;
    if (innermost() == "v" && cell_ && cell_->type != "str") {
      value_cells_.push_back(ValueCell{part_, runs_.size(), cell_->start, cell_->has_formula});
    }
    push_run(logical_, part_, runs_.size(), pending_.run.text);
    if (innermost() == "f") push_literal(logical_, " ");
    runs_.push_back(std::move(pending_.run));
    pending_ = PendingRun{};
  }

  void text(XmlEventView ev, std::size_t i) {
    const std::string_view inner = innermost();
    bool is_run = false;
    if (is_header_footer(inner) && is_header_code(ev)) {
      close_run();
      push_literal(logical_, header_code_text(ev.bytes));
      return;
    }
    if (inner == "f" || is_header_footer(inner)) {
      is_run = true;
    } else if (inner == "t") {
      is_run = open_is_ > 0;
    } else if (inner == "v") {
      if (!cell_ || !cell_->type || *cell_->type == "str" || *cell_->type == "d" || *cell_->type == "n") {
        is_run = true;
      } else if (*cell_->type == "s") {
        shared_index_ += event_text(ev);
      }
    }
    if (is_run) {
      pending_.add(ev, i, stack_);
    } else {
      close_run();
    }
  }

  void start(XmlEventView ev, std::size_t i) {
    const std::string_view name = ev.name();
    stack_.push_back(OpenElement{name, i});
    if (name == "is") ++open_is_;
    if (name == "c") {
      if (cell_before_) push_literal(logical_, "\t");
      cell_ = OpenCell{attribute_value(ev, "t"), i, false, value_cells_.size()};
    } else if (name == "f" && cell_) {
      set_formula();
    }
  }

  // False when a shared string would take the text past the limit.
  bool end() {
    if (stack_.empty()) return true;
    const std::string_view name = stack_.back().name;
    stack_.pop_back();
    if (name == "is") --open_is_;
    if (name == "c") {
      cell_.reset();
      cell_before_ = true;
    } else if (name == "v") {
      return end_value();
    } else if (name == "row" || is_header_footer(name)) {
      push_literal(logical_, "\n");
      cell_before_ = false;
    }
    return true;
  }

  // The shared string a "v" of an "s" cell names goes into the text.
  bool end_value() {
    if (shared_index_.empty()) return true;
    const auto index = parse_unsigned<std::size_t>(trim_xml_space(shared_index_));
    if (index && shared_ != nullptr && *index < shared_->table.size()) {
      for (const std::size_t r : shared_->table[*index]) {
        const std::string& text = shared_->runs[r].text;
        if (text.size() > max_text_ || logical_.text.size() > max_text_ - text.size()) return false;
        push_run(logical_, 0, r, text);
      }
    }
    shared_index_.clear();
    return true;
  }

  const std::size_t part_;
  const SharedStrings* const shared_;
  const std::size_t max_text_;
  LogicalText& logical_;
  std::vector<ValueCell>& value_cells_;

  std::vector<TextRun> runs_;
  std::vector<OpenElement> stack_;
  std::optional<OpenCell> cell_;
  PendingRun pending_;
  std::string shared_index_;
  // Open "is" elements, counted so that no text event walks the stack.
  std::size_t open_is_ = 0;
  // A tab goes between the cells of a row, not after each: a trailing tab
  // joined the last value of a row and was taken into its finding.
  bool cell_before_ = false;
};

}  // namespace

std::optional<std::vector<TextRun>> read_worksheet(const XmlEvents& events, std::size_t part,
                                                   const SharedStrings* shared, std::size_t max_text,
                                                   LogicalText& logical, std::vector<ValueCell>& value_cells) {
  return WorksheetReader(part, shared, max_text, logical, value_cells).read(events);
}

namespace {

// For every Start event, the index of its matching End (or npos when the
// element is still open at the end of the part).
std::vector<std::size_t> matching_ends(const XmlEvents& events) {
  std::vector<std::size_t> match(events.size(), std::string::npos);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind == XmlEventKind::Start) {
      open.push_back(i);
    } else if (events[i].kind == XmlEventKind::End && !open.empty()) {
      match[open.back()] = i;
      open.pop_back();
    }
  }
  return match;
}

XmlEvent make_start(std::string bytes, std::size_t name_len) {
  return XmlEvent{XmlEventKind::Start, std::move(bytes), name_len};
}

XmlEvent make_end(std::string_view name) {
  return XmlEvent{XmlEventKind::End, std::string(name), 0};
}

// The cell's start tag with its type attribute "t" set to `type`.
XmlEvent with_cell_type(XmlEventView tag, std::string_view type) {
  if (!has_attribute(tag, "t")) return append_attribute(tag, "t", type);
  return rewrite_tag_attributes(tag, [&](std::string_view local, std::string_view) {
           return local == "t" ? std::optional<std::string>(type) : std::nullopt;
         }).tag;
}

// Turns the cells of `changed` (value cells of this part whose text changed)
// into text cells. A formula cell becomes "str" and keeps its formula and its
// "v". Any other cell becomes "inlineStr" with its "v" elements replaced by
// one "is" holding their text; when a "v" is not closed in the part, the cell
// cannot be rebuilt and becomes "str" with its "v", which Excel reads as text
// too. All edits are gathered first and the events rebuilt in one pass.
// `cells` are the part's value cells in reading order (by cell event).
void convert_value_cells(XmlPart& part, std::span<const ValueCell> cells,
                         std::vector<ValueCell> changed) {
  if (changed.empty()) return;
  std::stable_sort(changed.begin(), changed.end(), [](const ValueCell& a, const ValueCell& b) {
    return a.cell_event > b.cell_event;
  });
  const std::vector<std::size_t> ends = matching_ends(part.events);
  std::vector<XmlSplice> edits;

  for (std::size_t k = 0; k < changed.size(); ++k) {
    const std::size_t cell_event = changed[k].cell_event;
    if (k > 0 && changed[k - 1].cell_event == cell_event) continue;  // cell already done
    if (cell_event >= part.events.size() || part.events[cell_event].kind != XmlEventKind::Start) {
      continue;
    }

    // Every value run of the cell, changed or not, in reading order.
    std::vector<const ValueCell*> runs;
    bool formula = false;
    const auto [from, to] = std::equal_range(
        cells.begin(), cells.end(), changed[k],
        [](const ValueCell& a, const ValueCell& b) { return a.cell_event < b.cell_event; });
    for (const ValueCell& v : std::span<const ValueCell>(from, to)) {
      if (v.run >= part.runs.size() || !part.runs[v.run].parent) continue;
      runs.push_back(&v);
      formula = formula || v.has_formula;
    }
    if (runs.empty()) continue;

    std::vector<std::size_t> values;  // Start events of the cell's "v" elements
    bool closed = true;
    std::string text;
    for (const ValueCell* v : runs) {
      const TextRun& run = part.runs[v->run];
      text += run.text;
      const std::size_t parent = *run.parent;
      if (values.empty() || values.back() != parent) values.push_back(parent);
      if (parent >= ends.size() || ends[parent] == std::string::npos) closed = false;
    }

    const XmlEventView tag = part.events[cell_event];
    if (formula || !closed) {
      part.events.set(cell_event, with_cell_type(tag, "str"));
      continue;
    }
    part.events.set(cell_event, with_cell_type(tag, "inlineStr"));
    for (std::size_t j = 0; j < values.size(); ++j) {
      XmlSplice edit{values[j], ends[values[j]], {}};
      if (j == 0) {
        edit.with.push_back(make_start("is", 2));
        edit.with.push_back(make_start("t xml:space=\"preserve\"", 1));
        edit.with.push_back(XmlEvent{XmlEventKind::Text, escape_text(text), 0});
        edit.with.push_back(make_end("t"));
        edit.with.push_back(make_end("is"));
      }
      edits.push_back(std::move(edit));
    }
  }
  if (edits.empty()) return;
  part.events.splice(std::move(edits));
  // The runs now point at events that moved; the copy is only written out.
  part.runs.clear();
}

// Drawings and external links keep copies of what a reader cannot see:
// the description and title of each picture, and the cached cell values of
// the linked workbooks.
bool is_drawing_part(std::string_view lower) {
  return lower.starts_with("xl/drawings/") && lower.ends_with(".xml");
}

bool is_external_link_part(std::string_view lower) {
  return lower.starts_with("xl/externallinks/") && lower.ends_with(".xml");
}

// Threaded comments and the people list are read whatever their names.
bool is_unread_member(std::string_view name, std::string_view head) {
  const std::string lower = base::ascii_lower(name);
  return is_opaque_member(name, head) && !lower.starts_with("xl/threadedcomments/") &&
         !lower.starts_with("xl/persons/");
}

bool is_comments_part(std::string_view name) {
  return name.size() >= 11 && name.starts_with("xl/comments") && name.ends_with(".xml");
}

// Empties cell comments, threaded comments, the people list and the string
// items of pivot caches, and adds the notes of the first and the last.
base::Status clean_comment_parts(ZipPackage& package, std::vector<std::string>& notes) {
  std::vector<std::string> names;
  names.reserve(package.size());
  for (const ZipEntry& e : package.entries()) names.push_back(e.name);

  std::array<std::size_t, kHiddenPartKinds> counts{};
  for (const std::string& name : names) {
    const std::optional<HiddenPart> kind = hidden_workbook_part(name);
    if (!kind) continue;
    // Drawings are DrawingML, prefixed by nature; the rest is SpreadsheetML.
    const MemberParse parse = *kind == HiddenPart::Drawing ? parse_member_events : parse_spreadsheet_events;
    base::Status st = edit_member(
        package, name,
        [&](XmlEvents events) {
          XmlEdit edit = clean_hidden_part(*kind, std::move(events));
          counts[static_cast<std::size_t>(*kind)] += edit.count;
          return std::move(edit.events);
        },
        parse);
    if (!st) return st;
  }

  const auto count = [&counts](HiddenPart kind) { return counts[static_cast<std::size_t>(kind)]; };
  if (count(HiddenPart::Comments) > 0) {
    notes.push_back("Commenti di cella svuotati: " + std::to_string(count(HiddenPart::Comments)) + ".");
  }
  if (count(HiddenPart::PivotCache) > 0) {
    notes.push_back(
        "Cache delle tabelle pivot svuotata (contiene copie dei dati): aggiorna le pivot in "
        "Excel.");
  }
  if (count(HiddenPart::Drawing) > 0) {
    notes.push_back(with_count("Testo alternativo di {} immagine svuotato.", "Testo alternativo di {} immagini svuotato.",
                               count(HiddenPart::Drawing)));
  }
  if (count(HiddenPart::ExternalLink) > 0) {
    notes.push_back(with_count(
        "Valori in cache dei collegamenti esterni svuotati: {} cella (aggiorna i collegamenti in "
        "Excel).",
        "Valori in cache dei collegamenti esterni svuotati: {} celle (aggiorna i collegamenti in "
        "Excel).",
        count(HiddenPart::ExternalLink)));
  }
  return base::Status::success();
}

}  // namespace

std::optional<HiddenPart> hidden_workbook_part(std::string_view stored_name) {
  const std::string lower = base::ascii_lower(stored_name);
  if (is_comments_part(lower)) return HiddenPart::Comments;
  if (lower.starts_with("xl/threadedcomments/")) return HiddenPart::ThreadedComments;
  if (lower.starts_with("xl/persons/")) return HiddenPart::Persons;
  if (lower.starts_with("xl/pivotcache/") && lower.ends_with(".xml")) return HiddenPart::PivotCache;
  if (is_drawing_part(lower)) return HiddenPart::Drawing;
  if (is_external_link_part(lower)) return HiddenPart::ExternalLink;
  return std::nullopt;
}

XmlEdit clean_hidden_part(HiddenPart kind, XmlEvents events) {
  switch (kind) {
    case HiddenPart::Comments: {
      const auto comments = static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](XmlEventView ev) {
        return ev.kind == XmlEventKind::Start && ev.name() == "comment";
      }));
      return {clear_element_text(std::move(events), [](std::string_view n) { return n == "author" || n == "t"; })
                  .events,
              comments};
    }
    case HiddenPart::ThreadedComments:
      return {clear_element_text(std::move(events), [](std::string_view n) { return n == "text"; }).events, 0};
    case HiddenPart::Persons:
      return {rewrite_attributes(
                  std::move(events), [](std::string_view n) { return n == "person"; },
                  [](std::string_view local, std::string_view raw) -> std::optional<std::string> {
                    if (raw.empty()) return std::nullopt;
                    if (local == "displayName" || local == "userId" || local == "providerId") {
                      return std::string();
                    }
                    return std::nullopt;
                  })
                  .events,
              0};
    case HiddenPart::PivotCache:
      return rewrite_attributes(
          std::move(events), [](std::string_view n) { return n == "s"; },
          [](std::string_view local, std::string_view raw) -> std::optional<std::string> {
            if (local == "v" && !raw.empty()) return std::string();
            return std::nullopt;
          });
    case HiddenPart::Drawing:
      return rewrite_attributes(
          std::move(events), [](std::string_view n) { return local_name(n) == "cNvPr"; },
          [](std::string_view local, std::string_view raw) -> std::optional<std::string> {
            if ((local == "descr" || local == "title") && !raw.empty()) return std::string();
            return std::nullopt;
          });
    case HiddenPart::ExternalLink:
      return remove_elements(std::move(events),
                             [](XmlEventView tag) { return local_name(tag.name()) == "cell"; });
  }
  return {std::move(events), 0};
}

bool is_worksheet_part(std::string_view stored_name) {
  const std::string name = base::ascii_lower(stored_name);
  return name.size() >= 19 && name.starts_with("xl/worksheets/sheet") && name.ends_with(".xml");
}

std::uint32_t sheet_number(std::string_view name) {
  while (name.starts_with(kSheetPrefix)) name.remove_prefix(kSheetPrefix.size());
  while (name.ends_with(".xml")) name.remove_suffix(4);
  return parse_unsigned<std::uint32_t>(name).value_or(kNoSheetNumber);
}

SharedStrings read_shared_strings(const XmlEvents& events) {
  SharedStrings out;
  std::vector<OpenElement> stack;
  PendingRun pending;
  std::size_t open_phonetic = 0;  // open "rPh" and "phoneticPr" elements
  const auto is_phonetic = [](std::string_view n) { return n == "rPh" || n == "phoneticPr"; };

  const auto close_run = [&] {
    if (!pending.open) return;
    if (!out.table.empty()) out.table.back().push_back(out.runs.size());
    out.runs.push_back(std::move(pending.run));
    pending = PendingRun{};
  };

  for (std::size_t i = 0; i < events.size(); ++i) {
    const XmlEventView ev = events[i];
    if (is_text_event(ev) && !stack.empty() && stack.back().name == "t" && open_phonetic == 0) {
      pending.add(ev, i, stack);
      continue;
    }
    close_run();
    switch (ev.kind) {
      case XmlEventKind::Start:
        stack.push_back(OpenElement{ev.name(), i});
        if (is_phonetic(ev.name())) ++open_phonetic;
        if (ev.name() == "si") out.table.emplace_back();
        break;
      case XmlEventKind::Empty:
        if (ev.name() == "si") out.table.emplace_back();
        break;
      case XmlEventKind::End:
        if (stack.empty()) break;
        if (is_phonetic(stack.back().name)) --open_phonetic;
        stack.pop_back();
        break;
      default:
        break;
    }
  }
  close_run();
  return out;
}

std::vector<std::string> workbook_sheet_names(const XmlEvents& events) {
  std::vector<std::string> names;
  for (const XmlEventView ev : events) {
    if ((ev.kind == XmlEventKind::Start || ev.kind == XmlEventKind::Empty) && ev.name() == "sheet") {
      if (std::optional<std::string> name = attribute_value(ev, "name")) {
        names.push_back(std::move(*name));
      }
    }
  }
  return names;
}

base::Result<std::string> XlsxHandler::write_output(
    const std::vector<document::Replacement>& replacements) const {
  const std::vector<XmlPart>& opened = this->parts();
  std::vector<XmlPart> parts = opened;
  base::Result<std::size_t> applied = apply_to_runs(parts, logical(), replacements, "t");
  if (!applied) return std::move(applied).take_error();

  // Value cells are listed part by part, each part's in reading order.
  for (std::size_t begin = 0; begin < value_cells_.size();) {
    const std::size_t p = value_cells_[begin].part;
    std::size_t end = begin;
    std::vector<ValueCell> changed;
    for (; end < value_cells_.size() && value_cells_[end].part == p; ++end) {
      const ValueCell& v = value_cells_[end];
      if (p < parts.size() && v.run < parts[p].runs.size() &&
          parts[p].runs[v.run].text != opened[p].runs[v.run].text) {
        changed.push_back(v);
      }
    }
    if (p < parts.size()) {
      convert_value_cells(parts[p], std::span<const ValueCell>(value_cells_).subspan(begin, end - begin),
                          std::move(changed));
    }
    begin = end;
  }

  // LibreOffice Calc writes a link's address again as its display text, and
  // a tooltip can repeat the cell: emptied where they hold a replaced value.
  return write_edited_package(
      *this, std::move(parts), replacements, [](std::string_view n) { return n == "hyperlink"; },
      {"display", "tooltip"});
}

base::Result<std::vector<document::OutputText>> XlsxHandler::output_texts(std::string_view bytes) const {
  return package_texts(bytes, part_names());
}

base::Result<XlsxHandler> open_xlsx(std::string_view bytes, XlsxLimits limits) {
  base::Result<ZipPackage> read = read_package(bytes, limits.zip, is_unread_member);
  if (!read) return std::move(read).take_error();
  ZipPackage package = std::move(*read);
  if (package.lookup(kWorkbook) == nullptr) {
    return fail("il file non è una cartella di lavoro Excel (XLSX)");
  }

  std::vector<std::string> notes;
  if (base::Status s = scrub_doc_props(package, notes); !s) return fail(s.error());
  if (base::Status s = clean_comment_parts(package, notes); !s) return fail(s.error());

  std::vector<XmlPart> parts;
  LogicalText logical;
  std::vector<ValueCell> value_cells;
  std::optional<SharedStrings> shared;
  if (package.lookup(kSharedStrings) != nullptr) {
    base::Result<XmlEvents> events = parse_member(package, kSharedStrings);
    if (!events) return std::move(events).take_error();
    shared = read_shared_strings(*events);
    parts.push_back(XmlPart{std::string(kSharedStrings), std::move(*events), shared->runs});
  }

  std::vector<std::string> sheets;
  for (const ZipEntry& e : package.entries()) {
    if (is_worksheet_part(e.name)) sheets.push_back(e.name);
  }
  std::stable_sort(sheets.begin(), sheets.end(), [](const std::string& a, const std::string& b) {
    return sheet_number(a) < sheet_number(b);
  });

  for (std::size_t k = 0; k < sheets.size(); ++k) {
    if (k > 0) push_literal(logical, "\n\n");
    base::Result<XmlEvents> events = parse_member(package, sheets[k]);
    if (!events) return std::move(events).take_error();
    *events = split_header_codes(std::move(*events));
    std::optional<std::vector<TextRun>> runs = read_worksheet(
        *events, parts.size(), shared ? &*shared : nullptr, limits.max_text, logical, value_cells);
    if (!runs) {
      return fail("cartella di lavoro troppo grande: il testo dei fogli supera " +
                  std::to_string(limits.max_text) + " byte");
    }
    parts.push_back(XmlPart{sheets[k], std::move(*events), std::move(*runs)});
  }
  if (sheets.empty()) return fail("cartella di lavoro senza fogli");

  std::vector<std::string> names;
  base::Status workbook = edit_member(
      package, kWorkbook,
      [&names](XmlEvents events) -> std::optional<XmlEvents> {
        names = workbook_sheet_names(events);
        // Excel records the folder the workbook was saved from (often
        // holding the Windows user name); the rest of the workbook part
        // stays as it was.
        XmlEdit abs_path = remove_abs_path(std::move(events));
        // A shared workbook names the user who shared it.
        XmlEdit sharing = rewrite_attributes(
            std::move(abs_path.events), [](std::string_view n) { return n == "fileSharing"; },
            [](std::string_view local, std::string_view raw) -> std::optional<std::string> {
              if (local == "userName" && !raw.empty()) return std::string();
              return std::nullopt;
            });
        if (abs_path.count + sharing.count == 0) return std::nullopt;
        return std::move(sharing.events);
      },
      parse_spreadsheet_events);
  if (!workbook) return fail(workbook.error());
  if (!names.empty()) notes.push_back(document::sheet_names_note(names));

  warn_embedded(package, "xl/", notes);
  return XlsxHandler(std::move(package), std::move(parts), std::move(logical),
                     std::move(value_cells), std::move(notes));
}

}  // namespace corvane::io
