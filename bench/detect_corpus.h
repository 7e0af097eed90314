// Generated input for the detection benchmarks: Italian-like prose with
// personal data at a realistic density (about one identifier every 400
// bytes, some with their cue words, some without), and hostile lines that
// invite backtracking. Deterministic for a given seed, so every stage's
// benchmark can run on the same text and their throughputs compare.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace corvane::bench {

namespace corpus_detail {

// Each piece ends in a blank, or is a paragraph break, so pieces appended back to back stay
// separate words. The "\n\n" entry is drawn with the same 1-in-24 odds as any sentence. Several
// pieces carry plain numbers, amounts and times, so digit runs also appear outside the data
// sentences.
inline constexpr std::array<std::string_view, 24> kFiller = {
    "Il presente contratto regola i rapporti tra le parti ",
    "secondo quanto previsto dalla normativa vigente. ",
    "Le parti convengono che ogni comunicazione sia inviata per iscritto. ",
    "Il pagamento avverrà entro trenta giorni dalla data della fattura. ",
    "In caso di ritardo saranno applicati gli interessi di mora. ",
    "La sede legale della società si trova nel comune indicato. ",
    "Il cliente dichiara di aver preso visione dell'informativa sulla privacy. ",
    "Si allega copia del documento e della tessera sanitaria. ",
    "L'assemblea approva all'unanimità il bilancio dell'esercizio. ",
    "Il medico curante ha prescritto una visita di controllo. ",
    "Per qualsiasi chiarimento è possibile rivolgersi all'ufficio competente. ",
    "La presente dichiarazione è resa ai sensi del d.P.R. 445/2000. ",
    "Il canone mensile è fissato in euro 750,00 oltre IVA. ",
    "L'immobile è composto da tre vani, cucina e servizi. ",
    "Il lavoratore è assunto con contratto a tempo indeterminato. ",
    "Il consulente ha verificato la documentazione prodotta. ",
    "Nel corso dell'anno 2023 sono state emesse 42 fatture. ",
    "La richiesta deve pervenire entro il 15 marzo. ",
    "Gli importi sono espressi in euro e arrotondati al centesimo. ",
    "Il responsabile del trattamento è nominato con atto separato. ",
    "La garanzia copre i difetti di conformità per ventiquattro mesi. ",
    "Si prega di conservare la ricevuta fino alla scadenza. ",
    "La riunione è fissata presso la sala consiliare alle ore 10:30. ",
    "\n\n",
};

inline constexpr std::array<std::string_view, 8> kSurnames = {
    "Rossi", "Bianchi", "Esposito", "Romano", "Colombo", "Ricci", "Marino", "Greco"};
// "Nicolò" holds a two-byte UTF-8 character, and it reaches the e-mail address built in case 6
// unchanged.
inline constexpr std::array<std::string_view, 8> kNames = {"Mario", "Giulia", "Luca",   "Francesca",
                                                           "Marco", "Chiara", "Nicolò", "Anna"};

// Expects at least 15 characters, each 'A'–'Z' or '0'–'9'; any other byte gives an index outside
// the 26-entry table.
inline char cf_check_char(std::string_view first15) {
  static constexpr std::array<int, 26> odd = {1,  0,  5, 7, 9, 13, 15, 17, 19, 21, 2,  4,  18,
                                              20, 11, 3, 6, 8, 12, 14, 16, 10, 22, 25, 24, 23};
  int sum = 0;
  for (std::size_t i = 0; i < 15; ++i) {
    const char c = first15[i];
    // Digits and letters share one scale: '0'–'9' give 0–9 and 'A'–'Z' give 0–25.
    const int v = (c >= '0' && c <= '9') ? c - '0' : c - 'A';
    // Characters at 0-based even positions (the 1st, 3rd, 5th…) are weighted through the table.
    // Those at odd positions add their value directly.
    sum += i % 2 == 0 ? odd[static_cast<std::size_t>(v)] : v;
  }
  // The sum modulo 26 picks the letter, e.g. a sum of 53 gives 53 % 26 = 1, so 'B'.
  return static_cast<char>('A' + sum % 26);
}

// Each character consumes one draw of rng, so every later value taken from the same generator
// depends on n.
inline std::string digits(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + rng() % 10));
  return s;
}

