// XML documents as flat event lists that keep the raw bytes of every piece of
// markup, so that whatever the system does not touch is written back byte for
// byte; plus attribute and reference reading and the edits with which the
// format handlers strip hidden content from a part. Nothing is a tree and
// nothing recurses: nesting depth is bounded only by memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace corvane::io {

enum class XmlEventKind : std::uint8_t {
  Start = 0,
  End,
  Empty,
  Text,
  CData,
  Comment,
  Decl,
  PI,
  DocType,
  GeneralRef,
};

// What one document may hold, checked before any event is built: every
// event costs a 12-byte record, so a small archive inflating to a flood of
// tiny tags would otherwise take gigabytes before being refused. The event
// budget lets a document of the byte budget through at the density Word and
// Calc write (a tag every 10 to 13 bytes) and keeps the worst case, a tag
// every 4 bytes, at three times its size in records.
inline constexpr std::size_t kXmlMaxBytes = std::size_t{64} << 20;    // 64 MiB
inline constexpr std::size_t kXmlMaxEvents = std::size_t{16} << 20;  // 16,777,216

// The limits of one reading, each refusal naming the one it hit.
struct XmlLimits {
  std::size_t max_bytes = kXmlMaxBytes;
  std::size_t max_events = kXmlMaxEvents;
};

struct XmlEventView;

// One event with its raw bytes, markup delimiters left out:
//   Start "<" bytes ">", End "</" bytes ">", Empty "<" bytes "/>", Text bytes,
//   CData "<![CDATA[" bytes "]]>", Comment "<!--" bytes "-->",
//   Decl / PI "<?" bytes "?>", DocType "<!DOCTYPE " bytes ">",
//   GeneralRef "&" bytes ";".
// This form owns its bytes: it is how new events are built.
struct XmlEvent {
  XmlEventKind kind = XmlEventKind::Text;
  std::string bytes;
  // Start, Empty, Decl, PI: length of the name at the head of `bytes`.
  std::size_t name_len = 0;

  // The qualified name (Start, Empty, Decl, PI), e.g. "w:t"; empty otherwise.
  std::string_view name() const { return std::string_view(bytes).substr(0, name_len); }
};

// An event as a list holds it: the same fields, the bytes seen in the list's
// buffer (valid until the list changes). Every reading function takes this
// form; an XmlEvent converts to it for free, and back by copying its bytes.
struct XmlEventView {
  XmlEventKind kind = XmlEventKind::Text;
  std::string_view bytes;
  std::size_t name_len = 0;

  XmlEventView() = default;
  XmlEventView(XmlEventKind k, std::string_view b, std::size_t n) : kind(k), bytes(b), name_len(n) {}
  // Both conversions implicit, so that an XmlEvent goes wherever a view is
  // read and a view wherever an XmlEvent is kept.
  XmlEventView(const XmlEvent& ev) : kind(ev.kind), bytes(ev.bytes), name_len(ev.name_len) {}
  operator XmlEvent() const { return XmlEvent{kind, std::string(bytes), name_len}; }

  std::string_view name() const { return bytes.substr(0, name_len); }
};

// A stretch [first, last] of a list's events, to be replaced by `with`.
struct XmlSplice {
  std::size_t first = 0;
  std::size_t last = 0;
  std::vector<XmlEvent> with;
};

// A document's events in document order, compactly: per event a 12-byte
// record (offset and length of its bytes, kind, name length) into the bytes
// the list holds, which are the parsed document itself (shared, never
// modified, and not copied when the document is given as a shared string)
// followed by a buffer of the bytes of events set or added later. Copying a
// list copies its records and that buffer, never the document. A view's
// bytes may move when the buffer grows: keep no view across a change of the
// list.
class XmlEvents {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = XmlEventView;
    using difference_type = std::ptrdiff_t;
    using reference = XmlEventView;
    using pointer = void;

    const_iterator() = default;
    const_iterator(const XmlEvents* list, std::size_t i) : list_(list), i_(i) {}
    XmlEventView operator*() const { return (*list_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++i_;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }

   private:
    const XmlEvents* list_ = nullptr;
    std::size_t i_ = 0;
  };
  using iterator = const_iterator;

  XmlEvents() = default;
  XmlEvents(std::initializer_list<XmlEvent> events);

  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  void reserve(std::size_t events) { records_.reserve(events); }

  XmlEventView operator[](std::size_t i) const {
    const Record r = records_[i];
    const std::size_t base = base_.size();
    const std::string_view bytes = r.offset < base || r.length == 0
                                       ? base_.substr(r.offset, r.length)
                                       : std::string_view(added_).substr(r.offset - base, r.length);
    return XmlEventView(static_cast<XmlEventKind>(r.kind), bytes, r.name_len);
  }
  XmlEventView front() const { return (*this)[0]; }
  XmlEventView back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

  // Adds an event at the end.
  void push_back(XmlEventView ev);
  // Replaces event i.
  void set(std::size_t i, XmlEventView ev);
  // Keeps, in place and in order, the events for which keep(view) is true;
  // keep is called once per event, in document order.
  template <class Keep>
  void retain(Keep&& keep) {
    std::size_t w = 0;
    for (std::size_t r = 0; r < records_.size(); ++r) {
      if (keep((*this)[r])) records_[w++] = records_[r];
    }
    records_.resize(w);
  }
  // Applies the splices in one pass, in order of `first`; one starting
  // inside a stretch already replaced is passed over.
  void splice(std::vector<XmlSplice> splices);

