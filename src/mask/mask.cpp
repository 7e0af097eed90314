#include "mask/mask.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/check.h"
#include "base/unicode.h"
#include "base/wipe.h"

namespace corvane::mask {
namespace {

using detect::EntityKind;
using detect::Finding;

// The words of a text: maximal runs of characters that are not white space.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t word = std::string_view::npos;
  while (pos < text.size()) {
    const base::Utf8Char c = base::decode_utf8(text, pos);
    if (base::is_white_space(c.cp)) {
      if (word != std::string_view::npos) words.push_back(text.substr(word, pos - word));
      word = std::string_view::npos;
    } else if (word == std::string_view::npos) {
      word = pos;
    }
    pos += c.len;
  }
  if (word != std::string_view::npos) words.push_back(text.substr(word));
  return words;
}

bool is_code_kind(EntityKind kind) {
  switch (kind) {
    case EntityKind::Cf:
    case EntityKind::Piva:
    case EntityKind::Iban:
    case EntityKind::Carta:
    case EntityKind::Telefono:
    case EntityKind::Targa:
    case EntityKind::Documento:
      return true;
    default:
      return false;
  }
}

std::string_view value_of(std::string_view text, const Finding& f) {
  return text.substr(f.start, f.end - f.start);
}

// Lower-cased and canonically composed, so that spellings with an accent
// precomposed or written apart are one value; no unwiped copy is left.
base::Secret lower_key(std::string_view text) {
  const base::Secret lower = base::to_lower(text);
  return base::nfc(lower);
}

std::vector<FullName> full_names_of(const std::vector<const Finding*>& findings,
                                    std::string_view text) {
  std::vector<FullName> names;
  for (const Finding* f : findings) {
    if (f->kind != EntityKind::Persona) continue;
    const std::string_view value = value_of(text, *f);
    const std::vector<std::string_view> words = split_words(value);
    if (words.size() < 2) continue;
    FullName name;
    name.key = mapping_key(EntityKind::Persona, value);
    name.words.reserve(words.size());
    for (std::string_view w : words) name.words.push_back(lower_key(w));
    names.push_back(std::move(name));
  }
  return names;
}

// The ASCII decimal number of a token's digits; nullopt for other digits.
std::optional<std::uint32_t> parse_ascii_number(std::string_view digits) {
  std::uint32_t n = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(ch - '0');
  }
  return n;
}

// One stretch that gets one placeholder: the finding that opened it and the
// covered span, which grows over the tail of any accepted finding that begins
// inside it and ends beyond it (such a tail would otherwise stay readable
// where neither leak scan looks).
struct Unit {
  const Finding* first;
  std::uint64_t start;
  std::uint64_t end;
};

// The key table: (kind, matching key) -> position in the mapping list. The
// keys are lower-cased forms of the values.
class KeyTable {
 public:
  // The position stored for the pair, or npos.
  std::size_t find(EntityKind kind, std::string_view key) {
    compose(kind, key);
    auto it = map_.find(probe_);
    return it == map_.end() ? npos : it->second;
  }
  // Enters the pair unless it is there already.
  void insert(EntityKind kind, std::string_view key, std::size_t position) {
    compose(kind, key);
    if (map_.find(probe_) == map_.end()) map_.emplace(probe_, position);
  }
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  void compose(EntityKind kind, std::string_view key) {
    probe_.clear();
    probe_.push_back(static_cast<char>(kind));
    probe_.append(key);
  }
  std::unordered_map<base::Secret, std::size_t> map_;
  base::Secret probe_;
};

// Updates an entry with a form met: a longer form becomes the original, any
// other new form is added to the variants once.
void record_form(MappingEntry& entry, std::string_view value) {
  if (entry.original == value) return;
  for (const base::Secret& v : entry.variants) {
    if (v == value) return;
  }
  if (value.size() > entry.original.size()) {
    entry.variants.push_back(std::move(entry.original));
    entry.original.assign(value);
  } else {
    entry.variants.emplace_back(value);
  }
}

using Counters = std::array<std::uint32_t, detect::kEntityKindCount>;

