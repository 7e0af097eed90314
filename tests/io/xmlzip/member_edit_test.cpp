#include "io/xmlzip/member_edit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::io {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// An edit that appends an empty element after the last event.
std::optional<XmlEvents> add_mark(XmlEvents events) {
  events.push_back(XmlEvent{XmlEventKind::Empty, "segno", 5});
  return events;
}

// Looked up as lookup finds it (any ASCII case), put back under the stored
// name; an edit that returns nothing, an absent member and a member that
// does not parse all leave the package as it was.
TEST(EditMember, PutsTheEditedEventsBackOnlyWhenTheEditGivesThem) {
  struct Case {
    const char* name;
    std::string asked;
    MemberEdit edit;
    std::string data;      // of the member "a/b.xml" before
    std::string expected;  // after
    std::string error;
  };
  const std::vector<Case> cases = {
      {"edited", "a/b.xml", add_mark, "<r/>", "<r/><segno/>", ""},
      {"other_case", "A/B.XML", add_mark, "<r/>", "<r/><segno/>", ""},
      {"written_anew_even_unchanged", "a/b.xml", [](XmlEvents e) { return std::optional<XmlEvents>(std::move(e)); },
       std::string(kBom) + "<r/>", "<r/>", ""},
      {"left_as_it_was", "a/b.xml", [](XmlEvents) { return std::optional<XmlEvents>(); }, std::string(kBom) + "<r/>",
       std::string(kBom) + "<r/>", ""},
      {"absent", "c.xml", add_mark, "<r/>", "<r/>", ""},
      {"does_not_parse", "a/b.xml", add_mark, "<r", "<r", "XML non valido"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZipPackage package;
    package.put("a/b.xml", c.data);
    const base::Status st = edit_member(package, c.asked, c.edit);
    EXPECT_EQ(st.ok(), c.error.empty());
    if (!c.error.empty()) {
      EXPECT_TRUE(st.error().starts_with(c.error)) << st.error();
    }
    ASSERT_EQ(package.size(), 1u);
    EXPECT_EQ(package.entries()[0].name, "a/b.xml");
    EXPECT_EQ(package.entries()[0].data(), c.expected);
  }
}

// A format's own reading can refuse what parses.
TEST(EditMember, TheGivenParseDecides) {
  ZipPackage package;
  package.put("a.xml", "<r/>");
  const MemberParse refuse = [](std::shared_ptr<const std::string>) -> base::Result<XmlEvents> {
    return base::fail("rifiutato");
  };
  const base::Status st = edit_member(package, "a.xml", add_mark, refuse);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "rifiutato");
  EXPECT_EQ(*package.lookup("a.xml"), "<r/>");
}

}  // namespace
}  // namespace corvane::io
