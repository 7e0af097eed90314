/*
 * Parses one package member into XML events with the given parse function, passes them to the
 * caller's edit, and writes the events back into the package only when the edit returns some.
 */
#include "io/xmlzip/member_edit.h"

#include <utility>

namespace corvane::io {

base::Result<XmlEvents> parse_member_events(std::shared_ptr<const std::string> data) {
  return parse_xml_events(std::move(data));
}

base::Status edit_member(ZipPackage& package, std::string_view name, const MemberEdit& edit,
                         MemberParse parse) {
  std::shared_ptr<const std::string> data = package.lookup_shared(name);
  // A member absent from the package is no error: nothing is parsed or edited, and success is
  // returned.
  if (data == nullptr) return {};
  base::Result<XmlEvents> events = parse(std::move(data));
  if (!events) return base::fail(events.error());
  std::optional<XmlEvents> edited = edit(std::move(events).value());
  if (edited) package.put(name, write_xml_events(*edited));
  return {};
}

}  // namespace corvane::io
