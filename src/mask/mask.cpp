#include "mask/mask.h"

#include <algorithm>
#include <array>
#include <optional>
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

// Whether the text holds exactly one word (as split_words reads it).
bool is_one_word(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const base::Utf8Char c = base::decode_utf8(text, pos);
    const bool space = base::is_white_space(c.cp);
    if (!space && !in_word && ++words > 1) return false;
    in_word = !space;
    pos += c.len;
  }
  return words == 1;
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

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Lower-cased and canonically composed, so that spellings with an accent
// precomposed or written apart are one value; no unwiped copy is left.
base::Secret lower_key(std::string_view text) {
  if (base::is_ascii(text)) {
    base::Secret lower(text);
    for (char* c = lower.data(); c != lower.data() + lower.size(); ++c) *c = ascii_lower(*c);
    return lower;
  }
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

// mapping_key of a text all in ASCII, which lowering changes byte for byte
// and composition not at all: its words go lowered straight into the key.
// Most values are such, and the key of each is made once per masking.
base::Secret ascii_mapping_key(EntityKind kind, std::string_view text) {
  std::vector<std::string_view> words = split_words(text);
  if (kind == EntityKind::Persona) {
    std::sort(words.begin(), words.end(), [](std::string_view a, std::string_view b) {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                          [](char x, char y) { return ascii_lower(x) < ascii_lower(y); });
    });
  }
  const bool code = is_code_kind(kind);
  base::Secret key;
  key.reserve(text.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0 && !code) key.push_back(' ');
    for (const char c : words[i]) {
      const char lower = ascii_lower(c);
      if (!code || (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) key.push_back(lower);
    }
  }
  return key;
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

// A table from (kind, text) to a number: one flat array of slots, and every
// key's bytes in one wiped buffer. A masking of a large text meets tens of
// thousands of values; a table of nodes would cost an allocation per key
// and a cache miss per node visited, a cost that grew faster than the text.
class KindIndex {
 public:
  static constexpr std::uint32_t npos = 0xFFFFFFFFu;

  // The number stored for the pair, or npos.
  std::uint32_t find(EntityKind kind, std::string_view key) const {
    if (slots_.empty()) return npos;
    const Slot& slot = slots_[locate(kind, key, hash_of(kind, key))];
    return slot.used ? slot.value : npos;
  }

  // The number stored for the pair and false, or, for a new pair, `value`
  // stored for it and true. The reference holds until the next insertion.
  std::pair<std::uint32_t&, bool> try_emplace(EntityKind kind, std::string_view key, std::uint32_t value) {
    // At most half full, so that a probe meets a free slot soon.
    if (2 * (used_ + 1) > slots_.size()) grow();
    const std::uint64_t hash = hash_of(kind, key);
    Slot& slot = slots_[locate(kind, key, hash)];
    if (slot.used) return {slot.value, false};
    slot = Slot{hash, keys_.size(), static_cast<std::uint32_t>(key.size()), value, kind, true};
    keys_.append(key);
    ++used_;
    return {slot.value, true};
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t offset = 0;  // of the key in keys_
    std::uint32_t size = 0;
    std::uint32_t value = 0;
    EntityKind kind = EntityKind::Persona;
    bool used = false;
  };

  static std::uint64_t hash_of(EntityKind kind, std::string_view key) {
    return std::hash<std::string_view>{}(key) ^ (static_cast<std::uint64_t>(kind) * 0x9E3779B97F4A7C15u);
  }

  // The slot holding the pair, or the free one where it would go.
  std::size_t locate(EntityKind kind, std::string_view key, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (!slot.used) return i;
      if (slot.hash == hash && slot.kind == kind && slot.size == key.size() &&
          keys_.view().substr(slot.offset, slot.size) == key) {
        return i;
      }
    }
  }

  void grow() {
    base::Wiped<std::vector<Slot>> old = std::move(slots_);
    slots_ = base::Wiped<std::vector<Slot>>(std::max<std::size_t>(64, 2 * old.size()));
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (!slot.used) continue;
      std::size_t i = slot.hash & mask;
      while (slots_[i].used) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  base::Wiped<std::vector<Slot>> slots_;  // a power of two of them
  std::size_t used_ = 0;
  base::Secret keys_;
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

// Sorts a list that comes in a few ascending runs, as findings do (the
// analysis's by start, then those the expansion added, value by value):
// neighbouring runs are merged until one is left, one pass per halving of
// their number. A quicksort picks bad pivots on such a list (a long sorted
// run with a short low one after it): its time grew many times faster than
// the list.
template <class T>
void sort_runs(std::vector<T>& items) {
  std::vector<std::size_t> bounds{0};
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (items[i] < items[i - 1]) bounds.push_back(i);
  }
  bounds.push_back(items.size());
  while (bounds.size() > 2) {
    std::vector<std::size_t> merged{0};
    for (std::size_t r = 0; r + 2 < bounds.size(); r += 2) {
      std::inplace_merge(items.begin() + static_cast<std::ptrdiff_t>(bounds[r]),
                         items.begin() + static_cast<std::ptrdiff_t>(bounds[r + 1]),
                         items.begin() + static_cast<std::ptrdiff_t>(bounds[r + 2]));
      merged.push_back(bounds[r + 2]);
    }
    // An odd run out is carried into the next pass as it is.
    if (bounds.size() % 2 == 0) merged.push_back(bounds.back());
    bounds.swap(merged);
  }
}

// The accepted findings by start, stable. An accepted finding outside the
// text or off a character boundary is a caller's error.
std::vector<const Finding*> accepted_by_start(std::string_view text, const std::vector<Finding>& findings,
                                              const std::vector<Finding>& added) {
  // Sorted by start and then by place in the list (`added` numbered after
  // `findings`), which is the stable order by start, without reading the
  // findings again at each comparison.
  const auto at = [&](std::size_t i) -> const Finding& {
    return i < findings.size() ? findings[i] : added[i - findings.size()];
  };
  std::vector<std::pair<std::uint64_t, std::size_t>> keys;
  keys.reserve(findings.size() + added.size());
  for (std::size_t i = 0; i < findings.size() + added.size(); ++i) {
    const Finding& f = at(i);
    if (f.review != detect::ReviewState::Accepted) continue;
    if (f.start > f.end || f.end > text.size() || !base::is_char_boundary(text, f.start) ||
        !base::is_char_boundary(text, f.end)) {
      base::fatal("mask_text: finding accettato fuori dal testo o non su un confine di carattere");
    }
    if (f.start == f.end) continue;  // no value to stand for
    keys.emplace_back(f.start, i);
  }
  sort_runs(keys);
  std::vector<const Finding*> order;
  order.reserve(keys.size());
  for (const auto& [start, i] : keys) order.push_back(&at(i));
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

// The unit that opens at order[i]; `i` moves on to the finding after it.
// Taken one at a time as the placeholders are chosen, so that no list of
// units is held beside the replacements they become.
Unit next_unit(const std::vector<const Finding*>& order, std::size_t& i) {
  const Finding* f = order[i];
  Unit unit{f, f->start, f->end};
  for (++i; i < order.size() && order[i]->start < unit.end; ++i) unit.end = std::max(unit.end, order[i]->end);
  return unit;
}

// The numbered tokens of one masking: the mapping list (the seed's entries
// first, in their order), the key table over every form met, the counters,
// and the multi-word person names that one-word mentions link to.
class Numbering {
 public:
  Numbering(std::string_view text, const std::vector<const Finding*>& order,
            const std::vector<MappingEntry>& seed, std::vector<MappingEntry>& mapping)
      : counters_(counters_above(text, seed)),
        full_names_(full_names_of(distinct_persons(order, text), text)),
        mapping_(mapping) {
    // Each word of a full name to the first full name that has it, so linking
    // a one-word mention is one lookup.
    for (std::size_t n = 0; n < full_names_.size(); ++n) {
      for (const base::Secret& w : full_names_[n].words) {
        name_of_word_.try_emplace(EntityKind::Persona, w, static_cast<std::uint32_t>(n));
      }
    }
    for (const MappingEntry& e : seed) {
      const auto i = static_cast<std::uint32_t>(mapping_.size());
      keys_.try_emplace(e.kind, mapping_key(e.kind, e.original), i);
      for (const base::Secret& v : e.variants) keys_.try_emplace(e.kind, mapping_key(e.kind, v), i);
      mapping_.push_back(e);
    }
  }
  Numbering(const Numbering&) = delete;
  Numbering& operator=(const Numbering&) = delete;

  // The mapping position of a unit: chosen by the finding's own text `own`;
  // the whole covered `value` (`own` with any tail it absorbed) is recorded
  // as a form.
  std::size_t position_for(EntityKind kind, std::string_view own, std::string_view value) {
    // A text met before under the same kind goes where it went then: its
    // key, and so its entry, cannot have changed since. Most findings repeat
    // a value, and the key is the costly part (case and composition). A form
    // once recorded stays one of the entry's forms, so an own text recorded
    // before needs no second look at them.
    const auto [memo, fresh] = position_of_own_.try_emplace(kind, own, 0);
    // position_of_key fills other tables: the reference into this one holds.
    if (fresh) memo = position_of_key(kind, own, value);
    const std::uint32_t position = memo & ~kOwnRecorded;
    if (value.size() != own.size() || (memo & kOwnRecorded) == 0) {
      record_form(mapping_[position], value);
      if (value.size() == own.size()) memo |= kOwnRecorded;
    }
    return position;
  }

 private:
  // Marks a position whose own text is recorded among its entry's forms.
  static constexpr std::uint32_t kOwnRecorded = 0x80000000u;

  // The position of the key of `own`, with a new entry (holding `value`)
  // for a key not met before.
  std::uint32_t position_of_key(EntityKind kind, std::string_view own, std::string_view value) {
    base::Secret own_key;
    std::string_view lookup;
    if (kind == EntityKind::Persona && is_one_word(own)) {
      const base::Secret lowered = lower_key(base::trim_white_space(own));
      const std::uint32_t name = name_of_word_.find(EntityKind::Persona, lowered);
      if (name != KindIndex::npos) lookup = full_names_[name].key;
    }
    if (lookup.empty()) {
      own_key = mapping_key(kind, own);
      lookup = own_key;
    }
    const auto [position, fresh] = keys_.try_emplace(kind, lookup, static_cast<std::uint32_t>(mapping_.size()));
    if (fresh) {
      std::uint32_t& counter = counters_[static_cast<std::size_t>(kind)];
      ++counter;
      std::string token = "[" + std::string(detect::key(kind)) + "_" + std::to_string(counter) + "]";
      mapping_.push_back(MappingEntry(std::move(token), kind, value));
    }
    return position;
  }

  // The person findings, one per distinct text (the first): a repeated name
  // links the same words to the same key, so only its first finding counts.
  static std::vector<const Finding*> distinct_persons(const std::vector<const Finding*>& order,
                                                      std::string_view text) {
    std::vector<const Finding*> persons;
    KindIndex met;
    for (const Finding* f : order) {
      if (f->kind == EntityKind::Persona && met.try_emplace(f->kind, value_of(text, *f), 0).second) {
        persons.push_back(f);
      }
    }
    return persons;
  }

  Counters counters_;
  const std::vector<FullName> full_names_;
  KindIndex name_of_word_;  // the words of the full names, to their first name
  KindIndex keys_;          // the keys met, to their position in the mapping
  // Each finding text met, to its position (with kOwnRecorded).
  KindIndex position_of_own_;
  std::vector<MappingEntry>& mapping_;
};

}  // namespace

const base::Regex& token_regex() {
  static const base::Regex re = base::Regex::must(R"(\[([A-Z][A-Z_]*)_(\d{1,5})\])");
  return re;
}

base::Secret mapping_key(detect::EntityKind kind, std::string_view text) {
  if (base::is_ascii(text)) return ascii_mapping_key(kind, text);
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
  return mask_text(text, findings, {}, mode, seed);
}

MaskResult mask_text(std::string_view text, const std::vector<detect::Finding>& findings,
                     const std::vector<detect::Finding>& added, AnonymizationMode mode,
                     const std::vector<MappingEntry>& seed) {
  MaskResult result;
  std::vector<MappingEntry>& mapping = result.mapping;
  // Only the seed is known ahead: the entries met are a fraction of the
  // places (a large text repeats its values), and room for one entry per
  // place held several times what the mapping grew to.
  mapping.reserve(seed.size());
  {
    std::vector<const Finding*> order = accepted_by_start(text, findings, added);
    std::optional<Numbering> numbering;
    if (mode != AnonymizationMode::Irreversible) numbering.emplace(text, order, seed, mapping);

    // Each unit's placeholder first, by its number among the placeholders
    // (the kind without a numbering, the mapping position with one), so
    // that the output text is sized once: growing it would copy (and wipe)
    // the whole text again. The texts are viewed once all are made.
    std::size_t units = 0;
    for (std::size_t i = 0; i < order.size(); ++units) next_unit(order, i);
    result.replacements.reserve(units);
    std::vector<std::uint32_t> placeholder_of;
    placeholder_of.reserve(units);
    for (std::size_t i = 0; i < order.size();) {
      const Unit u = next_unit(order, i);
      const EntityKind kind = u.first->kind;
      std::size_t placeholder = static_cast<std::size_t>(kind);
      if (numbering) {
        const std::string_view value = text.substr(u.start, u.end - u.start);
        placeholder = numbering->position_for(kind, value_of(text, *u.first), value);
      }
      placeholder_of.push_back(static_cast<std::uint32_t>(placeholder));
      result.replacements.push_back(document::Replacement{{}, u.start, u.end});
    }
    if (numbering) {
      result.placeholders.reserve(mapping.size());
      for (const MappingEntry& e : mapping) result.placeholders.push_back(e.token.str());
    } else {
      result.placeholders.reserve(static_cast<std::size_t>(detect::kEntityKindCount));
      for (int k = 0; k < detect::kEntityKindCount; ++k) {
        result.placeholders.push_back("[" + std::string(detect::key(static_cast<EntityKind>(k))) + "]");
      }
    }
    for (std::size_t i = 0; i < result.replacements.size(); ++i) {
      result.replacements[i].replacement = result.placeholders[placeholder_of[i]];
    }
    // The order, the numbers and the numbering's tables (a copy of every
    // text and key met) go before the output text is taken.
  }
  std::size_t out_size = text.size();
  for (const document::Replacement& r : result.replacements) {
    out_size = out_size - (r.end - r.start) + r.replacement.size();
  }

  // The output text and the values.
  result.text.reserve(out_size);
  result.values.reserve(result.replacements.size());
  std::uint64_t cursor = 0;
  for (const document::Replacement& r : result.replacements) {
    base::append_wiping(result.text, text.substr(cursor, r.start - cursor));
    base::append_wiping(result.text, r.replacement);
    result.values.push_back(text.substr(r.start, r.end - r.start));
    cursor = r.end;
  }
  base::append_wiping(result.text, text.substr(cursor));

  // Without a mapping the entries served only the numbering: their room goes
  // too, not only their values.
  if (mode != AnonymizationMode::Reversible) std::vector<MappingEntry>().swap(mapping);
  return result;
}

}  // namespace corvane::mask
