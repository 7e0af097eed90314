#include "engine/profile_rules.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <string>

#include "base/check.h"
#include "base/regex.h"
#include "base/unicode.h"
#include "base/secret.h"
#include "base/wipe.h"
#include "detect/start_filter.h"
#include "detect/validators.h"
#include "detect/words.h"
#include "engine/automaton.h"

namespace corvane::engine {

using detect::EntityKind;
using detect::Finding;

const std::array<IdFieldLabel, 9> ID_FIELD_LABELS = {{
    {{"PADRE", "MADRE", "TUTOR", "FATHER", "MOTHER"}, EntityKind::Persona},
    {{"COGNOME", "SURNAME"}, EntityKind::Persona},
    {{"NOME", "GIVEN NAME", "NAMES"}, EntityKind::Persona},
    {{"ATTO DI NASCITA", "ATTODINASCITA", "ATTO DENASCITA"}, EntityKind::Documento},
    {{"NASCITA", "BIRTH"}, EntityKind::LuogoNascita},
    {{"RESIDENZA", "RESIDENCE", "INDIRIZZO", "ADDRESS"}, EntityKind::Indirizzo},
    {{"FISCALE", "FISCAL CODE", "FISCALCODE"}, EntityKind::Cf},
    {{"EMISSIONE", "ISSUING", "RILASCIO", "SCADENZA", "EXPIRY"}, EntityKind::Data},
    {{"MUNICIPALITY", "COMUNE DI"}, EntityKind::Comune},
}};

const std::array<std::string_view, 49> ID_LABEL_WORDS = {
    "COGNOME",   "SURNAME",   "NOME",         "NAME",        "NAMES",     "GIVEN",
    "LUOGO",     "DATA",      "NASCITA",      "PLACE",       "DATE",      "BIRTH",
    "OF",        "AND",       "E",            "DI",          "DEL",       "DELLA",
    "INDIRIZZO", "RESIDENZA", "RESIDENCE",    "ADDRESS",     "CODICE",    "FISCALE",
    "FISCAL",    "CODE",      "EMISSIONE",    "ISSUING",     "SCADENZA",  "EXPIRY",
    "PADRE",     "MADRE",     "FATHER",       "MOTHER",      "TUTOR",     "COMUNE",
    "MUNICIPALITY", "ATTO",   "SESSO",        "SEX",         "STATURA",   "HEIGHT",
    "CITTADINANZA", "NATIONALITY", "FIRMA",   "TITOLARE",    "HOLDER'S",  "SIGNATURE",
    "RILASCIO",
};

const std::array<std::string_view, 22> NAME_REJECT_VALUES = {
    "n",        "di",      "n.",      "del",      "dei",       "ditta",     "della",   "dello",
    "delle",    "conto",   "carta",   "legale",   "impresa",   "societa",   "pratica", "domanda",
    "società",  "attivita", "attività", "effettivo", "effettiva", "firmatario",
};

namespace {

using base::Match;
using base::Regex;

const std::string kCapitals = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const std::string kCapitalsDigits = kCapitals + "0123456789";
const std::string kLettersDigits = kCapitalsDigits + "abcdefghijklmnopqrstuvwxyz";

// A field-label rule: an expression with a group v, the kind of its findings
// and their score.
struct LabelRule {
  Regex regex;
  int group_v;
  EntityKind kind;
  float score;
};

[[noreturn]] void programming_error(std::string_view what) {
  base::fatal("regole di profilo: " + std::string(what));
}

int group_v_of(const Regex& regex) {
  const int g = regex.group_index("v");
  if (g < 0) programming_error("gruppo v assente in una regola");
  return g;
}

LabelRule label_rule(std::string pattern, EntityKind kind, float score) {
  Regex regex = Regex::must(pattern);
  const int g = group_v_of(regex);
  return LabelRule{std::move(regex), g, kind, score};
}

const std::vector<LabelRule>& label_rules() {
  static const std::vector<LabelRule> rules = [] {
    struct Source {
      std::string_view labels;
      std::string_view value;
      EntityKind kind;
      float score;
    };
    static constexpr std::array<Source, 5> kSources = {{
        {"cognome|nome|surname|given names?|name", R"(\p{L}[\p{L}'’ .\-]{1,60})",
         EntityKind::Persona, 0.9f},
        {"denominazione|ragione sociale", R"(\p{L}[\p{L}\d&'’ .,\-]{1,80})",
         EntityKind::Organizzazione, 0.85f},
        {"indirizzo|residenza|domicilio", R"(\p{L}[\p{L}\d'’ .,/\-]{2,80})",
         EntityKind::Indirizzo, 0.85f},
        {"comune|città|citta", R"(\p{L}[\p{L}'’ .\-]{1,60})", EntityKind::Comune, 0.85f},
        {"cap", R"(\d{5})", EntityKind::Cap, 0.9f},
    }};
    std::vector<LabelRule> out;
    out.reserve(kSources.size());
    for (const Source& s : kSources) {
      out.push_back(label_rule(std::string(R"((?im)^[ \t]*(?:)") + std::string(s.labels) +
                                   R"()[ \t]*[:：][ \t]*(?P<v>)" + std::string(s.value) +
                                   R"()[ \t]*$)",
                               s.kind, s.score));
    }
    return out;
  }();
  return rules;
}

const std::vector<LabelRule>& fiscal_label_rules() {
  static const std::vector<LabelRule> rules = [] {
    constexpr std::string_view head = R"((?im)^[ \t]*(?:)";
    constexpr std::string_view tail = R"()[ \t]+(?P<v>\S[^\n]{2,80})$)";
    auto rule = [&](std::string_view labels, EntityKind kind) {
      return label_rule(std::string(head) + std::string(labels) + std::string(tail), kind, 0.85f);
    };
    std::vector<LabelRule> out;
    out.push_back(rule("indirizzo sede|sede legale|indirizzo|residenza|domicilio",
                       EntityKind::Indirizzo));
    out.push_back(rule("denominazione|ditta", EntityKind::Organizzazione));
    out.push_back(rule("titolare|intestatario|beneficiario|richiedente|dichiarante",
                       EntityKind::Persona));
    return out;
  }();
  return rules;
}

const std::vector<LabelRule>& curriculum_label_rules() {
  static const std::vector<LabelRule> rules = [] {
    constexpr std::string_view head = R"((?im)^[ \t•·\-]*(?:)";
    constexpr std::string_view tail = R"()[ \t]+(?P<v>\S[^\n]{1,80})$)";
    auto rule = [&](std::string_view labels, EntityKind kind) {
      return label_rule(std::string(head) + std::string(labels) + std::string(tail), kind, 0.9f);
    };
    std::vector<LabelRule> out;
    out.push_back(rule("nome e cognome|nome|cognome", EntityKind::Persona));
    out.push_back(rule("indirizzo|residenza|domicilio", EntityKind::Indirizzo));
    out.push_back(rule("data di nascita", EntityKind::DataNascita));
    out.push_back(rule("luogo di nascita", EntityKind::LuogoNascita));
    return out;
  }();
  return rules;
}

// The text as the line-anchored rules read it: a carriage return directly
// before a line feed or the end of the text is read as a line feed, so $
// matches before it and [^\n] does not take it. The length is unchanged, so
// offsets in it are offsets in the text. Without such a carriage return the
// text itself is used; a copy is wiped when it goes.
class LineEnds {
 public:
  explicit LineEnds(std::string_view text) : text_(text) {
    for (std::size_t i = text.find('\r'); i != std::string_view::npos; i = text.find('\r', i + 1)) {
      if (i + 1 != text.size() && text[i + 1] != '\n') continue;
      if (copy_.empty()) copy_.assign(text);
      copy_.data()[i] = '\n';
    }
  }

