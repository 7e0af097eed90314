// libFuzzer target for the XML events: no crash on any input; a document that
// parses writes back into one that parses into the same events; rebuilt tags
// and rewritten runs stay well-formed; the edits run on whatever parsed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "io/xmlzip/logical.h"
#include "io/xmlzip/xml.h"

namespace {

using namespace corvane::io;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "fuzz_xml: %s\n", what);
  std::abort();
}

bool same_events(const XmlEvents& a, const XmlEvents& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].bytes != b[i].bytes || a[i].name_len != b[i].name_len) return false;
  }
  return true;
}

class AllText : public TextRules {
 public:
  bool is_text_parent(OpenElements open) const override { return open.size() % 3 != 2; }
  std::optional<std::string> end_separator(std::string_view name, OpenElements) const override {
    if (name.size() % 2 == 0) return std::string("\n");
    return std::nullopt;
  }
  std::optional<std::string> empty_element_text(const XmlEvent& tag, OpenElements) const override {
    if (tag.name_len % 2 == 1) return std::string("\t");
    return std::nullopt;
  }
};

std::size_t boundary(const std::string& s, std::size_t pos) {
  while (pos > 0 && pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto first = parse_xml_events(input);
  if (!first.ok()) return 0;

  const std::string written = write_xml_events(*first);
  auto second = parse_xml_events(written);
  if (!second.ok()) fault("written events do not parse");
  // Character data that starts the document with U+FEFF (a second mark after
  // the one dropped) is read as a byte-order mark once written: the one
  // documented difference of a round trip.
  const bool leading_mark = written.starts_with("\xEF\xBB\xBF");
  if (!leading_mark && !same_events(*first, *second)) fault("parse(write(parse(x))) differs from parse(x)");

  for (const XmlEvent& ev : *first) {
    if (ev.kind != XmlEventKind::Start && ev.kind != XmlEventKind::Empty) continue;
    (void)element_attributes(ev);
    (void)has_attribute(ev, "xml:space");
    const RewrittenTag kept = rewrite_tag_attributes(ev, [](std::string_view, std::string_view) {
      return std::optional<std::string>();
    });
    if (!parse_xml_events("<" + kept.tag.bytes + "/>").ok()) fault("rebuilt tag is not well-formed");
  }
  for (const XmlEvent& ev : *first) {
    if (ev.kind == XmlEventKind::GeneralRef) (void)resolve_reference(ev);
  }

  auto odd = [](std::string_view name) { return name.size() % 2 == 1; };
  auto starts_a = [](std::string_view name) { return !name.empty() && name[0] == 'a'; };
  (void)write_xml_events(filter_elements(*first, odd, starts_a).events);
  (void)write_xml_events(clear_element_text(*first, starts_a).events);
  (void)write_xml_events(remove_elements(*first, [](const XmlEvent& t) { return t.name_len % 3 == 0; }).events);
  (void)write_xml_events(keep_root_only(*first));
  (void)write_xml_events(rewrite_attributes(*first, odd, [](std::string_view l, std::string_view) {
                           return l.size() % 2 ? std::optional<std::string>("x") : std::nullopt;
                         }).events);

  // Rewriting runs with markup-laden placeholders must keep the part
  // well-formed.
  std::vector<XmlPart> parts{{"xml", std::move(*first), {}}};
  LogicalText logical;
  parts[0].runs = collect_logical_text(parts[0].events, AllText(), 0, logical);
  const std::size_t n = logical.text.size();
  const std::size_t a = boundary(logical.text, n / 3);
  const std::size_t b = boundary(logical.text, (2 * n) / 3);
  const std::size_t c = boundary(logical.text, (size % 7) < n ? size % 7 : n);
  const std::vector<corvane::document::Replacement> reps = {
      {"<&\"'>\r", a, b}, {"[X]", c, c < b ? b : c}, {"", b, n}};
  auto applied = apply_to_runs(parts, logical, reps, std::string_view("t"));
  if (!applied.ok()) fault("replacements inside the text were refused");
  if (!parse_xml_events(write_xml_events(parts[0].events)).ok()) fault("rewritten runs are not well-formed");
  return 0;
}
