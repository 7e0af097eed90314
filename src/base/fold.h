// Folding a text to its letters and digits, lower-cased: the form in which a
// value is found again regardless of case, spacing and punctuation ("Verdi"
// as "VERDI" or "V.E.R.D.I."), by the engine's matching and by the readers
// that look for a replaced value in a link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/secret.h"

namespace corvane::base {

// The folded form of a text with, for every byte of it, the byte offset in the
// text of the character that produced it (non-decreasing). Offsets are 32
// bits: a text folded here is below 4 GiB (a request is at most 256 MiB).
struct FoldedText {
  Secret folded;
  std::vector<std::uint32_t> positions;
};

// Letters and digits only (is_alnum), after canonical decomposition, each
// replaced by its full lower-case mapping; everything else dropped, accents
// too, so canonically equivalent texts fold the same («Nicolò» precomposed or
// written with a combining accent both give "nicolo"). "Via Roma, 12/B" gives
// "viaroma12b"; damaged UTF-8 counts as dropped.
Secret fold_alnum(std::string_view text);
// The same folding with the position map back to the text.
FoldedText fold_alnum_indexed(std::string_view text);
// The same into `out`, whose storage is kept for the next text (its old
// contents are wiped first): one buffer serves a whole series of texts.
void fold_alnum_indexed(std::string_view text, FoldedText& out);
// Number of characters of the folded form of `text`.
std::size_t folded_weight(std::string_view text);
// A combining mark that folding drops: it belongs to the character before it,
// so a match never ends or starts between the two.
bool is_attached_mark(char32_t c);

}  // namespace corvane::base
