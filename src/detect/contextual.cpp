#include "detect/contextual.h"

#include <bit>
#include <iterator>
#include <string>
#include <utility>

#include "base/check.h"
#include "base/unicode.h"
#include "detect/context_words.h"
#include "detect/start_filter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane::detect {
namespace {

struct RuleSource {
  std::string_view name;
  std::string_view pattern;  // template: @N stands for NAME_WORD, @S for a skip
  std::span<const GroupTarget> groups;
};

// Group targets of each rule, in the rules' order.
constexpr GroupTarget kRule01[] = {{"m", EntityKind::Persona, 0.9f}};
constexpr GroupTarget kRule02[] = {{"m", EntityKind::Persona, 0.95f}};
constexpr GroupTarget kRule03[] = {{"m", EntityKind::Persona, 0.9f}};
constexpr GroupTarget kRule04[] = {{"m", EntityKind::Persona, 0.9f}};
constexpr GroupTarget kRule05[] = {{"m", EntityKind::LuogoNascita, 0.9f}};
constexpr GroupTarget kRule06[] = {{"m", EntityKind::DataNascita, 0.95f}};
constexpr GroupTarget kRule07[] = {{"m", EntityKind::Indirizzo, 0.92f}};
constexpr GroupTarget kRule08[] = {{"m", EntityKind::Indirizzo, 0.92f}};
constexpr GroupTarget kRule09[] = {{"cap", EntityKind::Cap, 0.92f},
                                   {"c", EntityKind::Comune, 0.92f}};
constexpr GroupTarget kRule10[] = {{"cap", EntityKind::Cap, 0.8f},
                                   {"c", EntityKind::Comune, 0.8f}};
constexpr GroupTarget kRule11[] = {{"cap", EntityKind::Cap, 0.92f},
                                   {"c", EntityKind::Comune, 0.92f},
                                   {"cap2", EntityKind::Cap, 0.92f},
                                   {"c2", EntityKind::Comune, 0.92f}};
constexpr GroupTarget kRule12[] = {{"m", EntityKind::Persona, 0.92f}};
constexpr GroupTarget kRule13[] = {{"m", EntityKind::Persona, 0.92f}};
constexpr GroupTarget kRule14[] = {{"m", EntityKind::Persona, 0.95f}};
constexpr GroupTarget kRule15[] = {{"m", EntityKind::Persona, 0.9f}};
constexpr GroupTarget kRule16[] = {{"c", EntityKind::Comune, 0.85f}};
constexpr GroupTarget kRule17[] = {{"m", EntityKind::Organizzazione, 0.85f}};

// The rules as templates: every @N stands for NAME_WORD, and @S for the
// skip of organizzazione.forma_giuridica (see insert_markers).
constexpr RuleSource kRules[] = {
    {"persona.titolo",
     R"re(\b(?i:Sig\.ra|Sig\.na|Sigg\.|Sig\.|Signor[ae]?|Dott\.ssa|Dott\.|Dr\.ssa|Dr\.|Avv\.(?:to)?|Avvocat[oa]|Prof\.ssa|Prof\.|Ing\.|Arch\.|Geom\.|Rag\.|Notaio)\s+(?P<m>(?:\p{Lu}\.[ \t]?)?@N(?:\s+@N){0,2}))re",
     kRule01},
    {"persona.documento_identita",
     R"re((?m)^[ \t]*(?:COGNOME|NOME|Cognome|Nome)[ \t]*/[ \t]*(?:SURNAME|NAME|Surname|Name|Nom|Prénom)[ \t]*\r?\n[ \t]*(?P<m>\p{Lu}[\p{Lu}'’ \t-]*\p{Lu})[ \t]*$)re",
     kRule02},
    {"persona.ruolo",
     R"re(\b(?i:il|la|al|alla|del|della|dal|dalla)\s+(?i:sottoscritt[oa]|paziente|signor[ae]?|ricorrente|resistente|convenut[oa]|attore|attrice|imputat[oa]|assistit[oa]|dipendente|lavoratore|lavoratrice|cliente|minore|ospite|defunt[oa]|de\s+cuius|teste|testimone|perito|consulente|tutore|curatore)\s+(?P<m>@N(?:\s+@N){0,2}))re",
     kRule03},
    {"persona.etichetta",
     R"re((?i:paziente|cognome e nome|nome e cognome|nominativo|assistito|assistita|intestatario|intestataria|beneficiario|beneficiaria|richiedente|dichiarante|sottoscritto|sottoscritta)\s*[:：]\s*(?P<m>@N(?:\s+@N){0,3}))re",
     kRule04},
    {"nascita.luogo",
     R"re(\b(?i:nat[oa]|nat[oa]/[oa])\s+(?i:a)\s+(?P<m>@N(?:[ -]@N){0,3}))re",
     kRule05},
    {"nascita.data",
     R"re((?i:nat[oa](?:/[oa])?\s+(?:a\s+[^,;\n]{1,40}?\s+)?(?:il|i|l|1l)|data\s+di\s+nascita\s*[:：]?)\s*(?P<m>\d{1,2}[./-]\d{1,2}[./-]\d{2,4}|\d{1,2}\s+(?i:gennaio|febbraio|marzo|aprile|maggio|giugno|luglio|agosto|settembre|ottobre|novembre|dicembre)\s+\d{4}))re",
     kRule06},
    {"indirizzo.civico",
     R"re(\b(?P<m>(?:Via|Viale|V\.le|Piazza|P\.zza|Piazzale|Corso|C\.so|Largo|Vicolo|Strada|Contrada|C\.da|Località|Loc\.|Lungomare|Borgo|Salita|Traversa|Vico)\s+[\p{L}'’.]+(?:\s+[\p{L}'’.]+){0,4}?,?\s*(?:n\.\s*|n°\s*|nr\.\s*)?\d+[A-Za-z]?(?:/[A-Za-z0-9]+)?)\b)re",
     kRule07},
    {"indirizzo.residenza",
     R"re((?i:residente|residenti|domiciliat[oa]|domiciliati|abitante|(?:con\s+)?sede(?:\s+legale|\s+operativa|\s+amministrativa)?|sit[oa]|ubicat[oa])\s+(?i:in|a)\s+(?:[\p{L}'’]+(?:[ \t]+[\p{L}'’]+){0,2},?[ \t]+(?i:in[ \t]+)?)?(?P<m>(?i:via|viale|v\.le|piazza|p\.zza|piazzale|corso|c\.so|largo|vicolo|strada|contrada|c\.da|località|loc\.)[ \t]+[\p{L}'’.]+(?:[ \t]+[\p{L}'’.]+){0,4}?,?[ \t]*(?:n\.[ \t]*|n°[ \t]*|nr\.[ \t]*)?\d+[A-Za-z]?(?:/[A-Za-z0-9]+)?)\b)re",
     kRule08},
    {"indirizzo.cap_comune",
     R"re(\b(?i:via|viale|v\.le|piazza|p\.zza|piazzale|corso|c\.so|largo|vicolo|strada|contrada|località)\s+[^,;\n]{1,50}?\d+[A-Za-z]?(?:/[A-Za-z0-9]+)?[ \t]*[,-]?[ \t]+(?P<cap>\d{5})[ \t]+(?P<c>@N(?:[ \t]+@N){0,2}))re",
     kRule09},
    {"cap.comune",
     R"re(\b(?P<cap>\d{5})\s+(?P<c>@N(?:\s+@N){0,2})(?:\s*\(\p{Lu}{2}\))?)re",
     kRule10},
    {"cap.comune.riga",
     R"re((?m)(?:^[ \t]*(?P<cap>\d{5})[ \t]+(?P<c>@N(?:[ \t]+@N){0,2})[ \t]*(?:\(\p{Lu}{2}\))?[ \t]*$|\b(?P<cap2>\d{5})[ \t]+(?P<c2>@N(?:[ \t]+@N){0,2})[ \t]*\(\p{Lu}{2}\)))re",
     kRule11},
    {"persona.saluto",
     R"re((?m)^[ \t]*(?:Gentile|Gentilissim[oa]|Gent\.(?:mo|ma)?|Egregi[oa]|Egr\.|Car[oa]|Ciao|Buongiorno|Buonasera|Salve)[ \t]+(?:(?i:sig\.(?:ra)?|dott\.(?:ssa)?|avv\.|prof\.(?:ssa)?|ing\.)[ \t]+)?(?P<m>@N(?:[ \t]+@N){0,2})[ \t]*[,!.])re",
     kRule12},
    {"persona.firma",
     R"re((?m)(?i:(?:saluti|cordialmente|in\s+fede|a\s+presto|grazie|firmato)[,.:]?[ \t]*\r?\n[ \t]*)(?P<m>@N(?:[ \t]+@N){0,2})[ \t]*$)re",
     kRule13},
    {"persona.email",
     R"re((?m)^[ \t]*(?i:da|a|cc|from|to|mittente|destinatario)[ \t]*:[ \t]*(?P<m>@N(?:[ \t]+@N){0,3})[ \t]*<)re",
     kRule14},
    {"persona.atti",
     R"re(\b(?i:promoss[oa]\s+da|propost[oa]\s+da|ricorso\s+(?:proposto\s+)?da|nei\s+confronti\s+di|in\s+favore\s+di|a\s+favore\s+di)\s+(?P<m>@N(?:\s+@N){1,2}))re",
     kRule15},
    {"residenza.comune",
     R"re(\b(?i:residente|residenti|domiciliat[oa]|domiciliati|con\s+sede)\s+(?i:a|in)\s+(?P<c>@N(?:\s+@N){0,2}))re",
     kRule16},
    {"organizzazione.forma_giuridica",
     R"re(\b(?P<m>\p{Lu}[\p{L}&'’.-]*@S(?:\s+\p{Lu}[\p{L}&'’.-]*){0,4}\s+(?i:S\.?r\.?l\.?s?|S\.?p\.?A\.?|S\.?n\.?c\.?|S\.?a\.?s\.?|S\.?c\.?a\.?r\.?l\.?|Soc\.\s*Coop\.?|Onlus|ETS))(?:$|[^\p{L}\p{N}]))re",
     kRule17},
};

// Expands the markers of a template: @N into NAME_WORD, @S into (*SKIP).
//
// Why the skip: the first word of a company name, \p{Lu}[\p{L}&'’.-]*, can
// only be followed by White_Space, so it always runs to the end of its run of
// letters and & ' ’ . -, and every start inside that run meets the same rest
// of the text. When the rest fails from the first start, it fails from all of
// them; without the skip the engine still retries from each capital after a
// punctuation mark, which makes a long line such as "A'A'A'..." quadratic
// (64 KB took seconds). (*SKIP) resumes the search at the end of the run, so
// the matches are the same and the time is linear.
std::string insert_markers(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 8 * NAME_WORD.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (pattern[i] == '@' && next == 'N') {
      out += NAME_WORD;
      ++i;
    } else if (pattern[i] == '@' && next == 'S') {
      out += "(*SKIP)";
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// The engine treats CR as an ordinary character, so a multi-line $ never
// matches on a line that ends in CR LF (every line of a Windows text file).
// In a multi-line pattern each $ outside a character class becomes
// (?=\r?$): a CR right before the line end is part of the line end, and,
// being looked at rather than consumed, never enters a match or a group.
std::string accept_cr_before_line_end(std::string pattern) {
  if (!pattern.starts_with("(?m)")) return pattern;
  std::string out;
  out.reserve(pattern.size() + 16);
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      out += c;
      out += pattern[++i];
    } else if (in_class) {
      if (c == ']') in_class = false;
      out += c;
    } else if (c == '[') {
      in_class = true;
      out += c;
      // A ] right after [ or [^ is a literal member, not the class's end.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
    } else if (c == '$') {
      out += "(?=\\r?$)";
    } else {
      out += c;
    }
  }
  return out;
}

[[noreturn]] void broken_table(std::string_view rule, std::string_view group) {
  base::fatal("regola contestuale " + std::string(rule) + ": gruppo " + std::string(group) + " assente");
}

std::vector<ContextRule> build_rules() {
  std::vector<ContextRule> rules;
  rules.reserve(std::size(kRules));
  for (const RuleSource& src : kRules) {
    base::Regex regex = base::Regex::must(accept_cr_before_line_end(insert_markers(src.pattern)));
    for (const GroupTarget& target : src.groups) {
      if (regex.group_index(target.group) < 0) broken_table(src.name, target.group);
    }
    rules.push_back(ContextRule{src.name, std::move(regex), src.groups});
  }
  return rules;
}

// The start of the last White_Space character in t, or npos.
std::size_t last_white_space(std::string_view t) {
  std::size_t pos = t.size();
  while (pos > 0) {
    const std::size_t start = base::prev_char_start(t, pos);
    if (base::is_white_space(base::decode_utf8(t, start).cp)) return start;
    pos = start;
  }
  return std::string_view::npos;
}

std::string_view trim_trailing_white_space(std::string_view t) {
  while (!t.empty()) {
    const std::size_t start = base::prev_char_start(t, t.size());
    if (!base::is_white_space(base::decode_utf8(t, start).cp)) break;
    t = t.substr(0, start);
  }
  return t;
}

// Where the matches of a built-in rule can start: near a literal every
// match holds (compared with ASCII case folded), or near a run of bytes.
// Rules without one are searched everywhere.
constexpr LiteralAnchor kTitles[] = {opening_word("sig"),   opening_word("dott."), opening_word("dr."),   opening_word("avv"),
                                     opening_word("prof."), opening_word("ing."),  opening_word("arch."), opening_word("geom."),
                                     opening_word("rag."),  opening_word("notaio")};
// The role stands one word (the article) after the start, "cuius" two.
constexpr LiteralAnchor kRoles[] = {
    opening_word("sottoscritt", 1), opening_word("paziente", 1), opening_word("signor", 1),     opening_word("ricorrente", 1),
    opening_word("resistente", 1),  opening_word("convenut", 1), opening_word("attore", 1),     opening_word("attrice", 1),
    opening_word("imputat", 1),     opening_word("assistit", 1), opening_word("dipendente", 1), opening_word("lavorat", 1),
    opening_word("cliente", 1),     opening_word("minore", 1),   opening_word("ospite", 1),     opening_word("defunt", 1),
    opening_word("cuius", 2),       opening_word("test", 1),     opening_word("perito", 1),     opening_word("consulente", 1),
    opening_word("tutore", 1),      opening_word("curatore", 1)};
// The labels and the residence words may end a longer word ("visita in").
constexpr LiteralAnchor kLabels[] = {
    {"paziente"},    {"cognome e nome"}, {"nome e cognome"}, {"nominativo"},  {"assistit"},
    {"intestatari"}, {"beneficiari"},    {"richiedente"},    {"dichiarante"}, {"sottoscritt"}};
constexpr LiteralAnchor kResidence[] = {{"resident"}, {"domiciliat"}, {"abitante"}, {"sede", 1},
                                        {"sito"},     {"sita"},       {"ubicat"}};
constexpr LiteralAnchor kStreets[] = {opening_word("via"),    opening_word("v.le"),     opening_word("piazza"), opening_word("p.zza"),
                                      opening_word("corso"),  opening_word("c.so"),     opening_word("largo"),  opening_word("vicolo"),
                                      opening_word("strada"), opening_word("contrada"), opening_word("localit")};
// Every address of the plain street rule opens with its street word (in
// its case; "viale", "piazzale" and "vicolo" begin with "via", "piazza" and
// "vico").
constexpr LiteralAnchor kStreetWords[] = {
    opening_word("via"),      opening_word("v.le"),  opening_word("piazza"),  opening_word("p.zza"), opening_word("corso"),
    opening_word("c.so"),     opening_word("largo"), opening_word("strada"),  opening_word("contrada"), opening_word("c.da"),
    opening_word("localit"),  opening_word("loc."),  opening_word("lungomare"), opening_word("borgo"), opening_word("salita"),
    opening_word("traversa"), opening_word("vico")};
constexpr LiteralAnchor kClosings[] = {{"saluti"}, {"cordialmente"}, {"fede", 1},
                                       {"presto", 1}, {"grazie"}, {"firmato"}};
constexpr LiteralAnchor kProceedings[] = {opening_word("promoss"), opening_word("propost"), opening_word("ricorso"),
                                          opening_word("confronti", 1), opening_word("favore", 1)};
constexpr LiteralAnchor kResidentIn[] = {opening_word("resident"), opening_word("domiciliat"), opening_word("sede", 1)};

// Whether a legal form may open at text[at] (compared with ASCII case
// folded): the first three bytes of S.r.l., S.p.A., S.n.c., S.a.s.,
// S.c.a.r.l. with or without their dots, of "Soc." and of Onlus and ETS.
bool opens_legal_form(std::string_view text, std::size_t at) {
  auto folded = [&](std::size_t i) {
    const char c = i < text.size() ? text[i] : '\0';
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  };
  const char a = folded(at);
  const char b = folded(at + 1);
  const char c = folded(at + 2);
  if (a == 'o') return b == 'n' && c == 'l';
  if (a == 'e') return b == 't' && c == 's';
  if (a != 's') return false;
  if (b == '.') return true;
  if (b == 'o') return c == 'c' && folded(at + 3) == '.';
  // The letter after the second one (or a dot before it).
  constexpr std::string_view kSecond = "rpnac";
  constexpr std::string_view kThird = "lacsa";
  const std::size_t k = kSecond.find(b);
  return k != std::string_view::npos && (c == '.' || c == kThird[k]);
}

// A company name is one to five words, each a capital and then letters and
// & ' ’ . -, and after white space its legal form. So a match starts at
// most five words before a place where a legal form may open one byte after
// white space (ASCII, or the last byte of a character above ASCII). The walk
// back takes every byte above ASCII for both white space and a word's, so it
// never stops short of the true start, and it stops at the last range, which
// reaches back at least as far. False (nothing filled in) when the text
// holds U+017F, which matches "s" without regard to case.
bool legal_form_ranges(std::string_view text, std::vector<StartRange>& out) {
  out.clear();
  if (text.find("\xC5\xBF") != std::string_view::npos) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  auto blank = [](unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r') || b >= 0x80; };
  auto word = [](unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '&' || b == '\'' || b == '.' ||
           b == '-' || b >= 0x80;
  };
  auto file = [&](std::size_t at) {
    if (!blank(p[at - 1]) || !opens_legal_form(text, at)) return;
    const std::size_t floor = out.empty() ? 0 : out.back().last + 1;
    std::size_t start = at;
    for (int w = 0; w < 5 && start > floor; ++w) {
      while (start > floor && blank(p[start - 1])) --start;
      while (start > floor && word(p[start - 1])) --start;
    }
    if (!out.empty() && start <= floor) {
      out.back().last = at;
    } else {
      out.push_back({start, at});
    }
  };
  std::size_t at = 1;
#if defined(__SSE2__)
  // Sixteen places at a time: an "s", "o" or "e" in either case right after
  // a byte that may end white space.
  const __m128i lower_bit = _mm_set1_epi8(0x20);
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i four = _mm_set1_epi8(4);
  for (; at + 16 <= text.size(); at += 16) {
    const __m128i here =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), lower_bit);
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at - 1));
    const __m128i first = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8('s')),
                                                    _mm_cmpeq_epi8(here, _mm_set1_epi8('o'))),
                                       _mm_cmpeq_epi8(here, _mm_set1_epi8('e')));
    const __m128i control = _mm_sub_epi8(before, tab);
    const __m128i after_blank =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(before, _mm_set1_epi8(' ')),
                                  _mm_cmpeq_epi8(_mm_min_epu8(control, four), control)),
                     _mm_cmplt_epi8(before, _mm_setzero_si128()));
    for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(first, after_blank)));
         bits != 0; bits &= bits - 1) {
      file(at + static_cast<std::size_t>(std::countr_zero(bits)));
    }
  }
