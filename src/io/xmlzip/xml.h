// XML documents as flat event lists that keep the raw bytes of every piece of
// markup, so that whatever the system does not touch is written back byte for
// byte; plus attribute and reference reading and the edits with which the
// format handlers strip hidden content from a part. Nothing is a tree and
// nothing recurses: nesting depth is bounded only by memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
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

// One event with its raw bytes, markup delimiters left out:
//   Start "<" bytes ">", End "</" bytes ">", Empty "<" bytes "/>", Text bytes,
//   CData "<![CDATA[" bytes "]]>", Comment "<!--" bytes "-->",
//   Decl / PI "<?" bytes "?>", DocType "<!DOCTYPE " bytes ">",
//   GeneralRef "&" bytes ";".
struct XmlEvent {
  XmlEventKind kind = XmlEventKind::Text;
  std::string bytes;
  // Start, Empty, Decl, PI: length of the name at the head of `bytes`.
  std::size_t name_len = 0;

  // The qualified name (Start, Empty, Decl, PI), e.g. "w:t"; empty otherwise.
  std::string_view name() const { return std::string_view(bytes).substr(0, name_len); }
};

using XmlEvents = std::vector<XmlEvent>;

// One attribute as element_attributes reads it: qualified name as written and
// the value normalised as XML prescribes (or as written when that fails).
struct XmlAttribute {
  std::string name;
  std::string value;
};

// The text after the last ":" of a qualified name (all of it when it has none).
std::string_view local_name(std::string_view qualified);

// What one document may hold, checked before any event is built: every
// event costs its own bytes and a record, so a small archive inflating to a
// flood of tiny tags would otherwise take gigabytes before being refused.
inline constexpr std::size_t kXmlMaxBytes = std::size_t{64} << 20;   // 64 MiB
inline constexpr std::size_t kXmlMaxEvents = std::size_t{4} << 20;  // 4,194,304

// The limits of one reading, each refusal naming the one it hit.
struct XmlLimits {
  std::size_t max_bytes = kXmlMaxBytes;
  std::size_t max_events = kXmlMaxEvents;
};

// Reads a document into events. A leading UTF-8 byte-order mark is dropped.
// Fails with "XML non in UTF-8", "XML non valido: <what, where>", or, past
// the limits, "XML troppo grande: oltre 64 MiB" (max_bytes, in MiB when a
// whole number of them, else in bytes) and "XML troppo grande: oltre 4194304
// tra elementi e testi" (max_events).
// A document without elements, and elements still open at the end, are
// accepted.
base::Result<XmlEvents> parse_xml_events(std::string_view bytes, XmlLimits limits = {});

// Writes events back as the table above shows; never fails, escapes nothing.
std::string write_xml_events(const XmlEvents& events);

// The attributes of a Start or Empty tag in document order; unreadable ones
// are skipped, repeated names all returned.
std::vector<XmlAttribute> element_attributes(const XmlEvent& tag);

// True when an attribute of exactly this qualified name is in the tag.
bool has_attribute(const XmlEvent& tag, std::string_view name);

// The value of the first attribute with exactly this qualified name, decoded
// as element_attributes decodes it, or nothing.
std::optional<std::string> attribute_value(const XmlEvent& tag, std::string_view name);

// The tag with ` name="value"` appended (value not escaped, no duplicate check).
XmlEvent append_attribute(const XmlEvent& tag, std::string_view name, std::string_view value);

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
RewrittenTag rewrite_tag_attributes(const XmlEvent& tag, const AttributeTransform& transform);

// The text a GeneralRef stands for: a valid non-zero character reference, one
// of the five predefined entities, else "&" name ";" as written.
std::string resolve_reference(std::string_view name);
inline std::string resolve_reference(const XmlEvent& ref) { return resolve_reference(ref.bytes); }

// XML end-of-line handling: CR LF and a lone CR each become LF.
std::string xml_end_of_line(std::string_view text);

// Result of an edit: the new list and what the edit counts.
struct XmlEdit {
  XmlEvents events;
  std::size_t count = 0;
};

using TagPredicate = std::function<bool(const XmlEvent& tag)>;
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
