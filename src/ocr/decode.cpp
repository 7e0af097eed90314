#include "ocr/decode.h"

#include <algorithm>

#include "base/unicode.h"
#include "base/secret.h"

namespace corvane::ocr {

namespace {

// Latin characters of documents the model also knows beyond U+0250.
constexpr char32_t kExtraChars[] = {U'€', U'«', U'»', U'“', U'”', U'‘', U'’', U'–', U'—', U'…', U'°'};

bool latin_document_char(char32_t c) {
  return c < 0x250 || std::find(std::begin(kExtraChars), std::end(kExtraChars), c) != std::end(kExtraChars);
}

bool code_char(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'); }

// "@" stands only in e-mail addresses, and the model's space score rises
// around its wide glyph: never a space beside it.
bool beside_at(char32_t a, char32_t b) { return a == U'@' || b == U'@'; }

// Twice the distance between the middles of two characters' steps.
int centre_distance(const DecodedChar& a, const DecodedChar& b) {
  return b.first_step + b.last_step - a.first_step - a.last_step;
}

// The crop's usual advance from one character to the next (as
// centre_distance): the upper middle of its distances, 0 with fewer than two
// characters.
int usual_advance(const std::vector<DecodedChar>& chars) {
  if (chars.size() < 2) return 0;
  std::vector<int> d;
  d.reserve(chars.size() - 1);
  for (std::size_t i = 1; i < chars.size(); ++i) d.push_back(centre_distance(chars[i - 1], chars[i]));
  std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
  return d[d.size() / 2];
}

constexpr float kSpaceScore = 0.01f;
constexpr double kGapPerInkHeight = 0.35;

// The longest run of ink-free columns within [from, to).
int longest_gap(const InkProfile& ink, int from, int to) {
  from = std::max(from, 0);
  to = std::min(to, static_cast<int>(ink.blank_columns.size()));
  int best = 0;
  int run = 0;
  for (int x = from; x < to; ++x) {
    run = ink.blank_columns[x] != 0 ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

}  // namespace

base::Result<Alphabet> Alphabet::from_dictionary(std::string_view text) {
  if (text.empty()) return base::fail("il dizionario dei caratteri è vuoto");
  Alphabet a;
  a.chars_.push_back(0);  // blank
  a.allowed_.push_back(1);
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view entry = text.substr(pos, end - pos);
    if (!entry.empty() && entry.back() == '\r') entry.remove_suffix(1);
    const base::Utf8Char c = base::decode_utf8(entry, 0);
    const bool single = c.len != 0 && c.len == entry.size() && base::is_valid_utf8(entry);
    a.chars_.push_back(single ? c.cp : 0);
    a.allowed_.push_back(single && latin_document_char(c.cp) ? 1 : 0);
    pos = end + 1;
  }
  // A dictionary written with a final line feed has no entry after it.
  if (!text.empty() && text.back() == '\n') {
    a.chars_.pop_back();
    a.allowed_.pop_back();
  }
  a.chars_.push_back(U' ');
  a.allowed_.push_back(1);
  return a;
}

std::vector<DecodedChar> decode_steps(const Alphabet& alphabet, std::span<const float> scores, int steps,
                                      const InkProfile& ink) {
  const std::size_t classes = alphabet.class_count();
  const std::size_t space = alphabet.space();
  // Greedy path over the allowed classes; runs of one class are one token.
  // Room for every step up front.
  base::Wiped<std::vector<DecodedChar>> chars;
  chars.reserve(static_cast<std::size_t>(std::max(steps, 0)));
  std::size_t previous = 0;
  for (int t = 0; t < steps; ++t) {
    const float* row = scores.data() + static_cast<std::size_t>(t) * classes;
    std::size_t best = 0;
    for (std::size_t k = 1; k < classes; ++k) {
      if (alphabet.allowed(k) && row[k] > row[best]) best = k;
    }
    const bool repeat = best == previous && t > 0;
    previous = best;
    if (best == 0 || best == space) continue;
    if (repeat) {
      chars.back().last_step = t;
      continue;
    }
    chars.push_back({alphabet.at(best), t, t});
  }

  const int advance = usual_advance(chars.get());
  std::vector<DecodedChar> out;
  out.reserve(chars.size() * 2);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (i > 0) {
      const DecodedChar& a = chars[i - 1];
      const DecodedChar& b = chars[i];
      bool scored = false;
      for (int t = a.last_step + 1; t < b.first_step && !scored; ++t) {
        scored = scores[static_cast<std::size_t>(t) * classes + space] > kSpaceScore;
      }
      bool gap = false;
      if (code_char(a.ch) && code_char(b.ch)) {
        // Inside a run of capitals and digits the ink says nothing: the
        // digit one alone leaves gaps as wide as a space. The model's space
        // score does, where the two stand at least a usual advance apart.
        gap = scored && centre_distance(a, b) >= advance;
      } else if (!beside_at(a.ch, b.ch)) {
        gap = scored;
        if (!gap && ink.ink_height > 0) {
          // Between the middles of the two characters' steps.
          const int from = a.last_step * kStepWidth + kStepWidth / 2;
          const int to = b.first_step * kStepWidth + kStepWidth / 2;
          gap = longest_gap(ink, from, to) >= kGapPerInkHeight * ink.ink_height;
        }
      }
      if (gap) out.push_back({U' ', a.last_step + 1, b.first_step - 1});
    }
    out.push_back(chars[i]);
  }
  return out;
}

}  // namespace corvane::ocr
