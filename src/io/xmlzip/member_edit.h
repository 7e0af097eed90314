// One XML member of a package edited in place: looked up, parsed, its events
// changed and put back under the same name, as the office readers clean the
// hidden parts of a package when they open it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "io/xmlzip/xml.h"
#include "io/xmlzip/zip.h"

namespace corvane::io {

// What an edit makes of a member's events: the events to put back, or
// nothing to leave the member as it was.
using MemberEdit = std::function<std::optional<XmlEvents>(XmlEvents)>;

// How a member's bytes become events: parse_xml_events, or a format's
// reading that refuses more.
using MemberParse = base::Result<XmlEvents> (*)(std::shared_ptr<const std::string> data);
base::Result<XmlEvents> parse_member_events(std::shared_ptr<const std::string> data);

// Parses the member `name` (lookup's match; none: nothing is done), lets
// `edit` change its events and puts what it returns back under that name
// (written anew even when the events are the ones parsed). Fails with the
// parse's message, the member left as it was.
[[nodiscard]] base::Status edit_member(ZipPackage& package, std::string_view name, const MemberEdit& edit,
                                       MemberParse parse = parse_member_events);

}  // namespace corvane::io