// The accepted findings by start, stable. An accepted finding outside the
// text or off a character boundary is a caller's error.
std::vector<const Finding*> accepted_by_start(std::string_view text,
                                              const std::vector<Finding>& findings) {
  // Sorted by start and then by place in the list, which is the stable
  // order by start, without reading the findings again at each comparison.
  std::vector<std::pair<std::uint64_t, std::size_t>> keys;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const Finding& f = findings[i];
    if (f.review != detect::ReviewState::Accepted) continue;
    if (f.start > f.end || f.end > text.size() || !base::is_char_boundary(text, f.start) ||
        !base::is_char_boundary(text, f.end)) {
      base::fatal("mask_text: finding accettato fuori dal testo o non su un confine di carattere");
    }
    if (f.start == f.end) continue;  // no value to stand for
    keys.emplace_back(f.start, i);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<const Finding*> order;
  order.reserve(keys.size());
  for (const auto& [start, i] : keys) order.push_back(&findings[i]);
  return order;
}

// Per kind, the highest number among the placeholders already written in the
// text and the seed's tokens. For a seed token the kind its own key names is
// raised too: a seed entry of one kind carrying another kind's token must not
// let a new entry be given the same token.
Counters counters_above(std::string_view text, const std::vector<MappingEntry>& seed) {
  Counters counters{};
  auto raise = [&counters](EntityKind kind, std::uint32_t n) {
    std::uint32_t& c = counters[static_cast<std::size_t>(kind)];
    c = std::max(c, n);
  };
  const base::Regex& tokens = token_regex();
  base::for_each_valid_run(text, [&](std::size_t, std::string_view run) {
    for (const base::Match& m : tokens.find_all(run)) {
      const std::optional<EntityKind> kind = detect::from_key(m.group(run, 1));
      const std::optional<std::uint32_t> n = parse_ascii_number(m.group(run, 2));
      if (kind && n) raise(*kind, *n);
    }
  });
  for (const MappingEntry& e : seed) {
    std::uint32_t number = 0;
    std::optional<EntityKind> named;
    bool seen = false;
    base::for_each_valid_run(e.token, [&](std::size_t, std::string_view run) {
      if (seen) return;
      const std::optional<base::Match> m = tokens.find(run);
      if (!m) return;
      seen = true;
      if (const std::optional<std::uint32_t> n = parse_ascii_number(m->group(run, 2))) {
        number = *n;
        named = detect::from_key(m->group(run, 1));
      }
    });
    raise(e.kind, number);
    if (named) raise(*named, number);
  }
  return counters;
}

// The units of the ordered findings: one placeholder each (see Unit).
std::vector<Unit> units_of(const std::vector<const Finding*>& order) {
  std::vector<Unit> units;
  units.reserve(order.size());
  std::uint64_t cursor = 0;
  for (const Finding* f : order) {
    if (!units.empty() && f->start < cursor) {
      if (f->end > cursor) {
        units.back().end = f->end;
        cursor = f->end;
      }
      continue;
    }
    units.push_back(Unit{f, f->start, f->end});
    cursor = f->end;
  }
  return units;
}

// The numbered tokens of one masking: the mapping list (the seed's entries
// first, in their order), the key table over every form met, the counters,
// and the multi-word person names that one-word mentions link to.
class Numbering {
 public:
  Numbering(std::string_view text, const std::vector<const Finding*>& order,
            const std::vector<MappingEntry>& seed, std::vector<MappingEntry>& mapping)
      : counters_(counters_above(text, seed)),
        full_names_(full_names_of(order, text)),
        mapping_(mapping) {
    // Each word of a full name to the first full name that has it, so linking
    // a one-word mention is one lookup. The keys view the names' own words
    // (no copies); the list is not changed while they are in use.
    for (std::size_t n = 0; n < full_names_.size(); ++n) {
      for (const base::Secret& w : full_names_[n].words) name_of_word_.emplace(w, n);
    }
    for (const MappingEntry& e : seed) {
      const std::size_t i = mapping_.size();
      keys_.insert(e.kind, mapping_key(e.kind, e.original), i);
      for (const base::Secret& v : e.variants) keys_.insert(e.kind, mapping_key(e.kind, v), i);
      mapping_.push_back(e);
    }
  }
  Numbering(const Numbering&) = delete;
  Numbering& operator=(const Numbering&) = delete;

