#include "base/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>
#include <mutex>

#include "base/check.h"
#include "base/unicode.h"

namespace corvane::base {

namespace {

// Unicode's word character (UTS #18): Alphabetic, marks, decimal digits,
// connector punctuation and Join_Control. PCRE2's own \w under UCP lacks the
// marks, so a decomposed accent would split a word.
constexpr std::string_view kWord = "\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}";
// White_Space exactly (U+180E is not in it, U+0085 and U+00A0 are).
constexpr std::string_view kSpace =
    "\\x{9}-\\x{D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
    "\\x{202F}\\x{205F}\\x{3000}";
// [^\W\d_]: the word characters without digits and underscore, i.e. the
// Alphabetic characters, marks, Join_Control and the connector punctuation
// other than "_", as one flat class so the engine can scan it quickly.
constexpr std::string_view kLetter =
    "\\p{Alphabetic}\\p{M}\\x{200C}\\x{200D}\\x{203F}\\x{2040}\\x{2054}\\x{FE33}\\x{FE34}"
    "\\x{FE4D}-\\x{FE4F}\\x{FF3F}";
// A class that matches no character but still has the width of one.
constexpr std::string_view kNothing = "[^\\x{0}-\\x{10FFFF}]";

std::string word_class() { return "[" + std::string(kWord) + "]"; }

std::string boundary(bool at_boundary) {
  const std::string w = word_class();
  if (at_boundary) return "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
  return "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
}

// Copies "\Q...\E" (or up to the end of the pattern) starting at p[i] == '\\'.
std::size_t copy_quoted(std::string_view p, std::size_t i, std::string& out) {
  std::size_t end = p.find("\\E", i + 2);
  std::size_t stop = end == std::string_view::npos ? p.size() : end + 2;
  out.append(p.substr(i, stop - i));
  return stop;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_alnum(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Index just past the `close` that ends a bracketed argument starting at
// p[i] (which must be its opening character), or i when there is none.
std::size_t skip_bracketed(std::string_view p, std::size_t i, char close) {
  const std::size_t end = p.find(close, i + 1);
  return end == std::string_view::npos ? i : end + 1;
}

// Length of the whole escape sequence starting at p[i] == '\\', copied as
// it stands: its arguments too ("\x2D", "\pP", "\g12", "\k<n>", "\cX"),
// so that no letter or digit of it is later taken for a literal.
std::size_t plain_escape_length(std::string_view p, std::size_t i) {
  if (i + 1 >= p.size()) return 1;
  const char e = p[i + 1];
  std::size_t j = i + 2;
  auto bracket = [&](char open, char close) {
    if (j < p.size() && p[j] == open) j = skip_bracketed(p, j, close);
  };
  switch (e) {
    case 'c':
      if (j < p.size()) j += decode_utf8(p, j).len;
      break;
    case 'x':
      if (j < p.size() && p[j] == '{') {
        bracket('{', '}');
      } else {
        for (int k = 0; k < 2 && j < p.size() && is_ascii_hex(p[j]); ++k) ++j;
      }
      break;
    case 'o':
    case 'N':
      bracket('{', '}');
      break;
    case 'p':
    case 'P':
      if (j < p.size() && p[j] == '{') {
        bracket('{', '}');
      } else if (j < p.size()) {
        j += decode_utf8(p, j).len;
      }
      break;
    case 'g':
      if (j < p.size() && (p[j] == '{' || p[j] == '<' || p[j] == '\'')) {
        bracket(p[j], p[j] == '{' ? '}' : p[j] == '<' ? '>' : '\'');
      } else {
        if (j < p.size() && (p[j] == '+' || p[j] == '-')) ++j;
        while (j < p.size() && is_ascii_digit(p[j])) ++j;
      }
      break;
    case 'k':
      if (j < p.size() && (p[j] == '{' || p[j] == '<' || p[j] == '\'')) {
        bracket(p[j], p[j] == '{' ? '}' : p[j] == '<' ? '>' : '\'');
      }
      break;
    default:
      if (is_ascii_digit(e)) {
        while (j < p.size() && is_ascii_digit(p[j])) ++j;
      } else {
        j = i + 1 + decode_utf8(p, i + 1).len;
      }
      break;
  }
  return j - i;
}

// Whether a class body (the text between its brackets) holds only ASCII
// letters, digits, '_' and ranges within one of a-z, A-Z, 0-9: such a class
// can only match word characters, in caseless mode too.
bool is_ascii_word_class(std::string_view body) {
  if (body.empty()) return false;
  auto group = [](char c) { return is_ascii_digit(c) ? 1 : (c >= 'a' && c <= 'z') ? 2 : (c >= 'A' && c <= 'Z') ? 3 : 0; };
  std::size_t k = 0;
  while (k < body.size()) {
    const char c = body[k];
    if (c == '_') {
      ++k;
      continue;
    }
    if (!is_ascii_alnum(c)) return false;
    if (k + 2 < body.size() && body[k + 1] == '-') {
      const char hi = body[k + 2];
      if (group(hi) != group(c) || hi < c) return false;
      k += 3;
      continue;
    }
    ++k;
  }
  return true;
}

// Length of the quantifier at p[k] when it repeats at least once ("", "+",
// "{2}", "{1,3}", with a lazy or possessive suffix), or npos when it allows
// zero repetitions.
std::size_t quantifier_at_least_once(std::string_view p, std::size_t k) {
  std::size_t q = k;
  if (q < p.size() && p[q] == '+') {
    ++q;
  } else if (q < p.size() && (p[q] == '*' || p[q] == '?')) {
    return std::string_view::npos;
  } else if (q < p.size() && p[q] == '{') {
    std::size_t d = q + 1;
    std::size_t min_start = d;
    while (d < p.size() && is_ascii_digit(p[d])) ++d;
    if (d == min_start) return 0;  // "{" without a count is a literal
    const bool zero = p.substr(min_start, d - min_start).find_first_not_of('0') == std::string_view::npos;
    if (d < p.size() && p[d] == ',') {
      ++d;
      while (d < p.size() && is_ascii_digit(p[d])) ++d;
    }
    if (d >= p.size() || p[d] != '}') return 0;  // not a quantifier either
    if (zero) return std::string_view::npos;
    q = d + 1;
  } else {
    return 0;
  }
  if (q < p.size() && (p[q] == '?' || p[q] == '+')) ++q;
  return q - k;
}

// An item starting at p[i] that always matches exactly one word character,
// repeated at least once: its length (item and quantifier) and the length
// of the item alone; {0, 0} when the item is anything else.
struct WordAtom {
  std::size_t total = 0;
  std::size_t item = 0;
};

// Length of the item starting at p[i] when it always matches exactly one
// word character, else 0.
std::size_t word_item_length(std::string_view p, std::size_t i) {
  if (i >= p.size()) return 0;
  std::size_t item = 0;
  const char c = p[i];
  constexpr std::string_view kLetterClass = "[^\\W\\d_]";
  if (c == '\\') {
    if (i + 1 >= p.size()) return {};
    const char e = p[i + 1];
    if (e == 'd' || e == 'w') {
      item = 2;
    } else if (e == 'p') {
      static constexpr std::string_view kWordProperties[] = {"\\p{L}",  "\\p{Lu}", "\\p{Ll}", "\\p{Lt}",
                                                             "\\p{Lm}", "\\p{Lo}", "\\p{Nd}", "\\pL"};
      for (std::string_view prop : kWordProperties) {
        if (p.substr(i, prop.size()) == prop) item = prop.size();
      }
    }
  } else if (p.substr(i, kLetterClass.size()) == kLetterClass) {
    item = kLetterClass.size();
  } else if (c == '[') {
    const std::size_t end = p.find(']', i + 1);
    if (end != std::string_view::npos && is_ascii_word_class(p.substr(i + 1, end - i - 1))) item = end + 1 - i;
  } else if (is_ascii_alnum(c) || c == '_') {
    item = 1;
  } else if (static_cast<unsigned char>(c) >= 0x80) {
    const Utf8Char u = decode_utf8(p, i);
    if (u.cp != 0xFFFD && (is_alphabetic(u.cp) || is_decimal_digit(u.cp))) item = u.len;
  }
  return item;
}

WordAtom word_atom_at(std::string_view p, std::size_t i) {
  const std::size_t item = word_item_length(p, i);
  if (item == 0) return {};
  const std::size_t q = quantifier_at_least_once(p, i + item);
  if (q == std::string_view::npos) return {};
  return {item + q, item};
}

// Index just past the item starting at p[j] (an escape, a class, a whole
// group, or one character), or npos when it is not terminated.
std::size_t skip_item(std::string_view p, std::size_t j) {
  if (j >= p.size()) return std::string_view::npos;
  const char c = p[j];
  if (c == '\\') {
    if (p.substr(j, 2) == "\\Q") {
      const std::size_t end = p.find("\\E", j + 2);
      return end == std::string_view::npos ? p.size() : end + 2;
    }
    return j + plain_escape_length(p, j);
  }
  if (c == '[') {
    std::size_t k = j + 1;
    if (k < p.size() && p[k] == '^') ++k;
    if (k < p.size() && p[k] == ']') ++k;
    while (k < p.size()) {
      if (p[k] == '\\') {
        k += plain_escape_length(p, k);
      } else if (p[k] == '[' && k + 1 < p.size() && p[k + 1] == ':') {
        const std::size_t end = p.find(":]", k + 2);
        k = end == std::string_view::npos ? k + 1 : end + 2;
      } else if (p[k] == ']') {
        return k + 1;
      } else {
        ++k;
      }
    }
    return std::string_view::npos;
  }
  if (c == '(') {
    if (p.substr(j, 3) == "(?#") {
      const std::size_t end = p.find(')', j);
      return end == std::string_view::npos ? end : end + 1;
    }
    std::size_t k = j + 1;
    while (k < p.size() && p[k] != ')') {
      k = skip_item(p, k);
      if (k == std::string_view::npos) return k;
    }
    return k < p.size() ? k + 1 : std::string_view::npos;
  }
  return j + decode_utf8(p, j).len;
}

// Where the body of the group opening at p[i] == '(' starts, for groups that
// only bracket their body (non-capturing, capturing, named, atomic, with
// flags); npos for assertions, conditions, verbs and the like.
std::size_t group_body(std::string_view p, std::size_t i) {
  if (i + 1 >= p.size()) return std::string_view::npos;
  if (p[i + 1] == '*') return std::string_view::npos;
  if (p[i + 1] != '?') return i + 1;
  if (i + 2 >= p.size()) return std::string_view::npos;
  const char k = p[i + 2];
  if (k == ':' || k == '>') return i + 3;
  if (k == 'P' && i + 3 < p.size() && p[i + 3] == '<') {
    const std::size_t end = p.find('>', i + 4);
    return end == std::string_view::npos ? end : end + 1;
  }
  if ((k == '<' && i + 3 < p.size() && p[i + 3] != '=' && p[i + 3] != '!') || k == '\'') {
    const std::size_t end = p.find(k == '<' ? '>' : '\'', i + 3);
    return end == std::string_view::npos ? end : end + 1;
  }
  // Flags: "(?i:", "(?-i:", "(?^i:".
  std::size_t f = i + 2;
  while (f < p.size() && (std::isalpha(static_cast<unsigned char>(p[f])) || p[f] == '-' || p[f] == '^')) ++f;
  if (f > i + 2 && f < p.size() && p[f] == ':') return f + 1;
  return std::string_view::npos;
}

// Length of any quantifier at p[k] (with a lazy or possessive suffix), or 0.
std::size_t quantifier_length(std::string_view p, std::size_t k) {
  std::size_t q = k;
  if (q < p.size() && (p[q] == '*' || p[q] == '+' || p[q] == '?')) {
    ++q;
  } else if (q < p.size() && p[q] == '{') {
    std::size_t d = q + 1;
    const std::size_t min_start = d;
    while (d < p.size() && is_ascii_digit(p[d])) ++d;
    if (d == min_start) return 0;
    if (d < p.size() && p[d] == ',') {
      ++d;
      while (d < p.size() && is_ascii_digit(p[d])) ++d;
    }
    if (d >= p.size() || p[d] != '}') return 0;
    q = d + 1;
  } else {
    return 0;
  }
  if (q < p.size() && (p[q] == '?' || p[q] == '+')) ++q;
  return q - k;
}

// Whether the sequence of items from p[i] surely begins by matching a word
// character. Items that may match nothing (a "?" or "*" word atom, an
// optional group) are looked through, provided they too can only begin with
// a word character; a group counts when every alternative begins so.
bool starts_with_word(std::string_view p, std::size_t i, int depth = 0) {
  if (depth > 8) return false;
  while (i < p.size()) {
    std::size_t end;  // the end of the item, before its quantifier
    if (const std::size_t item = word_item_length(p, i); item > 0) {
      end = i + item;
    } else if (p[i] == '(') {
      std::size_t k = group_body(p, i);
      if (k == std::string_view::npos) return false;
      while (true) {
        if (!starts_with_word(p, k, depth + 1)) return false;
        while (k < p.size() && p[k] != '|' && p[k] != ')') {
          k = skip_item(p, k);
          if (k == std::string_view::npos) return false;
        }
        if (k >= p.size()) return false;
        if (p[k] == ')') break;
        ++k;  // past '|'
      }
      end = k + 1;
    } else {
      return false;
    }
    if (quantifier_at_least_once(p, end) != std::string_view::npos) return true;
    i = end + quantifier_length(p, end);
  }
  return false;
}

// Whether the pattern turns on extended mode anywhere, where white space and
// "#" comments would hide the items next to a boundary.
bool uses_extended_mode(std::string_view p) {
  for (std::size_t i = p.find("(?"); i != std::string_view::npos; i = p.find("(?", i + 2)) {
    for (std::size_t f = i + 2; f < p.size() && (std::isalpha(static_cast<unsigned char>(p[f])) || p[f] == '-' || p[f] == '^'); ++f) {
      if (p[f] == 'x') return true;
    }
  }
  return false;
}

// Rewrites one character class starting at p[i] == '['. Returns the index
// after it, or npos when the class is not terminated (the engine then
// reports the error on the original text).
std::size_t rewrite_class(std::string_view p, std::size_t i, std::string& out) {
  constexpr std::string_view kLetterClass = "[^\\W\\d_]";
  if (p.substr(i, kLetterClass.size()) == kLetterClass) {
    out += "[" + std::string(kLetter) + "]";
    return i + kLetterClass.size();
  }
  std::size_t j = i + 1;
  bool negated = false;
  if (j < p.size() && p[j] == '^') {
    negated = true;
    ++j;
  }
  std::string items;
  bool not_word = false, not_space = false;
  bool first = true;
  while (true) {
    if (j >= p.size()) return std::string_view::npos;
    const char c = p[j];
    if (c == ']' && !first) break;
    first = false;
    if (c == '\\') {
      if (j + 1 >= p.size()) return std::string_view::npos;
      const char e = p[j + 1];
      if (e == 'Q') {
        j = copy_quoted(p, j, items);
        continue;
      }
      if (e == 'w' || e == 's' || e == 'W' || e == 'S') {
        if (e == 'w') items += kWord;
        if (e == 's') items += kSpace;
        if (e == 'W') not_word = true;
        if (e == 'S') not_space = true;
        j += 2;
        continue;
      }
      const std::size_t len = plain_escape_length(p, j);
      items.append(p.substr(j, len));
      j += len;
      continue;
    }
    if (c == '[' && j + 1 < p.size() && (p[j + 1] == ':' || p[j + 1] == '.' || p[j + 1] == '=')) {
      const char kind = p[j + 1];
      const std::string close{kind, ']'};
      const std::size_t end = p.find(close, j + 2);
      if (end != std::string_view::npos) {
        items.append(p.substr(j, end + 2 - j));
        j = end + 2;
        continue;
      }
    }
    items.push_back(c);
    ++j;
  }
  ++j;  // the closing ']'
  // A leading '^' left over after removing \W or \S must stay literal.
  if (!items.empty() && items[0] == '^') items = "\\" + items;
  if (!not_word && !not_space) {
    out += negated ? "[^" : "[";
    out += items;
    out += "]";
    return j;
  }
  const std::string w(kWord), s(kSpace);
  if (!negated) {
    // Any of the items, or a non-word character, or a non-space character.
    std::string alt;
    auto add = [&](const std::string& part) {
      if (!alt.empty()) alt += "|";
      alt += part;
    };
    if (!items.empty()) add("[" + items + "]");
    if (not_word) add("[^" + w + "]");
    if (not_space) add("[^" + s + "]");
    out += "(?:" + alt + ")";
    return j;
  }
  // None of the items, and a word character (\W excluded) and a space (\S
  // excluded): no character is both, so [^\W\S] matches nothing.
  if (not_word && not_space) {
    out += kNothing;
    return j;
  }
  out += "(?:";
  if (!items.empty()) out += "(?![" + items + "])";
  out += not_word ? "[" + w + "]" : "[" + s + "]";
  out += ")";
  return j;
}

// Gives \w \W \s \S \b \B and [^\W\d_] their Unicode meaning by spelling
// them out as property classes and lookarounds; everything else is copied.
std::string rewrite_unicode_classes(std::string_view p) {
  std::string out;
  out.reserve(p.size() * 2);
  // Where the output ended after the last item that surely matched a word
  // character; anything written since moves the output past it.
  std::size_t last_word_end = std::string::npos;
  const bool shortcuts = !uses_extended_mode(p);
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (const WordAtom atom = word_atom_at(p, i); atom.total > 0) {
      const std::string_view item = p.substr(i, atom.item);
      if (item == "\\w") {
        out += word_class();
      } else if (item.size() > 1 && item[0] == '[') {
        rewrite_class(p, i, out);
      } else {
        out.append(item);
      }
      out.append(p.substr(i + atom.item, atom.total - atom.item));
      last_word_end = out.size();
      i += atom.total;
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= p.size()) {
        out.push_back(c);
        ++i;
        continue;
      }
      switch (p[i + 1]) {
        case 'Q':
          i = copy_quoted(p, i, out);
          continue;
        case 'w':
          out += word_class();
          break;
        case 'W':
          out += "[^" + std::string(kWord) + "]";
          break;
        case 's':
          out += "[" + std::string(kSpace) + "]";
          break;
        case 'S':
          out += "[^" + std::string(kSpace) + "]";
          break;
        case 'b':
        case 'B': {
          // Next to an item that surely matches a word character, a
          // boundary needs to look at one side only, which keeps the
          // engine's fast scan for the start of a match.
          const bool at = p[i + 1] == 'b';
          const bool word_before = shortcuts && last_word_end == out.size();
          const bool word_after = shortcuts && starts_with_word(p, i + 2);
          const std::string w = word_class();
          if (word_before && word_after) {
            out += at ? "(?!)" : "";
          } else if (word_before) {
            out += (at ? "(?!" : "(?=") + w + ")";
          } else if (word_after) {
            out += (at ? "(?<!" : "(?<=") + w + ")";
          } else {
            out += boundary(at);
          }
          break;
        }
        default: {
          const std::size_t len = plain_escape_length(p, i);
          out.append(p.substr(i, len));
          i += len;
          continue;
        }
      }
      i += 2;
      continue;
    }
    if (c == '[') {
      const std::size_t next = rewrite_class(p, i, out);
      if (next == std::string_view::npos) {
        out.append(p.substr(i));
        break;
      }
      i = next;
      continue;
    }
    if (c == '(' && p.substr(i, 3) == "(?#") {
      const std::size_t end = p.find(')', i);
      const std::size_t stop = end == std::string_view::npos ? p.size() : end + 1;
      out.append(p.substr(i, stop - i));
      i = stop;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

std::string engine_message(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return "errore " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

constexpr uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_CIRCUMFLEX | PCRE2_DOLLAR_ENDONLY |
                                     // Invalid UTF-8 that slips past a caller never matches
                                     // instead of being undefined behaviour.
                                     PCRE2_MATCH_INVALID_UTF |
                                     // Searches confined to candidate starts (find_starting_by).
                                     PCRE2_USE_OFFSET_LIMIT;

// Compiles the rewritten pattern; on failure returns null and sets `error`
// to the engine's text.
pcre2_code* compile_code(const std::string& rewritten, uint32_t extra, std::string& error) {
  pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(ctx, PCRE2_NEWLINE_LF);
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rewritten.data()), rewritten.size(),
                                 kCompileOptions | extra, &code, &offset, ctx);
  pcre2_compile_context_free(ctx);
  if (re == nullptr) {
    error = engine_message(code);
    return nullptr;
  }
  return re;
}

// Without the JIT some rules turn quadratic or worse on hostile lines, so a
// pattern the JIT cannot take is a fault of the program, not of the input.
void jit_or_die(pcre2_code* re, const std::string& pattern) {
  int rc = pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);
  if (rc != 0) fatal("compilazione JIT non riuscita per la regex " + pattern + ": " + engine_message(rc));
}

// Match data and JIT stack of the calling thread, shared by every pattern:
// a match is copied out before the next one starts.
class ThreadMatchState {
 public:
  ThreadMatchState() {
    context_ = pcre2_match_context_create(nullptr);
    stack_ = pcre2_jit_stack_create(64 * 1024, 8 * 1024 * 1024, nullptr);
    if (context_ == nullptr || stack_ == nullptr) fatal("memoria insufficiente per la ricerca con regex");
    pcre2_jit_stack_assign(context_, nullptr, stack_);
  }
  ~ThreadMatchState() {
    if (data_ != nullptr) pcre2_match_data_free(data_);
    pcre2_jit_stack_free(stack_);
    pcre2_match_context_free(context_);
  }
  ThreadMatchState(const ThreadMatchState&) = delete;
  ThreadMatchState& operator=(const ThreadMatchState&) = delete;

  pcre2_match_data* data(uint32_t pairs) {
    if (data_ == nullptr || pairs > pairs_) {
      if (data_ != nullptr) pcre2_match_data_free(data_);
      pairs_ = pairs < 16 ? 16 : pairs;
      data_ = pcre2_match_data_create(pairs_, nullptr);
      if (data_ == nullptr) fatal("memoria insufficiente per la ricerca con regex");
    }
    return data_;
  }
  pcre2_match_context* context() { return context_; }

 private:
  pcre2_match_context* context_ = nullptr;
  pcre2_jit_stack* stack_ = nullptr;
  pcre2_match_data* data_ = nullptr;
  uint32_t pairs_ = 0;
};

ThreadMatchState& thread_state() {
  thread_local ThreadMatchState state;
  return state;
}

}  // namespace

struct Regex::Impl {
  std::string pattern;
  std::string rewritten;
  pcre2_code* code = nullptr;
  uint32_t captures = 0;
  // The anchored twin used by full_match, made on first use.
  mutable std::once_flag full_once;
  mutable pcre2_code* full = nullptr;

