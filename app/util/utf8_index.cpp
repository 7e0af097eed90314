#include "util/utf8_index.h"

#include <algorithm>
#include <string>

#include "base/unicode.h"

namespace corvane::app {

Utf8Index::Utf8Index(const QString& text) {
  const qsizetype n = text.size();
  offsets_.reserve(static_cast<std::size_t>(n) + 1);
  std::int64_t bytes = 0;
  std::string scratch;  // the UTF-8 form of one character, measured
  for (qsizetype i = 0; i < n;) {
    const char16_t c = text[i].unicode();
    offsets_.push_back(bytes);
    char32_t cp = c;
    qsizetype units = 1;
    // A high surrogate pairs only with a low one: paired with anything else,
    // the next character would be swallowed into the replacement's bytes.
    if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
      cp = QChar::surrogateToUcs4(c, text[i + 1].unicode());
      units = 2;
      offsets_.push_back(bytes);
    }
    scratch.clear();
    base::append_utf8(scratch, cp);  // a lone surrogate becomes U+FFFD
    bytes += static_cast<std::int64_t>(scratch.size());
    i += units;
  }
  offsets_.push_back(bytes);
}

std::int64_t Utf8Index::byteOffset(qsizetype position) const {
  return offsets_[static_cast<std::size_t>(std::clamp<qsizetype>(position, 0, length()))];
}

qsizetype Utf8Index::position(std::int64_t byteOffset) const {
  const auto at = std::lower_bound(offsets_.begin(), offsets_.end(), byteOffset) - offsets_.begin();
  return std::min<qsizetype>(at, length());
}

}  // namespace corvane::app
