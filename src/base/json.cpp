/*
 * Reads, writes and describes JSON values held as JsonValue trees. Numbers keep one of three kinds
 * (unsigned, negative, real) together with their token. Objects are member lists in insertion
 * order: duplicates are kept, and the last one wins both on lookup and on output. JsonReader is a
 * cursor over the text. read_value and skip_value share one iterative loop with an explicit stack,
 * peek consumes whitespace, and every error carries a line and column. The writers emit objects
 * with sorted, unique keys and size their buffer with a byte-counting pass through the same
 * templates; the stream writer grows its string only through a path that zeroes the storage it
 * leaves.
 */
#include "base/json.h"

#include "base/unicode.h"
#include "base/wipe.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace corvane::base {

// ---------------------------------------------------------------- numbers

JsonNumber JsonNumber::from_u64(std::uint64_t v) {
  JsonNumber n;
  n.kind_ = Kind::unsigned_int;
  n.u_ = v;
  return n;
}

// Non-negative values go to from_u64, so negative_int is chosen only for values below zero, as in
// parse_number; an integer has one kind whichever way it was made.
JsonNumber JsonNumber::from_i64(std::int64_t v) {
  if (v >= 0) return from_u64(static_cast<std::uint64_t>(v));
  JsonNumber n;
  n.kind_ = Kind::negative_int;
  n.i_ = v;
  return n;
}

JsonNumber JsonNumber::from_double(double v) {
  JsonNumber n;
  n.kind_ = Kind::real;
  n.d_ = v;
  return n;
}

// Only unsigned_int answers; a negative integer or any real, even 2.0, gives nothing.
std::optional<std::uint64_t> JsonNumber::as_u64() const {
  if (kind_ == Kind::unsigned_int) return u_;
  return std::nullopt;
}

// An unsigned value converts only up to 9223372036854775807; 2^63 and above give nothing instead
// of wrapping to a negative.
std::optional<std::int64_t> JsonNumber::as_i64() const {
  if (kind_ == Kind::negative_int) return i_;
  if (kind_ == Kind::unsigned_int &&
      u_ <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(u_);
  }
  return std::nullopt;
}

// Integers convert to the nearest double, so above 2^53 the result can differ from the integer:
// 9007199254740993 gives 9007199254740992.
double JsonNumber::as_double() const {
  switch (kind_) {
    case Kind::unsigned_int: return static_cast<double>(u_);
    case Kind::negative_int: return static_cast<double>(i_);
    case Kind::real: break;
  }
  return d_;
}

JsonValue JsonValue::real(double v) {
  // A NaN or infinity, which JSON cannot write, yields the default JsonValue instead of a number.
  if (!std::isfinite(v)) return JsonValue();
  return JsonValue(JsonNumber::from_double(v));
}

// ---------------------------------------------------------------- objects

const JsonValue* JsonObject::find(std::string_view key) const {
  // Searched from the back, so with repeated keys the member appended last wins, the same one
  // sorted_unique keeps for writing.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

JsonValue* JsonObject::find(std::string_view key) {
  return const_cast<JsonValue*>(std::as_const(*this).find(key));
}

// Any earlier member with the same key stays; find then returns this newer one.
void JsonObject::append(std::string key, JsonValue value) {
  members_.push_back(JsonMember{std::move(key), std::move(value)});
}

void JsonObject::set(std::string key, JsonValue value) {
  // Every earlier member with the key is removed first, so after set the key occurs once, at the
  // end of the list.
  std::erase_if(members_, [&](const JsonMember& m) { return m.key == key; });
  members_.push_back(JsonMember{std::move(key), std::move(value)});
}

std::optional<std::string_view> JsonObject::first_duplicate_key() const {
  // Sorting indices keeps this O(n log n) for objects with many members.
  std::vector<std::size_t> idx(members_.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  // A stable sort keeps equal keys in list order, so the second index in a run of one key is that
  // key's second occurrence. Keys b,a,b,a at positions 0 to 3 sort to a@1, a@3, b@0, b@2; the runs
  // give 3 for a and 2 for b, and the earliest, 2, makes the answer b.
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    return members_[a].key < members_[b].key;
  });
  std::optional<std::size_t> best;  // position of the earliest second occurrence
  for (std::size_t i = 1; i < idx.size(); ++i) {
    if (members_[idx[i]].key == members_[idx[i - 1]].key) {
      // idx[i] is a later occurrence; the run's second element is the first repeat.
      if (i < 2 || members_[idx[i - 2]].key != members_[idx[i]].key) {
        // Only the second element of a run is a candidate; third and later ones fail the
        // comparison with the element two back.
        if (!best || idx[i] < *best) best = idx[i];
      }
    }
  }
  // No repeated key, an empty object included, gives nullopt.
  if (!best) return std::nullopt;
  return std::string_view(members_[*best].key);
}

std::vector<const JsonMember*> JsonObject::sorted_unique() const {
  std::vector<const JsonMember*> all;
  all.reserve(members_.size());
  for (const JsonMember& m : members_) all.push_back(&m);
  // Stable, so within a run of equal keys the last pointer is the member appended last, the one
  // find returns.
  std::stable_sort(all.begin(), all.end(),
                   [](const JsonMember* a, const JsonMember* b) { return a->key < b->key; });
  std::vector<const JsonMember*> out;
  out.reserve(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i + 1 < all.size() && all[i + 1]->key == all[i]->key) continue;  // a later one wins
    out.push_back(all[i]);
  }
  // The pointers refer into members_ and hold only while the object is unchanged.
  return out;
}

