// What the handlers of ZIP packages of XML parts (DOCX, XLSX, ODT and ODS)
// hold and give alike: the package cleaned at open, the XML parts whose text
// they read, the logical text over those parts and the notes of the opening.
// Each format adds its format word, its writing and its reading back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "document/handler.h"
#include "io/xmlzip/logical.h"
#include "io/xmlzip/zip.h"

namespace corvane::io {

class PackageHandler : public document::DocumentHandler {
 public:
  std::string_view text() const final { return logical_.text; }
  std::vector<std::string> notes() const final { return notes_; }

  const ZipPackage& package() const { return package_; }
  const std::vector<XmlPart>& parts() const { return parts_; }
  const LogicalText& logical() const { return logical_; }
  // The names of the parts whose text the handler reads: in an output
  // their character data is a reading of the reviewed text.
  std::vector<std::string> part_names() const;

 protected:
  PackageHandler(ZipPackage package, std::vector<XmlPart> parts, LogicalText logical,
                 std::vector<std::string> notes)
      : package_(std::move(package)),
        parts_(std::move(parts)),
        logical_(std::move(logical)),
        notes_(std::move(notes)) {}

 private:
  ZipPackage package_;
  std::vector<XmlPart> parts_;
  LogicalText logical_;
  std::vector<std::string> notes_;
};

// A note from its template: the first "{}" replaced by the count in decimal.
std::string with_count(std::string_view templ, std::size_t count);
// The same with the singular template for a count of one.
std::string with_count(std::string_view one, std::string_view many, std::size_t count);

}  // namespace corvane::io