#endif
  for (; at < text.size(); ++at) file(at);
  return true;
}

struct StartFilterSource {
  std::string_view rule;
  std::span<const LiteralAnchor> anchors;  // or else a byte run:
  std::string_view members = {};
  std::size_t min_run = 0;
  bool legal_form = false;  // the company names' own filter (legal_form_ranges)
};
constexpr StartFilterSource kStartFilters[] = {
    {"persona.titolo", kTitles},
    {"persona.ruolo", kRoles},
    {"persona.etichetta", kLabels},
    {"indirizzo.civico", kStreetWords},
    {"indirizzo.residenza", kResidence},
    {"indirizzo.cap_comune", kStreets},
    // Five digits, on a line of their own after blanks too.
    {"cap.comune", {}, "0123456789", 5},
    {"cap.comune.riga", {}, "0123456789 \t", 5},
    {"organizzazione.forma_giuridica", {}, {}, 0, true},
    {"persona.firma", kClosings},
    {"persona.atti", kProceedings},
    {"residenza.comune", kResidentIn},
};

struct StartFilters {
  struct Entry {
    std::string pattern;  // the rule's exact expression
    std::optional<std::size_t> slot;     // of the literals
    std::optional<std::size_t> run_slot;  // of the byte runs
    bool legal_form = false;
  };
  LiteralStarts literals;
  // The byte runs, found for all rules in one pass.
  std::vector<ByteRun> runs;
  std::vector<Entry> entries;