  std::string_view original() const { return text_; }
  std::string_view lines() const { return copy_.empty() ? text_ : std::string_view(copy_); }

 private:
  std::string_view text_;
  base::Secret copy_;
};

bool has_ascii_digit(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::size_t count_ascii_digits(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

// At least two letters or digits in s.
bool has_two_alnum(std::string_view s) {
  int seen = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const base::Utf8Char ch = base::decode_utf8(s, pos);
    if (base::is_alnum(ch.cp) && ++seen == 2) return true;
    pos += ch.len;
  }
  return false;
}

// An expression with, where its own backtracking can exhaust the engine on
// long runs of white space, a stand-in that takes each such run in one step
// (possessive \s quantifiers, where the next item cannot be white space). The
// stand-in is used only when the expression itself gives up on a text, so
// that one long blank run does not fail the whole analysis. Both have the
// same capture groups.
struct GuardedRegex {
  Regex exact;
  Regex fallback;

  GuardedRegex(std::string_view pattern, std::string_view stand_in)
      : exact(Regex::must(pattern)), fallback(Regex::must(stand_in)) {
    if (fallback.group_count() != exact.group_count() ||
        fallback.group_index("v") != exact.group_index("v")) {
      programming_error("gruppi diversi nella forma di riserva di una regola");
    }
  }

  std::vector<Match> find_all(std::string_view text) const {
    base::Result<std::vector<Match>> found = exact.try_find_all(text);
    return found ? std::move(found).value() : fallback.find_all(text);
  }
};

// The matches of `regex` that start inside `ranges`, in the order find_all
// gives them; each match holds at least one byte, so the next search starts
// where it ends.
std::vector<Match> ranged_find_all(const Regex& regex, std::string_view text,
                                   std::span<const detect::StartRange> ranges) {
  detect::RangedSearch ranged(regex, text, ranges);
  std::vector<Match> out;
  Match m;
  for (std::size_t from = 0; from <= text.size() && ranged.next(from, m); from = m.end) {
    out.push_back(m);
  }
  return out;
}

// An expression whose every match is a run of `members` (every byte above
// ASCII among them) of at least `min_run` bytes beginning at most `max_lead`
// bytes after the match's start: it is tried only at the starts such runs
// allow, which finds what a search of the whole text finds, while a scan of
// the bytes rules out nearly all of a prose text.
struct FilteredRegex {
  Regex regex;
  detect::ByteRun run;

  FilteredRegex(std::string_view pattern, std::string_view members, std::size_t min_run,
                std::size_t max_lead = 0)
      : FilteredRegex(pattern, detect::byte_run(members, min_run, max_lead)) {}
  FilteredRegex(std::string_view pattern, const detect::ByteRun& filter)
      : regex(Regex::must(pattern)), run(filter) {
    // A rule may search the line-end view of the text with the runs of the
    // text itself: they agree while no line end is a member.
    if (run.member['\r'] || run.member['\n']) {
      programming_error("fine riga tra i byte di un filtro");
    }
  }
};

// The bytes first..last, both included.
std::string continuation_bytes(unsigned char first, unsigned char last) {
  std::string out;
  for (unsigned b = first; b <= last; ++b) out += static_cast<char>(b);
  return out;
}

// The filtered expressions of the rules, each with the runs its matches hold.
struct FilteredRules {
  FilteredRegex iban{R"(\b[A-Z]{2}\d{2}[A-Z0-9]{1,8}[0-9*]{8,30})", kCapitalsDigits + "*", 13};
  // ASCII letters and digits only.
  FilteredRegex cf{R"(\b[A-Za-z][A-Za-z0-9]{14,17}\b)", detect::exact_byte_run(kLettersDigits, 15, 0)};
  // The match opens with two capitals (or apostrophes): the bytes of A-Z,
  // U+00C0-U+00DD (C3 80-9D), "'" and U+2019 (E2 80 99); a lower-case
  // accented letter (C3 A0-BF) is none of them.
  FilteredRegex before_nato{
      R"((?P<v>\b[A-ZÀ-Ý][A-ZÀ-Ý'’]{1,}(?:\s+[A-ZÀ-Ý][A-ZÀ-Ý'’]{1,}){1,3})\s*[,.]?\s*\b(?:nat[oa]|n\.)\s)",
      detect::exact_byte_run(kCapitals + "'\xC3\xE2" + continuation_bytes(0x80, 0x9D), 2, 0)};
  FilteredRegex mrz{R"((?m)^[ \t]*[A-Z0-9<][A-Z0-9< ]{18,}[A-Z0-9<][ \t]*$)",
                    kCapitalsDigits + "< \t", 20};
  // Seven capitals or digits in a row at most two capitals and a space
  // (up to three bytes) after the start.
  FilteredRegex number{R"(\b(?:[A-Z]{2}\d{5}[A-Z]{2}|[A-Z]{2}\s?\d{7}|[A-Z]\d{7}[A-Z]?)\b)",
                       kCapitalsDigits, 7, 5};
  FilteredRegex number_ocr{R"(\b[A-Z]{2}[A-Z0-9]{5,8}\b)", kCapitalsDigits, 7};
  FilteredRegex date{R"(\b\d{1,2}[./:\- ]\d{1,2}[./:\- ]\d{2,4}\b)", "0123456789./:- ", 6};
  FilteredRegex cf_ocr{R"(\b[A-Z]{5,6}[A-Z0-9&$@]{9,11}\b)", kCapitalsDigits + "&$@", 14};
  FilteredRegex medical_number{R"(\b\d{10,20}\b)", "0123456789", 10};

  std::vector<const FilteredRegex*> shared() const { return {&iban, &cf, &before_nato}; }
  std::vector<const FilteredRegex*> identity() const {
    return {&mrz, &number, &number_ocr, &date, &cf_ocr};
  }
  std::vector<const FilteredRegex*> sanitario() const { return {&medical_number}; }
};

const FilteredRules& filtered_rules() {
  static const FilteredRules rules;
  return rules;
}

// The candidate ranges of the filtered expressions one call runs, found for
// all of them in one pass over the text when the first is searched; with
// RuleSearch::Plain every expression searches the whole text.
class RuleRuns {
 public:
  RuleRuns(std::string_view text, RuleSearch search, std::vector<const FilteredRegex*> rules)
      : text_(text), search_(search), rules_(std::move(rules)) {}

  // The expression with the way it is to be searched.
  struct Searched {
    const FilteredRegex& rule;
    const std::vector<detect::StartRange>* ranges;  // null: everywhere

    std::vector<Match> find_all(std::string_view text) const {
      return ranges == nullptr ? rule.regex.find_all(text)
                               : ranged_find_all(rule.regex, text, *ranges);
    }
  };

  Searched operator()(const FilteredRegex& rule) {
    const auto it = std::find(rules_.begin(), rules_.end(), &rule);
    if (search_ == RuleSearch::Plain || it == rules_.end()) return {rule, nullptr};
    if (ranges_.empty()) {
      std::vector<const detect::ByteRun*> runs;
      for (const FilteredRegex* r : rules_) runs.push_back(&r->run);
      detect::byte_run_ranges(runs, text_, ranges_);
    }
    return {rule, &ranges_[static_cast<std::size_t>(it - rules_.begin())]};
  }

 private:
  std::string_view text_;
  RuleSearch search_;
  std::vector<const FilteredRegex*> rules_;
  std::vector<std::vector<detect::StartRange>> ranges_;
};

// The literals that open every match of the street and birth-date rules
// (compared with ASCII case folded; "viale" and "piazzale" begin with
// "via" and "piazza"), found in one pass over the text.
struct OpeningWords {
  detect::LiteralStarts starts;
  std::size_t street = 0;
  std::size_t birth = 0;

  OpeningWords() {
    // Each opens its rule after \b.
    using detect::opening_word;
    static constexpr detect::LiteralAnchor kStreet[] = {opening_word("via"),   opening_word("piazza"),
                                                        opening_word("corso"), opening_word("largo"),
                                                        opening_word("vicolo"), opening_word("strada")};
    static constexpr detect::LiteralAnchor kBirth[] = {opening_word("data"), opening_word("nat"),
                                                       opening_word("d.")};
    street = starts.add(kStreet);
    birth = starts.add(kBirth);
    starts.build();
  }
};

// A rule's expression searched only from the starts its opening words allow,
// or everywhere when `ranges` is absent; a guarded one falls back on its
// stand-in as over the whole text.
struct Opened {
  const Regex* regex = nullptr;
  const GuardedRegex* guarded = nullptr;
  const std::vector<detect::StartRange>* ranges = nullptr;

  std::vector<Match> find_all(std::string_view text) const {
    if (ranges == nullptr) return regex != nullptr ? regex->find_all(text) : guarded->find_all(text);
    if (regex != nullptr) return ranged_find_all(*regex, text, *ranges);
    try {
      return ranged_find_all(guarded->exact, text, *ranges);
    } catch (const base::RegexFailure&) {
      return ranged_find_all(guarded->fallback, text, *ranges);
    }
  }
};

void push(std::vector<Finding>& out, std::optional<Finding> f) {
  if (f) out.push_back(std::move(*f));
}

// Every match of `re` in `search` (the text or its line-end view; offsets are
// shared) gives a finding over group `group` (or the whole match when
// negative) of the text, when `keep` accepts that span's text.
template <typename Re, typename Keep>
void apply_rule(const Re& re, int group, std::string_view text, std::string_view search,
                EntityKind kind, float score, std::string_view rule, std::vector<Finding>& out,
                Keep keep) {
  for (const Match& m : re.find_all(search)) {
    std::size_t start = m.start;
    std::size_t end = m.end;
    if (group >= 0) {
      if (!m.has(static_cast<std::size_t>(group))) continue;
      start = m.groups[static_cast<std::size_t>(group)].first;
      end = m.groups[static_cast<std::size_t>(group)].second;
    }
    if (!keep(text.substr(start, end - start))) continue;
    push(out, make_profile_finding(text, start, end, kind, score, rule));
  }
}

template <typename Re>
void apply_rule(const Re& re, int group, std::string_view text, std::string_view search,
                EntityKind kind, float score, std::string_view rule, std::vector<Finding>& out) {
  apply_rule(re, group, text, search, kind, score, rule, out, [](std::string_view) { return true; });
}

void apply_label_rules(const std::vector<LabelRule>& rules, const LineEnds& text,
                       std::string_view rule_name, bool check_names, std::vector<Finding>& out) {
  for (const LabelRule& r : rules) {
    const bool names = check_names && r.kind == EntityKind::Persona;
    apply_rule(r.regex, r.group_v, text.original(), text.lines(), r.kind, r.score, rule_name, out,
               [names](std::string_view v) { return !names || looks_like_name(v); });
  }
}

void shared_rules(const LineEnds& lines, RuleSearch search, RuleRuns& runs,
                  std::vector<Finding>& out) {
  const std::string_view text = lines.original();
  const FilteredRules& filtered = filtered_rules();
  apply_label_rules(label_rules(), lines, "etichetta", false, out);

  apply_rule(runs(filtered.iban), -1, text, text, EntityKind::Iban, 0.9f, "iban.mascherato", out,
             [](std::string_view m) { return m.find('*') != std::string_view::npos; });

  static const OpeningWords opening;
  std::vector<std::vector<detect::StartRange>> opened;
  const bool found = search == RuleSearch::Filtered && opening.starts.ranges(text, opened);

  static const Regex street = Regex::must(
      R"(\b(?P<v>(?:via|viale|piazza|piazzale|corso|largo|vicolo|strada)\s+[\p{L}'’.]+(?:\s+[\p{L}'’.]+){0,4}?,?\s*(?:n\.\s*)?\d+[a-z]?)\b)");
  static const int street_v = group_v_of(street);
  apply_rule(Opened{&street, nullptr, found ? &opened[opening.street] : nullptr}, street_v, text, text,
             EntityKind::Indirizzo, 0.75f, "indirizzo.minuscolo", out);

  apply_rule(runs(filtered.cf), -1, text, text, EntityKind::Cf, 0.9f, "cf.ocr", out,
             [](std::string_view m) {
               return !detect::validate_cf(m) && has_ascii_digit(m) &&
                      detect::repair_cf_ocr(m).has_value();
             });

  // In the stand-in the blanks after "nato a" are all taken before the place,
  // so only there a place cannot begin with a space.
  static const GuardedRegex birth(
      R"((?i)\b(?:data\s+(?:di\s+)?nascita|nat[oa](?:/a)?(?:\s+a\s+[\p{L}'’ ]{2,40}?)?(?:\s*[(,][^)\n]{1,8}[),])?(?:\s+il)?|d\.\s*nascita)\s*[:.]?\s*(?P<v>\d{1,2}[./\-]\d{1,2}[./\-]\d{2,4}))",
      R"((?i)\b(?:data\s++(?:di\s++)?nascita|nat[oa](?:/a)?(?:\s++a\s++[\p{L}'’ ]{2,40}?)?(?:\s*+[(,][^)\n]{1,8}[),])?(?:\s++il)?|d\.\s*+nascita)\s*+[:.]?\s*+(?P<v>\d{1,2}[./\-]\d{1,2}[./\-]\d{2,4}))");
  static const int birth_v = group_v_of(birth.exact);
  apply_rule(Opened{nullptr, &birth, found ? &opened[opening.birth] : nullptr}, birth_v, text, text,
             EntityKind::DataNascita, 0.95f, "data_nascita.etichetta", out);

  static const int before_nato_v = group_v_of(filtered.before_nato.regex);
  apply_rule(runs(filtered.before_nato), before_nato_v, text, text, EntityKind::Persona, 0.9f,
             "persona.prima_di_nato", out);
}

// One line of the text: its bytes without the line feed (and without a
// carriage return right before it or before the end of the text) and the
// offset of its first byte.
struct Line {
  std::string_view text;
  std::size_t offset;
};

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back({line, start});
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

// Leading and trailing characters that are not letters or digits removed.
std::string_view trim_non_alnum(std::string_view s) {
  while (!s.empty()) {
    const base::Utf8Char ch = base::decode_utf8(s, 0);
    if (base::is_alnum(ch.cp)) break;
    s.remove_prefix(ch.len);
  }
  while (!s.empty()) {
    const std::size_t start = base::prev_char_start(s, s.size());
    if (base::is_alnum(base::decode_utf8(s, start).cp)) break;
    s = s.substr(0, start);
  }
  return s;
}

// Calls f(piece, offset just past the piece plus one) for each piece of s
// split at every space (two spaces in a row give an empty piece).
template <typename F>
void for_each_piece(std::string_view s, F f) {
  std::size_t start = 0;
  while (true) {
    const std::size_t sp = s.find(' ', start);
    const std::size_t end = sp == std::string_view::npos ? s.size() : sp;
    f(s.substr(start, end - start), end + 1);
    if (sp == std::string_view::npos) return;
    start = sp + 1;
  }
}

// Whether a piece of a line, upper-cased, is a label word. An ASCII piece
// of a label's size is upper-cased in a buffer of its own, wiped after,
// rather than in a new string per piece (the same letters: upper-casing
// ASCII text changes only a-z).
bool is_label_piece(std::string_view piece) {
  constexpr std::size_t kOnStack = 64;
  if (piece.size() > kOnStack || !base::is_ascii(piece)) return is_id_label_word(base::to_upper(piece));
  std::array<char, kOnStack> upper;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const bool label = is_id_label_word(std::string_view(upper.data(), piece.size()));
  base::secure_zero(upper.data(), piece.size());
  return label;
}

// The value of a label line, on the line itself after its last label word or
// on the first non-blank line of the next three.
void identity_labels(std::string_view text, std::vector<Finding>& out) {
  static constexpr std::string_view kRule = "identita.etichetta";
  const std::vector<Line> lines = split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    const auto kind = identity_field_kind(line.text);
    if (!kind) continue;

    bool label_seen = false;
    std::size_t value_start = 0;
    for_each_piece(line.text, [&](std::string_view piece, std::size_t next) {
      if (is_label_piece(trim_non_alnum(piece))) {
        value_start = std::min(next, line.text.size());
        label_seen = true;
      }
    });
    if (label_seen && value_start < line.text.size() &&
        has_two_alnum(line.text.substr(value_start))) {
      push(out, make_profile_finding(text, line.offset + value_start,
                                     line.offset + line.text.size(), *kind, 0.9f, kRule));
      continue;
    }

    const Line* candidate = nullptr;
    for (std::size_t j = i + 1; j < lines.size() && j <= i + 3; ++j) {
      if (!base::is_blank(lines[j].text)) {
        candidate = &lines[j];
        break;
      }
    }
    if (candidate == nullptr || identity_field_kind(candidate->text)) continue;
    bool all_labels = true;
    for_each_piece(candidate->text, [&](std::string_view piece, std::size_t) {
      if (!is_label_piece(piece)) all_labels = false;
    });
    if (all_labels) continue;
    push(out, make_profile_finding(text, candidate->offset,
                                   candidate->offset + candidate->text.size(), *kind, 0.9f, kRule));
  }
}

void identity_rules(const LineEnds& lines, RuleRuns& runs, std::vector<Finding>& out) {
  const std::string_view text = lines.original();
  const FilteredRules& filtered = filtered_rules();
  identity_labels(text, out);

  apply_rule(runs(filtered.mrz), -1, text, lines.lines(), EntityKind::Documento, 0.95f, "identita.mrz",
             out,
             [](std::string_view m) {
               return m.find("<<") != std::string_view::npos ||
                      m.find("KKK") != std::string_view::npos || count_ascii_digits(m) > 5;
             });

  apply_rule(runs(filtered.number), -1, text, text, EntityKind::Documento, 0.9f, "identita.numero",
             out);

  apply_rule(runs(filtered.number_ocr), -1, text, text, EntityKind::Documento, 0.8f,
             "identita.numero_ocr", out,
             [](std::string_view m) { return count_ascii_digits(m) >= 3; });

  apply_rule(runs(filtered.date), -1, text, text, EntityKind::Data, 0.9f, "identita.data", out);

  apply_rule(runs(filtered.cf_ocr), -1, text, text, EntityKind::Cf, 0.9f, "identita.cf_ocr", out,
             [](std::string_view m) { return count_ascii_digits(m) >= 3; });
}

void sanitario(std::string_view text, RuleRuns& runs, std::vector<Finding>& out) {
  static const GuardedRegex date(
      R"((?i)\bdata\s+(?:della\s+|del\s+|di\s+)?(?:visita|referto|refertazione|accettazione|acc\.|prelievo|ricovero|dimissione|esame|prescrizione|ingresso|uscita|richiesta|intervento|prenotazione|esecuzione)\s*[:.]?\s*(?P<v>\d{1,2}[./\-]\d{1,2}[./\-]\d{2,4}))",
      R"((?i)\bdata\s++(?:della\s++|del\s++|di\s++)?(?:visita|referto|refertazione|accettazione|acc\.|prelievo|ricovero|dimissione|esame|prescrizione|ingresso|uscita|richiesta|intervento|prenotazione|esecuzione)\s*+[:.]?\s*+(?P<v>\d{1,2}[./\-]\d{1,2}[./\-]\d{2,4}))");
  static const int date_v = group_v_of(date.exact);
  apply_rule(date, date_v, text, text, EntityKind::Data, 0.9f, "sanitario.data", out);

  static const Regex person = Regex::must(
      R"((?i:\b(?:medico\s+(?:prescrittore|curante|refertante|richiedente|responsabile|esecutore|di\s+base)|paziente|assistit[oa]|nominativo|cognome\s+e\s+nome|primario|firmato\s+da|il\s+medico)\b)\s*[:.]?\s*(?:(?i:dott\.?(?:ssa)?|dr\.?(?:ssa)?|prof\.?(?:ssa)?)\s*)?(?P<v>[A-ZÀ-Ý][\p{L}'’]+(?:[ \t]+[A-ZÀ-Ý][\p{L}'’]+){1,3}))");
  static const int person_v = group_v_of(person);
  apply_rule(person, person_v, text, text, EntityKind::Persona, 0.9f, "sanitario.persona", out);

  static const GuardedRegex code(
      R"((?i)\b(?:tessera\s+sanitaria|tessera\s+team|n(?:\.|umero)?\s*tessera|nosologico|(?:n(?:\.|umero)?\s*)?cartella(?:\s+clinica)?|(?:n(?:\.|umero)?\s*)?ricetta|nre|impegnativa|codice\s+(?:paziente|esenzione|prenotazione|assistito)|id\s+paziente|(?:n(?:\.|umero)?\s*)?(?:accettazione|campione|prenotazione|referto|pratica|episodio))\s*(?:n(?:\.|°|r\.?)?\s*)?[:.]?\s*(?P<v>[A-Z0-9][A-Z0-9\-/]{4,}))",
      R"((?i)\b(?:tessera\s+sanitaria|tessera\s+team|n(?:\.|umero)?\s*tessera|nosologico|(?:n(?:\.|umero)?\s*)?cartella(?:\s+clinica)?|(?:n(?:\.|umero)?\s*)?ricetta|nre|impegnativa|codice\s+(?:paziente|esenzione|prenotazione|assistito)|id\s+paziente|(?:n(?:\.|umero)?\s*)?(?:accettazione|campione|prenotazione|referto|pratica|episodio))\s*+(?:n(?:\.|°|r\.?)?\s*+)?[:.]?\s*+(?P<v>[A-Z0-9][A-Z0-9\-/]{4,}))");
  static const int code_v = group_v_of(code.exact);
  apply_rule(code, code_v, text, text, EntityKind::Documento, 0.9f, "sanitario.codice", out,
             has_ascii_digit);

  apply_rule(runs(filtered_rules().medical_number), -1, text, text, EntityKind::Documento, 0.7f,
             "sanitario.numero", out);
}

void fiscale(const LineEnds& lines, std::vector<Finding>& out) {
  const std::string_view text = lines.original();
  static const Regex protocol = Regex::must(R"(\bINPS-[A-Z]{3,5}-\d{4}-\d{6,9}[A-Z]-\d{2}\b)");
  apply_rule(protocol, -1, text, text, EntityKind::Documento, 0.95f, "inps.protocollo", out);

  static const GuardedRegex practice(
      R"((?i)\b(?:prestazione|pratica|protocollo|matricola|posizione|domanda)\s*(?:n\.?|nr\.?|numero|:)?\s*(?P<v>[A-Z0-9][A-Z0-9\-/]{7,})\b)",
      R"((?i)\b(?:prestazione|pratica|protocollo|matricola|posizione|domanda)\s*+(?:n\.?|nr\.?|numero|:)?\s*+(?P<v>[A-Z0-9][A-Z0-9\-/]{7,})\b)");
  static const int practice_v = group_v_of(practice.exact);
  apply_rule(practice, practice_v, text, text, EntityKind::Documento, 0.85f, "fiscale.pratica",
             out, [](std::string_view v) { return count_ascii_digits(v) >= 6; });

  apply_label_rules(fiscal_label_rules(), lines, "fiscale.etichetta", true, out);
}

void curriculum(const LineEnds& lines, std::vector<Finding>& out) {
  apply_label_rules(curriculum_label_rules(), lines, "curriculum.etichetta", true, out);
}

// Trailing ':' ',' and White_Space removed.
std::string_view trim_name_end(std::string_view s) {
  while (!s.empty()) {
    const std::size_t start = base::prev_char_start(s, s.size());
    const char32_t c = base::decode_utf8(s, start).cp;
    if (c != U':' && c != U',' && !base::is_white_space(c)) break;
    s = s.substr(0, start);
  }
  return s;
}

}  // namespace

std::optional<Finding> make_profile_finding(std::string_view text, std::size_t start,
                                            std::size_t end, EntityKind kind, float score,
                                            std::string_view rule) {
  if (start > end || end > text.size() || !base::is_char_boundary(text, start) ||
      !base::is_char_boundary(text, end)) {
    programming_error("intervallo fuori dal testo o dai confini dei caratteri");
  }
  std::string_view value = text.substr(start, end - start);
  static constexpr std::string_view kDroppedAtEnd = " ,.:;";
  while (!value.empty() && kDroppedAtEnd.find(value.back()) != std::string_view::npos) {
    value.remove_suffix(1);
  }
  std::size_t lead = 0;
  while (lead < value.size()) {
    const base::Utf8Char ch = base::decode_utf8(value, lead);
    if (!base::is_white_space(ch.cp)) break;
    lead += ch.len;
  }
  value.remove_prefix(lead);
  if (!has_two_alnum(value)) return std::nullopt;
  const std::size_t from = start + lead;
  return detect::make_finding(detect::FindingSource::Contesto, std::string(rule), text, from,
                              from + value.size(), score, kind);
}

namespace {

// The needles of every ID_FIELD_LABELS group as one table of states over
// the ASCII bytes upper-cased, read one load per byte: the automaton of the
// needles stepped over every column from every state it reaches, and for
// each state the first group with a needle ending there.
struct FieldNeedles {
  std::array<std::uint8_t, 128> column{};  // 0: a byte no needle holds
  std::size_t columns = 1;
  std::vector<std::uint32_t> next;         // by state's first entry + column: the target's
  std::vector<std::uint8_t> first_group;   // by state's first entry (the others unused)

