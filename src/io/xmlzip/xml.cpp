/*
 * Splits UTF-8 XML bytes into a flat list of events (tags, text, references, comments, CDATA,
 * instructions, doctype) that hold offsets into the document rather than copies, and writes them
 * back by wrapping each event's bytes in the markup its kind implies. The parse entry points first
 * refuse oversized or non-UTF-8 input and skip a byte-order mark, then run XmlTokenizer, which
 * matches end tags against a stack of open names. The editing helpers take the list by value, drop
 * events through retain or replace them through set, and return the list with a count of changes.
 * Replacement bytes go into the list's own added_ buffer, so record offsets address base_ followed
 * by added_.
 */
#include "io/xmlzip/xml.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/check.h"
#include "base/unicode.h"

namespace corvane::io {

namespace {

using base::fail;

// Only these four bytes count as XML space; any other byte, including multi-byte spaces, is part
// of a name or text.
bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "#" then decimal digits, or "#x" then hex digits of either case: the
// character when it is a non-zero scalar value.
std::optional<char32_t> character_reference(std::string_view name) {
  // A lone "#" is refused here; "#x" with no digits is refused by the check on i just below.
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  std::size_t i = 1;
  unsigned radix = 10;
  // Only a lowercase 'x' selects hex: "#X41" stays decimal and fails at the 'X'.
  if (name[1] == 'x') {
    radix = 16;
    i = 2;
  }
  if (i >= name.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (; i < name.size(); ++i) {
    const char c = name[i];
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Worked: "#x41" gives 4, then 4*16+1 = 65, the character 'A'.
    value = value * radix + d;
    if (value > 0x10FFFF) return std::nullopt;  // also stops any overflow
  }
  // Zero and the surrogate range are not characters; callers then treat the name as unresolved.
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// Names are case-sensitive, so "AMP" is not recognised.
std::optional<char> predefined_entity(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  return std::nullopt;
}

// A name quoted in an error message, cut so that hostile input cannot make
// the message huge (cut on a character boundary).
std::string quoted_name(std::string_view name) {
  // kMax counts bytes; the cut moves back to a character boundary so a multi-byte sequence is
  // never split before the ellipsis.
  constexpr std::size_t kMax = 60;
  if (name.size() <= kMax) return std::string(name);
  std::size_t cut = kMax;
  while (cut > 0 && !base::is_char_boundary(name, cut)) --cut;
  return std::string(name.substr(0, cut)) + "…";
}

// One attribute as written in a tag: name and raw value (without quotes).
struct RawAttribute {
  // Both views point into the tag's bytes and live only as long as that storage.
  std::string_view name;
  std::string_view raw;
};

// Reads the attributes after the name. An attribute that cannot be read (no
// "=", an unquoted value, a stray quote, a name holding "/", "&", "<" or ">")
// is skipped and reading resumes at the next token; an unterminated quote
// ends the list.
std::vector<RawAttribute> raw_attributes(XmlEventView tag) {
  std::vector<RawAttribute> out;
  const std::string_view b = tag.bytes;
  const std::size_t n = b.size();
  // A tag's bytes start with the element name, so reading begins after name_len; the clamp keeps i
  // within the bytes if name_len exceeds them.
  std::size_t i = tag.name_len < n ? tag.name_len : n;
  auto skip_space = [&] {
    while (i < n && is_xml_space(b[i])) ++i;
  };
  while (true) {
    skip_space();
    if (i >= n) break;
    const std::size_t start = i;
    while (i < n && !is_xml_space(b[i]) && b[i] != '=' && b[i] != '"' && b[i] != '\'') ++i;
    const std::string_view name = b.substr(start, i - start);
    // An empty name means the cursor stands on '=' or a quote: '=' is stepped over, a quote jumps
    // past its match.
    if (name.empty()) {
      if (b[i] == '=') {
        ++i;
      } else {
        const std::size_t close = b.find(b[i], i + 1);
        if (close == std::string_view::npos) break;
        i = close + 1;
      }
      continue;
    }
    skip_space();
    // A name with no '=' is dropped; after skip_space, i is at the next token, so `a b="1"` reads
    // "a", drops it, then reads b.
    if (i >= n || b[i] != '=') continue;
    ++i;
    skip_space();
    if (i >= n) break;
    const char q = b[i];
    if (q != '"' && q != '\'') {
      // Skipped as the tokenizer saw it: a quote opens a stretch that runs to
      // its match, so nothing inside one is ever taken for a name.
      while (i < n && !is_xml_space(b[i])) {
        if (b[i] == '"' || b[i] == '\'') {
          const std::size_t close = b.find(b[i], i + 1);
          // An unterminated quote ends the list, returning what was already read.
          if (close == std::string_view::npos) return out;
          // The ++i below then moves past the closing quote.
          i = close;
        }
        ++i;
      }
      continue;
    }
    const std::size_t close = b.find(q, i + 1);
    if (close == std::string_view::npos) break;
    // An attribute with such a name is dropped, but its value was still consumed, so reading
    // resumes after it.
    if (name.find_first_of("/&<>") == std::string_view::npos) {
      out.push_back(RawAttribute{name, b.substr(i + 1, close - i - 1)});
    }
    i = close + 1;
  }
  return out;
}

// Attribute-value normalisation; nothing when a reference cannot be resolved.
std::optional<std::string> normalise_value(std::string_view raw) {
  // Tab and LF become a space, CR or CRLF one space, references are resolved: "a&#x20;b\r\nc"
  // becomes "a b c". An unknown entity or a '&' with no ';' gives nothing.
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\t' || c == '\n') {
      out += ' ';
    } else if (c == '\r') {
      out += ' ';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else if (c == '&') {
      const std::size_t semi = raw.find(';', i + 1);
      if (semi == std::string_view::npos) return std::nullopt;
      const std::string_view name = raw.substr(i + 1, semi - i - 1);
      if (auto ch = character_reference(name)) {
        base::append_utf8(out, *ch);
      } else if (auto p = predefined_entity(name)) {
        out += *p;
      } else {
        return std::nullopt;
      }
      // The loop's ++i then steps past the ';'.
      i = semi;
    } else {
      out += c;
    }
  }
  return out;
}

// Start and Empty are the two kinds that carry attributes.
bool is_tag(XmlEventView ev) {
  return ev.kind == XmlEventKind::Start || ev.kind == XmlEventKind::Empty;
}

}  // namespace

// One-pass tokenizer over s_, the document after any byte-order mark; positions inside it are
// relative to s_, and offset_ is added when an event is recorded, so records address whole_. open_
// holds views of open element names for end-tag matching, and run hands document_ over to the list
// it returns.
class XmlTokenizer {
 public:
  // Reads *document from byte `offset` on (after a byte-order mark).
  XmlTokenizer(std::shared_ptr<const std::string> document, std::size_t offset, std::size_t max_events)
      : document_(std::move(document)),
        whole_(*document_),
        s_(whole_.substr(offset)),
        offset_(offset),
        max_events_(max_events) {}
  // The same over bytes the list will read in place without owning them.
  XmlTokenizer(std::string_view document, std::size_t offset, std::size_t max_events)
      : whole_(document), s_(whole_.substr(offset)), offset_(offset), max_events_(max_events) {}

