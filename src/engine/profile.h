// Document profiles: the kind of document a text comes from (identity
// document, medical, legal, tax, invoice, contract, curriculum, banking or
// none of these), named by the caller or found by weighted keyword counts.
// The profile chooses which extra rules run after detection.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace corvane::engine {

enum class Profile : std::uint8_t {
  Generico = 0,
  Identita = 1,
  Sanitario = 2,
  Legale = 3,
  Fiscale = 4,
  Fattura = 5,
  Contratto = 6,
  Curriculum = 7,
  Bancario = 8,
};
inline constexpr int kProfileCount = 9;

// The classification of one text.
struct DocKind {
  Profile profile = Profile::Generico;
  float confidence = 0.5f;  // 1.0 when the caller named the profile
  friend bool operator==(const DocKind&, const DocKind&) = default;
};

// One weighted keyword of a profile: lower-case text matched anywhere, also
// inside words.
struct ProfileKeyword {
  std::string_view keyword;
  float weight;
};

// The word callers use and results carry ("identita") and the label shown to
// users ("Documento d'identità").
std::string_view key(Profile profile);
std::string_view label(Profile profile);

// The profile whose key equals `word` byte for byte, or nothing, which asks
// for classification ("auto", "Generico", " generico" and "" all do).
std::optional<Profile> parse_profile(std::string_view word);

// The keywords of a profile in table order (PROFILE_KEYWORDS); generico has none.
std::span<const ProfileKeyword> profile_keywords(Profile profile);

// The profile of a text by weighted keyword counts (each capped at three) on
// its lower-cased form, with best / (second + best + 1) as confidence;
// generico with 0.5 when no profile reaches 3.0.
DocKind classify_profile(std::string_view text);

}  // namespace corvane::engine