inline std::string letters(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('A' + rng() % 26));
  return s;
}

inline std::string codice_fiscale(std::mt19937& rng) {
  static constexpr std::string_view months = "ABCDEHLMPRST";
  // The result is 16 characters: six letters, two digits, a month letter, a two-digit day, a
  // letter, three digits and the check character.
  std::string s = letters(rng, 6) + digits(rng, 2);
  s.push_back(months[rng() % 12]);
  // The day is 1–28, or 41–68 when the second draw is odd. The two digits are written separately,
  // so 7 becomes "07" and 47 stays "47".
  const unsigned day = 1 + rng() % 28 + (rng() % 2 ? 40 : 0);
  s += std::to_string(day / 10) + std::to_string(day % 10);
  s += letters(rng, 1) + digits(rng, 3);
  // The check character is computed over the 15 characters built so far.
  s.push_back(cf_check_char(s));
  return s;
}

inline std::string partita_iva(std::mt19937& rng) {
  // The eleven digits always start with 0: this is the leading "0", nine random digits and a check
  // digit.
  std::string s = "0" + digits(rng, 9);
  int sum = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    int d = s[i] - '0';
    // Digits at odd 0-based positions are doubled, and 9 is taken off when the result exceeds 9.
    // For example 7 gives 14, then 5.
    if (i % 2 == 1) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
  }
  // The check digit brings the total to a multiple of 10: a sum of 37 gives (10 − 7) % 10 = 3, and
  // a sum of 40 gives 0 rather than 10.
  s.push_back(static_cast<char>('0' + (10 - sum % 10) % 10));
  return s;
}

inline std::string iban_it(std::mt19937& rng, bool grouped) {
  // The 23-character remainder is one letter followed by 22 digits. With "IT" and two check digits
  // the code is 27 characters long.
  const std::string bban = letters(rng, 1) + digits(rng, 10) + digits(rng, 12);
  int rem = 0;
  // Computes the remainder modulo 97 of the remainder followed by "IT00" without large integers. A
  // letter enters as two digits (A = 10 … Z = 35), hence ×100; a digit enters as one, hence ×10.
  for (char c : bban + "IT00") {
    rem = (c >= 'A' && c <= 'Z') ? (rem * 100 + (c - 'A' + 10)) % 97 : (rem * 10 + (c - '0')) % 97;
  }
  // The remainder is 0–96, so the check value is 2–98 and always fits the two digits written
  // below.
  const int check = 98 - rem;
  std::string s = "IT" + std::to_string(check / 10) + std::to_string(check % 10) + bban;
  if (!grouped) return s;
  std::string g;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A blank goes before every fourth character, so the 27 characters become six groups of four
    // plus one of three: 33 bytes.
    if (i > 0 && i % 4 == 0) g.push_back(' ');
    g.push_back(s[i]);
  }
  return g;
}

inline std::string card(std::mt19937& rng) {
  // Fifteen digits starting with 4; the check digit makes sixteen.
  std::string s = "4" + digits(rng, 14);
  int sum = 0;
  // Walks from the rightmost digit leftwards. The doubled positions are counted from the right, as
  // they will be once the check digit is appended there.
  for (std::size_t i = 0; i < 15; ++i) {
    int d = s[14 - i] - '0';
    if (i % 2 == 0) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
  }
  s.push_back(static_cast<char>('0' + (10 - sum % 10) % 10));
  // Prints the sixteen digits as four blank-separated groups of four.
  return s.substr(0, 4) + " " + s.substr(4, 4) + " " + s.substr(8, 4) + " " + s.substr(12, 4);
}