  base::Result<XmlEvents> run() {
    // Every event but text starts at "<" or "&", and text lies between
    // them: reserving for that bound up front spares the list the repeated
    // moves of growing (untouched capacity costs address space only). The
    // reservation is capped, so that a hostile run of "<" that fails at once
    // cannot ask for memory out of proportion; beyond it the list grows.
    constexpr std::size_t kMaxReserved = std::size_t{16} << 20;  // events
    // Worked: "<a>x&amp;y</a>" has 3 marks, so 7 events are reserved for the 5 it yields (Start,
    // Text, GeneralRef, Text, End).
    std::size_t marks = 0;
    for (const char c : s_) marks += (c == '<') | (c == '&');
    // Each mark starts one event and may end a text before it.
    if (marks > max_events_ / 2) {
      // Refused before any event is built, since marks bound the event count from above.
      return fail("XML troppo grande: oltre " + std::to_string(max_events_) +
                  " tra elementi e testi");
    }
    XmlEvents events;
    // base_ is the whole document, mark included, because recorded offsets already include
    // offset_.
    events.base_ = whole_;
    // Null when reading in place; otherwise the list keeps the document alive.
    events.document_ = std::move(document_);
    events.reserve(std::min(2 * marks + 1, kMaxReserved));
    std::size_t pos = 0;
    const std::size_t n = s_.size();
    // Each branch advances pos past what it consumed; the first error stops the run. Elements
    // still open at the end are not reported, and the list simply ends.
    while (pos < n) {
      const char c = s_[pos];
      std::optional<std::string> error;
      if (c == '<') {
        error = markup(pos, events);
      } else if (c == '&') {
        error = reference(pos, events);
      } else {
        std::size_t end = pos + 1;
        while (end < n && s_[end] != '<' && s_[end] != '&') ++end;
        emit(events, XmlEventKind::Text, pos, end);
        pos = end;
      }
      if (error) return fail("XML non valido: " + *error);
    }
    return events;
  }

