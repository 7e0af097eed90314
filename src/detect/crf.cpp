#include "detect/crf.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>

#include "base/check.h"
#include "base/json.h"
#include "base/unicode.h"
#include "detect/words.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane::detect {

// Generated at build time from crf_model.json (see embed_model.cmake).
namespace embedded {
extern const char crf_model_json[];
extern const std::size_t crf_model_json_size;
}  // namespace embedded

namespace {

using base::decode_utf8;

// The six dictionary flags in their fixed order, with the set each tests.
constexpr std::array<std::string_view, 6> kFlagNames = {"dn", "ds", "dc", "dp", "dl", "dg"};

std::array<const WordSet*, 6> flag_sets(const WordSets& sets) {
  return {&sets.first_names, &sets.surnames,    &sets.stop_words,
          &sets.particles,   &sets.place_words, &sets.org_words};
}

// What every token contributes to its own features and its neighbours'.
struct TokenInfo {
  std::string lower;
  std::string shape;
  unsigned flags = 0;  // bit k: kFlagNames[k]
  std::size_t chars = 0;
  std::size_t prefix3 = 0;   // byte length of the first three characters of lower
  std::size_t suffix3 = 0;   // byte offset where the last three characters begin
  std::size_t suffix2 = 0;   // byte offset where the last two characters begin
};

std::vector<TokenInfo> token_infos(std::span<const std::string_view> tokens,
                                   const WordSets& words) {
  std::vector<TokenInfo> infos(tokens.size());
  const std::array<const WordSet*, 6> sets = flag_sets(words);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    TokenInfo& info = infos[i];
    info.lower = base::to_lower(tokens[i]);
    info.shape = token_shape(tokens[i]);
    for (std::size_t k = 0; k < sets.size(); ++k) {
      if (sets[k]->contains_lower(info.lower)) info.flags |= 1u << k;
    }
    // Character count, the end of the third character and the starts of the
    // last three, in one pass over the lower-cased form.
    std::size_t last[3] = {0, 0, 0};  // starts of the three latest characters
    std::size_t chars = 0;
    info.prefix3 = info.lower.size();
    for (std::size_t pos = 0; pos < info.lower.size();) {
      if (chars == 3) info.prefix3 = pos;
      last[0] = last[1];
      last[1] = last[2];
      last[2] = pos;
      ++chars;
      pos += decode_utf8(info.lower, pos).len;
    }
    info.chars = chars;
    info.suffix3 = chars > 3 ? last[0] : 0;
    info.suffix2 = chars > 2 ? last[1] : 0;
  }
  return infos;
}

std::string_view length_bucket(std::size_t chars) {
  if (chars <= 1) return "1";
  if (chars <= 3) return "2";
  if (chars <= 6) return "4";
  return "7";
}

