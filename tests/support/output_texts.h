// The texts of a handler's output_texts without their places, for tests
// that look only at what was read.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "document/handler.h"

namespace corvane::support {

inline std::vector<std::string> texts_of(const std::vector<document::OutputText>& read) {
  std::vector<std::string> texts;
  texts.reserve(read.size());
  for (const document::OutputText& t : read) texts.push_back(t.text);
  return texts;
}

inline base::Result<std::vector<std::string>> texts_of(
    base::Result<std::vector<document::OutputText>> read) {
  if (!read.ok()) return std::move(read).take_error();
  return texts_of(*read);
}

}  // namespace corvane::support
