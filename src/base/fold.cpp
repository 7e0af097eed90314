#include "base/fold.h"

#include <string>

#include "base/unicode.h"

namespace corvane::base {
namespace {

// Calls sink(offset, lower-case bytes) for every letter or digit of the text.
template <class Sink>
void fold_into(std::string_view text, Sink&& sink) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Utf8Char c = decode_utf8(text, pos);
    if (c.cp < 0x80) {
      char a = static_cast<char>(c.cp);
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if ((a >= 'a' && a <= 'z') || (a >= '0' && a <= '9')) sink(pos, std::string_view(&a, 1));
    } else if (is_alnum(c.cp)) {
      const std::string lower = lower_char(c.cp);
      sink(pos, std::string_view(lower));
    }
    pos += c.len;
  }
}

}  // namespace

Secret fold_alnum(std::string_view text) {
  Secret out;
  out.reserve(text.size());
  fold_into(text, [&](std::size_t, std::string_view bytes) { out.append(bytes); });
  return out;
}

FoldedText fold_alnum_indexed(std::string_view text) {
  FoldedText ft;
  ft.folded.reserve(text.size());
  ft.positions.reserve(text.size());
  fold_into(text, [&](std::size_t pos, std::string_view bytes) {
    ft.folded.append(bytes);
    ft.positions.insert(ft.positions.end(), bytes.size(), pos);
  });
  return ft;
}

std::size_t folded_weight(std::string_view text) {
  std::size_t weight = 0;
  fold_into(text, [&](std::size_t, std::string_view bytes) { weight += char_count(bytes); });
  return weight;
}

}  // namespace corvane::base
