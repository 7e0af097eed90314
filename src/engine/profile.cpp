#include "engine/profile.h"

#include <algorithm>
#include <bit>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/check.h"
#include "base/unicode.h"
#include "base/wipe.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

constexpr std::size_t kKeywordCount = kIdentita.size() + kSanitario.size() + kLegale.size() +
                                       kFiscale.size() + kFattura.size() + kContratto.size() +
                                       kCurriculum.size() + kBancario.size();

// Every keyword of every profile in table order, and for each pair of first
// two bytes the keywords that begin with it (all are at least three bytes
// long), so that one pass over the text counts them all.
struct KeywordIndex {
  std::array<std::string_view, kKeywordCount> keywords{};
  std::vector<std::uint16_t> first;   // 65537 offsets into `members`, by the first two bytes
  std::vector<std::uint8_t> members;  // keyword numbers, grouped by their first two bytes
  // One bit per pair of first two bytes that some keyword opens with: a
  // table small enough to stay in the nearest cache, read at every byte,
  // where `first` is read only at the few places a keyword may begin.
  std::array<std::uint64_t, 65536 / 64> opens{};
};

// The tables of profiles 1 to 8 in value order.
constexpr std::array<std::span<const ProfileKeyword>, kProfileCount - 1> kTables = {
    kIdentita, kSanitario, kLegale, kFiscale, kFattura, kContratto, kCurriculum, kBancario};

std::size_t first_pair(std::string_view keyword) {
  if (keyword.size() < 3) {
    base::fatal("parola chiave di profilo troppo corta");
  }
  return static_cast<std::size_t>(static_cast<unsigned char>(keyword[0])) << 8 |
         static_cast<unsigned char>(keyword[1]);
}

const KeywordIndex& keyword_index() {
  static const KeywordIndex index = [] {
    KeywordIndex built;
    std::vector<std::size_t> pairs;
    for (std::span<const ProfileKeyword> table : kTables) {
      for (const ProfileKeyword& entry : table) {
        built.keywords[pairs.size()] = entry.keyword;
        pairs.push_back(first_pair(entry.keyword));
      }
    }
    built.first.assign(65537, 0);
    for (std::size_t pair : pairs) {
      ++built.first[pair + 1];
      built.opens[pair / 64] |= std::uint64_t{1} << (pair % 64);
    }
    for (std::size_t i = 1; i < built.first.size(); ++i) built.first[i] += built.first[i - 1];
    built.members.resize(pairs.size());
    std::vector<std::uint16_t> fill(built.first.begin(), built.first.end() - 1);
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      built.members[fill[pairs[k]]++] = static_cast<std::uint8_t>(k);
    }
    return built;
  }();
  return index;
}

// Per keyword (in index order) its non-overlapping occurrences, as a search
// from left to right that resumes after each match would count them. Every
// occurrence is counted; the cap applies afterwards.
std::array<int, kKeywordCount> count_keywords(std::string_view text) {
  const KeywordIndex& index = keyword_index();
  std::array<int, kKeywordCount> counts{};
  std::array<std::size_t, kKeywordCount> resume{};  // where the next match may start
  const std::size_t n = text.size();
  for (std::size_t pos = 0; pos + 1 < n; ++pos) {
    const std::size_t pair = static_cast<std::size_t>(static_cast<unsigned char>(text[pos])) << 8 |
                             static_cast<unsigned char>(text[pos + 1]);
    if ((index.opens[pair / 64] >> (pair % 64) & 1) == 0) continue;
    for (std::size_t m = index.first[pair]; m < index.first[pair + 1]; ++m) {
      const std::uint8_t k = index.members[m];
      const std::string_view keyword = index.keywords[k];
      if (pos < resume[k] || keyword.size() > n - pos) continue;
      // The first two bytes are the pair's; the third (every keyword has
      // one) rules out most places before the whole comparison.
      if (text[pos + 2] != keyword[2]) continue;
      if (text.compare(pos + 3, keyword.size() - 3, keyword.substr(3)) != 0) continue;
      ++counts[k];
      resume[k] = pos + keyword.size();
    }
  }
  return counts;
}

// Word processors write the apostrophe of «carta d’identità» as U+2019 (some
// as U+02BC); the keywords are written with the ASCII one. Rewritten in place:
// the string only shrinks.
void ascii_apostrophes(std::string& s) {
  std::size_t out = 0;
  for (std::size_t in = 0; in < s.size();) {
    // Both apostrophes begin with a byte above ASCII: runs without one are
    // moved whole.
    std::size_t lead = in;
#if defined(__SSE2__)
    // Sixteen bytes at a time up to the first that may open one.
    const __m128i e2 = _mm_set1_epi8(static_cast<char>(0xE2));
    const __m128i ca = _mm_set1_epi8(static_cast<char>(0xCA));
    while (lead + 16 <= s.size()) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + lead));
      const int hit = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, e2), _mm_cmpeq_epi8(v, ca)));
      if (hit != 0) {
        lead += static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(hit)));
        break;
      }
      lead += 16;
    }
#endif
    while (lead < s.size() && static_cast<unsigned char>(s[lead]) != 0xE2 &&
           static_cast<unsigned char>(s[lead]) != 0xCA) {
      ++lead;
    }
    if (lead > in && out != in) std::memmove(s.data() + out, s.data() + in, lead - in);
    out += lead - in;
    in = lead;
    if (in == s.size()) break;
    const std::string_view rest = std::string_view(s).substr(in);
    std::size_t skip = 0;
    if (rest.starts_with("\u2019")) skip = 3;
    if (rest.starts_with("\u02BC")) skip = 2;
    if (skip > 0) {
      s[out++] = '\'';
      in += skip;
    } else {
      s[out++] = s[in++];
    }
  }
  base::secure_zero(s.data() + out, s.size() - out);
  s.resize(out);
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
  std::string lower;
  const base::WipeOnExit wipe_lower(lower);
  // Lowering lengthens a character by half at most (two bytes to three):
  // the buffer never grows, so no copy of the text is left behind.
  lower.reserve(text.size() + text.size() / 2 + 4);
  base::append_lower(lower, text);
  ascii_apostrophes(lower);

  struct Scored {
    Profile profile;
    float score;
  };
  const std::array<int, kKeywordCount> counts = count_keywords(lower);
  std::array<Scored, kProfileCount> scores{};
  std::size_t k = 0;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    const auto profile = static_cast<Profile>(i);
    float score = 0.0f;  // single precision, summed in table order
    for (const ProfileKeyword& entry : profile_keywords(profile)) {
      score += static_cast<float>(std::min(counts[k++], 3)) * entry.weight;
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
