// Small in-memory packages for the OOXML tests: members given as name and
// text, written with the project's own ZIP writer.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "io/xmlzip/zip.h"

namespace corvane::io::testing {

using Members = std::vector<std::pair<std::string, std::string>>;

inline ZipPackage make_package(const Members& members) {
  ZipPackage package;
  for (const auto& [name, data] : members) package.put(name, data);
  return package;
}

inline std::string make_zip(const Members& members) {
  return write_package(make_package(members)).value();
}

inline const std::string kXmlDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
inline const std::string kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// A word/document.xml whose body holds `body`.
inline std::string word_document(const std::string& body) {
  return kXmlDecl + R"(<w:document xmlns:w=")" + kWordNs +
         R"(" xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")" +
         R"( xmlns:x15ac="http://schemas.microsoft.com/office/spreadsheetml/2010/11/ac"><w:body>)" +
         body + "</w:body></w:document>";
}

// A paragraph with one run of text.
inline std::string para(const std::string& text) {
  return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

// A header, footer or notes part (root `root`) holding `body`.
inline std::string story(const std::string& root, const std::string& body) {
  return kXmlDecl + "<" + root + R"( xmlns:w=")" + kWordNs + R"(">)" + body + "</" + root + ">";
}

inline std::string member(const ZipPackage& package, const std::string& name) {
  const std::string* data = package.lookup(name);
  return data == nullptr ? std::string("<assente>") : *data;
}

}  // namespace corvane::io::testing