  ~Impl() {
    if (full != nullptr) pcre2_code_free(full);
    if (code != nullptr) pcre2_code_free(code);
  }

  const pcre2_code* full_code() const {
    std::call_once(full_once, [this] {
      std::string error;
      full = compile_code(rewritten, PCRE2_ANCHORED | PCRE2_ENDANCHORED, error);
      if (full == nullptr) fatal("regex non valida " + pattern + ": " + error);
      jit_or_die(full, pattern);
    });
    return full;
  }
};

namespace {

// The Italian sentence for a failed match, with the engine's own text after it.
std::string match_failure(int rc, const std::string& pattern) {
  std::string why;
  switch (rc) {
    case PCRE2_ERROR_MATCHLIMIT:
      why = "troppi tentativi";
      break;
    case PCRE2_ERROR_DEPTHLIMIT:
      why = "annidamento troppo profondo";
      break;
    case PCRE2_ERROR_HEAPLIMIT:
    case PCRE2_ERROR_NOMEMORY:
    case PCRE2_ERROR_JIT_STACKLIMIT:
      why = "memoria esaurita";
      break;
    default:
      why = "errore del motore";
      break;
  }
  return "ricerca non riuscita con la regex " + pattern + " (" + why + "; " + engine_message(rc) + ")";
}

// Runs one match from `from`, trying starts up to `last_start` (npos: no
// limit): the ovector, left in the thread's match data for the caller to
// read, or null with `rc` 0 on no match and the engine's negative code on
// any other failure.
const PCRE2_SIZE* run_raw(const pcre2_code* re, uint32_t captures, std::string_view subject,
                          std::size_t from, std::size_t last_start, int& rc) {
  ThreadMatchState& st = thread_state();
  pcre2_match_data* md = st.data(captures + 1);
  pcre2_set_offset_limit(st.context(), last_start == Match::npos ? PCRE2_UNSET : last_start);
  // Every pattern is JIT-compiled (jit_or_die) and the subject was checked
  // once by the caller, so the JIT's own entry skips pcre2_match's checks,
  // which a filtered search pays once per candidate range.
  rc = pcre2_jit_match(re, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0,
                       md, st.context());
  if (rc == PCRE2_ERROR_NOMATCH) rc = 0;
  if (rc <= 0) return nullptr;
  return pcre2_get_ovector_pointer(md);
}

// Runs one match: 1 with `m` filled in, 0 on no match, the engine's negative
// code on any other failure.
int try_run(const pcre2_code* re, uint32_t captures, std::string_view subject, std::size_t from,
            Match& m, std::size_t last_start = Match::npos) {
  int rc = 0;
  const PCRE2_SIZE* ov = run_raw(re, captures, subject, from, last_start, rc);
  if (ov == nullptr) return rc;
  m.groups.assign(captures + 1, {Match::npos, Match::npos});
  for (uint32_t g = 0; g <= captures; ++g) {
    if (ov[2 * g] == PCRE2_UNSET) continue;
    m.groups[g] = {ov[2 * g], ov[2 * g + 1]};
  }
  m.start = m.groups[0].first;
  m.end = m.groups[0].second;
  return 1;
}

// The same, with a failure thrown.
bool run(const pcre2_code* re, const std::string& pattern, uint32_t captures, std::string_view subject,
         std::size_t from, Match& m, std::size_t last_start = Match::npos) {
  const int rc = try_run(re, captures, subject, from, m, last_start);
  if (rc < 0) throw RegexFailure(match_failure(rc, pattern));
  return rc == 1;
}

// The first character boundary at or after `from`.
std::size_t boundary_at_or_after(std::string_view subject, std::size_t from) {
  while (!is_char_boundary(subject, from)) ++from;
  return from;
}

}  // namespace

Result<Regex> Regex::compile(std::string_view pattern) {
  auto impl = std::make_shared<Impl>();
  impl->pattern = std::string(pattern);
  impl->rewritten = rewrite_unicode_classes(pattern);
  std::string error;
  impl->code = compile_code(impl->rewritten, 0, error);
  if (impl->code == nullptr) return fail("regex non valida " + impl->pattern + ": " + error);
  jit_or_die(impl->code, impl->pattern);
  pcre2_pattern_info(impl->code, PCRE2_INFO_CAPTURECOUNT, &impl->captures);
  return Regex(std::move(impl));
}

Regex Regex::must(std::string_view pattern) {
  Result<Regex> r = compile(pattern);
  if (!r.ok()) fatal(r.error());
  return std::move(r).value();
}

std::optional<Match> Regex::find(std::string_view subject, std::size_t from) const {
  if (from > subject.size()) return std::nullopt;
  // "At or after": a start inside a character moves on to the next one.
  Match m;
  if (!run(impl_->code, impl_->pattern, impl_->captures, subject, boundary_at_or_after(subject, from), m)) {
    return std::nullopt;
  }
  return m;
}

bool Regex::find_starting_by(std::string_view subject, std::size_t from, std::size_t last_start,
                             Match& m) const {
  if (from > subject.size()) return false;
  from = boundary_at_or_after(subject, from);
  if (from > last_start) return false;
  return run(impl_->code, impl_->pattern, impl_->captures, subject, from, m, last_start);
}

std::optional<std::pair<std::size_t, std::size_t>> Regex::find_span(std::string_view subject,
                                                                    std::size_t from) const {
  if (from > subject.size()) return std::nullopt;
  int rc = 0;
  const PCRE2_SIZE* ov = run_raw(impl_->code, impl_->captures, subject,
                                 boundary_at_or_after(subject, from), Match::npos, rc);
  if (rc < 0) throw RegexFailure(match_failure(rc, impl_->pattern));
  if (ov == nullptr) return std::nullopt;
  return std::pair<std::size_t, std::size_t>{ov[0], ov[1]};
}

bool Regex::full_match(std::string_view subject) const {
  Match m;
  return run(impl_->full_code(), impl_->pattern, impl_->captures, subject, 0, m);
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
  Result<std::vector<Match>> all = try_find_all(subject);
  if (!all) throw RegexFailure(all.error());
  return std::move(all).value();
}

Result<std::vector<Match>> Regex::try_find_all(std::string_view subject) const {
  std::vector<Match> out;
  std::size_t pos = 0;
  while (pos <= subject.size()) {
    Match m;
    const int rc = try_run(impl_->code, impl_->captures, subject, pos, m);
    if (rc < 0) return fail(match_failure(rc, impl_->pattern));
    if (rc == 0) break;
    if (m.end > m.start) {
      pos = m.end;
    } else {
      if (m.end >= subject.size()) {
        out.push_back(std::move(m));
        break;
      }
      pos = m.end + decode_utf8(subject, m.end).len;
    }
    out.push_back(std::move(m));
  }
  return out;
}

int Regex::group_index(std::string_view name) const {
  const std::string n(name);
  int rc = pcre2_substring_number_from_name(impl_->code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  return rc < 0 ? -1 : rc;
}

std::size_t Regex::group_count() const { return impl_->captures; }

const std::string& Regex::pattern() const { return impl_->pattern; }

std::string regex_escape(std::string_view literal) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(literal.size() * 2);
  for (char ch : literal) {
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c >= 0x80 || alnum) {
      out.push_back(ch);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x{";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      out += "}";
    } else {
      // A backslash before any other ASCII character makes it literal, also
      // in extended mode (space, '#').
      out.push_back('\\');
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace corvane::base