// Calls emit(i, feature) for every feature of every token, in list order. One
// scratch buffer holds each feature while it is handed over.
template <class Emit>
void for_each_feature(std::span<const std::string_view> tokens, const WordSets& words, Emit&& emit) {
  const std::vector<TokenInfo> infos = token_infos(tokens, words);
  const std::size_t n = infos.size();
  std::string f;
  auto put = [&](std::size_t i, std::initializer_list<std::string_view> parts) {
    f.clear();
    for (std::string_view p : parts) f.append(p);
    emit(i, std::string_view(f));
  };
  static constexpr std::array<int, 4> kOffsets = {-2, -1, 1, 2};
  static constexpr std::array<std::string_view, 4> kOffsetNames = {"-2", "-1", "1", "2"};
  for (std::size_t i = 0; i < n; ++i) {
    const TokenInfo& t = infos[i];
    const std::string_view lower = t.lower;
    put(i, {"b"});
    put(i, {"w:", lower});
    put(i, {"s:", t.shape});
    put(i, {"l:", length_bucket(t.chars)});
    put(i, {"p3:", lower.substr(0, t.prefix3)});
    put(i, {"s3:", lower.substr(t.suffix3)});
    put(i, {"s2:", lower.substr(t.suffix2)});
    for (std::size_t k = 0; k < kFlagNames.size(); ++k) {
      if (t.flags & (1u << k)) put(i, {kFlagNames[k]});
    }
    for (std::size_t o = 0; o < kOffsets.size(); ++o) {
      const int d = kOffsets[o];
      const long long j = static_cast<long long>(i) + d;
      const bool exists = j >= 0 && j < static_cast<long long>(n);
      if (!exists) {
        if (d == -1) put(i, {"-1:fuori"});
        if (d == 1) put(i, {"1:fuori"});
        continue;
      }
      const TokenInfo& u = infos[static_cast<std::size_t>(j)];
      put(i, {kOffsetNames[o], "w:", u.lower});
      if (d == -1 || d == 1) {
        put(i, {kOffsetNames[o], "s:", u.shape});
        for (std::size_t k = 0; k < kFlagNames.size(); ++k) {
          if (u.flags & (1u << k)) put(i, {kOffsetNames[o], kFlagNames[k]});
        }
      }
    }
    if (i > 0) put(i, {"ss:", infos[i - 1].shape, "|", t.shape});
    if (i + 1 < n) put(i, {"sn:", t.shape, "|", infos[i + 1].shape});
  }
}

// Three numbers, each read as a double and narrowed to the nearest float.
base::Result<CrfTriple> read_triple(const base::JsonValue& v) {
  if (!v.is_array()) return base::fail(base::json_invalid_type(v, "an array of length 3"));
  const base::JsonArray& a = v.as_array();
  if (a.size() != kCrfLabelCount) {
    return base::fail(base::json_invalid_length(a.size(), "an array of length 3"));
  }
  CrfTriple t{};
  for (std::size_t k = 0; k < kCrfLabelCount; ++k) {
    if (!a[k].is_number()) return base::fail(base::json_invalid_type(a[k], "f32"));
    t[k] = static_cast<float>(a[k].as_number().as_double());
  }
  return t;
}

}  // namespace

base::Result<CrfModel> parse_crf_model(std::string_view document) {
  base::Result<base::JsonValue> parsed = base::parse_json(document);
  if (!parsed) return std::move(parsed).take_error();
  const base::JsonValue& root = *parsed;
  if (!root.is_object()) return base::fail(base::json_invalid_type(root, "struct CrfModel"));

  const base::JsonValue* pesi = nullptr;
  const base::JsonValue* transizioni = nullptr;
  for (const base::JsonMember& m : root.as_object().members()) {
    const base::JsonValue** slot = m.key == "pesi" ? &pesi : m.key == "transizioni" ? &transizioni : nullptr;
    if (slot == nullptr) continue;  // "etichette", "versione" and anything else
    if (*slot != nullptr) return base::fail(base::json_duplicate_field(m.key));
    *slot = &m.value;
  }
  if (pesi == nullptr) return base::fail(base::json_missing_field("pesi"));
  if (transizioni == nullptr) return base::fail(base::json_missing_field("transizioni"));

  CrfModel model;
  if (!pesi->is_object()) return base::fail(base::json_invalid_type(*pesi, "a map"));
  const base::JsonObject& weights = pesi->as_object();
  model.weights.reserve(weights.size());
  for (const base::JsonMember& m : weights.members()) {
    base::Result<CrfTriple> t = read_triple(m.value);
    if (!t) return std::move(t).take_error();
    // A key written twice keeps its later value, as the reader's lookups do.
    model.weights.insert_or_assign(m.key, *t);
  }

  if (!transizioni->is_array()) {
    return base::fail(base::json_invalid_type(*transizioni, "an array of length 3"));
  }
  const base::JsonArray& rows = transizioni->as_array();
  if (rows.size() != kCrfLabelCount) {
    return base::fail(base::json_invalid_length(rows.size(), "an array of length 3"));
  }
  for (std::size_t p = 0; p < kCrfLabelCount; ++p) {
    base::Result<CrfTriple> row = read_triple(rows[p]);
    if (!row) return std::move(row).take_error();
    model.transitions[p] = *row;
  }
  return model;
}