  FieldNeedles() {
    Automaton automaton;
    std::vector<std::size_t> group;  // by pattern number
    std::vector<unsigned char> symbol_of{1};  // a byte of each column; 1 is in no needle
    for (std::size_t g = 0; g < ID_FIELD_LABELS.size(); ++g) {
      for (std::string_view needle : ID_FIELD_LABELS[g].needles) {
        if (needle.empty()) continue;
        automaton.add_bytes(needle);
        group.push_back(g);
        for (char c : needle) {
          const auto b = static_cast<unsigned char>(c);
          if (b >= 0x80 || (b >= 'a' && b <= 'z') || b == 1) {
            programming_error("etichetta non maiuscola");
          }
          if (column[b] == 0) {
            column[b] = static_cast<std::uint8_t>(columns++);
            symbol_of.push_back(b);
          }
        }
      }
    }
    automaton.build();
    for (std::size_t b = 'a'; b <= 'z'; ++b) column[b] = column[b - 'a' + 'A'];
    std::vector<Automaton::State> states{Automaton::kStart};
    auto row_of = [&](Automaton::State s) {
      const auto it = std::find(states.begin(), states.end(), s);
      if (it != states.end()) return static_cast<std::uint32_t>(it - states.begin());
      states.push_back(s);
      return static_cast<std::uint32_t>(states.size() - 1);
    };
    for (std::size_t r = 0; r < states.size(); ++r) {
      std::size_t best = ID_FIELD_LABELS.size();
      automaton.for_each_ending(states[r], [&](std::uint32_t p) { best = std::min(best, group[p]); });
      first_group.resize(r * columns + columns, 0);
      first_group[r * columns] = static_cast<std::uint8_t>(best);
      for (std::size_t c = 0; c < columns; ++c) {
        const std::uint32_t target = row_of(automaton.step(states[r], symbol_of[c]));
        next.push_back(static_cast<std::uint32_t>(target * columns));
      }
    }
  }
};

// ID_LABEL_WORDS filed by length and first byte, as sets of their numbers,
// so that a token is compared only with the few words that could be it or
// stand in it: equal to a word, a word of 3+ bytes with at most 2 more
// bytes, holding a word of 5+ bytes.
struct LabelWords {
  static constexpr std::size_t kLongest = 16;
  static_assert(ID_LABEL_WORDS.size() <= 64);
  std::array<std::array<std::uint64_t, 256>, kLongest + 1> by_length_first{};
  std::uint64_t three_or_more = 0;
  std::uint64_t five_or_more = 0;
  // By first byte: bit n set when a word of 5+ bytes of length n begins
  // with it, so that a token is searched inside only for those lengths.
  std::array<std::uint32_t, 256> five_lengths{};

