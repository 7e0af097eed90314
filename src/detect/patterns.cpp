#include "detect/patterns.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/unicode.h"
#include "base/wipe.h"
#include "detect/start_filter.h"

namespace corvane::detect {
namespace {

using base::Regex;

constexpr std::array<std::string_view, 5> kCfWords = {"codice fiscale", "c.f.", "cod. fisc",
                                                      "cf:", "cf "};
constexpr std::array<std::string_view, 5> kIbanWords = {"iban", "conto", "c/c", "bonifico",
                                                        "coordinate bancarie"};
constexpr std::array<std::string_view, 7> kPivaWords = {
    "p.iva", "p. iva", "p.i.", "partita iva", "vat", "p.iva/c.f.", "c.f./p.iva"};
constexpr std::array<std::string_view, 7> kCardWords = {
    "carta", "visa", "mastercard", "amex", "american express", "bancomat", "pan"};
constexpr std::array<std::string_view, 18> kPhoneWords = {
    "tel",       "telefono",   "cell",        "cellulare",   "mobile",     "fax",
    "recapito",  "contattare", "contattarmi", "contattarci", "chiamare",   "chiamarmi",
    "chiamarci", "chiamami",   "whatsapp",    "numero",      "telefonare", "squillo"};
constexpr std::array<std::string_view, 7> kPlateWords = {
    "targa", "targato", "targata", "veicolo", "autovettura", "auto ", "motociclo"};
// The third is written with the typographic apostrophe U+2019.
constexpr std::array<std::string_view, 8> kIdCardWords = {
    "carta d'identità", "carta di identità", "carta d\u2019identità", "c.i.",
    "cie", "documento", "passaporto", "patente"};
constexpr std::array<std::string_view, 5> kIpWords = {"ip", "indirizzo ip", "host", "server",
                                                      "connessione"};

constexpr std::string_view kEmailPattern = "(?i)\\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,}\\b";

// Number of characters before a candidate in which cue words count.
constexpr int kCueWindowChars = 40;
// A boosted score never passes this.
constexpr float kMaxBoostedScore = 0.99f;

// A rule as written; build_rules compiles its pattern.
struct RuleSource {
  std::string_view name;
  EntityKind kind;
  std::string_view pattern;
  Validator validator = nullptr;
  float base_score = 0.0f;
  float validated_score = 0.0f;
  std::optional<float> fallback_score = std::nullopt;
  float context_boost = 0.0f;
  bool context_required = false;
  bool shrink_to_valid = false;
  bool email_scan = false;
  std::span<const std::string_view> context_words = {};
};

// The built-in rules, in the order they run.
constexpr RuleSource kRules[] = {
    {.name = "it.codice_fiscale",
     .kind = EntityKind::Cf,
     .pattern = "(?i)\\b[A-Z]{6}[0-9LMNPQRSTUVOI]{2}[ABCDEHLMPRST][0-9LMNPQRSTUVOI]{2}"
                "[A-Z][0-9LMNPQRSTUVOI]{3}[A-Z]\\b",
     .validator = validate_cf,
     .base_score = 0.5f,
     .validated_score = 0.99f,
     .fallback_score = 0.55f,
     .context_boost = 0.2f,
     .context_words = kCfWords},
    {.name = "iban",
     .kind = EntityKind::Iban,
     .pattern = "\\b[A-Z]{2}\\d{2}(?: ?[A-Z0-9]){11,30}\\b",
     .validator = validate_iban,
     .base_score = 0.5f,
     .validated_score = 0.99f,
     .shrink_to_valid = true,
     .context_words = kIbanWords},
    {.name = "it.partita_iva",
     .kind = EntityKind::Piva,
     .pattern = "\\b(?:IT ?)?\\d{11}\\b",
     .validator = validate_piva,
     .base_score = 0.4f,
     .validated_score = 0.72f,
     .context_boost = 0.25f,
     .context_words = kPivaWords},
    {.name = "carta_pagamento",
     .kind = EntityKind::Carta,
     .pattern = "\\b(?:\\d[ -]?){12,18}\\d\\b",
     .validator = validate_card_luhn,
     .base_score = 0.4f,
     .validated_score = 0.75f,
     .context_boost = 0.2f,
     .context_required = true,
     .context_words = kCardWords},
    {.name = "carta_pagamento.gruppi",
     .kind = EntityKind::Carta,
     .pattern = "\\b[2-6]\\d{3}(?:[ -]\\d{4}){2}[ -]\\d{1,7}\\b",
     .validator = validate_card_luhn,
     .base_score = 0.4f,
     .validated_score = 0.8f,
     .context_boost = 0.15f,
     .context_words = kCardWords},
    {.name = "email",
     .kind = EntityKind::Email,
     .pattern = kEmailPattern,
     .base_score = 0.98f,
     .validated_score = 0.98f,
     .email_scan = true},
    {.name = "it.telefono",
     .kind = EntityKind::Telefono,
     .pattern = "(?:^|[^\\w+])(?P<m>(?:(?:\\+|00)39[ .-]?)?(?:3\\d{2}[ .-]?\\d{3}[ .-]?"
                "\\d{3,4}|0\\d{1,3}[ .-]?\\d{3,4}[ .-]?\\d{3,4}))\\b",
     .base_score = 0.7f,
     .validated_score = 0.7f,
     .context_boost = 0.25f,
     .context_words = kPhoneWords},
    {.name = "it.telefono.internazionale",
     .kind = EntityKind::Telefono,
     .pattern = "(?:^|[^\\w+])(?P<m>(?:\\+|00)39[ .-]?(?:3\\d{2}|0\\d{1,3})[ .-]?"
                "\\d{3,4}[ .-]?\\d{3,4})\\b",
     .base_score = 0.95f,
     .validated_score = 0.95f},
    {.name = "it.targa",
     .kind = EntityKind::Targa,
     .pattern = "\\b[A-HJ-NPR-TV-Z]{2} ?\\d{3} ?[A-HJ-NPR-TV-Z]{2}\\b",
     .base_score = 0.55f,
     .validated_score = 0.55f,
     .context_boost = 0.35f,
     .context_words = kPlateWords},
    {.name = "it.carta_identita",
     .kind = EntityKind::Documento,
     .pattern = "\\b(?:[A-Z]{2}\\d{5}[A-Z]{2}|[A-Z]{2}\\d{7})\\b",
     .base_score = 0.6f,
     .validated_score = 0.6f,
     .context_boost = 0.3f,
     .context_required = true,
     .context_words = kIdCardWords},
    {.name = "ipv4",
     .kind = EntityKind::Ip,
     .pattern = "\\b(?:(?:25[0-5]|2[0-4]\\d|1?\\d?\\d)\\.){3}(?:25[0-5]|2[0-4]\\d|1?\\d?\\d)"
                "\\b",
     .base_score = 0.8f,
     .validated_score = 0.8f,
     .context_boost = 0.15f,
     .context_words = kIpWords},
};

std::vector<PatternRule> build_rules() {
  std::vector<PatternRule> rules;
  rules.reserve(std::size(kRules));
  for (const RuleSource& src : kRules) {
    Regex regex = Regex::must(src.pattern);
    const int span_group = regex.group_index("m");
    rules.push_back({.fallback_score = src.fallback_score,
                     .name = src.name,
                     .regex = std::move(regex),
                     .span_group = span_group,
                     .email_scan = src.email_scan,
                     .context_words = src.context_words,
                     .validator = src.validator,
                     .base_score = src.base_score,
                     .validated_score = src.validated_score,
                     .context_boost = src.context_boost,
                     .context_required = src.context_required,
                     .shrink_to_valid = src.shrink_to_valid,
                     .kind = src.kind});
  }
  return rules;
}

// Whether a cue word stands in the 40 characters before byte `start` of a
// valid text. `window` is the caller's buffer, reused from match to match;
// it holds document text, which the caller zeroes when done.
bool has_cue_word(std::string_view text, std::size_t start, std::span<const std::string_view> words,
                  std::string& window) {
  // In valid text every byte but a continuation byte starts a character.
  std::size_t from = start;
  for (int i = 0; i < kCueWindowChars && from > 0; ++i) {
    --from;
    while (from > 0 && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
  }
  window.clear();
  base::append_lower(window, text.substr(from, start - from));
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return window.find(w) != std::string::npos; });
}

// Whether c can stand in the local part of an address: the class
// [A-Z0-9._%+-] under Unicode caseless matching, which also takes a-z, the
// long s (U+017F) and the Kelvin sign (U+212A).
bool is_local_part_char(char32_t c) {
  if (c < 0x80) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') ||
           c == U'.' || c == U'_' || c == U'%' || c == U'+' || c == U'-';
  }
  return c == 0x017F || c == 0x212A;
}