std::string_view crf_builtin_document() {
  return std::string_view(embedded::crf_model_json, embedded::crf_model_json_size);
}

CrfModel crf_model_or_die(std::string_view document) {
  base::Result<CrfModel> parsed = parse_crf_model(document);
  if (!parsed) {
    base::fatal("modello CRF incorporato: " + parsed.error());
  }
  return std::move(parsed).value();
}

const std::shared_ptr<const CrfModel>& builtin_crf_model() {
  static const std::shared_ptr<const CrfModel> model =
      std::make_shared<const CrfModel>(crf_model_or_die(crf_builtin_document()));
  return model;
}

const CrfModel& load_crf_model() { return *builtin_crf_model(); }

const base::Regex& crf_token_regex() {
  // The letter runs are possessive: they match the same tokens as the plain
  // form, but a long chain such as "A'A'A'..." no longer exhausts the JIT
  // stack (which would silently drop tokens).
  static const base::Regex re =
      base::Regex::must("[^\\W\\d_]++(?>['\u2019][^\\W\\d_]++)*+|\\d+|[^\\w\\s]|_");
  return re;
}

namespace {

// What an ASCII byte is to the token pattern.
enum class Ascii : std::uint8_t { Space, Letter, Digit, Single };

constexpr std::array<Ascii, 128> kAscii = [] {
  std::array<Ascii, 128> a{};
  for (std::size_t c = 0; c < 128; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      a[c] = Ascii::Letter;
    } else if (c >= '0' && c <= '9') {
      a[c] = Ascii::Digit;
    } else if ((c >= 0x09 && c <= 0x0D) || c == ' ') {
      a[c] = Ascii::Space;
    } else {
      a[c] = Ascii::Single;  // punctuation, controls and "_": one token each
    }
  }
  return a;
}();

bool is_ascii_letter(unsigned char c) { return c < 0x80 && kAscii[c] == Ascii::Letter; }

// Whether line[at] begins a letter of Latin-1 (U+00C0 to U+00FF but the
// signs of multiplication and division): the accented letters of Italian,
// which its prose holds every few words, all Alphabetic, two bytes each.
bool is_latin1_letter(std::string_view line, std::size_t at) {
  if (static_cast<unsigned char>(line[at]) != 0xC3 || at + 1 == line.size()) return false;
  const auto next = static_cast<unsigned char>(line[at + 1]);
  return next >= 0x80 && next <= 0xBF && next != 0x97 && next != 0xB7;
}

// How many of the 16 bytes at `p` (at most 16) begin a run of `kind`
// (Letter or Digit) in ASCII, by one comparison of all of them: a run's
// length varies from word to word, and a byte-by-byte loop pays for its
// end with a mispredicted branch.
std::size_t ascii_run16(const char* p, Ascii kind) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Shifted so the wanted range begins at -128: one signed comparison
  // tests both of its ends (the letters as lower case by bit 5).
  const __m128i in_range =
      kind == Ascii::Letter
          ? _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)),
                                        _mm_set1_epi8(static_cast<char>(0x80 - 'a'))),
                           _mm_set1_epi8(static_cast<char>(-128 + 26)))
          : _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - '0'))),
                           _mm_set1_epi8(static_cast<char>(-128 + 10)));
  const auto outside = ~static_cast<unsigned>(_mm_movemask_epi8(in_range)) | 0x10000u;
  return static_cast<std::size_t>(std::countr_zero(outside));
#else
  std::size_t k = 0;
  while (k < 16 && static_cast<unsigned char>(p[k]) < 0x80 &&
         kAscii[static_cast<unsigned char>(p[k])] == kind) {
    ++k;
  }
  return k;
#endif
}