  LabelWords() {
    for (std::size_t k = 0; k < ID_LABEL_WORDS.size(); ++k) {
      const std::string_view w = ID_LABEL_WORDS[k];
      if (w.empty() || w.size() > kLongest) programming_error("parola di etichetta fuori misura");
      by_length_first[w.size()][static_cast<unsigned char>(w[0])] |= std::uint64_t{1} << k;
      if (w.size() >= 3) three_or_more |= std::uint64_t{1} << k;
      if (w.size() >= 5) {
        five_or_more |= std::uint64_t{1} << k;
        five_lengths[static_cast<unsigned char>(w[0])] |= std::uint32_t{1} << w.size();
      }
    }
  }

  // Whether `prefix` is one of the words in `among`.
  bool is_word(std::string_view prefix, std::uint64_t among) const {
    if (prefix.empty() || prefix.size() > kLongest) return false;
    const std::uint64_t first = by_length_first[prefix.size()][static_cast<unsigned char>(prefix[0])];
    // Same length and first byte: the last byte rules out most words
    // before the whole comparison.
    for (std::uint64_t m = among & first; m != 0; m &= m - 1) {
      const std::string_view word = ID_LABEL_WORDS[static_cast<std::size_t>(std::countr_zero(m))];
      if (word.back() == prefix.back() && word == prefix) return true;
    }
    return false;
  }
};

std::optional<EntityKind> identity_field_kind_of_upper(std::string_view line) {
  const std::string upper_line = base::to_upper(line);
  for (const IdFieldLabel& group : ID_FIELD_LABELS) {
    for (std::string_view needle : group.needles) {
      if (!needle.empty() && upper_line.find(needle) != std::string::npos) return group.kind;
    }
  }
  return std::nullopt;
}

}  // namespace

// Read from the line in one pass: the needles are ASCII, so unless the line
// holds a character whose upper case has ASCII letters they occur in the
// upper-cased line exactly where they occur in the line with its ASCII
// letters upper-cased. Such a line is upper-cased whole.
std::optional<EntityKind> identity_field_kind(std::string_view line) {
  static const FieldNeedles needles;
  std::size_t best = ID_FIELD_LABELS.size();
  std::uint32_t at = 0;  // the state's first entry
  for (std::size_t i = 0; i < line.size();) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (b >= 0x80) {
      const base::Utf8Char c = base::decode_utf8(line, i);
      if (base::upper_holds_ascii(c.cp)) return identity_field_kind_of_upper(line);
      at = 0;  // no needle holds a byte above ASCII
      i += c.len;
      continue;
    }
    at = needles.next[at + needles.column[b]];
    best = std::min<std::size_t>(best, needles.first_group[at]);
    ++i;
  }
  if (best == ID_FIELD_LABELS.size()) return std::nullopt;
  return ID_FIELD_LABELS[best].kind;
}