  const Entry* find(const base::Regex& regex) const {
    for (const Entry& e : entries) {
      if (e.pattern == regex.pattern()) return &e;
    }
    return nullptr;
  }
};

const StartFilters& start_filters() {
  static const StartFilters filters = [] {
    StartFilters f;
    for (const ContextRule& r : builtin_context_rules()) {
      for (const StartFilterSource& src : kStartFilters) {
        if (src.rule != r.name) continue;
        StartFilters::Entry e{r.regex.pattern(), std::nullopt, std::nullopt, src.legal_form};
        if (!src.anchors.empty()) {
          e.slot = f.literals.add(src.anchors);
        } else if (!src.legal_form) {
          e.run_slot = f.runs.size();
          f.runs.push_back(byte_run(src.members, src.min_run, 0));
        }
        f.entries.push_back(std::move(e));
      }
    }
    f.literals.build();
    return f;
  }();
  return filters;
}

}  // namespace

const std::vector<ContextRule>& builtin_context_rules() {
  static const std::vector<ContextRule> rules = build_rules();
  return rules;
}

std::optional<std::size_t> trim_name_span(std::string_view span) {
  std::string_view t = trim_trailing_white_space(span);
  while (!t.empty()) {
    const std::size_t ws = last_white_space(t);
    const std::size_t word_start =
        ws == std::string_view::npos ? 0 : ws + base::decode_utf8(t, ws).len;
    if (!is_non_name_word(t.substr(word_start))) return t.size();
    if (ws == std::string_view::npos) return std::nullopt;
    t = trim_trailing_white_space(t.substr(0, ws));
  }
  return std::nullopt;
}

