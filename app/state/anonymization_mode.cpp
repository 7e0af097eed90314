/*
 * Maps each anonymization mode to its engine code, label and description through one table, and
 * maps a code back to its mode.
 */
#include "state/anonymization_mode.h"

namespace corvane::app {
namespace {

struct ModeTexts {
  const char* code;
  const char* label;
  const char* description;
};

const ModeTexts& texts(AnonymizationMode mode) {
  static const ModeTexts table[] = {
      {"reversible", "Reversibile", "Segnaposto + chiave cifrata per ripristinare i dati"},
      {"irreversible_consistent", "Numerata",
       "Segnaposto numerati ([PERSONA_1], [PERSONA_2]…) senza chiave: l'IA distingue le persone, nessun ripristino"},
      {"irreversible", "Irreversibile", "Etichette generiche ([PERSONA]), nessuna chiave"},
  };
  // The table is indexed by the enum value, so its rows must follow the enum's declaration order:
  // reversible, numbered, irreversible.
  return table[static_cast<int>(mode)];
}

}  // namespace

QString modeCode(AnonymizationMode mode) { return QString::fromUtf8(texts(mode).code); }
QString modeLabel(AnonymizationMode mode) { return QString::fromUtf8(texts(mode).label); }
QString modeDescription(AnonymizationMode mode) { return QString::fromUtf8(texts(mode).description); }

AnonymizationMode modeFromCode(QStringView code) {
  for (AnonymizationMode mode : kAnonymizationModes) {
    if (code == QLatin1StringView(texts(mode).code)) return mode;
  }
  // The comparison is exact and case-sensitive, so "Reversible" or an unknown code also falls back
  // here.
  return AnonymizationMode::reversible;
}

}  // namespace corvane::app
