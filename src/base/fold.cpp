#include "base/fold.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "base/check.h"
#include "base/unicode.h"
#include "base/wipe.h"

namespace corvane::base {
namespace {

// A character that the folded form keeps: a letter or digit that is a
// starter. Combining marks that reorder under canonical decomposition are
// dropped even when Alphabetic, so that canonically equivalent texts fold the
// same whatever the order their marks were written in.
bool kept(char32_t c) { return is_alnum(c) && (c < 0x300 || combining_class(c) == 0); }

// Appends the folded form of one character above U+007F: its canonical
// decomposition, the kept characters lower-cased («È» and «E» + U+0300 both
// give «e»; U+0130 gives «i»).
void fold_char(char32_t c, std::string& out) {
  for (const char32_t d : decompose_char(c)) {
    if (!kept(d)) continue;
    if (d < 0x80) {
      out.push_back(static_cast<char>(d >= U'A' && d <= U'Z' ? d + 32 : d));
      continue;
    }
    // A lower-case mapping can add a combining mark (U+0130): decomposed
    // and filtered again.
    const std::string lower = lower_char(d);
    for (std::size_t pos = 0; pos < lower.size();) {
      const Utf8Char l = decode_utf8(lower, pos);
      pos += l.len;
      for (const char32_t e : decompose_char(l.cp)) {
        if (kept(e)) append_utf8(out, e);
      }
    }
  }
}

// The folded forms of U+0080 to U+024F (the Latin letters Italian texts
// use), built once: most characters above ASCII then cost no Unicode look-up.
constexpr char32_t kTableEnd = 0x250;

const std::array<std::string, kTableEnd>& latin_folds() {
  static const std::array<std::string, kTableEnd> table = [] {
    std::array<std::string, kTableEnd> t;
    for (char32_t c = 0x80; c < kTableEnd; ++c) fold_char(c, t[c]);
    return t;
  }();
  return table;
}

// The folded byte of every ASCII byte: a-z and 0-9 for letters and digits,
// 0 (dropped) for the rest.
constexpr std::array<char, 128> kAsciiFold = [] {
  std::array<char, 128> t{};
  for (int c = 0; c < 128; ++c) {
    if (c >= 'a' && c <= 'z') t[c] = static_cast<char>(c);
    if (c >= '0' && c <= '9') t[c] = static_cast<char>(c);
    if (c >= 'A' && c <= 'Z') t[c] = static_cast<char>(c - 'A' + 'a');
  }
  return t;
}();

// Calls sink(offset, folded bytes) for every character of the text that
// folds to something.
template <class Sink>
void fold_into(std::string_view text, Sink&& sink) {
  std::size_t pos = 0;
  std::string folded;
  while (pos < text.size()) {
    const Utf8Char c = decode_utf8(text, pos);
    if (c.cp < 0x80) {
      char a = static_cast<char>(c.cp);
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if ((a >= 'a' && a <= 'z') || (a >= '0' && a <= '9')) sink(pos, std::string_view(&a, 1));
    } else if (c.cp < kTableEnd) {
      const std::string& f = latin_folds()[c.cp];
      if (!f.empty()) sink(pos, std::string_view(f));
    } else if (c.cp != 0xFFFD) {
      folded.clear();
      fold_char(c.cp, folded);
      if (!folded.empty()) sink(pos, std::string_view(folded));
    }
    pos += c.len;
  }
  wipe(folded);
}

}  // namespace

bool is_attached_mark(char32_t c) { return c >= 0x300 && is_combining_mark(c) && !kept(c); }

Secret fold_alnum(std::string_view text) {
  Secret out;
  out.reserve(text.size());
  fold_into(text, [&](std::size_t, std::string_view bytes) { out.append(bytes); });
  return out;
}

FoldedText fold_alnum_indexed(std::string_view text) {
  FoldedText ft;
  fold_alnum_indexed(text, ft);
  return ft;
}

void fold_alnum_indexed(std::string_view text, FoldedText& ft) {
  if (text.size() > UINT32_MAX) fatal("testo oltre 4 GiB nella ricerca dei valori");
  // Written through raw pointers into room for one folded byte per text
  // byte, which ASCII and most letters need at most; a character that
  // folds longer makes more room first (the Secret moves its bytes and
  // zeroes the old storage).
  // The old bytes are overwritten in place and the tail left over is zeroed
  // below; wiping the whole storage first would cost its size per text.
  ft.folded.resize(text.size());
  ft.positions.resize(text.size());
  char* out = ft.folded.data();
  std::uint32_t* at = ft.positions.data();
  std::size_t n = 0;
  auto room = [&](std::size_t more) {
    if (n + more <= ft.folded.size()) return;
    const std::size_t grown = std::max(ft.folded.size() * 2, n + more);
    ft.folded.resize(grown);
    ft.positions.resize(grown);
    out = ft.folded.data();
    at = ft.positions.data();
  };
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t pos = 0;
  std::string folded;
  while (pos < text.size()) {
    const unsigned char b = p[pos];
    if (b < 0x80) {
      if (const char a = kAsciiFold[b]) {
        out[n] = a;
        at[n++] = static_cast<std::uint32_t>(pos);
      }
      ++pos;
      continue;
    }
    const Utf8Char c = decode_utf8(text, pos);
    std::string_view bytes;
    if (c.cp < kTableEnd) {
      bytes = latin_folds()[c.cp];
    } else if (c.cp != 0xFFFD) {
      folded.clear();
      fold_char(c.cp, folded);
      bytes = folded;
    }
    if (!bytes.empty()) {
      room(bytes.size());
      for (const char f : bytes) {
        out[n] = f;
        at[n++] = static_cast<std::uint32_t>(pos);
      }
    }
    pos += c.len;
  }
  wipe(folded);
  ft.folded.resize(n);
  ft.positions.resize(n);
}

std::size_t folded_weight(std::string_view text) {
  std::size_t weight = 0;
  fold_into(text, [&](std::size_t, std::string_view bytes) { weight += char_count(bytes); });
  return weight;
}

}  // namespace corvane::base
