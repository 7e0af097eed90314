// A long review made up here, with no engine: 400 paragraphs (some 130,000
// characters, about 54 pages) of invented records, each naming one person
// with a tax code, a birth date, an address, a telephone number and an
// email, every value different, so the review lists 2,400 groups of one
// finding each. Every fourth finding of medium confidence is left for the
// user to verify. The same shape as tools/fixtures/make_long_docx.py writes
// as a DOCX for the real engine.
#pragma once

#include <QList>
#include <QString>

#include "engine/engine.h"
#include "util/utf8_index.h"

namespace corvane::app::testing {

struct LongDocument {
  QString text;
  QList<FindingDto> findings;
};

inline LongDocument longDocument(int paragraphs = 400) {
  static const char* const first[] = {"Marco",  "Giulia", "Luca",   "Francesca", "Alessandro",
                                      "Chiara", "Matteo", "Sara",   "Lorenzo",   "Elena"};
  static const char* const last[] = {"Rossi", "Bianchi", "Romano", "Colombo", "Ricci",
                                     "Marino", "Greco",  "Bruno",  "Gallo",   "Conti"};
  struct Span {
    const char* kind;
    const char* label;
    qsizetype from;
    qsizetype to;
  };
  LongDocument doc;
  QList<Span> spans;
  const auto add = [&](const char* kind, const char* label, const QString& value) {
    spans.append({kind, label, doc.text.size(), doc.text.size() + value.size()});
    doc.text += value;
  };
  doc.text = QStringLiteral("Registro delle dichiarazioni\n");
  for (int i = 0; i < paragraphs; ++i) {
    doc.text += QStringLiteral("%1. Il sig. ").arg(i + 1);
    add("PERSONA", "Persona",
        QStringLiteral("%1 %2 %3").arg(QLatin1StringView(first[i % 10]), QLatin1StringView(last[(i / 10) % 10]),
                                       QLatin1StringView(last[(i / 100) % 10])));
    doc.text += QStringLiteral(", codice fiscale ");
    add("CF", "Codice fiscale", QStringLiteral("RSSMRA%1A%2H501Z").arg(40 + i % 60).arg(1 + i % 28, 2, 10, QLatin1Char('0')) +
                                    QString::number(i));
    doc.text += QStringLiteral(", nato il ");
    add("DATA_NASCITA", "Data di nascita", QStringLiteral("%1 marzo %2").arg(1 + i % 28).arg(1900 + i));
    doc.text += QStringLiteral(", residente in ");
    add("INDIRIZZO", "Indirizzo", QStringLiteral("via Garibaldi %1").arg(i + 1));
    doc.text += QStringLiteral(", telefono ");
    add("TELEFONO", "Telefono", QStringLiteral("06 %1").arg(5000000 + i * 37));
    doc.text += QStringLiteral(", email ");
    add("EMAIL", "Email", QStringLiteral("persona%1@esempio.it").arg(i));
    doc.text += QStringLiteral(
        ", ha depositato in cancelleria il referto allegato, che conferma la diagnosi e le cure prescritte "
        "dal medico curante, a disposizione del tribunale.\n");
  }
  const Utf8Index index(doc.text);
  for (qsizetype i = 0; i < spans.size(); ++i) {
    const Span& s = spans[i];
    FindingDto f;
    f.type_code = QString::fromLatin1(s.kind);
    f.type_label = QString::fromLatin1(s.label);
    f.start = static_cast<std::uint32_t>(index.byteOffset(s.from));
    f.end = static_cast<std::uint32_t>(index.byteOffset(s.to));
    f.text = doc.text.mid(s.from, s.to - s.from);
    f.score = 0.9f;
    f.confidence = i % 4 == 3 ? QStringLiteral("medium") : QStringLiteral("high");
    f.source = QStringLiteral("validato");
    f.accepted = i % 4 != 3;
    doc.findings.append(std::move(f));
  }
  return doc;
}

}  // namespace corvane::app::testing