bool is_id_label_word(std::string_view token) {
  static const LabelWords words;
  if (words.is_word(token, ~std::uint64_t{0})) return true;
  for (std::size_t extra = 1; extra <= 2 && token.size() >= 3 + extra; ++extra) {
    if (words.is_word(token.substr(0, token.size() - extra), words.three_or_more)) return true;
  }
  for (std::size_t at = 0; at + 5 <= token.size(); ++at) {
    const std::string_view rest = token.substr(at);
    const std::size_t longest = std::min(rest.size(), LabelWords::kLongest);
    std::uint32_t lengths =
        words.five_lengths[static_cast<unsigned char>(rest[0])] & ((std::uint32_t{2} << longest) - 1);
    for (; lengths != 0; lengths &= lengths - 1) {
      const auto length = static_cast<std::size_t>(std::countr_zero(lengths));
      if (words.is_word(rest.substr(0, length), words.five_or_more)) return true;
    }
  }
  return false;
}

bool looks_like_name(std::string_view value) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  while (pos <= value.size()) {
    const base::Utf8Char ch = base::decode_utf8(value, pos);
    const bool at_end = pos == value.size();
    if (at_end || base::is_white_space(ch.cp)) {
      if (word_start != std::string_view::npos) {
        words.push_back(value.substr(word_start, pos - word_start));
        word_start = std::string_view::npos;
      }
      if (at_end) break;
    } else if (word_start == std::string_view::npos) {
      word_start = pos;
    }
    pos += ch.len;
  }
  if (words.empty() || words.size() > 5) return false;

  for (std::size_t i = 0; i < words.size(); ++i) {
    const char32_t first = base::decode_utf8(words[i], 0).cp;
    const bool lower = (first >= U'a' && first <= U'z') || base::is_lowercase(first);
    if (!lower) continue;
    if (i == 0) return false;
    const bool particle = std::any_of(
        detect::NAME_PARTICLES.begin(), detect::NAME_PARTICLES.end(),
        [&](std::string_view p) { return base::equals_ignore_ascii_case(p, words[i]); });
    if (!particle) return false;
  }
  const char32_t first = base::decode_utf8(words[0], 0).cp;
  if (!((first >= U'A' && first <= U'Z') || base::is_uppercase(first))) return false;

  const std::string lower = base::to_lower(value);
  const std::string_view trimmed = trim_name_end(lower);
  return std::find(NAME_REJECT_VALUES.begin(), NAME_REJECT_VALUES.end(), trimmed) ==
         NAME_REJECT_VALUES.end();
}