void apply_context_rules(std::span<const ContextRule> rules, std::string_view text,
                         std::vector<Finding>& out) {
  std::vector<int> group_of;
  std::vector<Finding> pending;
  const ContextRule* rule = nullptr;
  auto take = [&](const base::Match& match) {
    pending.clear();
    for (std::size_t i = 0; i < rule->groups.size(); ++i) {
      const GroupTarget& target = rule->groups[i];
      const int g = group_of[i];
      if (g < 0 || !match.has(static_cast<std::size_t>(g))) continue;
      const std::size_t start = match.groups[g].first;
      std::size_t end = match.groups[g].second;
      if (is_name_kind(target.kind)) {
        const auto kept = trim_name_span(text.substr(start, end - start));
        if (!kept || begins_with_street_word(text.substr(start, *kept))) return;
        end = start + *kept;
      }
      pending.push_back(make_finding(FindingSource::Contesto, std::string(rule->name), text,
                                     start, end, target.score, target.kind));
    }
    for (Finding& f : pending) out.push_back(std::move(f));
  };

  // The candidate starts, found once per text; none when the text is not
  // UTF-8 (every start is then tried, as the plain search does).
  const StartFilters& filters = start_filters();
  const bool filterable = base::is_valid_utf8(text);
  std::optional<bool> literals_found;
  std::vector<std::vector<StartRange>> literal_ranges;
  std::vector<std::vector<StartRange>> run_ranges;
  std::vector<StartRange> legal_form;
  base::Match match;
  for (const ContextRule& r : rules) {
    rule = &r;
    group_of.clear();
    for (const GroupTarget& target : r.groups) group_of.push_back(r.regex.group_index(target.group));

    const StartFilters::Entry* filter = filterable ? filters.find(r.regex) : nullptr;
    std::span<const StartRange> ranges;
    if (filter != nullptr && filter->legal_form) {
      if (legal_form_ranges(text, legal_form)) {
        ranges = legal_form;
      } else {
        filter = nullptr;
      }
    } else if (filter != nullptr && filter->slot) {
      if (!literals_found) literals_found = filters.literals.ranges(text, literal_ranges);
      if (*literals_found) ranges = literal_ranges[*filter->slot];
      else filter = nullptr;
    } else if (filter != nullptr) {
      if (run_ranges.empty()) {
        std::vector<const ByteRun*> runs;
        for (const ByteRun& run : filters.runs) runs.push_back(&run);
        byte_run_ranges(runs, text, run_ranges);
      }
      ranges = run_ranges[*filter->run_slot];
    }
    if (filter == nullptr) {
      for (const base::Match& m : r.regex.find_all(text)) take(m);
      continue;
    }
    // The iteration of find_all over the candidate starts.
    RangedSearch search(r.regex, text, ranges);
    std::size_t from = 0;
    while (from <= text.size() && search.next(from, match)) {
      take(match);
      if (match.end > match.start) {
        from = match.end;
      } else if (match.end >= text.size()) {
        break;
      } else {
        from = match.end + base::decode_utf8(text, match.end).len;
      }
    }
  }
}

}  // namespace corvane::detect