inline std::string plate(std::mt19937& rng) {
  // Twenty-two letters: I, O, Q and U are absent.
  static constexpr std::string_view ok = "ABCDEFGHJKLMNPRSTVWXYZ";
  std::string s;
  for (int i = 0; i < 2; ++i) s.push_back(ok[rng() % ok.size()]);
  s += digits(rng, 3);
  for (int i = 0; i < 2; ++i) s.push_back(ok[rng() % ok.size()]);
  return s;
}

// One sentence holding one piece of personal data.
inline std::string data_sentence(std::mt19937& rng) {
  // Name and surname are drawn before the switch, even in cases that use neither. Every sentence
  // therefore costs these two draws first.
  const std::string name = std::string(kNames[rng() % kNames.size()]);
  const std::string surname = std::string(kSurnames[rng() % kSurnames.size()]);
  // Twelve outcomes. The default branch covers outcome 11 only, the address with three random
  // octets.
  switch (rng() % 12) {
    case 0:
      return "Il sig. " + name + " " + surname + ", codice fiscale " + codice_fiscale(rng) + ", ";
    case 1:
      return "C.F. " + codice_fiscale(rng) + " del richiedente. ";
    case 2:
      return "Bonifico sul conto IBAN " + iban_it(rng, true) + " intestato a " + surname + ". ";
    case 3:
      return "Coordinate " + iban_it(rng, false) + ". ";
    case 4:
      return "La società con P.IVA " + partita_iva(rng) + " rappresentata da " + name + ". ";
    case 5:
      return "Pagamento con carta " + card(rng) + " autorizzato. ";
    case 6:
      return "Scrivere a " + name + "." + surname + "@example.it per conferma. ";
    case 7:
      return "Tel. 3" + digits(rng, 2) + " " + digits(rng, 7) + " ore ufficio. ";
    case 8:
      return "Recapito +39 06 " + digits(rng, 8) + " oppure in sede. ";
    case 9:
      return "Il veicolo targato " + plate(rng) + " è di proprietà di " + surname + ". ";
    case 10:
      return "Carta d'identità n. " + letters(rng, 2) + digits(rng, 5) + letters(rng, 2) + ". ";
    default:
      return "Accesso dal server 10." + std::to_string(rng() % 256) + "." +
             std::to_string(rng() % 256) + "." + std::to_string(rng() % 256) + " registrato. ";
  }
}

}  // namespace corpus_detail

// About `bytes` bytes of Italian-like text (never cut inside a character),
// with one sentence of personal data among every four or five of filler.
inline std::string detect_corpus(std::size_t bytes = 1u << 20, std::uint32_t seed = 42) {
  using namespace corpus_detail;
  // The same seed and byte target give the same sequence of draws, and so the same choices of
  // sentences.
  std::mt19937 rng(seed);
  std::string text;
  // The loop stops only after the target is reached, so the text overshoots by up to one whole
  // sentence. The extra 256 bytes of reserve absorb a typical overshoot.
  text.reserve(bytes + 256);
  while (text.size() < bytes) {
    // On average one draw in five yields a data sentence, and the rest yield filler.
    if (rng() % 5 == 0) {
      text += data_sentence(rng);
    } else {
      text += kFiller[rng() % kFiller.size()];
    }
  }
  return text;
}

// A hostile line of about `bytes` bytes: `unit` repeated ("A", "a.", "A'").
inline std::string hostile_line(std::string_view unit, std::size_t bytes) {
  std::string text;
  // Whole units are appended until the size reaches `bytes`. The length is the first multiple of
  // the unit size at or above it, e.g. unit "a." with 5 bytes gives 6, which the extra reserve
  // covers. The unit must not be empty, or the loop never ends.
  text.reserve(bytes + unit.size());
  while (text.size() < bytes) text += unit;
  return text;
}

}  // namespace corvane::bench
