#include "engine/profile.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

#include "base/unicode.h"
#include "base/wipe.h"

namespace corvane::engine {

namespace {

struct ProfileName {
  std::string_view key;
  std::string_view label;
};

constexpr std::array<ProfileName, kProfileCount> kNames = {{
    {"generico", "Generico"},
    {"identita", "Documento d'identità"},
    {"sanitario", "Sanitario"},
    {"legale", "Legale / atto"},
    {"fiscale", "Fiscale / INPS / ISEE"},
    {"fattura", "Fattura / preventivo"},
    {"contratto", "Contratto"},
    {"curriculum", "Curriculum"},
    {"bancario", "Bancario / pagamento"},
}};

constexpr std::array<ProfileKeyword, 14> kIdentita = {{
    {"carta d'identit", 4.0f},
    {"carta di identit", 4.0f},
    {"identity card", 4.0f},
    {"carte d'identit", 3.0f},
    {"patente di guida", 2.0f},
    {"tessera sanitaria", 2.0f},
    {"cittadinanza", 2.0f},
    {"statura", 3.0f},
    {"luogo di nascita", 1.5f},
    {"ministero dell'interno", 2.0f},
    {"firma del titolare", 2.0f},
    {"repubblica italiana", 1.0f},
    {"scadenza", 0.5f},
    {"comune di", 0.5f},
}};

constexpr std::array<ProfileKeyword, 12> kSanitario = {{
    {"referto", 3.0f},
    {"diagnosi", 2.0f},
    {"paziente", 2.0f},
    {"anamnesi", 3.0f},
    {"terapia", 1.5f},
    {"dimission", 2.0f},
    {"ricovero", 2.0f},
    {"ospedal", 1.5f},
    {"prescrizione", 1.5f},
    {"reparto", 1.5f},
    {"esame obiettivo", 3.0f},
    {"ricetta", 1.0f},
}};

constexpr std::array<ProfileKeyword, 12> kLegale = {{
    {"tribunale", 3.0f},
    {"sentenza", 3.0f},
    {"ricorso", 2.0f},
    {"giudice", 2.0f},
    {"udienza", 2.0f},
    {"atto di citazione", 3.0f},
    {"ricorrente", 2.0f},
    {"convenut", 2.0f},
    {"provvedimento", 1.5f},
    {"decreto", 1.0f},
    {"avv.", 1.0f},
    {"r.g.", 2.0f},
}};

constexpr std::array<ProfileKeyword, 14> kFiscale = {{
    {"isee", 4.0f},
    {"inps", 2.0f},
    {"dichiarazione sostitutiva unica", 4.0f},
    {"dsu", 2.0f},
    {"nucleo familiare", 2.0f},
    {"agenzia delle entrate", 2.0f},
    {"reddito", 1.0f},
    {"codice tributo", 3.0f},
    {"f24", 2.0f},
    {"pensione", 2.0f},
    {"cedolino", 2.0f},
    {"indicatore della situazione", 3.0f},
    {"indici sintetici di affidabilit", 4.0f},
    {"visura", 1.5f},
}};

constexpr std::array<ProfileKeyword, 11> kFattura = {{
    {"fattura", 3.0f},
    {"imponibile", 2.0f},
    {"totale documento", 2.0f},
    {"codice destinatario", 3.0f},
    {"cedente", 2.0f},
    {"cessionario", 2.0f},
    {"preventivo", 2.5f},
    {"quietanza", 2.0f},
    {"aliquota", 1.0f},
    {"p.iva", 0.5f},
    {"partita iva", 0.5f},
}};

constexpr std::array<ProfileKeyword, 9> kContratto = {{
    {"contratto", 2.5f},
    {"le parti", 2.0f},
    {"premesso che", 3.0f},
    {"si conviene", 3.0f},
    {"recesso", 1.5f},
    {"corrispettivo", 1.5f},
    {"foro competente", 2.5f},
    {"durata", 0.5f},
    {"art.", 0.3f},
}};

constexpr std::array<ProfileKeyword, 9> kCurriculum = {{
    {"curriculum", 4.0f},
    {"esperienza lavorativa", 3.0f},
    {"esperienze professionali", 3.0f},
    {"istruzione e formazione", 3.0f},
    {"competenze", 1.5f},
    {"lingue straniere", 2.0f},
    {"informazioni personali", 2.5f},
    {"autorizzo il trattamento", 2.0f},
    {"capacità e competenze", 3.0f},
}};

constexpr std::array<ProfileKeyword, 10> kBancario = {{
    {"bonifico", 3.0f},
    {"sepa", 2.0f},
    {"beneficiario", 2.0f},
    {"ordinante", 2.0f},
    {"estratto conto", 3.0f},
    {"cro", 0.5f},
    {"trn", 1.5f},
    {"addebito", 1.5f},
    {"cbill", 3.0f},
    {"pagamento", 1.0f},
}};

// Non-overlapping occurrences of `needle`, left to right; every occurrence
// is visited (the cap applies afterwards).
int count_occurrences(std::string_view haystack, std::string_view needle) {
  int count = 0;
  for (std::size_t pos = haystack.find(needle); pos != std::string_view::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace

std::string_view key(Profile profile) { return kNames[static_cast<std::size_t>(profile)].key; }

std::string_view label(Profile profile) {
  return kNames[static_cast<std::size_t>(profile)].label;
}

std::optional<Profile> parse_profile(std::string_view word) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i].key == word) return static_cast<Profile>(i);
  }
  return std::nullopt;
}

std::span<const ProfileKeyword> profile_keywords(Profile profile) {
  switch (profile) {
    case Profile::Generico: return {};
    case Profile::Identita: return kIdentita;
    case Profile::Sanitario: return kSanitario;
    case Profile::Legale: return kLegale;
    case Profile::Fiscale: return kFiscale;
    case Profile::Fattura: return kFattura;
    case Profile::Contratto: return kContratto;
    case Profile::Curriculum: return kCurriculum;
    case Profile::Bancario: return kBancario;
  }
  return {};
}

DocKind classify_profile(std::string_view text) {
  // The lower-cased copy holds the whole document: wiped before release.
  std::string lower = base::to_lower(text);
  const base::WipeOnExit wipe_lower(lower);

  struct Scored {
    Profile profile;
    float score;
  };
  std::array<Scored, kProfileCount> scores{};
  for (std::size_t i = 0; i < scores.size(); ++i) {
    const auto profile = static_cast<Profile>(i);
    float score = 0.0f;
    for (const ProfileKeyword& entry : profile_keywords(profile)) {
      const int count = std::min(count_occurrences(lower, entry.keyword), 3);
      score += static_cast<float>(count) * entry.weight;
    }
    scores[i] = {profile, score};
  }
  std::stable_sort(scores.begin(), scores.end(),
                   [](const Scored& a, const Scored& b) { return a.score > b.score; });

  const float best = scores[0].score;
  const float second = scores[1].score;
  if (best < 3.0f) return {Profile::Generico, 0.5f};
  const float confidence = best / ((second + best) + 1.0f);
  return {scores[0].profile, std::clamp(confidence, 0.0f, 1.0f)};
}

}  // namespace corvane::engine
