// Findings: one detected piece of personal data, the enumerations it carries
// and the resolution of overlapping candidates into one list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"

namespace corvane::detect {

enum class FindingSource : std::uint8_t {
  Validato = 0,
  Modello = 1,
  Contesto = 2,
  Dizionario = 3,
  Ner = 4,
  Propagazione = 5,
  Manuale = 6,
};

enum class ReviewState : std::uint8_t { Proposed = 0, Accepted = 1, Rejected = 2 };

enum class EntityKind : std::uint8_t {
  Persona = 0,
  Cf,
  Piva,
  Iban,
  Carta,
  Email,
  Telefono,
  Indirizzo,
  Cap,
  Comune,
  LuogoNascita,
  DataNascita,
  Targa,
  Documento,
  Organizzazione,
  Ip,
  Data,
};
inline constexpr int kEntityKindCount = 17;

struct Finding {
  FindingSource source = FindingSource::Validato;
  std::string rule;   // the producing rule; empty for propagazione and manuale
  base::Secret text;  // a copy of the value found, zeroed when released
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  float score = 0.0f;
  ReviewState review = ReviewState::Proposed;
  EntityKind kind = EntityKind::Persona;
};

// The upper-case wire key ("PERSONA") and the Italian label ("Persona").
std::string_view key(EntityKind kind);
std::string_view label(EntityKind kind);
// The first kind whose key equals `text` ignoring ASCII case.
std::optional<EntityKind> from_key(std::string_view text);
// "validato", "modello", ... "manuale".
std::string_view source_name(FindingSource source);
// PERSONA, COMUNE and LUOGO_NASCITA: proper names of persons and places.
bool is_name_kind(EntityKind kind);

// Accepted at a score of at least 0.9 (single precision), else proposed; a
// NaN score counts as below.
ReviewState review_for(float score);

// Builds a finding whose text is subject[start, end).
Finding make_finding(FindingSource source, std::string rule, std::string_view subject,
                     std::uint64_t start, std::uint64_t end, float score, EntityKind kind);

// A name of a person, place or organisation never runs on past the end of its
// line (where it would swallow the next line's label), and no finding runs
// past a blank line (in a PDF's text, the break between two pages): every
// PERSONA, COMUNE, LUOGO_NASCITA and ORGANIZZAZIONE finding of the list that
// holds a line break is ended at the first one, any other finding at its
// first blank line (two line breaks, CR LF counting as one, with only white
// space between them), trailing white space trimmed, keeping its start,
// score and review; one left with nothing is removed.
void end_at_line_breaks(std::vector<Finding>& findings);

// Keeps, by priority (score, then span length, then start, then input order),
// the findings that overlap none already kept; the result ordered by start.
std::vector<Finding> resolve_overlaps(std::vector<Finding> findings);

// resolve_overlaps of `resolved` followed by `more`. When `resolved` is a
// list resolve_overlaps leaves as it is (its own result), only `more` and
// the findings of `resolved` that overlap one of them are resolved again,
// the others merged in; otherwise resolve_overlaps itself.
std::vector<Finding> resolve_with(std::vector<Finding> resolved, std::vector<Finding> more);

}  // namespace corvane::detect