// Whether c can stand in the domain of an address: [A-Z0-9.-] under Unicode
// caseless matching.
bool is_domain_char(char32_t c) {
  return c != U'_' && c != U'%' && c != U'+' && is_local_part_char(c);
}

// The e-mail expression tried at every word start goes quadratic on a long
// run such as "a.a.a.a...": each attempt reads the run to its end looking for
// the "@". Every match holds an "@" with its whole local part in the run of
// local-part characters just before it, and whether the domain after it
// matches does not depend on where the local part starts. So the search goes
// from "@" to "@": the domain is checked once, anchored at the "@", and the
// start is the first word start of that run, searched only up to the "@".
// The matches are the ones the expression gives, in linear time.
std::optional<base::Match> find_email(std::string_view text, std::size_t from) {
  static const Regex local = Regex::must("(?i)\\b[A-Z0-9._%+-]+@");
  static const Regex domain = Regex::must("(?i)^@[A-Z0-9.-]+\\.[A-Z]{2,}\\b");
  while (from < text.size()) {
    const std::size_t at = text.find('@', from);
    if (at == std::string_view::npos) return std::nullopt;
    // The domain check reads only the run of domain characters after the
    // "@" and the one character after it (for the closing word boundary).
    std::size_t end = at + 1;
    while (end < text.size()) {
      const auto ch = base::decode_utf8(text, end);
      if (!is_domain_char(ch.cp)) break;
      end += ch.len;
    }
    if (end < text.size()) end += base::decode_utf8(text, end).len;
    const auto tail = domain.find(text.substr(at, end - at));
    if (tail) {
      std::size_t run = at;
      while (run > from) {
        const std::size_t prev = base::prev_char_start(text, run);
        if (!is_local_part_char(base::decode_utf8(text, prev).cp)) break;
        run = prev;
      }
      if (const auto head = local.find(text.substr(0, at + 1), run)) {
        base::Match m;
        m.start = head->start;
        m.end = at + tail->end;
        m.groups = {{m.start, m.end}};
        return m;
      }
    }
    from = at + 1;
  }
  return std::nullopt;
}