  // The token of a unit: chosen by the finding's own text `own`; the whole
  // covered `value` (with any tail it absorbed) is recorded as a form.
  const base::Secret& token_for(EntityKind kind, std::string_view own, std::string_view value) {
    base::Secret lookup;
    bool linked = false;
    if (kind == EntityKind::Persona && split_words(own).size() == 1) {
      const base::Secret lowered = lower_key(base::trim_white_space(own));
      if (const auto it = name_of_word_.find(lowered); it != name_of_word_.end()) {
        lookup = full_names_[it->second].key;
        linked = true;
      }
    }
    if (!linked) lookup = mapping_key(kind, own);
    std::size_t position = keys_.find(kind, lookup);
    if (position == KeyTable::npos) {
      std::uint32_t& counter = counters_[static_cast<std::size_t>(kind)];
      ++counter;
      std::string token = "[" + std::string(detect::key(kind)) + "_" + std::to_string(counter) + "]";
      position = mapping_.size();
      mapping_.push_back(MappingEntry(std::move(token), kind, value));
      keys_.insert(kind, lookup, position);
    }
    MappingEntry& entry = mapping_[position];
    record_form(entry, value);
    return entry.token;
  }

 private:
  Counters counters_;
  const std::vector<FullName> full_names_;
  std::unordered_map<std::string_view, std::size_t> name_of_word_;
  KeyTable keys_;
  std::vector<MappingEntry>& mapping_;
};

}  // namespace

const base::Regex& token_regex() {
  static const base::Regex re = base::Regex::must(R"(\[([A-Z][A-Z_]*)_(\d{1,5})\])");
  return re;
}

base::Secret mapping_key(detect::EntityKind kind, std::string_view text) {
  const std::vector<std::string_view> words = split_words(text);
  base::Secret joined;
  joined.reserve(text.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined.push_back(' ');
    joined.append(words[i]);
  }
  base::Secret lowered = lower_key(joined);
  if (kind == EntityKind::Persona) {
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    while (from <= lowered.size() && !lowered.empty()) {
      const std::size_t space = lowered.find(' ', from);
      const std::size_t to = space == std::string::npos ? lowered.size() : space;
      pieces.push_back(lowered.view().substr(from, to - from));
      if (space == std::string::npos) break;
      from = space + 1;
    }
    std::sort(pieces.begin(), pieces.end());
    base::Secret key;
    key.reserve(lowered.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) key.push_back(' ');
      key.append(pieces[i]);
    }
    return key;
  }
  if (is_code_kind(kind)) {
    base::Secret key;
    key.reserve(lowered.size());
    std::size_t pos = 0;
    while (pos < lowered.size()) {
      const base::Utf8Char c = base::decode_utf8(lowered, pos);
      if (base::is_alnum(c.cp)) key.append(lowered.view().substr(pos, c.len));
      pos += c.len;
    }
    return key;
  }
  return lowered;
}

std::vector<FullName> collect_full_names(const std::vector<detect::Finding>& findings,
                                         std::string_view text) {
  std::vector<const Finding*> usable;
  usable.reserve(findings.size());
  for (const Finding& f : findings) {
    // Only spans that lie in the text can be read.
    if (f.start <= f.end && f.end <= text.size()) usable.push_back(&f);
  }
  return full_names_of(usable, text);
}

MaskResult mask_text(std::string_view text, const std::vector<detect::Finding>& findings,
                     AnonymizationMode mode, const std::vector<MappingEntry>& seed) {
  const std::vector<const Finding*> order = accepted_by_start(text, findings);
  const std::vector<Unit> units = units_of(order);

  MaskResult result;
  std::vector<MappingEntry>& mapping = result.mapping;
  mapping.reserve(seed.size() + units.size());
  std::optional<Numbering> numbering;
  if (mode != AnonymizationMode::Irreversible) numbering.emplace(text, order, seed, mapping);

  // The output text, the replacements and the values.
  result.text.reserve(text.size());
  result.values.reserve(units.size());
  result.replacements.reserve(units.size());
  std::uint64_t cursor = 0;
  for (const Unit& u : units) {
    const std::string_view value = text.substr(u.start, u.end - u.start);
    base::append_wiping(result.text, text.substr(cursor, u.start - cursor));
    const EntityKind kind = u.first->kind;
    std::string placeholder =
        numbering ? numbering->token_for(kind, value_of(text, *u.first), value).str()
                  : "[" + std::string(detect::key(kind)) + "]";
    base::append_wiping(result.text, placeholder);
    result.replacements.push_back(document::Replacement{std::move(placeholder), u.start, u.end});
    result.values.emplace_back(value);
    cursor = u.end;
  }
  base::append_wiping(result.text, text.substr(cursor));

  // Without a mapping the entries served only the numbering.
  if (mode != AnonymizationMode::Reversible) mapping.clear();
  return result;
}

}  // namespace corvane::mask