 private:
  // Position counted in the whole document, the byte-order mark included.
  std::string at(std::size_t pos) const { return " (byte " + std::to_string(pos + offset_) + ")"; }

  // from and to are positions in s_, the event's bytes lying in [from, to).
  void emit(XmlEvents& events, XmlEventKind kind, std::size_t from, std::size_t to,
            std::size_t name_len = 0) {
    // The list reads the document itself, so an event is where it lies.
    events.records_.push_back(XmlEvents::make_record(kind, from + offset_, to - from, name_len));
  }

  // The name ends at ';' or at a byte that cannot belong to one; it must be non-empty and closed
  // by ';'. Only the name is recorded: "&amp;" gives GeneralRef "amp" and moves pos by 5. Unknown
  // names are accepted here and left to resolve_reference.
  std::optional<std::string> reference(std::size_t& pos, XmlEvents& events) {
    const std::size_t n = s_.size();
    std::size_t j = pos + 1;
    while (j < n) {
      const char c = s_[j];
      if (c == ';' || is_xml_space(c) || c == '<' || c == '&' || c == '"' || c == '\'') break;
      ++j;
    }
    if (j >= n || s_[j] != ';' || j == pos + 1) {
      return "'&' non introduce un riferimento chiuso da ';'" + at(pos);
    }
    emit(events, XmlEventKind::GeneralRef, pos + 1, j);
    pos = j + 1;
    return std::nullopt;
  }

  std::optional<std::string> markup(std::size_t& pos, XmlEvents& events) {
    const std::size_t n = s_.size();
    // A '<' as the last byte cannot start any markup.
    if (pos + 1 >= n) return "'<' alla fine del documento" + at(pos);
    const char next = s_[pos + 1];
    if (next == '?') return instruction(pos, events);
    if (next == '!') {
      const std::string_view rest = s_.substr(pos);
      if (rest.starts_with("<!--")) {
        // The comment's bytes are those between "<!--" and the first "-->".
        const std::size_t close = s_.find("-->", pos + 4);
        if (close == std::string_view::npos) return "commento non chiuso" + at(pos);
        emit(events, XmlEventKind::Comment, pos + 4, close);
        pos = close + 3;
        return std::nullopt;
      }
      if (rest.starts_with("<![CDATA[")) {
        const std::size_t close = s_.find("]]>", pos + 9);
        if (close == std::string_view::npos) return "sezione CDATA non chiusa" + at(pos);
        emit(events, XmlEventKind::CData, pos + 9, close);
        pos = close + 3;
        return std::nullopt;
      }
      // "<!DOCTYPE" is 9 bytes, so rest[2..8] exists; lowercase letters are upper-cased, so
      // "<!doctype" is accepted too.
      if (rest.size() >= 9) {
        static constexpr std::string_view kKeyword = "DOCTYPE";
        bool same = true;
        for (std::size_t k = 0; k < kKeyword.size(); ++k) {
          char c = rest[2 + k];
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
          if (c != kKeyword[k]) {
            same = false;
            break;
          }
        }
        if (same) return doctype(pos, events);
      }
      return "dichiarazione sconosciuta dopo '<!'" + at(pos);
    }
    if (next == '/') return end_tag(pos, events);
    return start_tag(pos, events);
  }

