// Word lists of the contextual rules: the words that end a name span (shared
// with the dictionary name finder and propagation) and the street words that
// a person or place name cannot begin with.
#pragma once

#include <array>
#include <string_view>

namespace corvane::detect {

// The 63 words that end a name span, in their fixed order.
inline constexpr std::array<std::string_view, 63> NON_NAME_WORDS = {
    "Via",        "Viale",     "Piazza",      "Corso",       "Largo",     "Vicolo",
    "Strada",     "Tribunale", "Corte",       "Comune",      "Provincia", "Regione",
    "Ospedale",   "Azienda",   "Studio",      "Codice",      "Fiscale",   "Partita",
    "Iva",        "Tel",       "Telefono",    "Cell",        "Email",     "Nato",
    "Nata",       "Residente", "Il",          "La",          "Lo",        "Gli",
    "Le",         "In",        "Con",         "Per",         "Del",       "Della",
    "Dei",        "Che",       "Data",        "Oggetto",     "Spett",     "Gentile",
    "Cliente",    "Clienti",   "Utente",      "Signore",     "Signora",   "Dottore",
    "Dottoressa", "Collega",   "Colleghi",    "Direttore",   "Direttrice", "Responsabile",
    "Ufficio",    "Amministrazione", "Team",  "Tutti",       "Ciao",      "Buongiorno",
    "Saluti",     "Cordiali",  "Distinti",
};

// The 20 street words, in their fixed order.
inline constexpr std::array<std::string_view, 20> STREET_PREFIXES = {
    "Via",   "Viale", "V.le",     "Piazza",    "P.zza",  "Piazzale", "Corso",
    "C.so",  "Largo", "Vicolo",   "Strada",    "Contrada", "C.da",   "Località",
    "Loc.",  "Lungomare", "Borgo", "Salita",   "Traversa", "Vico",
};

// Whether `word` is one of NON_NAME_WORDS, ignoring ASCII case (equal length,
// other bytes identical). Only words of the same length are compared.
bool is_non_name_word(std::string_view word);

// Whether `text` begins with one of STREET_PREFIXES (byte for byte, case
// included), is longer than it, and the character after it is White_Space.
bool begins_with_street_word(std::string_view text);

}  // namespace corvane::detect