// The end of the token that begins at `pos` with an ASCII letter or digit
// or a Latin-1 letter (`kind` Letter or Digit), or npos when the token
// reaches another byte above ASCII (which the pattern has to judge: a letter
// or digit that goes on, or the typographic apostrophe).
std::size_t direct_token_end(std::string_view line, std::size_t pos, Ascii kind) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(line[i]); };
  std::size_t end = pos;
  for (;;) {
    for (;;) {
      if (end + 16 > line.size()) {
        while (end < line.size() && at(end) < 0x80 && kAscii[at(end)] == kind) ++end;
        break;
      }
      const std::size_t run = ascii_run16(line.data() + end, kind);
      end += run;
      if (run < 16) break;
    }
    if (end == line.size()) return end;
    const unsigned char b = at(end);
    if (kind != Ascii::Letter) return b >= 0x80 ? std::string_view::npos : end;
    if (is_latin1_letter(line, end)) {
      end += 2;
      continue;
    }
    // The two signs end a letter run and are tokens of their own.
    if (b == 0xC3 && end + 1 < line.size() && (at(end + 1) == 0x97 || at(end + 1) == 0xB7)) return end;
    if (b >= 0x80) return std::string_view::npos;
    // A letter run goes on after an apostrophe followed by a letter.
    if (b != '\'' || end + 1 == line.size()) return end;
    if (is_ascii_letter(at(end + 1))) {
      end += 2;
      continue;
    }
    if (is_latin1_letter(line, end + 1)) {
      end += 3;
      continue;
    }
    if (at(end + 1) >= 0x80) return std::string_view::npos;
    return end;
  }
}

}  // namespace

namespace {

#if defined(__SSE2__)
// The classes of the 64 bytes at `p`, one bit per byte (bit k for p[k]).
struct Classes64 {
  std::uint64_t letters = 0;   // ASCII letters and both bytes of a Latin-1 letter
  std::uint64_t digits = 0;    // ASCII digits
  std::uint64_t spaces = 0;    // ASCII white space
  std::uint64_t quotes = 0;    // the ASCII apostrophe
  std::uint64_t unknown = 0;   // bytes above ASCII that are not part of a Latin-1 letter
};

Classes64 classes64(const char* p) {
  Classes64 out;
  std::uint64_t high = 0, lead = 0, trail = 0;
  for (int part = 0; part < 4; ++part) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
    const auto bits = [](__m128i m) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)));
    };
    // Ranges tested by one signed comparison, shifted so they begin at -128.
    const auto below = [](__m128i x, char from, int count) {
      return _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(0x80 - from))),
                            _mm_set1_epi8(static_cast<char>(-128 + count)));
    };
    const int at = 16 * part;
    out.letters |= bits(below(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 26)) << at;
    out.digits |= bits(below(v, '0', 10)) << at;
    out.spaces |= bits(_mm_or_si128(below(v, 0x09, 5), _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')))) << at;
    out.quotes |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\''))) << at;
    high |= bits(v) << at;
    lead |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC3)))) << at;
    // 0x80 to 0xBF but the second bytes of the signs of multiplication and
    // division.
    const __m128i second = _mm_andnot_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0x97))),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xB7)))),
        _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(0xC0))));
    trail |= bits(second) << at;
  }
  // A lead byte whose next byte is a fitting second byte; the last byte's
  // next is not known, so a lead there stays unknown.
  const std::uint64_t latin_lead = lead & (trail >> 1);
  const std::uint64_t latin = latin_lead | (latin_lead << 1);
  out.letters |= latin;
  out.unknown = high & ~latin;
  return out;
}
#endif

}  // namespace

