/*
 * Checks the wire codec under StdTypes in several ways. The exact bytes of each scalar, string,
 * list, optional and record are checked both ways, and the result records are round-tripped. The
 * reader's error messages, which name the byte where the failing item began, are checked too.
 * Numbers are little-endian at fixed width, while strings, byte blobs and lists carry a 4-byte
 * count in front. An optional carries one tag byte, and a record is its fields in order with no
 * framing. Element counts are checked against the smallest element size, the writer has a length
 * ceiling, and the schema text must match the code.
 */
#include "ffi/wire/wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ffi/std_types.h"
#include "ffi/wire/codec.h"

namespace corvane::ffi {
namespace {

using base::Secret;
using wire::Reader;
using wire::Writer;

// Uppercase byte pairs separated by single blanks, the same form the golden strings use. An empty
// span gives "".
std::string hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The inverse of hex: each whitespace-separated token is read as base 16. An empty string gives no
// bytes, which is how the unit value is checked.
std::vector<std::uint8_t> bytes_of(std::string_view hex_text) {
  std::vector<std::uint8_t> out;
  std::istringstream in{std::string(hex_text)};
  std::string pair;
  while (in >> pair) out.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
  return out;
}

// Measured, then written into a buffer of exactly that size.
template <class T>
std::vector<std::uint8_t> encoded(const T& value) {
  // A writer without a buffer only measures. The second pass writes into a buffer of exactly that
  // size and must fill it exactly, so measuring and writing have to agree.
  Writer measure;
  wire::encode<StdTypes>(measure, value);
  EXPECT_FALSE(measure.failed());
  std::vector<std::uint8_t> out(measure.size());
  Writer w(out);
  wire::encode<StdTypes>(w, value);
  EXPECT_FALSE(w.failed());
  EXPECT_EQ(w.size(), out.size());
  return out;
}

template <class T>
T decoded(const std::vector<std::uint8_t>& bytes) {
  Reader r(bytes);
  // Value-initialised, so a decode that fails still returns a defined value for the comparison.
  T value{};
  // finish() must also succeed, so any bytes left over make the check fail.
  EXPECT_TRUE(wire::decode<StdTypes>(r, value) && r.finish()) << r.error();
  return value;
}

// The bytes of each wire type, and back.
template <class T>
void expect_golden(const char* name, const T& value, std::string_view golden) {
  EXPECT_EQ(hex(encoded(value)), golden) << name;
  EXPECT_EQ(decoded<T>(bytes_of(golden)), value) << name;
}

TEST(WireGolden, EachType) {
  expect_golden("true", true, "01");
  expect_golden("false", false, "00");
  // Little-endian: the low byte comes first.
  expect_golden("u32", std::uint32_t{0x01020304}, "04 03 02 01");
  // IEEE single-precision bits, low byte first.
  expect_golden("f32_one", 1.0f, "00 00 80 3F");
  expect_golden("f32_score", 0.95f, "33 33 73 3F");
  expect_golden("u64", std::uint64_t{0x0102030405060708}, "08 07 06 05 04 03 02 01");
  expect_golden("empty_string", Secret(), "00 00 00 00");
  // The length counts bytes, not characters: "è" takes 2 and "€" takes 3, giving 05.
  expect_golden("non_ascii", Secret("è€"), "05 00 00 00 C3 A8 E2 82 AC");
  expect_golden("replacement_char", Secret("\uFFFD"), "03 00 00 00 EF BF BD");
  // Bytes are not checked as UTF-8, so FF 00 passes here, while the reader tests refuse C3 28 as a
  // string.
  expect_golden("bytes_not_utf8", Bytes{Secret(std::string_view("\xFF\x00", 2))}, "02 00 00 00 FF 00");
  expect_golden("empty_list", std::vector<Secret>{}, "00 00 00 00");
  // The list count 2, then each string with its own length. The empty string is just 00 00 00 00.
  expect_golden("list_of_strings", std::vector<Secret>{"a", ""},
                "02 00 00 00 01 00 00 00 61 00 00 00 00");
  expect_golden("list_of_u32", std::vector<std::uint32_t>{7}, "01 00 00 00 07 00 00 00");
  // Absent is one zero byte. Present is 01 followed by the value.
  expect_golden("absent", std::optional<Secret>(), "00");
  expect_golden("present", std::optional<Secret>("x"), "01 01 00 00 00 78");
  // Unit encodes to no bytes at all.
  expect_golden("unit", wire::Unit{}, "");
}

// The decoder takes any non-zero byte as true, while the encoder only ever writes 01.
TEST(WireGolden, AnyNonZeroByteReadsAsTrue) {
  EXPECT_TRUE(decoded<bool>(bytes_of("02")));
  EXPECT_TRUE(decoded<bool>(bytes_of("FF")));
}

TEST(WireGolden, Records) {
  const FindingDto cf{"CF", "Codice fiscale", 38, 54, "VLNBRN80A01H501Z", 1.0f,
                      "high", "validato", true};
  // The fields follow in declared order with no tags: "CF", the 14-byte label, 38 and 54 as u32
  // (26, 36), the 16-byte value, 1.0f, two strings, and true.
  expect_golden("finding", cf,
                "02 00 00 00 43 46 "
                "0E 00 00 00 43 6F 64 69 63 65 20 66 69 73 63 61 6C 65 "
                "26 00 00 00 36 00 00 00 "
                "10 00 00 00 56 4C 4E 42 52 4E 38 30 41 30 31 48 35 30 31 5A "
                "00 00 80 3F "
                "04 00 00 00 68 69 67 68 "
                "08 00 00 00 76 61 6C 69 64 61 74 6F "
                "01");
  const MappingEntryDto entry{"[CF_1]", "CF", "VLNBRN80A01H501Z", {}};
  // An empty variants list is only its zero count.
  expect_golden("mapping_without_variants", entry,
                "06 00 00 00 5B 43 46 5F 31 5D 02 00 00 00 43 46 "
                "10 00 00 00 56 4C 4E 42 52 4E 38 30 41 30 31 48 35 30 31 5A "
                "00 00 00 00");
}

// Every record comes back equal; the optional fields both ways.
TEST(WireRoundTrip, Records) {
  const MappingEntryDto m{"[PERSONA_1]", "PERSONA", "Bruno Valenti", {"B. Valenti", "VALENTI"}};
  const AnonymizeDocumentResultDto doc{Bytes{Secret(std::string_view("PK\x03\x04\x00", 5))}, "docx", "testo",
                                       {m, m}, {"problema"}, {}};
  EXPECT_EQ(decoded<AnonymizeDocumentResultDto>(encoded(doc)), doc);
  const AnonymizeResultDto text{"[PERSONA_1] è qui", {m}, {0, 15}};
  EXPECT_EQ(decoded<AnonymizeResultDto>(encoded(text)), text);
  using Restore = wire::RestoreDocumentResultDtoT<StdTypes>;
  // RestoreDocumentResultDto is not a StdTypes alias here, so the template is named with StdTypes
  // directly.
  const Restore restore{Bytes{"x"}, "docx", {"Bruno", 1, 2, {"[CF_9]"}, {}}};
  EXPECT_EQ(decoded<Restore>(encoded(restore)), restore);
  using Update = wire::UpdateDtoT<StdTypes>;
  // One Update has its optional fields absent and one has them present, each wrapped in an
  // optional to cover the outer tag too.
  for (const Update& u : {Update{"1.2.0", "beta", "https://example.invalid/x", {}, {}},
                          Update{"1.2.0", "", "", "extra", 7}}) {
    EXPECT_EQ(decoded<std::optional<Update>>(encoded(std::optional<Update>(u))), u);
  }
}

struct BadInput {
  const char* name;
  std::string hex;
  std::string message;
};

// What each decoder refuses, and where it says it stopped.
TEST(WireReader, RefusesMalformedInput) {
  using Strings = std::vector<Secret>;
  // Every string here starts at byte 0, so each error names byte 0. Trailing bytes are reported
  // after byte 4, where the empty string ended.
  const BadInput rows[] = {
      {"truncated_number", "01 02", "dati troncati al byte 0"},
      {"negative_length", "FF FF FF FF", "lunghezza negativa al byte 0"},
      {"length_2_pow_31", "00 00 00 80", "lunghezza negativa al byte 0"},
      {"length_beyond_end", "05 00 00 00 61 62", "lunghezza 5 oltre la fine dei dati al byte 0"},
      {"malformed_utf8", "02 00 00 00 C3 28", "testo non in UTF-8 valido al byte 0"},
      {"lone_surrogate_in_utf8", "03 00 00 00 ED A0 80", "testo non in UTF-8 valido al byte 0"},
      {"trailing_bytes", "00 00 00 00 00", "1 byte in eccesso dopo il byte 4"},
  };
  for (const BadInput& row : rows) {
    const std::vector<std::uint8_t> in = bytes_of(row.hex);
    Reader r(in);
    Secret s;
    // finish() is only reached if get_string succeeded, so r.error() holds whichever check failed
    // first.
    const bool ok = StdTypes::get_string(r, s) && r.finish();
    EXPECT_FALSE(ok) << row.name;
    EXPECT_EQ(r.error(), row.message) << row.name;
  }
  // A count no remaining bytes can pay for is refused before anything is
  // reserved: 2^31 - 1 strings would be tens of gigabytes.
  const std::vector<std::uint8_t> huge = bytes_of("FF FF FF 7F 00 00 00 00");
  Reader r(huge);
  Strings list;
  EXPECT_FALSE(wire::decode<StdTypes>(r, list));
  EXPECT_EQ(r.error(), "numero di elementi 2147483647 impossibile per i 4 byte rimasti al byte 0");
  // Zero capacity shows that nothing was reserved for the claimed count.
  EXPECT_EQ(list.capacity(), 0u);
}

// Each element's smallest size is what a count is checked against: the
// nine fields of a finding take at least 33 bytes.
TEST(WireReader, CountsAreCheckedAgainstTheSmallestElement) {
  // 33 = six length-prefixed strings and two u32s at 4 bytes each, plus the 4-byte float and the
  // 1-byte bool.
  EXPECT_EQ((wire::min_size<StdTypes, FindingDto>()), 33u);
  std::vector<std::uint8_t> in = bytes_of("02 00 00 00");
  // The count plus 65 bytes, one short of two smallest findings, so a count of 2 is refused before
  // any element is read.
  in.resize(4 + 2 * 33 - 1);
  Reader r(in);
  std::vector<FindingDto> findings;
  EXPECT_FALSE(wire::decode<StdTypes>(r, findings));
  EXPECT_EQ(r.error(), "numero di elementi 2 impossibile per i 65 byte rimasti al byte 0");
}

TEST(WireWriter, LengthsOfTwoToTheThirtyOneFail) {
  Writer w;
  // kMaxLength is the largest length accepted. One more marks the writer failed.
  w.put_length(wire::kMaxLength);
  EXPECT_FALSE(w.failed());
  w.put_length(wire::kMaxLength + 1);
  EXPECT_TRUE(w.failed());
  // A writer given a fixed 3-byte buffer fails on a 4-byte write instead of growing.
  std::vector<std::uint8_t> small(3);
  Writer into(small);
  into.put_u32(1);
  EXPECT_TRUE(into.failed()) << "more than was measured";
}

// The schema text that the content hash is taken from says exactly what the
// code encodes.
TEST(WireSchema, TextMatchesTheCode) {
  // CORVANE_SOURCE_DIR is supplied by the build.
  std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/src/ffi/wire/schema.txt");
  ASSERT_TRUE(in.good());
  std::string text;
  for (std::string line; std::getline(in, line);) {
    // Blank lines and lines starting with '#' are left out before comparing.
    if (line.empty() || line[0] == '#') continue;
    text += line + "\n";
  }
  // The generated text must match line for line, each line ending in a newline.
  EXPECT_EQ(text, wire::schema_lines<StdTypes>());
}

}  // namespace
}  // namespace corvane::ffi