// The byte runs that every match of a built-in rule holds (see ByteRun):
// codes and numbers are long runs of letters, digits and separators, rare
// in prose, so the expression runs only near them. The e-mail rule has its
// own search from the "@".
struct RunFilter {
  std::string_view rule;
  std::string_view members;  // ASCII members; every byte above ASCII is one too
  std::size_t min_run;
  std::size_t max_lead;
};
constexpr std::string_view kLettersDigits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kCapitalsDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr RunFilter kRunFilters[] = {
    // Sixteen letters or digits (caseless: a non-ASCII letter may stand in).
    {"it.codice_fiscale", kLettersDigits, 16, 0},
    // Two capitals and two digits.
    {"iban", kCapitalsDigits, 4, 0},
    // Eleven digits, after at most "IT ".
    {"it.partita_iva", "0123456789", 11, 3},
    // Thirteen or more digits, spaces and hyphens.
    {"carta_pagamento", "0123456789 -", 13, 0},
    {"carta_pagamento.gruppi", "0123456789 -", 16, 0},
    // The number (at least eight digits, "+" and separators) after one
    // character that is not part of it (at most four bytes) or none.
    {"it.telefono", "0123456789 .-+", 8, 4},
    {"it.telefono.internazionale", "0123456789 .-+", 11, 4},
    // Two capitals, three digits, two capitals, with optional spaces.
    {"it.targa", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ", 7, 0},
    {"it.carta_identita", kCapitalsDigits, 9, 0},
    // Four numbers and three dots.
    {"ipv4", "0123456789.", 7, 0},
};

// The filter of a built-in rule, recognised by its exact expression (a rule
// that only shares a name is searched everywhere).
const ByteRun* run_filter(const base::Regex& regex) {
  struct Entry {
    std::string pattern;
    ByteRun run;
  };
  static const std::vector<Entry> table = [] {
    std::vector<Entry> t;
    for (const PatternRule& r : builtin_pattern_rules()) {
      for (const RunFilter& f : kRunFilters) {
        if (f.rule == r.name) t.push_back({r.regex.pattern(), byte_run(f.members, f.min_run, f.max_lead)});
      }
    }
    return t;
  }();
  for (const Entry& e : table) {
    if (e.pattern == regex.pattern()) return &e.run;
  }
  return nullptr;
}

std::size_t next_char(std::string_view text, std::size_t pos) {
  return pos < text.size() ? pos + base::decode_utf8(text, pos).len : pos + 1;
}

}  // namespace

