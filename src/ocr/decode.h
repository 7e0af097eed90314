// Turning the recognition model's class scores for one text crop into
// characters: the alphabet read from the model's dictionary, greedy
// decoding restricted to the characters of Latin documents, and the rules
// that put spaces between words.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace corvane::ocr {

// The classes of the recognition model: 0 is the blank, class k is entry
// k − 1 of the dictionary, the last class is the space.
class Alphabet {
 public:
  // The dictionary is one entry per line. An entry that is not exactly one
  // character can never be chosen. Fails on an empty dictionary.
  static base::Result<Alphabet> from_dictionary(std::string_view text);

  // Number of classes the model must score: the entries, the blank and the space.
  std::size_t class_count() const { return chars_.size(); }
  std::size_t entries() const { return chars_.size() - 2; }
  char32_t at(std::size_t cls) const { return chars_[cls]; }
  // Classes the decoder may pick: the blank, the space and the characters
  // below U+0250 or among € « » “ ” ‘ ’ – — … ° (the model's other classes,
  // mostly CJK, would otherwise win on blurred Latin letters).
  bool allowed(std::size_t cls) const { return allowed_[cls] != 0; }
  std::size_t space() const { return chars_.size() - 1; }

 private:
  std::vector<char32_t> chars_;
  std::vector<std::uint8_t> allowed_;
};

// Where a crop has ink: one flag per pixel column of the crop (true = no ink
// in that column) and the height of the inked rows; height 0 when the crop
// shows no ink at all.
struct InkProfile {
  std::vector<std::uint8_t> blank_columns;
  int ink_height = 0;
  int first_ink = -1;  // first and last inked column, -1 without ink
  int last_ink = -1;
};

// Pixel columns of the crop per step of the model's output.
inline constexpr int kStepWidth = 8;

// One decoded character and the steps it came from (inclusive); a space
// between two steps has first_step = last_step + 1 of its left neighbour.
struct DecodedChar {
  char32_t ch = 0;
  int first_step = 0;
  int last_step = 0;
};

// Decodes `steps` rows of `class_count` scores each (probabilities, as the
// model's softmax gives them). Repeats merge, blanks drop. A space stands
// between two characters when the space score rises above 0.01 on a step
// between them, or when the crop has an ink-free gap of at least 0.35 × the
// ink height between them. Between two of A–Z and 0–9 (inside a codice
// fiscale, an IBAN or a telephone number, or between their groups) only the
// score counts, and only where the two stand at least the crop's usual
// advance apart (the median distance between neighbouring characters'
// steps). Never a space beside "@" (an e-mail address would split), never
// two in a row, never at an end.
std::vector<DecodedChar> decode_steps(const Alphabet& alphabet, std::span<const float> scores, int steps,
                                      const InkProfile& ink);

}  // namespace corvane::ocr
