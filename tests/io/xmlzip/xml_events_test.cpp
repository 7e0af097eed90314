// The compact event list: events point into the parsed document and into a
// buffer of added bytes, so edits must keep every event reading its own
// bytes however the buffer grows, and a copy must never see the edits of
// the list it was copied from.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "io/xmlzip/xml.h"

namespace corvane::io {
namespace {

using K = XmlEventKind;

XmlEvents parsed(std::string_view xml) {
  auto r = parse_xml_events(xml);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : XmlEvents{};
}

TEST(XmlEvents, EditedBytesSurviveTheBufferGrowing) {
  XmlEvents events = parsed("<a><b>testo</b></a>");
  const std::string long_tag = "b " + std::string(200, 'x') + "=\"1\"";
  events.set(1, XmlEvent{K::Start, long_tag, 1});
  // Far more added bytes than the first edit: the buffer moves many times.
  for (int i = 0; i < 2000; ++i) events.push_back(XmlEvent{K::Text, "riempitivo " + std::to_string(i), 0});
  EXPECT_EQ(events[1].bytes, long_tag);
  EXPECT_EQ(events[1].name(), "b");
  EXPECT_EQ(events[2].bytes, "testo");
  EXPECT_EQ(events.back().bytes, "riempitivo 1999");
  // An event set from another of the same list keeps reading the right
  // bytes, wherever they lie.
  events.set(0, events[1]);
  events.set(2, events[events.size() - 1]);
  events.push_back(XmlEvent{K::Text, std::string(5000, 'y'), 0});
  EXPECT_EQ(events[0].bytes, long_tag);
  EXPECT_EQ(events[2].bytes, "riempitivo 1999");
}

TEST(XmlEvents, EditsAtTheEndsAndEmptyEvents) {
  XmlEvents events = parsed("<a>x</a>");
  events.set(events.size() - 1, XmlEvent{K::End, "a", 0});
  events.set(1, XmlEventView(K::Text, {}, 0));
  events.push_back(XmlEvent{K::Text, "", 0});
  events.push_back(XmlEvent{K::Empty, "z", 1});
  EXPECT_EQ(write_xml_events(events), "<a></a><z/>");
  ASSERT_EQ(events.size(), 5u);
  EXPECT_TRUE(events[1].bytes.empty());
  EXPECT_TRUE(events[3].bytes.empty());

  // Splices at the first and the last event, and one starting inside an
  // earlier stretch, which is passed over.
  std::vector<XmlSplice> splices;
  splices.push_back(XmlSplice{4, 4, {{K::Empty, "fine", 4}}});
  splices.push_back(XmlSplice{0, 1, {{K::Start, "b", 1}}});
  splices.push_back(XmlSplice{1, 2, {{K::Text, "mai", 0}}});
  events.splice(std::move(splices));
  EXPECT_EQ(write_xml_events(events), "<b></a><fine/>");

  XmlEvents none;
  none.splice({});
  none.retain([](XmlEventView) { return true; });
  EXPECT_EQ(write_xml_events(none), "");
}

TEST(XmlEvents, ACopyIsIndependentOfItsOriginal) {
  const XmlEvents original = parsed("<w:t>Mario Rossi</w:t>");
  XmlEvents copy = original;
  copy.set(1, XmlEvent{K::Text, "[PERSONA_1]", 0});
  copy.retain([](XmlEventView ev) { return ev.kind != K::End; });
  EXPECT_EQ(write_xml_events(copy), "<w:t>[PERSONA_1]");
  EXPECT_EQ(write_xml_events(original), "<w:t>Mario Rossi</w:t>");
}

TEST(XmlEvents, ASharedDocumentIsReadInPlaceAndKeptAlive) {
  auto document = std::make_shared<const std::string>("\xEF\xBB\xBF<a k=\"v\">testo</a>");
  auto r = parse_xml_events(document);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)[1].bytes.data(), document->data() + 12);  // no copy
  document.reset();  // the list holds its own share
  EXPECT_EQ(write_xml_events(*r), "<a k=\"v\">testo</a>");
  EXPECT_EQ(attribute_value((*r)[0], "k"), "v");

  auto nothing = parse_xml_events(std::shared_ptr<const std::string>());
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing->empty());
}

}  // namespace
}  // namespace corvane::io