std::vector<Finding> profile_rules(std::string_view text, Profile profile, RuleSearch search) {
  std::vector<Finding> out;
  if (text.empty() || !base::is_valid_utf8(text)) return out;
  const LineEnds lines(text);
  const FilteredRules& filtered = filtered_rules();
  std::vector<const FilteredRegex*> searched = filtered.shared();
  std::vector<const FilteredRegex*> own;
  if (profile == Profile::Identita) own = filtered.identity();
  if (profile == Profile::Sanitario) own = filtered.sanitario();
  searched.insert(searched.end(), own.begin(), own.end());
  RuleRuns runs(text, search, std::move(searched));
  shared_rules(lines, search, runs, out);
  switch (profile) {
    case Profile::Identita: identity_rules(lines, runs, out); break;
    case Profile::Sanitario: sanitario(text, runs, out); break;
    case Profile::Fiscale: fiscale(lines, out); break;
    case Profile::Curriculum: curriculum(lines, out); break;
    default: break;
  }
  detect::end_at_line_breaks(out);
  return out;
}

std::vector<Finding> sanitario_rules(std::string_view text) {
  std::vector<Finding> out;
  if (text.empty() || !base::is_valid_utf8(text)) return out;
  RuleRuns runs(text, RuleSearch::Filtered, filtered_rules().sanitario());
  sanitario(text, runs, out);
  return out;
}

std::vector<Finding> fiscale_rules(std::string_view text) {
  std::vector<Finding> out;
  if (text.empty() || !base::is_valid_utf8(text)) return out;
  const LineEnds lines(text);
  fiscale(lines, out);
  return out;
}

std::vector<Finding> curriculum_rules(std::string_view text) {
  std::vector<Finding> out;
  if (text.empty() || !base::is_valid_utf8(text)) return out;
  const LineEnds lines(text);
  curriculum(lines, out);
  return out;
}

}  // namespace corvane::engine
