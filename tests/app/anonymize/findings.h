// Findings written compactly for the tables of the anonymize tests.
#pragma once

#include "engine/engine.h"
#include "util/utf8_index.h"

namespace corvane::app::testing {

// A finding of `kind` over the UTF-16 range [from, to) of `text`, with its
// byte offsets taken from the text.
inline FindingDto finding(const QString& text, const QString& kind, qsizetype from, qsizetype to,
                          const QString& confidence = QStringLiteral("high"), bool accepted = true,
                          const QString& source = QStringLiteral("validato")) {
  const Utf8Index index(text);
  FindingDto f;
  f.type_code = kind;
  f.type_label = kind.at(0) + kind.mid(1).toLower();
  f.start = static_cast<std::uint32_t>(index.byteOffset(from));
  f.end = static_cast<std::uint32_t>(index.byteOffset(to));
  f.text = text.mid(from, to - from);
  f.score = 0.9f;
  f.confidence = confidence;
  f.source = source;
  f.accepted = accepted;
  return f;
}

// The finding of the first occurrence of `value` in `text`.
inline FindingDto findingOf(const QString& text, const QString& kind, const QString& value,
                            const QString& confidence = QStringLiteral("high"), bool accepted = true) {
  const qsizetype at = text.indexOf(value);
  return finding(text, kind, at, at + value.size(), confidence, accepted);
}

}  // namespace corvane::app::testing