const JsonValue* JsonValue::find(std::string_view key) const {
  // Any non-object, null included, has no members and gives nullptr.
  if (!is_object()) return nullptr;
  return as_object().find(key);
}

// ---------------------------------------------------------------- reader

namespace {

// Only JSON's four whitespace bytes; a form feed or vertical tab is not skipped.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first position from `i` on whose byte ends a run of a string's plain
// bytes: a quote, a backslash or a control character (below U+0020); the
// size when there is none. Eight bytes at a time, since strings here run to a
// whole document.
std::size_t plain_run_end(std::string_view s, std::size_t i) {
  // kOnes repeats 0x01 in every byte and kHigh 0x80. has_zero tells whether any byte of a word is
  // zero, and XOR with a repeated byte turns the bytes equal to it into zeros.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  // The word tests decide only whether the eight bytes hold a byte that ends the run. Such a word
  // is handed to the byte loop from its first byte, and that loop finds which byte it is.
  while (i + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // A byte below 0x20 (bytes of 0x80 and more have their top bit set in w
    // and are not taken), or one equal to a quote or a backslash.
    const bool control = ((w - kOnes * 0x20) & ~w & kHigh) != 0;
    if (control || has_zero(w ^ (kOnes * '"')) || has_zero(w ^ (kOnes * '\\'))) break;
    i += 8;
  }
  // Also covers the last, fewer than eight, bytes. For the text ab"c from 0 it returns 2, the
  // quote.
  for (; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == '"' || b == '\\' || b < 0x20) return i;
  }
  return i;
}