  std::optional<std::string> instruction(std::size_t& pos, XmlEvents& events) {
    // The name runs to the first space; only the exact name "xml" makes a declaration, so
    // "xml-stylesheet" stays a PI. The bytes run from after "<?" to before "?>".
    const std::size_t close = s_.find("?>", pos + 2);
    if (close == std::string_view::npos) return "istruzione di elaborazione non chiusa" + at(pos);
    std::size_t name_end = pos + 2;
    while (name_end < close && !is_xml_space(s_[name_end])) ++name_end;
    const std::size_t name_len = name_end - (pos + 2);
    if (name_len == 0) return "istruzione di elaborazione senza nome" + at(pos);
    const bool decl = s_.substr(pos + 2, name_len) == "xml";
    emit(events, decl ? XmlEventKind::Decl : XmlEventKind::PI, pos + 2, close, name_len);
    pos = close + 2;
    return std::nullopt;
  }

  // The declaration is read whole, internal subset included: ">" ends it only
  // outside quotes, outside "[...]" and outside comments and instructions of
  // the subset.
  std::optional<std::string> doctype(std::size_t& pos, XmlEvents& events) {
    const std::size_t n = s_.size();
    // pos+9 steps over "<!DOCTYPE"; leading spaces are left out because writing adds one space
    // back after the keyword.
    std::size_t i = pos + 9;
    while (i < n && is_xml_space(s_[i])) ++i;
    const std::size_t from = i;
    std::size_t brackets = 0;
    char quote = 0;
    while (i < n) {
      const char c = s_[i];
      // Inside quotes only the matching quote matters, so '[', ']' and '>' there are plain bytes.
      if (quote != 0) {
        if (c == quote) quote = 0;
        ++i;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        // An unmatched ']' is ignored rather than refused.
        if (brackets > 0) --brackets;
      } else if (brackets > 0 && c == '<' && s_.substr(i).starts_with("<!--")) {
        const std::size_t close = s_.find("-->", i + 4);
        if (close == std::string_view::npos) break;
        i = close + 3;
        continue;
      } else if (brackets > 0 && c == '<' && s_.substr(i).starts_with("<?")) {
        const std::size_t close = s_.find("?>", i + 2);
        if (close == std::string_view::npos) break;
        i = close + 2;
        continue;
      } else if (c == '>' && brackets == 0) {
        emit(events, XmlEventKind::DocType, from, i);
        pos = i + 1;
        return std::nullopt;
      }
      ++i;
    }
    return "dichiarazione DOCTYPE non chiusa" + at(pos);
  }

  std::optional<std::string> end_tag(std::size_t& pos, XmlEvents& events) {
    // The first '>' ends the tag; trailing spaces are trimmed, so "</a >" gives "a", which must
    // equal the innermost open name byte for byte, prefix included.
    const std::size_t close = s_.find('>', pos + 2);
    if (close == std::string_view::npos) return "tag di chiusura non chiuso" + at(pos);
    std::size_t name_end = close;
    while (name_end > pos + 2 && is_xml_space(s_[name_end - 1])) --name_end;
    const std::string_view name = s_.substr(pos + 2, name_end - (pos + 2));
    if (name.empty()) return "tag di chiusura senza nome" + at(pos);
    if (open_.empty()) {
      return "tag di chiusura </" + quoted_name(name) + "> senza elemento aperto" + at(pos);
    }
    const std::string_view top = open_.back();
    if (name != top) {
      return "tag di chiusura </" + quoted_name(name) + "> non corrisponde a <" +
             quoted_name(top) + ">" + at(pos);
    }
    open_.pop_back();
    // The End event's bytes are the name alone.
    emit(events, XmlEventKind::End, pos + 2, name_end);
    pos = close + 1;
    return std::nullopt;
  }