void crf_tokenize(std::string_view line, std::vector<CrfToken>& out) {
  out.clear();
  std::size_t pos = 0;
  while (pos < line.size()) {
#if defined(__SSE2__)
    // Sixty-four bytes at a time where they are there: the tokens the
    // classes of the bytes settle (runs of letters, apostrophes between two
    // letters included, runs of digits, and every other byte but spaces on
    // its own) come out of the bits directly. A token is taken only when the
    // two bytes after it are known: an apostrophe after a letter run joins
    // it to a letter that follows. Where the first token is not settled so,
    // the byte-by-byte reading below takes it.
    if (pos + 64 <= line.size()) {
      const Classes64 k = classes64(line.data() + pos);
      const std::uint64_t joined = k.quotes & (k.letters << 1) & (k.letters >> 1);
      const std::uint64_t words = k.letters | joined;
      const std::uint64_t singles = ~(words | k.digits | k.spaces | k.unknown);
      std::uint64_t starts = (words & ~(words << 1)) | (k.digits & ~(k.digits << 1)) | singles;
      const std::uint64_t ends = (words & ~(words >> 1)) | (k.digits & ~(k.digits >> 1)) | singles;
      // Tokens must end two bytes before the first unknown byte, or the
      // window's end.
      const unsigned horizon = k.unknown != 0 ? static_cast<unsigned>(std::countr_zero(k.unknown)) : 64;
      std::size_t next = pos;
      while (starts != 0) {
        const auto first = static_cast<unsigned>(std::countr_zero(starts));
        if (first >= horizon) break;
        const auto last = static_cast<unsigned>(std::countr_zero(ends >> first)) + first;
        if (last + 2 >= horizon) break;
        out.push_back({pos + first, pos + last + 1, line.substr(pos + first, last + 1 - first)});
        next = pos + last + 1;
        starts &= starts - 1;
      }
      if (next != pos) {
        pos = next;
        continue;
      }
    }
#endif
    const auto c = static_cast<unsigned char>(line[pos]);
    std::size_t end = std::string_view::npos;
    if (c < 0x80) {
      const Ascii kind = kAscii[c];
      if (kind == Ascii::Space) {
        ++pos;
        continue;
      }
      end = kind == Ascii::Single ? pos + 1 : direct_token_end(line, pos, kind);
    } else if (is_latin1_letter(line, pos)) {
      end = direct_token_end(line, pos, Ascii::Letter);
    }
    if (end != std::string_view::npos) {
      out.push_back({pos, end, line.substr(pos, end - pos)});
      pos = end;
      continue;
    }
    const auto m = crf_token_regex().find_span(line, pos);
    if (!m) break;
    out.push_back({m->first, m->second, line.substr(m->first, m->second - m->first)});
    pos = m->second;
  }
}

std::vector<CrfToken> crf_tokenize(std::string_view line) {
  std::vector<CrfToken> tokens;
  crf_tokenize(line, tokens);
  return tokens;
}

void append_token_shape(std::string& shape, std::string_view token) {
  // Each symbol is a view of a literal or of the token itself, so comparing
  // with the last one appended needs no copy.
  std::string_view last;
  for (std::size_t pos = 0; pos < token.size();) {
    const auto b = static_cast<unsigned char>(token[pos]);
    std::string_view symbol;
    std::size_t len = 1;
    if (b < 0x80) {
      symbol = (b >= 'A' && b <= 'Z')   ? std::string_view("X")
               : (b >= 'a' && b <= 'z') ? std::string_view("x")
               : (b >= '0' && b <= '9') ? std::string_view("d")
                                        : token.substr(pos, 1);
    } else {
      const auto c = decode_utf8(token, pos);
      len = c.len;
      if (base::is_uppercase(c.cp)) {
        symbol = "X";
      } else if (base::is_lowercase(c.cp)) {
        symbol = "x";
      } else if (base::is_numeric(c.cp)) {
        symbol = "d";
      } else {
        symbol = token.substr(pos, c.len);
      }
    }
    if (symbol != last) {
      shape.append(symbol);
      last = symbol;
    }
    pos += len;
  }
}

std::string token_shape(std::string_view token) {
  std::string shape;
  append_token_shape(shape, token);
  return shape;
}

std::vector<std::vector<std::string>> crf_token_features(std::span<const std::string_view> tokens,
                                                        const WordSets& words) {
  std::vector<std::vector<std::string>> features(tokens.size());
  for_each_feature(tokens, words,
                   [&](std::size_t i, std::string_view f) { features[i].emplace_back(f); });
  return features;
}

}  // namespace corvane::detect