const std::vector<PatternRule>& builtin_pattern_rules() {
  static const std::vector<PatternRule> rules = build_rules();
  return rules;
}

void detect_patterns(std::span<const PatternRule> rules, std::string_view text,
                     std::vector<Finding>& out) {
  if (text.empty() || !base::is_valid_utf8(text)) return;
  // The runs of every rule's filter, found in one pass over the text.
  std::vector<const ByteRun*> filters;
  std::vector<const ByteRun*> filter_of;
  for (const PatternRule& r : rules) {
    const ByteRun* filter = r.email_scan ? nullptr : run_filter(r.regex);
    filter_of.push_back(filter);
    if (filter != nullptr && std::find(filters.begin(), filters.end(), filter) == filters.end()) {
      filters.push_back(filter);
    }
  }
  std::vector<std::vector<StartRange>> runs;
  byte_run_ranges(filters, text, runs);
  std::optional<base::Match> match;
  std::string cue_window;
  const base::WipeOnExit wipe_cue_window(cue_window);
  for (std::size_t ri = 0; ri < rules.size(); ++ri) {
    const PatternRule& r = rules[ri];
    const int group_m = r.span_group;
    const bool email = r.email_scan;
    const ByteRun* filter = filter_of[ri];
    const std::span<const StartRange> ranges =
        filter == nullptr ? std::span<const StartRange>()
                          : runs[static_cast<std::size_t>(std::find(filters.begin(), filters.end(), filter) - filters.begin())];
    RangedSearch ranged(r.regex, text, ranges);
    std::size_t from = 0;
    while (from <= text.size()) {
      if (email) {
        match = find_email(text, from);
      } else if (filter == nullptr) {
        match = r.regex.find(text, from);
      } else {
        match.emplace();
        if (!ranged.next(from, *match)) match.reset();
      }
      if (!match) break;
      // Where the next search starts: after the whole match, or after the
      // span that shrinking reached (see below); an empty match moves on by
      // one character.
      std::size_t resume = match->end > match->start ? match->end : next_char(text, match->end);

      std::size_t start = match->start;
      std::size_t end = match->end;
      if (group_m >= 0 && match->has(static_cast<std::size_t>(group_m))) {
        start = match->groups[static_cast<std::size_t>(group_m)].first;
        end = match->groups[static_cast<std::size_t>(group_m)].second;
      }

      std::optional<float> score;
      if (r.validator == nullptr) {
        score = r.base_score;
      } else if (!r.shrink_to_valid) {
        score = r.validator(text.substr(start, end - start)) ? r.validated_score : r.fallback_score;
      } else {
        bool cut = false;
        for (;;) {
          const std::string_view span = text.substr(start, end - start);
          if (r.validator(span)) {
            score = r.validated_score;
            break;
          }
          const auto space = span.rfind(' ');
          if (space == std::string_view::npos) {
            score = r.fallback_score;
            break;
          }
          end = start + space;
          cut = true;
        }
        // A cut-off tail may begin the next identifier (two IBANs written
        // in groups one after the other): search again from the end of the
        // span the cuts reached, not from the end of the whole match.
        if (cut && end > match->start) resume = end;
      }
      from = resume;
      if (!score) continue;

      float s = *score;
      if (!r.context_words.empty() || r.context_required) {
        if (has_cue_word(text, start, r.context_words, cue_window)) {
          s = std::min(s + r.context_boost, kMaxBoostedScore);
        } else if (r.context_required) {
          continue;
        }
      }
      const bool validated = r.validator != nullptr && s >= r.validated_score;
      out.push_back(make_finding(validated ? FindingSource::Validato : FindingSource::Modello,
                                 std::string(r.name), text, start, end, s, r.kind));
    }
  }
}

void detect_patterns(std::string_view text, std::vector<Finding>& out) {
  detect_patterns(builtin_pattern_rules(), text, out);
}

}  // namespace corvane::detect