// -1 marks a byte that is no hex digit; both letter cases count.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decides whether a real that from_chars found out of range overflowed (true)
// or underflowed towards zero (false), from the decimal magnitude of the token.
bool token_overflows(std::string_view tok) {
  // The decimal exponent of the leading significant digit decides. 1e400 has one integer digit and
  // exponent 400, magnitude 401: overflow. 0.0001e-400 has three leading fraction zeros, magnitude
  // -403: underflow. 123.4e-500 gives 3 - 500 = -497: underflow.
  std::size_t i = 0;
  if (i < tok.size() && tok[i] == '-') ++i;
  long long int_digits = 0;
  bool seen_nonzero = false;
  while (i < tok.size() && is_digit(tok[i])) {
    if (tok[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++int_digits;
    ++i;
  }
  long long frac_zeros = 0;
  if (i < tok.size() && tok[i] == '.') {
    ++i;
    bool leading = int_digits == 0;
    while (i < tok.size() && is_digit(tok[i])) {
      if (leading && tok[i] == '0') ++frac_zeros; else leading = false;
      ++i;
    }
  }
  long long exp = 0;
  if (i < tok.size() && (tok[i] == 'e' || tok[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) neg = tok[i++] == '-';
    while (i < tok.size() && is_digit(tok[i])) {
      // Exponent digits stop accumulating past 10^9, which keeps exp inside long long and still
      // far beyond any double's range.
      if (exp < 1'000'000'000) exp = exp * 10 + (tok[i] - '0');
      ++i;
    }
    if (neg) exp = -exp;
  }
  const long long magnitude = int_digits > 0 ? int_digits + exp : exp - frac_zeros;
  return magnitude > 0;
}

constexpr std::string_view kControlInString =
    "control character (\\u0000-\\u001F) found while parsing a string";

}  // namespace

// Whitespace is consumed before answering, so after a peek pos_ stands on the returned byte and
// advance steps past exactly that byte.
std::optional<char> JsonReader::peek() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) return std::nullopt;
  return text_[pos_];
}

Error JsonReader::position_fault(std::string_view what, std::size_t at) const {
  // Lines are 1-based. The column counts the bytes before at on its line, so with at one past a
  // byte it is that byte's 1-based column. The prefix is rescanned from the start, a cost paid
  // only when an error is built.
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  std::string msg(what);
  msg += " at line ";
  msg += std::to_string(line);
  msg += " column ";
  msg += std::to_string(column);
  return Error{std::move(msg)};
}

Error JsonReader::fault_here(std::string_view what) const { return position_fault(what, pos_); }

Error JsonReader::fault_next(std::string_view what) const {
  return position_fault(what, std::min(text_.size(), pos_ + 1));
}

Status JsonReader::enter() {
  // Each open container takes one unit. When the count would reach zero it is given back and the
  // container refused, so a failed enter needs no matching leave.
  if (--remaining_depth_ <= 0) {
    ++remaining_depth_;
    return fault_next("recursion limit exceeded");
  }
  return Status::success();
}

Status JsonReader::finish() {
  // Only whitespace may follow the value; peek skips it, and any other byte is an error.
  if (peek()) return fault_next("trailing characters");
  return Status::success();
}

Status JsonReader::parse_ident(std::string_view rest) {
  // The caller has consumed the first letter already. On a mismatch the cursor is past the wrong
  // byte, so fault_here gives its column.
  for (char expected : rest) {
    if (at_end()) return fault_here("EOF while parsing a value");
    if (text_[pos_++] != expected) return fault_here("expected ident");
  }
  return Status::success();
}

Status JsonReader::parse_hex4(std::uint16_t& out) {
  // Exactly four hex digits, most significant first: 00e9 gives 0xE9.
  unsigned v = 0;
  for (int k = 0; k < 4; ++k) {
    if (at_end()) return fault_here("EOF while parsing a string");
    const int h = hex_value(text_[pos_++]);
    if (h < 0) return fault_here("invalid escape");
    v = (v << 4) | static_cast<unsigned>(h);
  }
  out = static_cast<std::uint16_t>(v);
  return Status::success();
}

Status JsonReader::parse_escape(std::string& out) {
  if (at_end()) return fault_here("EOF while parsing a string");
  const char c = text_[pos_++];
  switch (c) {
    case '"': out.push_back('"'); return Status::success();
    case '\\': out.push_back('\\'); return Status::success();
    case '/': out.push_back('/'); return Status::success();
    case 'b': out.push_back('\b'); return Status::success();
    case 'f': out.push_back('\f'); return Status::success();
    case 'n': out.push_back('\n'); return Status::success();
    case 'r': out.push_back('\r'); return Status::success();
    case 't': out.push_back('\t'); return Status::success();
    case 'u': break;
    default: return fault_here("invalid escape");
  }
  std::uint16_t n1 = 0;
  if (Status s = parse_hex4(n1); !s) return s;
  // A trailing surrogate cannot start a pair and is refused.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fault_here("lone leading surrogate in hex escape");
  // Any unit outside the surrogate ranges is a whole code point and goes out as UTF-8.
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(out, n1);
    return Status::success();
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  for (char expected : std::string_view("\\u")) {
    if (at_end()) return fault_here("EOF while parsing a string");
    if (text_[pos_++] != expected) return fault_here("unexpected end of hex escape");
  }
  std::uint16_t n2 = 0;
  if (Status s = parse_hex4(n2); !s) return s;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fault_here("lone leading surrogate in hex escape");
  // The two units' low ten bits join above 0x10000: D83D and DE00 give (0x3D << 10 | 0x200) +
  // 0x10000 = 0x1F600.
  append_utf8(out, ((static_cast<std::uint32_t>(n1) - 0xD800) << 10 |
                    (static_cast<std::uint32_t>(n2) - 0xDC00)) + 0x10000);
  return Status::success();
}

// The cursor stands just after the opening quote.
Status JsonReader::parse_string_into(std::string& out) {
  // The decoded text is never longer than its source, so one reservation up
  // to the closing quote means no reallocation leaves a stray copy behind.
  if (out.empty()) {
    // The pre-scan goes from run to run and steps two bytes over a backslash, so an escaped quote
    // does not end it. end stops on the closing quote or past the text. A backslash as the last
    // byte makes end overshoot by one, hence the min below.
    std::size_t end = pos_;
    for (;;) {
      end = plain_run_end(text_, end);
      if (end >= text_.size() || text_[end] == '"') break;
      end += text_[end] == '\\' ? 2 : 1;
    }
    out.reserve(std::min(end, text_.size()) - pos_);
  }
  Status s = scan_string(out);
  // On failure the partial text is zeroed before the caller sees the error.
  if (!s) wipe(out);
  return s;
}

Status JsonReader::scan_string(std::string& out) {
  // run marks the first plain byte not yet copied. Each pass copies the run in one append, then
  // handles the quote, backslash or control byte that stopped the scan.
  std::size_t run = pos_;
  for (;;) {
    pos_ = plain_run_end(text_, pos_);
    if (at_end()) return fault_here("EOF while parsing a string");
    const char c = text_[pos_];
    out.append(text_.substr(run, pos_ - run));
    if (c == '"') {
      ++pos_;
      // UTF-8 is checked once, on the decoded text after escapes are applied, so raw bytes that
      // are not valid UTF-8 fail at the closing quote.
      if (!is_valid_utf8(out)) return fault_here("invalid unicode code point");
      return Status::success();
    }
    ++pos_;
    // Neither a quote nor a backslash, so plain_run_end stopped on a byte below 0x20, which JSON
    // forbids unescaped.
    if (c != '\\') return fault_here(kControlInString);
    if (Status s = parse_escape(out); !s) return s;
    run = pos_;
  }
}

// The cursor stands on the minus sign or the first digit.
Result<JsonNumber> JsonReader::parse_number() {
  // Follows JSON's number grammar: an optional minus, an integer part without leading zeros, then
  // an optional fraction and exponent that need at least one digit each.
  const std::size_t start = pos_;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
    if (at_end()) return fault_here("EOF while parsing a value");
  }
  const char first = text_[pos_++];
  std::uint64_t significand = 0;
  bool too_long = false;  // the integer does not fit 64 bits: it becomes a real
  // A zero must stand alone as the integer part: 0 and 0.5 pass, 01 fails.
  if (first == '0') {
    if (!at_end() && is_digit(text_[pos_])) return fault_next("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (!at_end() && is_digit(text_[pos_])) {
      const auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (!too_long) {
        // Tests significand * 10 + d against the 64-bit maximum without overflowing. For
        // 18446744073709551616 the last digit 6 meets 1844674407370955161 > (max - 6) / 10 =
        // 1844674407370955160, so the number becomes a real. With a final 5 the value fits
        // exactly.
        if (significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
          too_long = true;
        } else {
          significand = significand * 10 + d;
        }
      }
      ++pos_;
    }
  } else {
    return fault_here("invalid number");
  }
  // Too many digits, a fraction or an exponent each make the number a real read by from_chars.
  bool real = too_long;
  if (!at_end() && text_[pos_] == '.') {
    real = true;
    ++pos_;
    if (at_end()) return fault_next("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return fault_next("invalid number");
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    real = true;
    ++pos_;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (at_end()) return fault_here("EOF while parsing a value");
    if (!is_digit(text_[pos_++])) return fault_here("invalid number");
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  const std::string_view tok = text_.substr(start, pos_ - start);
  JsonNumber n;
  // The source token is kept next to the decoded value.
  n.raw_ = std::string(tok);
  if (!real) {
    if (!negative) {
      n.kind_ = JsonNumber::Kind::unsigned_int;
      n.u_ = significand;
      return n;
    }
    // -9223372036854775808 has magnitude 2^63, which negating an int64 cannot produce, so the
    // minimum is set directly.
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (significand != 0 && significand <= kMinMagnitude) {
      n.kind_ = JsonNumber::Kind::negative_int;
      n.i_ = significand == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                          : -static_cast<std::int64_t>(significand);
      return n;
    }
    // -0 and integers below the 64-bit range are reals.
    n.kind_ = JsonNumber::Kind::real;
    // -0 gives -0.0. A magnitude above 2^63 but within 64 bits is rounded to the nearest double.
    n.d_ = -static_cast<double>(significand);
    return n;
  }
  double d = 0.0;
  // The whole token, sign included, goes to from_chars, which must consume all of it.
  const auto [ptr, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), d);
  if (ec == std::errc::result_out_of_range) {
    if (token_overflows(tok)) return fault_here("number out of range");
    // An underflow keeps its sign: -1e-400 (magnitude -399) becomes -0.0.
    d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != tok.data() + tok.size()) {
    return fault_here("invalid number");
  }
  // Reals that leave here are finite.
  if (!std::isfinite(d)) return fault_here("number out of range");
  n.kind_ = JsonNumber::Kind::real;
  n.d_ = d;
  return n;
}

Result<std::string> JsonReader::read_string() {
  const std::optional<char> c = peek();
  if (!c) return fault_next("EOF while parsing a value");
  // For a wrong type the found value is read in order to name it in the error, so the cursor then
  // lies past it.
  if (*c != '"') return invalid_type_next("a string");
  ++pos_;
  std::string out;
  if (Status s = parse_string_into(out); !s) return Error{s.error()};
  return out;
}

Error JsonReader::invalid_type_next(std::string_view expected) {
  // Scalars are parsed so that the message can show them. An error met while parsing them is
  // returned instead.
  const char c = peek().value_or('\0');
  JsonValue found;
  switch (c) {
    case 'n':
      ++pos_;
      if (Status s = parse_ident("ull"); !s) return Error{s.error()};
      break;
    case 't':
      ++pos_;
      if (Status s = parse_ident("rue"); !s) return Error{s.error()};
      found = JsonValue(true);
      break;
    case 'f':
      ++pos_;
      if (Status s = parse_ident("alse"); !s) return Error{s.error()};
      found = JsonValue(false);
      break;
    case '"': {
      ++pos_;
      std::string s;
      if (Status st = parse_string_into(s); !st) return Error{st.error()};
      found = JsonValue(std::move(s));
      break;
    }
    // Containers are named by their kind only; their contents are not read.
    case '[': found = JsonValue(JsonArray{}); break;
    case '{': found = JsonValue(JsonObject{}); break;
    default:
      if (c == '-' || is_digit(c)) {
        Result<JsonNumber> n = parse_number();
        if (!n) return std::move(n).take_error();
        found = JsonValue(std::move(n).value());
        break;
      }
      // No value starts here, so the error says so instead of naming a type.
      return fault_next("expected value");
  }
  return fault_here(json_invalid_type(found, expected));
}

namespace {

// One open array or object while reading; `key` holds the member's key
// until its value is complete.
struct Frame {
  bool object;
  // The array or object being filled; it is moved out whole when its closing bracket is read.
  JsonValue value;
  // The key of the member whose value is being read; moved into the member, then reset to empty.
  std::string key;
};

}  // namespace

// Reads (build) or passes over (!build) one value without recursion. The
// nesting limit applies only when building: skipped values are not held.
template <bool build>
Status JsonReader::read_any(JsonValue* out) {
  // One loop stands in for recursion. The outer part starts a value; a container start pushes a
  // frame (or, when skipping, only its bracket) and goes back for the first element. The inner
  // loop hands each finished value to the top frame and pops frames as their brackets close, so
  // deep input grows a vector, not the call stack.
  JsonReader& r = *this;
  std::vector<Frame> stack;
  std::vector<char> open;  // skip mode: the kinds of the open brackets
  std::string scratch;     // strings being read; in skip mode they are dropped
  // Zeroes scratch on every return, error paths included.
  WipeOnExit wipe_scratch(scratch);
  auto in_object = [&] { return build ? stack.back().object : open.back() == '{'; };
  auto depth = [&] { return build ? stack.size() : open.size(); };

  // After an opening brace or a comma: the key, the colon, and on to the value.
  auto read_key = [&](std::string& key) -> Status {
    // Entered with peek on the key's quote; leaves the cursor after the colon, and the outer loop
    // then reads the value.
    r.advance();  // the opening quote
    key.clear();
    if (Status s = r.parse_string_into(key); !s) return s;
    const std::optional<char> c = r.peek();
    if (!c) return r.fault_next("EOF while parsing an object");
    if (*c != ':') return r.fault_next("expected `:`");
    r.advance();
    return Status::success();
  };

  for (;;) {
    // A value starts here.
    JsonValue v;
    bool complete = true;
    const std::optional<char> c = r.peek();
    if (!c) return r.fault_next("EOF while parsing a value");
    switch (*c) {
      case 'n':
        r.advance();
        if (Status s = r.parse_ident("ull"); !s) return s;
        break;
      case 't':
        r.advance();
        if (Status s = r.parse_ident("rue"); !s) return s;
        if constexpr (build) v = JsonValue(true);
        break;
      case 'f':
        r.advance();
        if (Status s = r.parse_ident("alse"); !s) return s;
        if constexpr (build) v = JsonValue(false);
        break;
      case '"': {
        r.advance();
        scratch.clear();
        if (Status s = r.parse_string_into(scratch); !s) return s;
        if constexpr (build) v = JsonValue(std::move(scratch));
        // Reassigned rather than cleared: in build mode its text has been moved into v, which
        // leaves the string in an unspecified state, and parse_string_into reserves only into an
        // empty string.
        scratch = std::string();
        break;
      }
      case '[':
      case '{': {
        const bool object = *c == '{';
        if constexpr (build) {
          // The limit is taken before the bracket is consumed, so its error points at the bracket.
          if (Status s = r.enter(); !s) return s;
        }
        r.advance();
        const std::optional<char> n = r.peek();
        const char close = object ? '}' : ']';
        // An empty container is complete at once. When building it gives its depth back
        // immediately, and no frame is pushed.
        if (n && *n == close) {  // empty
          r.advance();
          if constexpr (build) {
            r.leave();
            v = object ? JsonValue(JsonObject{}) : JsonValue(JsonArray{});
          }
          break;
        }
        if (!n) return r.fault_next(object ? "EOF while parsing an object" : "EOF while parsing a list");
        if constexpr (build) {
          stack.push_back(Frame{object, object ? JsonValue(JsonObject{}) : JsonValue(JsonArray{}), {}});
        } else {
          open.push_back(*c);
        }
        if (object) {
          if (*n != '"') return r.fault_next("key must be a string");
          // When skipping, keys go into scratch and are dropped.
          std::string& key = build ? stack.back().key : scratch;
          if (Status s = read_key(key); !s) return s;
        }
        // The container is open, not complete: back to the top to read its first element.
        complete = false;
        break;
      }
      default:
        if (*c == '-' || (*c >= '0' && *c <= '9')) {
          Result<JsonNumber> num = r.parse_number();
          if (!num) return Error{num.error()};
          if constexpr (build) v = JsonValue(std::move(num).value());
          break;
        }
        return r.fault_next("expected value");
    }
    if (!complete) continue;

    // A value is complete: hand it to the enclosing container and look for
    // the next element, or close containers until one continues.
    for (;;) {
      if (depth() == 0) {
        // Depth zero means this is the top-level value. The cursor stays just past it, and
        // parse_json's finish checks what follows.
        if constexpr (build) *out = std::move(v);
        return Status::success();
      }
      const bool object = in_object();
      if constexpr (build) {
        Frame& f = stack.back();
        if (object) {
          // Duplicate keys are appended as they come; find and the writer resolve them, and
          // first_duplicate_key reports them.
          f.value.as_object().append(std::move(f.key), std::move(v));
          f.key = std::string();
        } else {
          f.value.as_array().push_back(std::move(v));
        }
      }
      const std::optional<char> n = r.peek();
      const char close = object ? '}' : ']';
      // A closed container becomes the completed value, and the loop goes round to hand it to its
      // own parent.
      if (n && *n == close) {
        r.advance();
        if constexpr (build) {
          v = std::move(stack.back().value);
          stack.pop_back();
          r.leave();
        } else {
          open.pop_back();
        }
        continue;
      }
      if (!n) return r.fault_next(object ? "EOF while parsing an object" : "EOF while parsing a list");
      if (*n != ',') return r.fault_next(object ? "expected `,` or `}`" : "expected `,` or `]`");
      r.advance();
      const std::optional<char> a = r.peek();
      if (!a) return r.fault_next("EOF while parsing a value");
      // [1,] and {"a":1,} are refused here.
      if (*a == close) return r.fault_next("trailing comma");
      if (object) {
        if (*a != '"') return r.fault_next("key must be a string");
        std::string& key = build ? stack.back().key : scratch;
        if (Status s = read_key(key); !s) return s;
      }
      break;  // on to the next value
    }
  }
}

Result<JsonValue> JsonReader::read_value() {
  // Builds the value under the nesting limit; the cursor ends just past it.
  JsonValue v;
  if (Status s = read_any<true>(&v);
      !s) {
    return Error{s.error()};
  }
  return v;
}

Status JsonReader::skip_value() {
  // Checks the syntax only: no depth limit applies and nothing is kept.
  return read_any<false>(nullptr);
}

Result<JsonValue> parse_json(std::string_view text, int max_nesting) {
  // The text must hold exactly one value; surrounding whitespace passes, and any other trailing
  // byte fails.
  JsonReader r(text, max_nesting);
  Result<JsonValue> v = r.read_value();
  if (!v) return v;
  if (Status s = r.finish(); !s) return Error{s.error()};
  return v;
}

// ---------------------------------------------------------------- writer

namespace {

// The shortest round-trip digits of a double in the fixed forms, or "null"
// for one that is not finite, written into `buf` (room for 32 bytes);
// returns the length.
std::size_t format_double_into(double v, char* buf) {
  // buf must hold 32 bytes. The longest form, a sign, 0., four zeros and 17 digits, needs 24.
  if (!std::isfinite(v)) {
    std::memcpy(buf, "null", 4);
    return 4;
  }
  char sci_buf[32];
  // Scientific form without a precision gives the shortest digits that read back to the same
  // double; below, the digits and exponent are laid out again.
  const auto res = std::to_chars(sci_buf, sci_buf + sizeof sci_buf, v, std::chars_format::scientific);
  std::string_view sci(sci_buf, static_cast<std::size_t>(res.ptr - sci_buf));
  char* out = buf;
  if (!sci.empty() && sci[0] == '-') {
    *out++ = '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  char digits[20];
  int length = 0;
  for (char ch : sci.substr(0, e)) {
    if (ch != '.') digits[length++] = ch;
  }
  int exp10 = 0;
  std::string_view es = sci.substr(e + 1);
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp10);
  const auto put = [&](const char* from, int n) {
    std::memcpy(out, from, static_cast<std::size_t>(n));
    out += n;
  };
  // k is the power of ten of the last digit, and kk is the number of integer digits. 1500 (digits
  // 15, exp10 3) has k 2 and kk 4 and is written 1500.0. 3.25 has kk 1 and is written 3.25.
  // 0.00123 has kk -2 and is written 0.00123. 1e-7 has kk -6 and is written 1e-7. 1e17 has kk 18
  // and is written 1e17. -0.0 stays -0.0.
  const int k = exp10 - (length - 1);  // exponent of the last digit
  const int kk = exp10 + 1;            // 10^(kk-1) <= |v| < 10^kk
  if (k >= 0 && kk <= 16) {
    put(digits, length);
    out = std::fill_n(out, k, '0');
    put(".0", 2);
  } else if (kk > 0 && kk <= 16) {
    put(digits, kk);
    *out++ = '.';
    put(digits + kk, length - kk);
  } else if (kk > -5 && kk <= 0) {
    put("0.", 2);
    out = std::fill_n(out, -kk, '0');
    put(digits, length);
  } else {
    *out++ = digits[0];
    if (length > 1) {
      *out++ = '.';
      put(digits + 1, length - 1);
    }
    *out++ = 'e';
    out = std::to_chars(out, buf + 32, kk - 1).ptr;
  }
  return static_cast<std::size_t>(out - buf);
}

}  // namespace

std::string format_json_double(double v) {
  char buf[32];
  return std::string(buf, format_double_into(v, buf));
}

namespace {

template <class Out>
void write_string(std::string_view s, Out& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  // Each pass jumps to the next byte that needs an escape, copies the plain bytes before it, then
  // writes the escape; the tail after the last one is copied at the end.
  for (std::size_t i = 0; (i = plain_run_end(s, i)) < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
  }
  out.append(s.substr(run));
  out.push_back('"');
}

template <class Out>
void write_number(const JsonNumber& n, Out& out) {
  char buf[32];
  switch (n.kind()) {
    case JsonNumber::Kind::unsigned_int: {
      // Integer kinds print their exact digits; only reals go through the shortest-digit layout.
      const auto r = std::to_chars(buf, buf + sizeof buf, *n.as_u64());
      out.append(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
      return;
    }
    case JsonNumber::Kind::negative_int: {
      const auto r = std::to_chars(buf, buf + sizeof buf, *n.as_i64());
      out.append(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
      return;
    }
    case JsonNumber::Kind::real:
      out.append(std::string_view(buf, format_double_into(n.as_double(), buf)));
      return;
  }
}

template <class Out>
void newline_indent(Out& out, int level) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

template <class Out>
void write_value(const JsonValue& v, Out& out, bool pretty, int level) {
  switch (v.type()) {
    case JsonValue::Type::null: out += "null"; return;
    case JsonValue::Type::boolean: out += v.as_bool() ? "true" : "false"; return;
    case JsonValue::Type::number: write_number(v.as_number(), out); return;
    case JsonValue::Type::string: write_string(v.as_string(), out); return;
    // Text already in JSON form is copied as it stands.
    case JsonValue::Type::written: out.append(std::string_view(v.as_written())); return;
    case JsonValue::Type::array: {
      const JsonArray& a = v.as_array();
      out.push_back('[');
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i > 0) out.push_back(',');
        if (pretty) newline_indent(out, level + 1);
        // The writer recurses once per level of nesting.
        write_value(a[i], out, pretty, level + 1);
      }
      if (pretty && !a.empty()) newline_indent(out, level);
      out.push_back(']');
      return;
    }
    case JsonValue::Type::object: {
      const std::vector<JsonMember>& all = v.as_object().members();
      const auto write_members = [&](std::size_t count, const auto& member) {
        out.push_back('{');
        for (std::size_t i = 0; i < count; ++i) {
          if (i > 0) out.push_back(',');
          if (pretty) newline_indent(out, level + 1);
          write_string(member(i).key, out);
          out += pretty ? ": " : ":";
          write_value(member(i).value, out, pretty, level + 1);
        }
        if (pretty && count > 0) newline_indent(out, level);
        out.push_back('}');
      };
      // An object built in key order (the records of a reply, thousands of
      // them) is written as it stands, without a sorted copy of its list.
      const bool in_order = std::adjacent_find(all.begin(), all.end(), [](const JsonMember& a,
                                                                           const JsonMember& b) {
                              return !(a.key < b.key);
                            }) == all.end();
      // adjacent_find looks for a pair of keys that is not strictly increasing. If there is none,
      // the list is already sorted with no repeats. Either branch writes keys in ascending byte
      // order, each once, and a repeated key takes its last-added value.
      if (in_order) {
        write_members(all.size(), [&](std::size_t i) -> const JsonMember& { return all[i]; });
      } else {
        const std::vector<const JsonMember*> members = v.as_object().sorted_unique();
        write_members(members.size(), [&](std::size_t i) -> const JsonMember& { return *members[i]; });
      }
      return;
    }
  }
}

// Counts what the writer would produce, to size its buffer once.
struct ByteCounter {
  // Offers the calls the writer templates make on a std::string; each one adds the bytes the
  // string would have gained.
  std::size_t n = 0;
  void push_back(char) { ++n; }
  void append(std::string_view s) { n += s.size(); }
  void append(std::size_t count, char) { n += count; }
  ByteCounter& operator+=(std::string_view s) {
    n += s.size();
    return *this;
  }
};

// Escapes a text the way the messages quote it: quotes, backslashes and
// control characters (C0, DEL, C1) escaped, everything else as it is.
void append_quoted(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte alone, and continuation bytes are not checked. A
    // sequence cut short by the end is taken one byte at a time.
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (len > s.size() - i) len = 1;
    std::uint32_t cp = b;
    // Only a lead byte 0xC2 can begin U+0080 to U+009F, the C1 controls, so only then is the code
    // point rebuilt from the second byte.
    if (b == 0xC2 && len == 2) cp = 0x80 | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
    switch (cp) {
      case 0: out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          out += "\\u{";
          if (cp >= 0x10) out.push_back(kHex[cp >> 4]);
          out.push_back(kHex[cp & 0xF]);
          out.push_back('}');
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out.push_back('"');
}

}  // namespace

// Appends compact JSON after whatever out already holds.
void write_json(const JsonValue& v, std::string& out) { write_value(v, out, false, 0); }

std::size_t json_written_size(const JsonValue& v) {
  ByteCounter counter;
  write_value(v, counter, false, 0);
  return counter.n;
}

std::size_t json_string_written_size(std::string_view s) {
  ByteCounter counter;
  write_string(s, counter);
  return counter.n;
}

std::string write_json(const JsonValue& v) {
  // Sized in advance: a reply may hold originals, and a grown buffer would
  // leave earlier copies behind where no wipe reaches them.
  std::string out;
  // The count runs the same write_value through a ByteCounter, so the reservation covers exactly
  // the bytes written and the append never grows the string.
  out.reserve(std::max<std::size_t>(128, json_written_size(v)));
  write_json(v, out);
  return out;
}

std::string write_json_pretty(const JsonValue& v) {
  // Two passes in the pretty layout: two spaces per level, a newline before each element and
  // before the closing bracket of a non-empty container, and a colon and space after each key.
  ByteCounter counter;
  write_value(v, counter, true, 0);
  std::string out;
  out.reserve(counter.n);
  write_value(v, out, true, 0);
  return out;
}

namespace {

// The stream writer's target: appends that fit go straight in; a string that
// must grow moves to storage twice as large and zeroes the one it leaves.
struct WipingOut {
  std::string& s;
  void reserve_more(std::size_t n) {
    // Runs before every append, so std::string never reallocates on its own; growth always goes
    // through grow.
    if (s.size() + n > s.capacity()) [[unlikely]] grow(n);
  }
  [[gnu::noinline]] void grow(std::size_t n) {
    // Copies into storage at least twice as large, zeroes the old storage, then swaps. The zeroed
    // old storage is freed with grown, and the doubling keeps the total copying linear over many
    // appends.
    std::string grown;
    grown.reserve(std::max(s.capacity() * 2, s.size() + n));
    grown.append(s);
    wipe(s);
    s.swap(grown);
  }
  void push_back(char c) {
    reserve_more(1);
    s.push_back(c);
  }
  void append(std::string_view bytes) {
    reserve_more(bytes.size());
    s.append(bytes);
  }
  WipingOut& operator+=(std::string_view bytes) {
    append(bytes);
    return *this;
  }
};

}  // namespace

void JsonStreamWriter::value_starts() {
  // after_value_ is true when a complete value was written last, so the next value or key needs a
  // comma first.
  if (after_value_) WipingOut{out_}.push_back(',');
}

void JsonStreamWriter::begin_object() {
  value_starts();
  WipingOut{out_}.push_back('{');
  // An opened container has no element yet, so its first member gets no comma.
  after_value_ = false;
}

void JsonStreamWriter::end_object() {
  // Closing makes the container a complete value for its parent. The writer keeps no stack, so
  // calls must pair with begin_object in order.
  WipingOut{out_}.push_back('}');
  after_value_ = true;
}

void JsonStreamWriter::begin_array() {
  value_starts();
  WipingOut{out_}.push_back('[');
  after_value_ = false;
}

void JsonStreamWriter::end_array() {
  WipingOut{out_}.push_back(']');
  after_value_ = true;
}

void JsonStreamWriter::key(std::string_view k) {
  value_starts();
  WipingOut out{out_};
  write_string(k, out);
  out.push_back(':');
  // A key leaves after_value_ false, so its value follows the colon directly. begin_object,
  // key("a"), u64(1), key("b"), boolean(true), end_object appends {"a":1,"b":true}; key("b")
  // writes the comma because u64 had set the flag.
  after_value_ = false;
}

void JsonStreamWriter::string(std::string_view s) {
  value_starts();
  WipingOut out{out_};
  write_string(s, out);
  after_value_ = true;
}

void JsonStreamWriter::u64(std::uint64_t v) {
  value_starts();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  WipingOut{out_}.append(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
  after_value_ = true;
}

void JsonStreamWriter::real(double v) {
  value_starts();
  char buf[32];
  // A NaN or infinity is written as null.
  WipingOut{out_}.append(std::string_view(buf, format_double_into(v, buf)));
  after_value_ = true;
}

void JsonStreamWriter::boolean(bool b) {
  value_starts();
  WipingOut{out_}.append(b ? "true" : "false");
  after_value_ = true;
}

void JsonStreamWriter::null() {
  value_starts();
  WipingOut{out_}.append("null");
  after_value_ = true;
}

void wipe(JsonValue& v) {
  // Walks the tree with its own stack of pointers. None of them is invalidated, since nothing is
  // added or removed before the final reset. String values, written text and keys are zeroed, then
  // the whole value is replaced by the default one.
  std::vector<JsonValue*> pending{&v};
  while (!pending.empty()) {
    JsonValue* cur = pending.back();
    pending.pop_back();
    switch (cur->type()) {
      case JsonValue::Type::string: wipe(cur->as_string()); break;
      case JsonValue::Type::written: wipe(cur->as_written()); break;
      case JsonValue::Type::array:
        for (JsonValue& e : cur->as_array()) pending.push_back(&e);
        break;
      case JsonValue::Type::object:
        for (JsonMember& m : cur->as_object().members()) {
          wipe(m.key);
          pending.push_back(&m.value);
        }
        break;
      default: break;
    }
  }
  v = JsonValue();
}

// ---------------------------------------------------------------- messages

std::string describe_json_value(const JsonValue& v) {
  // Names the found value for messages: integers and reals show their written form, containers
  // only their kind.
  switch (v.type()) {
    case JsonValue::Type::null: return "null";
    case JsonValue::Type::boolean: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Type::number: {
      const JsonNumber& n = v.as_number();
      std::string out;
      if (n.is_integer()) {
        out = "integer `";
        write_number(n, out);
      } else {
        out = "floating point `" + format_json_double(n.as_double());
      }
      out.push_back('`');
      return out;
    }
    case JsonValue::Type::string: {
      // The caller's text, echoed only in part.
      std::string out = "string ";
      // Only the excerpt from echo_excerpt is shown, quoted, with controls escaped by
      // append_quoted.
      append_quoted(echo_excerpt(v.as_string()), out);
      return out;
    }
    case JsonValue::Type::array: return "sequence";
    case JsonValue::Type::object: return "map";
    case JsonValue::Type::written: return "written JSON";
  }
  return "null";
}

std::string json_invalid_type(const JsonValue& found, std::string_view expected) {
  // The expected text is appended as given, so callers pass a phrase such as a string or u64.
  std::string out = "invalid type: " + describe_json_value(found) + ", expected ";
  out += expected;
  return out;
}

std::string json_missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string json_duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string json_invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

Result<std::string> json_expect_string(const JsonValue& v) {
  if (!v.is_string()) return fail(json_invalid_type(v, "a string"));
  return v.as_string();
}

Result<bool> json_expect_bool(const JsonValue& v) {
  if (!v.is_bool()) return fail(json_invalid_type(v, "a boolean"));
  return v.as_bool();
}

Result<std::uint64_t> json_expect_u64(const JsonValue& v) {
  if (v.is_number()) {
    const JsonNumber& n = v.as_number();
    // Only unsigned_int passes. A negative integer gets an invalid value message naming it; a
    // real, even 3.0, gets an invalid type one.
    if (n.kind() == JsonNumber::Kind::unsigned_int) return *n.as_u64();
    if (n.kind() == JsonNumber::Kind::negative_int) {
      return fail("invalid value: integer `" + std::to_string(*n.as_i64()) + "`, expected u64");
    }
  }
  return fail(json_invalid_type(v, "u64"));
}

Result<float> json_expect_f32(const JsonValue& v) {
  if (!v.is_number()) return fail(json_invalid_type(v, "f32"));
  const JsonNumber& n = v.as_number();
  switch (n.kind()) {
    // Integers and reals alike convert, rounded to float precision: 16777217 becomes 16777216.
    case JsonNumber::Kind::unsigned_int: return static_cast<float>(*n.as_u64());
    case JsonNumber::Kind::negative_int: return static_cast<float>(*n.as_i64());
    case JsonNumber::Kind::real: break;
  }
  return static_cast<float>(n.as_double());
}

Result<const JsonArray*> json_expect_array(const JsonValue& v) {
  if (!v.is_array()) return fail(json_invalid_type(v, "a sequence"));
  // The pointer refers into v and holds only while v lives and its array is unchanged.
  return &v.as_array();
}

}  // namespace corvane::base