  std::optional<std::string> start_tag(std::size_t& pos, XmlEvents& events) {
    const std::size_t n = s_.size();
    const std::size_t from = pos + 1;
    std::size_t i = from;
    while (i < n && !is_xml_space(s_[i]) && s_[i] != '/' && s_[i] != '>') {
      const char c = s_[i];
      // These bytes are refused at once in an element name.
      if (c == '<' || c == '"' || c == '\'' || c == '=' || c == '&') {
        return "carattere '" + std::string(1, c) + "' non ammesso in un nome di elemento" + at(i);
      }
      ++i;
    }
    const std::size_t name_len = i - from;
    if (name_len == 0) return "nome di elemento mancante dopo '<'" + at(pos);
    char quote = 0;
    // The tag ends at the first '>' outside quotes, so a '>' inside a quoted value does not close
    // it, while a '<' outside quotes is an error.
    while (i < n) {
      const char c = s_[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '<') {
        return "carattere '<' non ammesso dentro un tag" + at(i);
      } else if (c == '>') {
        break;
      }
      ++i;
    }
    if (i >= n) return "tag <" + quoted_name(s_.substr(from, name_len)) + "> non chiuso" + at(pos);
    // Outside quotes at '>', so a '/' just before it is outside quotes too.
    if (s_[i - 1] == '/' && i - 1 >= from + name_len) {
      emit(events, XmlEventKind::Empty, from, i - 1, name_len);
    } else {
      emit(events, XmlEventKind::Start, from, i, name_len);
      // Only Start tags open an element, so only they are matched against end tags.
      open_.push_back(s_.substr(from, name_len));
    }
    pos = i + 1;
    return std::nullopt;
  }