 private:
  struct Record {
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t kind : 4;
    std::uint32_t name_len : 28;
  };
  friend class XmlTokenizer;
  static Record make_record(XmlEventKind kind, std::size_t offset, std::size_t length,
                            std::size_t name_len);
  // The record of `ev`, its bytes appended to the buffer unless already there.
  Record record_of(XmlEventView ev);

  std::shared_ptr<const std::string> document_;  // owner of base_, if any
  std::string_view base_;                         // all of *document_
  std::string added_;
  std::vector<Record> records_;
};

// One attribute as element_attributes reads it: qualified name as written and
// the value normalised as XML prescribes (or as written when that fails).
struct XmlAttribute {
  std::string name;
  std::string value;
};

// The text after the last ":" of a qualified name (all of it when it has none).
std::string_view local_name(std::string_view qualified);

// Reads a document into events. A leading UTF-8 byte-order mark is dropped.
// Fails with "XML non in UTF-8", "XML non valido: <what, where>", or, past
// the limits, "XML troppo grande: oltre 64 MiB" (max_bytes, in MiB when a
// whole number of them, else in bytes) and "XML troppo grande: oltre 16777216
// tra elementi e testi" (max_events).
// A document without elements, and elements still open at the end, are
// accepted.
base::Result<XmlEvents> parse_xml_events(std::string_view bytes, XmlLimits limits = {});
// The refusal of a document over `max_bytes`: "XML troppo grande: oltre 64 MiB".
// Inline, so that the archive reader can give it without the XML reader.
inline std::string xml_size_refusal(std::size_t max_bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  return "XML troppo grande: oltre " + (max_bytes % kMiB == 0 ? std::to_string(max_bytes / kMiB) + " MiB"
                                                              : std::to_string(max_bytes) + " byte");
}
// The same, the events reading the shared document in place instead of a
// copy of it.
base::Result<XmlEvents> parse_xml_events(std::shared_ptr<const std::string> bytes,
                                         XmlLimits limits = {});
// The same over `bytes` in place, neither copied nor owned: for a reading
// whose events go before the bytes do.
base::Result<XmlEvents> parse_xml_events_in_place(std::string_view bytes, XmlLimits limits = {});

// Writes events back as the table above shows; never fails, escapes nothing.
std::string write_xml_events(const XmlEvents& events);
// One event as write_xml_events writes it, appended to `out`, and its size.
void append_xml_event(std::string& out, XmlEventView ev);
std::size_t xml_event_size(XmlEventView ev);

// The attributes of a Start or Empty tag in document order; unreadable ones
// are skipped, repeated names all returned.
std::vector<XmlAttribute> element_attributes(XmlEventView tag);

// True when an attribute of exactly this qualified name is in the tag.
bool has_attribute(XmlEventView tag, std::string_view name);

// The value of the first attribute with exactly this qualified name, decoded
// as element_attributes decodes it, or nothing.
std::optional<std::string> attribute_value(XmlEventView tag, std::string_view name);

// The tag with ` name="value"` appended (value not escaped, no duplicate check).
XmlEvent append_attribute(XmlEventView tag, std::string_view name, std::string_view value);

// Receives an attribute's local name and its raw value as written; returns a
// new raw value (already escaped) or nothing to keep the old one.
using AttributeTransform =
    std::function<std::optional<std::string>(std::string_view local, std::string_view raw)>;

struct RewrittenTag {
  XmlEvent tag;
  std::size_t changed = 0;
};

// Rebuilds the tag as name plus ` qname="value"` per readable attribute, the
// transform's value where it gives a different one. Counts changed values.
RewrittenTag rewrite_tag_attributes(XmlEventView tag, const AttributeTransform& transform);

// The text a GeneralRef stands for: a valid non-zero character reference, one
// of the five predefined entities, else "&" name ";" as written.
std::string resolve_reference(std::string_view name);
inline std::string resolve_reference(XmlEventView ref) { return resolve_reference(ref.bytes); }

// XML end-of-line handling: CR LF and a lone CR each become LF.
std::string xml_end_of_line(std::string_view text);

// Result of an edit: the new list and what the edit counts.
struct XmlEdit {
  XmlEvents events;
  std::size_t count = 0;
};

using TagPredicate = std::function<bool(XmlEventView tag)>;
using NamePredicate = std::function<bool(std::string_view qualified_name)>;

// Removes every element (outermost only) whose start or empty tag satisfies
// the predicate, with all its content; counts removed elements.
XmlEdit remove_elements(XmlEvents events, const TagPredicate& select);

// Drops elements whose name satisfies `drop` (counted) and unwraps those that
// satisfy `unwrap` (tags removed, content kept, not counted).
XmlEdit filter_elements(XmlEvents events, const NamePredicate& drop, const NamePredicate& unwrap);

// Removes Text, CData and GeneralRef events inside every selected element
// (outermost only); counts selected elements that held such an event.
XmlEdit clear_element_text(XmlEvents events, const NamePredicate& select);

// rewrite_tag_attributes on every Start or Empty tag whose name is selected;
// a tag with no changed value stays byte for byte. Counts changed values.
XmlEdit rewrite_attributes(XmlEvents events, const NamePredicate& select,
                           const AttributeTransform& transform);

// Keeps only the declaration and the root's start and end tags (or the root's
// empty tag), with its attributes intact.
XmlEvents keep_root_only(XmlEvents events);

// An unsigned decimal with an optional leading "+" (a count or index in an
// attribute value or a member name); nothing on any other character, on an
// empty value or on overflow of `Unsigned`.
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

}  // namespace corvane::io
