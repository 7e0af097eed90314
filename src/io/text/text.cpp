#include "io/text/text.h"

#include <algorithm>
#include <numeric>

#include "base/unicode.h"

namespace corvane::io {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr char32_t kReplacementChar = 0xFFFD;

// 0x80 to 0x9F of windows-1252 as the WHATWG index maps them; the five bytes
// the code page leaves undefined map to the C1 control of the same value.
constexpr char32_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool starts_with(std::string_view bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && bytes.substr(0, prefix.size()) == prefix;
}

// UTF-8 with each maximal invalid subpart replaced by one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const base::Utf8Char c = base::decode_utf8(bytes, i);
    if (c.cp == kReplacementChar) {
      base::append_utf8(out, kReplacementChar);
    } else {
      out.append(bytes.substr(i, c.len));
    }
    i += c.len;
  }
  return out;
}

// The WHATWG UTF-16 decoder: an unpaired surrogate becomes U+FFFD, and so
// does an odd final byte or a lead surrogate left at the end (one U+FFFD for
// both together).
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  // Each code unit gives at most 3 bytes (a pair gives 4 for 2 units).
  out.reserve(bytes.size() / 2 * 3 + 3);
  char32_t lead = 0;  // pending lead surrogate, 0 when none
  const std::size_t units = bytes.size() / 2;
  for (std::size_t u = 0; u < units; ++u) {
    const auto b0 = static_cast<unsigned char>(bytes[2 * u]);
    const auto b1 = static_cast<unsigned char>(bytes[2 * u + 1]);
    const char32_t unit = big_endian ? (char32_t{b0} << 8 | b1) : (char32_t{b1} << 8 | b0);
    const bool is_lead = unit >= 0xD800 && unit <= 0xDBFF;
    const bool is_trail = unit >= 0xDC00 && unit <= 0xDFFF;
    if (lead != 0) {
      if (is_trail) {
        base::append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        lead = 0;
        continue;
      }
      base::append_utf8(out, kReplacementChar);
      lead = 0;
    }
    if (is_lead) {
      lead = unit;
    } else if (is_trail) {
      base::append_utf8(out, kReplacementChar);
    } else {
      base::append_utf8(out, unit);
    }
  }
  if (lead != 0 || bytes.size() % 2 != 0) base::append_utf8(out, kReplacementChar);
  return out;
}

std::string decode_windows1252(std::string_view bytes) {
  // Exact size first: a file of high bytes would otherwise reserve three
  // times its length.
  std::size_t size = 0;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    size += b < 0x80 ? 1 : b >= 0xA0 ? 2 : kWindows1252High[b - 0x80] < 0x800 ? 2 : 3;
  }
  std::string out;
  out.reserve(size);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else if (b < 0xA0) {
      base::append_utf8(out, kWindows1252High[b - 0x80]);
    } else {
      base::append_utf8(out, b);
    }
  }
  return out;
}

// Whether a file without a byte-order mark can only be UTF-16 in that byte
// order: an even length, and every code unit a character a text holds (no
// NUL, no control but tab, line feed, carriage return and form feed, no
// unpaired surrogate), three in four of them with the high byte zero. UTF-8
// text never holds the NUL bytes this needs, and a binary file of NULs or
// of small 16-bit numbers breaks the rule at once.
bool is_bomless_utf16(std::string_view bytes, bool big_endian) {
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return false;
  const std::size_t units = bytes.size() / 2;
  std::size_t high_zero = 0;
  bool lead = false;
  for (std::size_t u = 0; u < units; ++u) {
    const auto b0 = static_cast<unsigned char>(bytes[2 * u]);
    const auto b1 = static_cast<unsigned char>(bytes[2 * u + 1]);
    const unsigned high = big_endian ? b0 : b1;
    const unsigned unit = big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0);
    const bool is_lead = unit >= 0xD800 && unit <= 0xDBFF;
    const bool is_trail = unit >= 0xDC00 && unit <= 0xDFFF;
    if (lead != is_trail) return false;
    lead = is_lead;
    if (unit < 0x20 && unit != '\t' && unit != '\n' && unit != '\r' && unit != '\f') return false;
    if (unit >= 0x7F && unit < 0xA0) return false;
    if (high == 0) ++high_zero;
  }
  return !lead && high_zero * 4 >= units * 3;
}

}  // namespace

DecodedText decode_text(std::string_view bytes) {
  if (starts_with(bytes, kBom)) {
    return {decode_utf8_lossy(bytes.substr(3)), TextEncoding::Utf8Bom};
  }
  if (starts_with(bytes, "\xFF\xFE")) {
    return {decode_utf16(bytes.substr(2), false), TextEncoding::Utf16Le};
  }
  if (starts_with(bytes, "\xFE\xFF")) {
    return {decode_utf16(bytes.substr(2), true), TextEncoding::Utf16Be};
  }
  // Notepad and spreadsheet exports write UTF-16 without a mark too; read as
  // UTF-8 its NUL bytes hide every value from detection.
  if (bytes.find('\0') != std::string_view::npos) {
    if (is_bomless_utf16(bytes, false)) return {decode_utf16(bytes, false), TextEncoding::Utf16Le};
    if (is_bomless_utf16(bytes, true)) return {decode_utf16(bytes, true), TextEncoding::Utf16Be};
  }
  if (base::is_valid_utf8(bytes)) return {std::string(bytes), TextEncoding::Utf8};
  return {decode_windows1252(bytes), TextEncoding::Windows1252};
}

TextHandler::TextHandler(std::string text, std::string format, TextEncoding encoding)
    : text_(std::move(text)), format_(std::move(format)), encoding_(encoding) {}

base::Result<std::string> TextHandler::write_output(
    const std::vector<document::Replacement>& replacements) const {
  // Sort positions, not copies: the replacement texts stay where they are.
  std::vector<std::size_t> order(replacements.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return replacements[a].start < replacements[b].start;
  });

  // The mark is written first so the output is built once, with no second
  // copy of it left behind in released memory.
  std::string out;
  const bool mark = encoding_ != TextEncoding::Utf8;
  out.reserve(text_.size() + (mark ? kBom.size() : 0));
  if (mark) out.append(kBom);

  const std::string_view text = text_;
  std::uint64_t cursor = 0;
  for (const std::size_t i : order) {
    const document::Replacement& r = replacements[i];
    // A reversed span would make the copy below run backwards, and a span
    // off a character boundary would cut a character in two: neither is
    // applied, and the leak check then finds the value still in place.
    if (r.start < cursor || r.start > r.end || r.end > text.size()) continue;
    if (!base::is_char_boundary(text, r.start) || !base::is_char_boundary(text, r.end)) continue;
    out.append(text.substr(cursor, r.start - cursor));
    out.append(r.replacement);
    cursor = r.end;
  }
  out.append(text.substr(cursor));
  return out;
}

base::Result<std::vector<document::OutputText>> TextHandler::output_texts(std::string_view bytes) const {
  std::vector<document::OutputText> texts;
  texts.push_back({decode_text(bytes).text, "testo", true});
  return texts;
}

}  // namespace corvane::io
