// Translates between positions in a text as the user interface counts them
// (UTF-16 code units) and the UTF-8 byte offsets of the engine's findings.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace corvane::app {

class Utf8Index {
 public:
  // One pass over the text. A surrogate pair counts 4 bytes and both its units
  // carry the offset of its first byte; a lone surrogate counts 3, the length
  // of the replacement character that stands for it in UTF-8.
  explicit Utf8Index(const QString& text = {});

  // Number of UTF-16 code units of the text.
  qsizetype length() const { return static_cast<qsizetype>(offsets_.size()) - 1; }
  // UTF-8 byte offset at which the unit at `position` begins; the position is
  // first clamped to 0 … length(), so length() gives the text's UTF-8 size.
  std::int64_t byteOffset(qsizetype position) const;
  // The smallest position whose byte offset is at least `byteOffset`, or
  // length() when none is: an offset inside a character gives the position
  // after it, the offset of a surrogate pair the position of its first unit.
  qsizetype position(std::int64_t byteOffset) const;

  // length() + 1 non-decreasing byte offsets, the last one the UTF-8 size.
  const std::vector<std::int64_t>& offsets() const { return offsets_; }

 private:
  std::vector<std::int64_t> offsets_;
};

}  // namespace corvane::app