  std::shared_ptr<const std::string> document_;  // null when read in place
  // whole_ includes any byte-order mark; s_ starts after it, offset_ (3 or 0) bytes in.
  std::string_view whole_;
  std::string_view s_;
  std::size_t offset_;
  std::size_t max_events_;
  std::vector<std::string_view> open_;  // names of open elements, outermost first
};

// The part after the last colon: "w:p" gives "p", "a:b:c" gives "c", a name without a colon stays
// whole.
std::string_view local_name(std::string_view qualified) {
  const std::size_t colon = qualified.rfind(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

namespace {

// Length of a leading UTF-8 byte-order mark (EF BB BF), 3 or 0.
std::size_t bom_length(std::string_view bytes) {
  return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
                 static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF
             ? 3
             : 0;
}

// Why the document cannot be read within the limits, checked before a byte
// is copied or an event built.
std::optional<std::string> refusal(std::string_view bytes, const XmlLimits& limits) {
  // The byte limit and the encoding check apply to the text after the mark.
  const std::string_view text = bytes.substr(bom_length(bytes));
  if (text.size() > limits.max_bytes) return xml_size_refusal(limits.max_bytes);
  if (!base::is_valid_utf8(text)) return "XML non in UTF-8";
  return std::nullopt;
}

}  // namespace

// The bytes are copied into a shared string that the returned list owns.
base::Result<XmlEvents> parse_xml_events(std::string_view bytes, XmlLimits limits) {
  if (std::optional<std::string> why = refusal(bytes, limits)) return fail(std::move(*why));
  return XmlTokenizer(std::make_shared<const std::string>(bytes), bom_length(bytes), limits.max_events).run();
}

// The list reads bytes in place without owning them, so they must outlive it and every view taken
// from it.
base::Result<XmlEvents> parse_xml_events_in_place(std::string_view bytes, XmlLimits limits) {
  if (std::optional<std::string> why = refusal(bytes, limits)) return fail(std::move(*why));
  return XmlTokenizer(bytes, bom_length(bytes), limits.max_events).run();
}

base::Result<XmlEvents> parse_xml_events(std::shared_ptr<const std::string> bytes, XmlLimits limits) {
  // A null pointer is read as an empty document.
  if (bytes == nullptr) bytes = std::make_shared<const std::string>();
  if (std::optional<std::string> why = refusal(*bytes, limits)) return fail(std::move(*why));
  const std::size_t bom = bom_length(*bytes);
  return XmlTokenizer(std::move(bytes), bom, limits.max_events).run();
}

namespace {

// The markup around an event's own bytes, as write_xml_events writes it.
struct Delimiters {
  std::string_view open;
  std::string_view close;
};

// Text has no markup; Decl and PI share "<?" and "?>" because the name stays in their bytes;
// DocType always gets one space after the keyword.
Delimiters delimiters(XmlEventKind kind) {
  switch (kind) {
    case XmlEventKind::Start: return {"<", ">"};
    case XmlEventKind::End: return {"</", ">"};
    case XmlEventKind::Empty: return {"<", "/>"};
    case XmlEventKind::Text: return {};
    case XmlEventKind::CData: return {"<![CDATA[", "]]>"};
    case XmlEventKind::Comment: return {"<!--", "-->"};
    case XmlEventKind::Decl:
    case XmlEventKind::PI: return {"<?", "?>"};
    case XmlEventKind::DocType: return {"<!DOCTYPE ", ">"};
    case XmlEventKind::GeneralRef: return {"&", ";"};
  }
  return {};
}

}  // namespace

// Worked: a Start with bytes `a x="1"` (7 bytes) is written in 9.
std::size_t xml_event_size(XmlEventView ev) {
  const Delimiters d = delimiters(ev.kind);
  return d.open.size() + ev.bytes.size() + d.close.size();
}

void append_xml_event(std::string& out, XmlEventView ev) {
  const Delimiters d = delimiters(ev.kind);
  out += d.open;
  out += ev.bytes;
  out += d.close;
}

std::string write_xml_events(const XmlEvents& events) {
  // Sized exactly: a dense part has an event every few bytes, and a margin
  // per event would reserve several times the document.
  std::size_t total = 0;
  // Two passes over the list: one to size the output, one to fill it.
  for (const XmlEventView ev : events) total += xml_event_size(ev);
  std::string out;
  out.reserve(total);
  for (const XmlEventView ev : events) append_xml_event(out, ev);
  return out;
}

// A value that cannot be normalised is kept as written, so "&nbsp;" stays "&nbsp;".
std::vector<XmlAttribute> element_attributes(XmlEventView tag) {
  std::vector<XmlAttribute> out;
  for (const RawAttribute& a : raw_attributes(tag)) {
    std::optional<std::string> value = normalise_value(a.raw);
    out.push_back(XmlAttribute{std::string(a.name), value ? std::move(*value) : std::string(a.raw)});
  }
  return out;
}

// Compares the raw qualified name without normalising values; a name with a prefix matches only
// with that prefix.
bool has_attribute(XmlEventView tag, std::string_view name) {
  for (const RawAttribute& a : raw_attributes(tag)) {
    if (a.name == name) return true;
  }
  return false;
}

// Returns the first match; a later attribute with the same name is never seen.
std::optional<std::string> attribute_value(XmlEventView tag, std::string_view name) {
  for (XmlAttribute& a : element_attributes(tag)) {
    if (a.name == name) return std::move(a.value);
  }
  return std::nullopt;
}

// The value goes in between double quotes as given, so the caller supplies text already escaped
// for them; no existing attribute of that name is checked. Kind and name_len carry over because an
// Empty's bytes exclude "/".
XmlEvent append_attribute(XmlEventView tag, std::string_view name, std::string_view value) {
  XmlEvent out{tag.kind, std::string(), tag.name_len};
  out.bytes.reserve(tag.bytes.size() + name.size() + value.size() + 4);
  out.bytes += tag.bytes;
  out.bytes += ' ';
  out.bytes += name;
  out.bytes += "=\"";
  out.bytes += value;
  out.bytes += '"';
  return out;
}

// Rebuilds the tag from its name and readable attributes, so skipped attributes drop out and every
// value ends up double-quoted with one space before each name. The transform sees the local name
// and raw value; a result equal to the raw value counts as unchanged, and a changed result is
// written verbatim.
RewrittenTag rewrite_tag_attributes(XmlEventView tag, const AttributeTransform& transform) {
  RewrittenTag out{XmlEvent{tag.kind, std::string(tag.name()), tag.name_len}, 0};
  std::string& b = out.tag.bytes;
  for (const RawAttribute& a : raw_attributes(tag)) {
    std::optional<std::string> fresh = transform(local_name(a.name), a.raw);
    b += ' ';
    b += a.name;
    b += "=\"";
    if (fresh && *fresh != a.raw) {
      b += *fresh;
      ++out.changed;
    } else {
      // A kept value that was single-quoted may hold '"': written as its
      // reference, so the double-quoted value stays well-formed and reads the
      // same.
      for (const char c : a.raw) {
        if (c == '"') {
          b += "&quot;";
        } else {
          b += c;
        }
      }
    }
    b += '"';
  }
  return out;
}

// A character or predefined reference is resolved; any other name comes back as "&name;".
std::string resolve_reference(std::string_view name) {
  std::string out;
  if (auto ch = character_reference(name)) {
    base::append_utf8(out, *ch);
    return out;
  }
  if (auto p = predefined_entity(name)) return std::string(1, *p);
  out.reserve(name.size() + 2);
  out += '&';
  out += name;
  out += ';';
  return out;
}

// Worked: "a\r\nb\rc" becomes "a\nb\nc"; text with no CR returns as is.
std::string xml_end_of_line(std::string_view text) {
  if (text.find('\r') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Selecting a Start drops its whole subtree: skip counts nested Start and End so the matching End
// goes too, and text or comments inside go with it. Each Empty or Start chosen counts as one
// removal.
XmlEdit remove_elements(XmlEvents events, const TagPredicate& select) {
  std::size_t count = 0;
  std::size_t skip = 0;
  events.retain([&](XmlEventView ev) {
    if (skip > 0) {
      if (ev.kind == XmlEventKind::Start) ++skip;
      if (ev.kind == XmlEventKind::End) --skip;
      return false;
    }
    if (ev.kind == XmlEventKind::Start && select(ev)) {
      ++count;
      skip = 1;
      return false;
    }
    if (ev.kind == XmlEventKind::Empty && select(ev)) {
      ++count;
      return false;
    }
    return true;
  });
  return XmlEdit{std::move(events), count};
}

// drop removes an element with its subtree; unwrap removes only its tags and keeps the content, so
// unwrapping span in "<p><span>x</span></p>" leaves "<p>x</p>". retained pairs each End with the
// decision taken at its Start.
XmlEdit filter_elements(XmlEvents events, const NamePredicate& drop, const NamePredicate& unwrap) {
  std::size_t count = 0;
  std::size_t skip = 0;
  std::vector<bool> retained;  // one flag per open element that was not dropped
  events.retain([&](XmlEventView ev) {
    if (skip > 0) {
      if (ev.kind == XmlEventKind::Start) ++skip;
      if (ev.kind == XmlEventKind::End) --skip;
      return false;
    }
    switch (ev.kind) {
      case XmlEventKind::Start:
        if (drop(ev.name())) {
          ++count;
          skip = 1;
          return false;
        }
        retained.push_back(!unwrap(ev.name()));
        return bool(retained.back());
      case XmlEventKind::Empty:
        if (drop(ev.name())) {
          ++count;
          return false;
        }
        return !unwrap(ev.name());
      case XmlEventKind::End:
        // An End with no recorded Start is kept.
        if (!retained.empty()) {
          const bool keep = retained.back();
          retained.pop_back();
          return keep;
        }
        return true;
      default:
        return true;
    }
  });
  return XmlEdit{std::move(events), count};
}

// Inside a selected element every Text, CData and reference goes, nested children included, while
// tags stay; a selected element nested in another is counted only as part of the outer one. count
// is the number of elements that actually lost text.
XmlEdit clear_element_text(XmlEvents events, const NamePredicate& select) {
  std::size_t count = 0;
  std::size_t depth = 0;
  bool dropped = false;
  events.retain([&](XmlEventView ev) {
    if (depth == 0) {
      if (ev.kind == XmlEventKind::Start && select(ev.name())) {
        depth = 1;
        dropped = false;
      }
      return true;
    }
    switch (ev.kind) {
      case XmlEventKind::Text:
      case XmlEventKind::CData:
      case XmlEventKind::GeneralRef:
        dropped = true;
        return false;
      case XmlEventKind::Start:
        ++depth;
        break;
      case XmlEventKind::End:
        if (--depth == 0 && dropped) ++count;
        break;
      default:
        break;
    }
    return true;
  });
  // An element left open at the end of the part still lost its text.
  if (depth > 0 && dropped) ++count;
  return XmlEdit{std::move(events), count};
}

// Only tags of selected names are rewritten, and set is called only when some value changed, so
// untouched tags keep their original bytes. count is the number of attributes changed, not tags.
XmlEdit rewrite_attributes(XmlEvents events, const NamePredicate& select,
                           const AttributeTransform& transform) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const XmlEventView ev = events[i];
    if (!is_tag(ev) || !select(ev.name())) continue;
    RewrittenTag r = rewrite_tag_attributes(ev, transform);
    if (r.changed > 0) {
      events.set(i, r.tag);
      count += r.changed;
    }
  }
  return XmlEdit{std::move(events), count};
}

// Keeps the declaration and the root's own tags: a Start is kept only at depth 0, an End only when
// it brings depth back to 0 or stands at depth 0. Text, comments, PIs, the doctype and everything
// inside the root are dropped.
XmlEvents keep_root_only(XmlEvents events) {
  std::size_t depth = 0;
  events.retain([&](XmlEventView ev) {
    switch (ev.kind) {
      case XmlEventKind::Decl:
      case XmlEventKind::Empty:
        return depth == 0;
      case XmlEventKind::Start:
        return depth++ == 0;
      case XmlEventKind::End:
        return depth == 0 || --depth == 0;
      default:
        return false;
    }
  });
  return events;
}

// Each event's bytes are copied into added_ because the list has no base document.
XmlEvents::XmlEvents(std::initializer_list<XmlEvent> events) {
  records_.reserve(events.size());
  for (const XmlEvent& ev : events) push_back(ev);
}

// Packs an event into four 32-bit fields; beyond these bounds the program stops with a fatal error
// instead of returning one.
XmlEvents::Record XmlEvents::make_record(XmlEventKind kind, std::size_t offset, std::size_t length,
                                         std::size_t name_len) {
  // Past these a document could not be parsed (64 MiB at most) nor grown by
  // its edits; refusing here keeps a wrapped offset from ever pointing at
  // other bytes.
  if (offset > 0xFFFFFFFFu || length > 0xFFFFFFFFu - offset || name_len >= (std::size_t{1} << 28)) {
    base::fatal("XmlEvents: buffer beyond 4 GiB");
  }
  return Record{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length),
                static_cast<std::uint32_t>(kind), static_cast<std::uint32_t>(name_len)};
}

// std::less gives a total order even on pointers into unrelated buffers, so the range test is
// defined. Bytes inside base_ or added_ reuse their offset; others are appended to added_, and
// empty bytes get offset 0.
XmlEvents::Record XmlEvents::record_of(XmlEventView ev) {
  if (ev.bytes.empty()) return make_record(ev.kind, 0, 0, ev.name_len);
  // Bytes the list already holds (an event of this list moved or repeated)
  // are not copied again.
  const auto within = [&](std::string_view area) {
    const std::less<const char*> before;
    return !before(ev.bytes.data(), area.data()) &&
           !before(area.data() + area.size(), ev.bytes.data() + ev.bytes.size());
  };
  if (within(base_)) {
    return make_record(ev.kind, static_cast<std::size_t>(ev.bytes.data() - base_.data()), ev.bytes.size(),
                       ev.name_len);
  }
  if (within(added_)) {
    return make_record(ev.kind, base_.size() + static_cast<std::size_t>(ev.bytes.data() - added_.data()),
                       ev.bytes.size(), ev.name_len);
  }
  const std::size_t offset = base_.size() + added_.size();
  added_.append(ev.bytes);
  return make_record(ev.kind, offset, ev.bytes.size(), ev.name_len);
}

void XmlEvents::push_back(XmlEventView ev) { records_.push_back(record_of(ev)); }

void XmlEvents::set(std::size_t i, XmlEventView ev) { records_[i] = record_of(ev); }

// Each splice replaces records first..last inclusive with its events: five records and {1, 2, [X]}
// give r0, X, r3, r4. Splices are ordered by first, equal firsts keeping their order; one starting
// before the previous end, or past the last record, is skipped, and last is clamped to the last
// record.
void XmlEvents::splice(std::vector<XmlSplice> splices) {
  if (splices.empty()) return;
  std::stable_sort(splices.begin(), splices.end(),
                   [](const XmlSplice& a, const XmlSplice& b) { return a.first < b.first; });
  std::size_t added = 0;
  // Reserves for the worst case, in which no record is removed.
  for (const XmlSplice& s : splices) added += s.with.size();
  std::vector<Record> out;
  out.reserve(records_.size() + added);
  std::size_t cursor = 0;
  for (const XmlSplice& s : splices) {
    if (s.first < cursor || s.first >= records_.size()) continue;
    out.insert(out.end(), records_.begin() + static_cast<std::ptrdiff_t>(cursor),
               records_.begin() + static_cast<std::ptrdiff_t>(s.first));
    for (const XmlEvent& ev : s.with) out.push_back(record_of(ev));
    cursor = std::min(s.last, records_.size() - 1) + 1;
  }
  out.insert(out.end(), records_.begin() + static_cast<std::ptrdiff_t>(cursor), records_.end());
  records_ = std::move(out);
}

}  // namespace corvane::io
