/*
 * Lists the handler's part names and builds notes by putting a count in place of "{}".
 */
#include "io/xmlzip/package_handler.h"

namespace corvane::io {

std::vector<std::string> PackageHandler::part_names() const {
  std::vector<std::string> names;
  names.reserve(parts_.size());
  for (const XmlPart& p : parts_) names.push_back(p.name);
  return names;
}

std::string with_count(std::string_view templ, std::size_t count) {
  std::string out(templ);
  const std::size_t at = out.find("{}");
  // Only the first "{}" is replaced, and a template without one comes back unchanged: "{} parti"
  // with 3 gives "3 parti".
  if (at != std::string::npos) out.replace(at, 2, std::to_string(count));
  return out;
}

std::string with_count(std::string_view one, std::string_view many, std::size_t count) {
  // A count of zero takes the plural template.
  return with_count(count == 1 ? one : many, count);
}

}  // namespace corvane::io
