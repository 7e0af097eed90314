// The ZIP package: reading hostile and ordinary archives built here by a
// small builder that shares no code with the writer under test, the package
// edits against a plain reference, and the writer checked by Info-ZIP's
// unzip and Python's zipfile.
#include "io/xmlzip/zip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::io {
namespace {

// ---------------------------------------------------------------------------
// An independent archive builder: every field can be forged.

struct Member {
  std::string name;
  std::string data;
  std::uint16_t method = 8;
  std::uint16_t flags = 0;
  std::optional<std::uint32_t> crc = {};         // CRC-32 in the headers
  std::optional<std::uint64_t> declared = {};    // uncompressed size in the directory
  std::optional<std::string> compressed = {};    // the member's bytes as written
  std::optional<std::string> local_name = {};    // name in the local header
  bool zip64 = false;                       // sizes and offset in ZIP64 extras
  bool descriptor = false;                  // bit 3: sizes after the data
};

struct Archive {
  std::vector<Member> members = {};
  bool zip64_end = false;                   // ZIP64 end record and locator
  std::optional<std::uint64_t> count = {};       // forged member count
  std::string comment = {};
};

// Appends the low `bytes` bytes of v in little-endian order and drops any higher bits, so le(o,
// 0x1234, 2) appends 0x34 then 0x12, and a value over 0xFFFF written with 2 bytes loses its top.
void le(std::string& o, std::uint64_t v, int bytes) {
  // Shifting by 8*i and masking with 0xFF takes one byte at a time, least significant first, which
  // is the byte order every ZIP field uses.
  for (int i = 0; i < bytes; ++i) o += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Raw deflate at level 9: deliberately not the writer's settings.
std::string raw_deflate(const std::string& in) {
  z_stream zs{};
  // A window of -15 asks zlib for raw deflate with no zlib header or trailer, which is the form a
  // ZIP member holds.
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the most the input can grow to, plus a little slack, so the single Z_FINISH
  // call below can finish in one pass.
  std::string out(deflateBound(&zs, in.size()) + 16, '\0');
  // zlib's next_in is not const, hence the cast; deflate only reads the input.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  // The buffer was sized for the worst case, so it is cut back to the bytes deflate actually
  // produced.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::uint32_t crc_of(const std::string& s) {
  // crc32 started from 0 gives the plain CRC-32 of the whole string, the value a correct header
  // carries.
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Lays out every member as a local header, its body and an optional data descriptor, collects the
// matching central records in a second string, and then appends the directory and the end records.
// Each value comes from the Member unless a forged value is set.
std::string build(const Archive& a) {
  std::string out, central;
  for (const Member& m : a.members) {
    // A forged `compressed` is written as is; otherwise method 8 deflates `data` and any other
    // method stores it raw, so method 12 over "BZh" is just those three bytes.
    std::string body = m.compressed ? *m.compressed : m.method == 8 ? raw_deflate(m.data) : m.data;
    // Without a forgery, the declared size is the true length of `data`, not of the body.
    std::uint64_t size = m.declared.value_or(m.data.size());
    // The default CRC is taken over the uncompressed `data`, which is what a reader checks after
    // inflating.
    std::uint32_t crc = m.crc.value_or(crc_of(m.data));
    // Bit 3 of the general purpose flags tells a reader that the CRC and sizes follow the data.
    std::uint16_t flags = m.flags | (m.descriptor ? 8 : 0);
    // Taken before the local header is written, this is the offset the central record must point
    // to.
    std::uint64_t offset = out.size();
    const std::string& lname = m.local_name ? *m.local_name : m.name;

    std::string lextra;
    if (m.zip64) {
      // The local ZIP64 extra has id 1 and 16 bytes of payload: the uncompressed size, then the
      // compressed size, each 8 bytes.
      le(lextra, 1, 2), le(lextra, 16, 2), le(lextra, size, 8), le(lextra, body.size(), 8);
    }
    // Local header: signature, the version needed (45 when ZIP64 is used, else 20), the flags and
    // the method.
    le(out, 0x04034b50, 4), le(out, m.zip64 ? 45 : 20, 2), le(out, flags, 2), le(out, m.method, 2);
    // Two fixed 16-bit fields follow the method, the same in every local and central record.
    le(out, 0x6000, 2), le(out, 0x5a21, 2);
    // With a data descriptor the local CRC and sizes are zero, and the real values come after the
    // body.
    le(out, m.descriptor ? 0 : crc, 4);
    // 0xFFFFFFFF in a 32-bit size field sends the reader to the ZIP64 extra for the real value.
    le(out, m.descriptor ? 0 : m.zip64 ? 0xFFFFFFFF : body.size(), 4);
    le(out, m.descriptor ? 0 : m.zip64 ? 0xFFFFFFFF : size, 4);
    // For a ZIP64 member the extra length is 20, the 4-byte extra header plus its 16-byte payload.
    le(out, lname.size(), 2), le(out, lextra.size(), 2);
    out += lname + lextra + body;
    if (m.descriptor) {
      le(out, 0x08074b50, 4), le(out, crc, 4);
      // The descriptor starts with its own signature; its sizes widen to 8 bytes for a ZIP64
      // member.
      le(out, body.size(), m.zip64 ? 8 : 4), le(out, size, m.zip64 ? 8 : 4);
    }

    std::string cextra;
    if (m.zip64) {
      // The central ZIP64 extra adds the 8-byte local header offset, so its payload is 24 bytes.
      le(cextra, 1, 2), le(cextra, 24, 2), le(cextra, size, 8), le(cextra, body.size(), 8), le(cextra, offset, 8);
    }
    // Central record: signature, then the version made by and the version needed, both 45 or both
    // 20.
    le(central, 0x02014b50, 4), le(central, m.zip64 ? 45 : 20, 2), le(central, m.zip64 ? 45 : 20, 2);
    le(central, flags, 2), le(central, m.method, 2), le(central, 0x6000, 2), le(central, 0x5a21, 2);
    le(central, crc, 4);
    le(central, m.zip64 ? 0xFFFFFFFF : body.size(), 4);
    le(central, m.zip64 ? 0xFFFFFFFF : size, 4);
    // The central record always uses `name`, so a forged `local_name` shows up only in the local
    // header.
    le(central, m.name.size(), 2), le(central, cextra.size(), 2), le(central, 0, 2);
    // The disk number, the internal attributes and the external attributes are all zero.
    le(central, 0, 2), le(central, 0, 2), le(central, 0, 4);
    // For a ZIP64 member the 32-bit offset holds the marker, and the real offset sits in the
    // extra.
    le(central, m.zip64 ? 0xFFFFFFFF : offset, 4);
    central += m.name + cextra;
  }
  // A forged count goes into the end records in place of the real number of members.
  std::uint64_t count = a.count.value_or(a.members.size());
  // The directory begins right after the last member's data or descriptor.
  std::uint64_t cd_offset = out.size();
  out += central;
  if (a.zip64_end) {
    // The offset of the ZIP64 end record, which the locator written just after it points back to.
    std::uint64_t rec = out.size();
    // The ZIP64 end record: signature, a record size of 44, versions 45 and 45, and disk numbers 0
    // and 0.
    le(out, 0x06064b50, 4), le(out, 44, 8), le(out, 45, 2), le(out, 45, 2), le(out, 0, 4), le(out, 0, 4);
    // The member count on this disk and in total, then the directory size and its offset, all 8
    // bytes wide.
    le(out, count, 8), le(out, count, 8), le(out, central.size(), 8), le(out, cd_offset, 8);
    // Locator: signature, the disk holding the record, the record's offset and a total of one
    // disk.
    le(out, 0x07064b50, 4), le(out, 0, 4), le(out, rec, 8), le(out, 1, 4);
  }
  le(out, 0x06054b50, 4), le(out, 0, 2), le(out, 0, 2);
  // Under a ZIP64 end record the plain counts hold 0xFFFF and the size and offset hold 0xFFFFFFFF,
  // so a reader must follow the locator.
  le(out, a.zip64_end ? 0xFFFF : count, 2), le(out, a.zip64_end ? 0xFFFF : count, 2);
  le(out, a.zip64_end ? 0xFFFFFFFF : central.size(), 4), le(out, a.zip64_end ? 0xFFFFFFFF : cd_offset, 4);
  // The comment goes last; its length field lets a reader scan backwards from the end of the file
  // to the end record.
  le(out, a.comment.size(), 2);
  out += a.comment;
  return out;
}

// Builds n stored, empty members named m0, m1 and so on, which keeps archives of tens of thousands
// of members small and quick to build.
std::vector<Member> many(std::size_t n) {
  std::vector<Member> ms;
  ms.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string name = "m";
    name += std::to_string(i);
    ms.push_back({.name = name, .data = "", .method = 0});
  }
  return ms;
}

// Reads a whole file in binary mode as a single string.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---------------------------------------------------------------------------
// Reading: one table of archives.

struct Expected {
  std::string name;
  std::string data;
  // True when the member is expected to read back as stored (method 0) rather than deflated.
  bool stored;
};

struct ReadCase {
  const char* label;
  // Builds the archive when the case runs, so the very large archives exist only while their own
  // case is checked.
  std::function<std::string()> archive;
  // Empty: the read succeeds with `entries`. Otherwise the exact message, or
  // its start when it ends with ": ".
  std::string error;
  // A substring the error must contain; the empty default is found at position 0, so it always
  // passes.
  std::string error_mentions = {};
  // The members expected after a successful read, in order.
  std::vector<Expected> entries = {};
  std::optional<std::size_t> count = {};  // instead of `entries`, for large archives
};

// Ends with ": ", so check_read treats it as a prefix that must be followed by a description.
const std::string kInvalid = "archivio non valido: ";
const std::string kTooMany = "archivio con troppe voci";
const std::string kTooBig = "archivio troppo grande una volta decompresso";
const std::string kIncoherent = "dimensione dichiarata non coerente";
// 2^30 bytes; the cases below put the default total size limit exactly here.
constexpr std::uint64_t kGiB = 1073741824;

// A stored mimetype member of 39 bytes first, then a deflated content.xml of 5007 bytes that ends
// in "<fine/>".
std::string ok_archive() {
  return build({{{.name = "mimetype", .data = "application/vnd.oasis.opendocument.text", .method = 0},
                 {.name = "content.xml", .data = std::string(5000, 'x') + "<fine/>"}}});
}

std::vector<ReadCase> read_cases() {
  // Cases with an empty error must read; those with an error give either the whole message or, for
  // kInvalid, its prefix together with a word it must mention.
  std::vector<ReadCase> cases = {
      {"empty archive is an empty package", [] { return build({}); }, ""},
      {"archive behind a comment", [] { return build({.members = {{.name = "a", .data = "1"}}, .comment = "PK\x05\x06 finto"}); },
       "", "", {{"a", "1", false}}},
      {"stored and deflated members keep order and flag", ok_archive, "", "",
       {{"mimetype", "application/vnd.oasis.opendocument.text", true},
        {"content.xml", std::string(5000, 'x') + "<fine/>", false}}},
      {"not a zip", [] { return std::string("questo non è un archivio, solo testo qualsiasi"); }, kInvalid},
      {"zero bytes", [] { return std::string(); }, kInvalid},
      {"truncated in the middle", [] { std::string a = ok_archive(); return a.substr(0, a.size() / 2); }, kInvalid},
      {"truncated end record", [] { std::string a = ok_archive(); return a.substr(0, a.size() - 3); }, kInvalid},
      {"exactly 20000 members", [] { return build({many(20000)}); }, "", "", {}, 20000},
      {"20001 members refused before a corrupt one is read",
       [] {
         auto ms = many(20001);
         // The first member is replaced by one with a wrong CRC; because kTooMany is expected, the
         // member count must be checked before any member's data is read.
         ms[0] = {.name = "rotto", .data = "abc", .crc = 1};
         return build({ms});
       },
       kTooMany},
      {"20001 records with one repeated name count 20000",
       [] {
         auto ms = many(20000);
         // A 20001st record repeats m7, and a repeated name collapses into one member, so the
         // package still holds 20000 and stays within the limit.
         ms.push_back({.name = "m7", .data = "ultimo", .method = 0});
         return build({ms});
       },
       "", "", {}, 20000},
      {"declared total of exactly 1 GiB",
       [] {
         // 2^29 + 2^29 = 2^30 declared in all, exactly at the limit, and accepted; the data is
         // shorter than declared, which is allowed.
         return build({{{.name = "a", .data = "x", .declared = kGiB / 2}, {.name = "b", .data = "y", .declared = kGiB / 2}}});
       },
       "", "", {{"a", "x", false}, {"b", "y", false}}},
      {"one byte over 1 GiB, refused at the crossing member before its bad data",
       [] {
         // 2^29 + (2^29 + 1) = 2^30 + 1 declared; kTooBig is expected although b also carries a
         // wrong CRC, so the total is checked as b is reached, before its data is.
         return build({{{.name = "a", .data = "x", .declared = kGiB / 2},
                        {.name = "b", .data = "y", .crc = 7, .declared = kGiB / 2 + 1}}});
       },
       kTooBig},
      {"a bad member before the crossing one is reported first",
       [] {
         // The total only goes over at b (10 + 2^30), so a's bad CRC is found first and reported.
         return build({{{.name = "a", .data = "x", .crc = 7, .declared = 10}, {.name = "b", .data = "y", .declared = kGiB}}});
       },
       kInvalid, "CRC"},
      {"two ZIP64 members declaring 2^63",
       [] {
         // 2^63 + 2^63 wraps to 0 in 64 bits, so a reader that added the sizes without guarding
         // against overflow would accept this; kTooBig is expected. ZIP64 is needed because 2^63
         // does not fit in 4 bytes.
         return build({.members = {{.name = "a", .data = "x", .declared = std::uint64_t{1} << 63, .zip64 = true},
                                   {.name = "b", .data = "y", .declared = std::uint64_t{1} << 63, .zip64 = true}},
                       .zip64_end = true});
       },
       kTooBig},
      {"a member declaring the largest 64-bit size",
       [] { return build({{{.name = "a", .data = "x", .declared = UINT64_MAX, .zip64 = true}}}); }, kTooBig},
      {"folders do not count towards the total",
       [] {
         // Names ending in '/' or '\' are folders: they are left out of the entries and their
         // declared 2 GiB is not counted, so the file's own kGiB, exactly at the limit, is
         // accepted.
         return build({{{.name = "cartella/", .data = "", .declared = kGiB},
                        {.name = "cartella\\", .data = "", .declared = kGiB},
                        {.name = "cartella/file.xml", .data = "dati", .declared = kGiB}}});
       },
       "", "", {{"cartella/file.xml", "dati", false}}},
      {"a deflated member inflating past its declared size",
       [] { return build({{{.name = "a", .data = "ab", .declared = 1}}}); }, kIncoherent},
      {"a member declaring zero that holds one byte",
       [] { return build({{{.name = "a", .data = "z", .declared = 0}}}); }, kIncoherent},
      {"a stored member longer than declared", [] { return build({{{.name = "a", .data = std::string(100, 's'), .method = 0, .declared = 99}}}); },
       kIncoherent},
      {"a large member one byte past its declaration",
       [] { return build({{{.name = "a", .data = std::string(300000, 'q'), .declared = 299999}}}); }, kIncoherent},
      {"a shorter member is accepted",
       [] { return build({{{.name = "a", .data = "corto", .declared = 1000}}}); }, "", "", {{"a", "corto", false}}},
      {"the encryption flag", [] { return build({{{.name = "a", .data = "x", .flags = 1}}}); }, kInvalid, "password"},
      {"a real password-protected member",
       [] { return file_bytes(std::string(CORVANE_TEST_DATA) + "/zip/encrypted.zip"); }, kInvalid, "password"},
      {"bad CRC", [] { return build({{{.name = "a", .data = "dati", .crc = 0x12345678}}}); }, kInvalid, "CRC-32"},
      {"method 12 (bzip2)", [] { return build({{{.name = "a", .data = "BZh", .method = 12}}}); }, kInvalid, "metodo di compressione 12"},
      {"damaged deflate data",
       [] { return build({{{.name = "a", .data = "x", .compressed = std::string("\xff\xff\xff\xff", 4)}}}); }, kInvalid,
       "danneggiati"},
      {"deflate stream cut short",
       [] {
         // Random letters keep the deflate output well over 100 bytes, where a run of one letter
         // would compress too short to cut.
         std::string data(4000, 'a');
         std::mt19937 rng(3);
         for (char& ch : data) ch = static_cast<char>('a' + rng() % 26);
         // Keeping only the first 100 compressed bytes leaves a stream that ends before its final
         // block.
         return build({{{.name = "a", .data = data, .compressed = raw_deflate(data).substr(0, 100)}}});
       },
       kInvalid, "troncati"},
      {"data running past the end of the archive",
       [] {
         std::string a = build({{{.name = "a", .data = "dati", .method = 0}}});
         // Setting the low byte of the 32-bit compressed size to 0x7f claims 127 bytes, while the
         // whole archive is 104 bytes (35 of local data, 47 of directory, 22 of end record).
         a[a.find("PK\x01\x02", 0) + 20] = '\x7f';  // compressed size
         return a;
       },
       kInvalid},
      {"local header offset outside the archive",
       [] {
         std::string a = build({{{.name = "a", .data = "dati"}}});
         // Byte 45 is the high byte of the local header offset, so the offset becomes at least
         // 0x7f000000, far outside the archive.
         a[a.find("PK\x01\x02", 0) + 45] = '\x7f';
         return a;
       },
       kInvalid, "intestazione locale"},
      {"local name differs from the central name",
       [] { return build({{{.name = "word/document.xml", .data = "x", .local_name = "word/documenx.xml"}}}); }, kInvalid,
       "non coincide"},
      {"local method differs from the central method",
       [] {
         std::string a = build({{{.name = "a", .data = "dati", .method = 0}}});
         // Byte 8 is the low byte of the local method, which now says deflate (8) while the
         // central record still says stored.
         a[8] = 8;
         return a;
       },
       kInvalid, "metodo"},
      {"a repeated name stands first with its last data",
       [] {
         // The repeated name keeps the first one's position but takes the last one's data and
         // stored flag, here deflated.
         return build({{{.name = "a", .data = "primo", .method = 0}, {.name = "b", .data = "bi"}, {.name = "a", .data = "ultimo"}}});
       },
       "", "", {{"a", "ultimo", false}, {"b", "bi", false}}},
      {"CP437 name without bit 11", [] { return build({{{.name = "caf\x82.xml", .data = "x"}}}); }, "", "",
       {{"caf\xc3\xa9.xml", "x", false}}},
      {"UTF-8 name with bit 11", [] { return build({{{.name = "caf\xc3\xa9.xml", .data = "x", .flags = 1 << 11}}}); }, "", "",
       {{"caf\xc3\xa9.xml", "x", false}}},
      {"the same text in both encodings is one member",
       [] {
         // The CP437 name without bit 11 and the UTF-8 name with bit 11 decode to the same text,
         // so they count as one member, and the later data wins.
         return build({{{.name = "caf\x82", .data = "vecchio"}, {.name = "caf\xc3\xa9", .data = "nuovo", .flags = 1 << 11}}});
       },
       "", "", {{"caf\xc3\xa9", "nuovo", false}}},
      {"a name flagged UTF-8 that is not UTF-8",
       [] { return build({{{.name = "caf\x82.xml", .data = "x", .flags = 1 << 11}}}); }, kInvalid, "UTF-8"},
      {"names hold any byte, NUL included",
       [] { return build({{{.name = std::string("a\0b", 3), .data = "1"}, {.name = "a", .data = "2"}}}); }, "", "",
       {{std::string("a\0b", 3), "1", false}, {"a", "2", false}}},
      {"ZIP64 sizes, offsets and end record",
       [] {
         return build({.members = {{.name = "a", .data = "sessantaquattro", .zip64 = true},
                                   {.name = "b", .data = "bis", .method = 0, .zip64 = true}},
                       .zip64_end = true});
       },
       "", "", {{"a", "sessantaquattro", false}, {"b", "bis", true}}},
      {"data descriptors", [] {
         return build({{{.name = "a", .data = "descritto", .descriptor = true},
                        {.name = "b", .data = "anche", .method = 0, .descriptor = true}}});
       },
       "", "", {{"a", "descritto", false}, {"b", "anche", true}}},
      {"a forged ZIP64 count larger than the directory",
       [] {
         // A ZIP64 count of 2^60 cannot fit in a directory that holds one record, so the count is
         // checked against the directory's size.
         return build({.members = {{.name = "a", .data = "x"}}, .zip64_end = true, .count = std::uint64_t{1} << 60});
       },
       kInvalid, "voci in soli"},
      {"a forged count of 65535 in a small directory",
       [] { return build({.members = {{.name = "a", .data = "x"}}, .count = 0xFFFF}); }, kInvalid, "voci in soli"},
      {"a ZIP64 marker without its extra field",
       [] {
         std::string a = build({{{.name = "a", .data = "x"}}});
         // Offset of the central record in a one-member archive.
         std::size_t c = a.find("PK\x01\x02", 0);
         // Bytes 24 to 27 are the uncompressed size; filling them with 0xFF sets the ZIP64 marker
         // while the record has no extra field to back it.
         for (int i = 24; i < 28; ++i) a[c + i] = '\xff';
         return a;
       },
       kInvalid, "ZIP64"},
  };
  return cases;
}

// Reads the case's archive and checks either the error, matched exactly or by prefix plus mention,
// or the entries with their names, data, stored flags and index.
void check_read(const ReadCase& c) {
  auto got = read_package(c.archive());
  if (!c.error.empty()) {
    // The message is only evaluated when the assertion fails, that is when the read succeeded, so
    // dereferencing `got` there is valid.
    ASSERT_FALSE(got.ok()) << "read succeeded with " << got->size() << " members";
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
      // A bare prefix with nothing after it would not tell what went wrong.
      EXPECT_GT(got.error().size(), c.error.size()) << "no description after the prefix";
    } else {
      EXPECT_EQ(got.error(), c.error);
    }
    EXPECT_NE(got.error().find(c.error_mentions), std::string::npos) << got.error();
    return;
  }
  ASSERT_TRUE(got.ok()) << got.error();
  if (c.count) {
    EXPECT_EQ(got->size(), *c.count);
    return;
  }
  ASSERT_EQ(got->size(), c.entries.size());
  for (std::size_t i = 0; i < c.entries.size(); ++i) {
    const ZipEntry& e = got->entries()[i];
    EXPECT_EQ(e.name, c.entries[i].name) << "member " << i;
    EXPECT_EQ(e.data(), c.entries[i].data) << "member " << i;
    EXPECT_EQ(e.stored, c.entries[i].stored) << "member " << i;
    // lookup must return the address of the entry's own data, not a copy of it.
    EXPECT_EQ(got->lookup(e.name), &e.data()) << "index of member " << i;
  }
}

TEST(ZipRead, ArchivesFromTheTable) {
  for (const ReadCase& c : read_cases()) {
    // Names the failing case in any assertion raised by check_read.
    SCOPED_TRACE(c.label);
    check_read(c);
  }
}

TEST(ZipRead, ReadsInPlaceWithoutKeepingTheArchive) {
  std::string archive = ok_archive();
  auto got = read_package(archive);
  ASSERT_TRUE(got.ok()) << got.error();
  // Zeroing the input after the read proves that the package holds its own data rather than views
  // into the archive.
  archive.assign(archive.size(), '\0');
  ASSERT_NE(got->lookup("content.xml"), nullptr);
  EXPECT_TRUE(got->lookup("content.xml")->ends_with("<fine/>"));
}

TEST(ZipRead, LimitsGivenByTheCallerAreEnforcedAtTheirEdge) {
  // ok_archive holds 2 members, 5046 declared bytes in all.
  const std::string archive = ok_archive();
  // Both limits are checked at their edge: 2 members pass with max_entries 2, and 39 + 5007 = 5046
  // bytes pass with max_total_size 5046, while one less fails each time.
  EXPECT_TRUE(read_package(archive, {.max_entries = 2}).ok());
  EXPECT_EQ(read_package(archive, {.max_entries = 1}).error(), kTooMany);
  EXPECT_TRUE(read_package(archive, {.max_total_size = 5046}).ok());
  EXPECT_EQ(read_package(archive, {.max_total_size = 5045}).error(), kTooBig);
  // The reservation bounds memory asked in advance, never what is read.
  auto small_reserve = read_package(archive, {.max_reserve = 1});
  ASSERT_TRUE(small_reserve.ok()) << small_reserve.error();
  EXPECT_TRUE(small_reserve->lookup("content.xml")->ends_with("<fine/>"));
}

// A markup member over the XML limit (a byte-order mark aside) is refused by
// its declared size, before it is inflated, in the XML reader's words; other
// members are not bound by it.
TEST(ZipRead, MarkupOverTheXmlLimitIsRefusedBeforeInflating) {
  // With max_markup_size 100, 103 bytes pass only because a 3-byte byte-order mark is allowed on
  // top, while 104 fail; the 1-byte document declaring kGiB is refused by its declaration alone.
  const std::string too_large = "XML troppo grande: oltre 100 byte";
  struct Case {
    const char* name;
    Member member;
    std::string error;  // empty: read
  };
  const std::vector<Case> cases = {
      {"xml_at_the_limit_with_a_mark", {.name = "content.xml", .data = std::string(103, 'x')}, ""},
      {"xml_one_byte_over", {.name = "content.xml", .data = std::string(104, 'x')}, too_large},
      {"relationships_in_capitals", {.name = "_rels/.RELS", .data = std::string(104, 'x')}, too_large},
      {"a_lying_size_is_refused_unread", {.name = "word/document.xml", .data = "x", .declared = kGiB}, too_large},
      {"pictures_are_not_markup", {.name = "word/media/image1.png", .data = std::string(500, 'p')}, ""},
  };
  for (const Case& c : cases) {
    const base::Result<ZipPackage> read = read_package(build({{c.member}}), {.max_markup_size = 100});
    // An empty string stands for success, so each case compares a single value.
    EXPECT_EQ(read.ok() ? std::string() : read.error(), c.error) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Packed members: kept as the archive holds them, inflated only when read.

// Random letters: their deflate stream is long enough to cut.
std::string letters(std::size_t n, unsigned seed) {
  // A fixed seed makes the same letters on every run.
  std::string data(n, 'a');
  std::mt19937 rng(seed);
  for (char& ch : data) ch = static_cast<char>('a' + rng() % 26);
  return data;
}

// Half a chunk past the packing minimum, so a member this long can stay packed and ends in a
// partial chunk.
const std::size_t kLarge = kZipPackedMinSize + kZipChunkSize / 2;

// Copies every piece read_packed passes to the callback, since the views are only used inside the
// callback, and leaves the status in *status.
std::vector<std::string> pieces_of(const ZipEntry& entry, base::Status* status) {
  std::vector<std::string> pieces;
  *status = read_packed(entry, [&pieces](std::string_view piece) { pieces.emplace_back(piece); });
  return pieces;
}

TEST(ZipPacked, OnlyLargeDeflatedMembersTheCallerChoosesStayPacked) {
  // Random letters: large enough to stay packed, and its deflate stream is long.
  const std::string big = letters(kLarge, 1);
  const std::string archive = build({{{.name = "small.bin", .data = std::string(kZipPackedMinSize, 's')},
                                      {.name = "stored.bin", .data = big, .method = 0},
                                      {.name = "kept.bin", .data = big},
                                      {.name = "refused.bin", .data = big}}});
  std::vector<std::pair<std::string, std::string>> offered;
  // The chooser gets each candidate's name and its first kZipHeadSize inflated bytes; returning
  // true keeps that member packed.
  auto read = read_package(archive, {}, [&offered](std::string_view name, std::string_view head) {
    offered.emplace_back(name, head);
    return name == "kept.bin";
  });
  ASSERT_TRUE(read.ok()) << read.error();
  const std::vector<std::pair<std::string, std::string>> expected = {{"kept.bin", big.substr(0, kZipHeadSize)},
                                                                     {"refused.bin", big.substr(0, kZipHeadSize)}};
  // Only the two large deflated members were offered: the member of exactly kZipPackedMinSize
  // bytes and the stored one were not.
  EXPECT_EQ(offered, expected);
  for (const ZipEntry& e : read->entries()) {
    EXPECT_EQ(e.is_packed(), e.name == "kept.bin") << e.name;
    // A packed member has no content in memory, which is also why lookup returns null for it.
    EXPECT_EQ(e.content == nullptr, e.is_packed()) << e.name;
  }
  EXPECT_EQ(read->lookup("kept.bin"), nullptr);
  // A refused member is inflated whole while the package is read.
  EXPECT_EQ(*read->lookup("refused.bin"), big);

  const ZipEntry& kept = read->entries()[2];
  base::Status status;
  const std::vector<std::string> pieces = pieces_of(kept, &status);
  ASSERT_TRUE(status.ok()) << status.error();
  // kLarge is the packing minimum plus half a chunk, and five pieces are expected: four full ones
  // and a half.
  ASSERT_EQ(pieces.size(), 5u);  // four whole pieces and half of one
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i].size(), kZipChunkSize) << i;
  std::string joined;
  for (const std::string& piece : pieces) joined += piece;
  EXPECT_EQ(joined, big);
  // unpack inflates the whole packed member at once and must agree with the pieces.
  auto whole = unpack(kept);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(*whole, big);
}

TEST(ZipPacked, WrittenBackAsTheyCameUntilPut) {
  const std::string big = letters(kLarge, 2);
  // Since the writer would not produce these level-9 bytes itself, finding them in its output
  // shows that a.bin was copied unchanged.
  const std::string deflated = raw_deflate(big);  // level 9: not what the writer would make
  const auto pack_all = [](std::string_view, std::string_view) { return true; };
  auto read = read_package(build({{{.name = "a.bin", .data = big}, {.name = "b.bin", .data = big}}}), {}, pack_all);
  ASSERT_TRUE(read.ok()) << read.error();
  ZipPackage package = *read;
  package.put("b.bin", "nuovo");
  EXPECT_FALSE(package.entries()[1].is_packed());
  EXPECT_EQ(*package.lookup("b.bin"), "nuovo");

  auto written = write_package(package);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_NE(written->find(deflated), std::string::npos) << "the member's bytes are carried over";
  auto again = read_package(*written);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again->lookup("a.bin"), big);
  EXPECT_EQ(*again->lookup("b.bin"), "nuovo");
  // The carried-over member is still deflated after the round trip.
  EXPECT_FALSE(again->entries()[0].stored);
}

// A packed member's faults surface when it is read, with read_package's
// words; one whose first bytes cannot be inflated is read whole at once.
TEST(ZipPacked, FaultsAreFoundWhenTheMemberIsRead) {
  const std::string big = letters(kLarge, 3);
  struct Case {
    const char* name;
    Member member;
    std::string at_open;  // start of read_package's error; empty: read, packed
    std::string at_read;  // start of read_packed's error
  };
  // Faults in the body surface only when the member is read; a member whose head cannot be
  // inflated fails while the package is read.
  const std::vector<Case> cases = {
      {"bad_crc", {.name = "a", .data = big, .crc = 7}, "", kInvalid + "CRC-32 errato"},
      {"longer_than_declared", {.name = "a", .data = big, .declared = big.size() - 1}, "", kIncoherent},
      {"cut_short", {.name = "a", .data = big, .compressed = raw_deflate(big).substr(0, 500000)}, "",
       kInvalid + "dati compressi troncati"},
      {"damaged_at_its_start",
       {.name = "a", .data = big, .declared = kLarge, .compressed = std::string("\xff\xff\xff\xff", 4)},
       kInvalid + "dati compressi danneggiati", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps every candidate packed, so any fault can only appear when the member is read.
    auto read = read_package(build({{c.member}}), {}, [](std::string_view, std::string_view) { return true; });
    if (!c.at_open.empty()) {
      ASSERT_FALSE(read.ok());
      EXPECT_TRUE(read.error().starts_with(c.at_open)) << read.error();
      continue;
    }
    ASSERT_TRUE(read.ok()) << read.error();
    base::Status status;
    pieces_of(read->entries()[0], &status);
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().starts_with(c.at_read)) << status.error();
    auto whole = unpack(read->entries()[0]);
    ASSERT_FALSE(whole.ok());
    // Streaming and whole reads must report the same fault in the same words.
    EXPECT_EQ(whole.error(), status.error());
  }
}

// ---------------------------------------------------------------------------
// Package edits against a plain list with first-match linear search.

struct Reference {
  std::vector<std::pair<std::string, std::string>> items;
  // Filled by nothing in the edits below.
  std::vector<bool> stored;
  // The exact name, else the first that differs only in ASCII case.
  std::size_t position(const std::string& n) const {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].first == n) return i;
    }
    const auto lower = [](std::string s) {
      // Adding 32 lowers 'A' to 'Z' only; bytes at or above 0x80 stay as they are.
      for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
      return s;
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (lower(items[i].first) == lower(n)) return i;
    }
    return std::string::npos;
  }
  // Returns the data of the member position() finds, or null when there is none.
  const std::string* lookup(const std::string& n) const {
    const std::size_t at = position(n);
    return at == std::string::npos ? nullptr : &items[at].second;
  }
};

TEST(ZipPackageEdits, PutReplacesInPlaceAndAppendsDeflated) {
  auto read = read_package(ok_archive());
  ASSERT_TRUE(read.ok()) << read.error();
  ZipPackage p = *read;
  // A put to an existing name keeps the member's position and its stored flag; a new name is
  // appended after the others.
  p.put("mimetype", "application/vnd.oasis.opendocument.spreadsheet");
  p.put("nuovo.xml", "<n/>");
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p.entries()[0].name, "mimetype");
  EXPECT_TRUE(p.entries()[0].stored) << "put keeps the stored flag";
  EXPECT_EQ(*p.lookup("mimetype"), "application/vnd.oasis.opendocument.spreadsheet");
  EXPECT_EQ(p.entries()[2].name, "nuovo.xml");
  EXPECT_FALSE(p.entries()[2].stored) << "a new member is deflated";
}

// Part names are case-insensitive: an exact name wins, else the first that
// differs only in ASCII case, and a put keeps the stored name.
TEST(ZipPackageEdits, NamesMatchIgnoringAsciiCaseExactFirst) {
  ZipPackage p;
  // Put in upper case, then found by the lower-case name, since no exact match exists.
  p.put("WORD/SETTINGS.XML", "upper");
  p.put("word/document.xml", "doc");
  EXPECT_EQ(*p.lookup("word/settings.xml"), "upper");
  // A backslash is not the same as a slash, and a prefix of a name does not match it.
  EXPECT_EQ(p.lookup("word\\document.xml"), nullptr);
  EXPECT_EQ(p.lookup("word/settings.xm"), nullptr);
  // Replaces the data of the upper-case member but keeps its stored name.
  p.put("word/settings.xml", "cleaned");
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p.entries()[0].name, "WORD/SETTINGS.XML");
  EXPECT_EQ(p.entries()[0].data(), "cleaned");
  // remove matches names the same way lookup does; removing a missing name returns false.
  EXPECT_TRUE(p.remove("Word/Settings.xml"));
  EXPECT_EQ(p.size(), 1u);
  EXPECT_EQ(*p.lookup("WORD/document.XML"), "doc");
  EXPECT_TRUE(p.remove("word/document.xml"));
  EXPECT_TRUE(p.empty());
  EXPECT_FALSE(p.remove("word/document.xml"));
}

TEST(ZipPackageEdits, ExactNameWinsOverACaseVariant) {
  ZipPackage p;
  p.put("a.xml", "lower");
  // With only a.xml present, the case-insensitive match replaces it instead of adding a second
  // member.
  p.put("A.xml", "upper");  // no exact member yet: replaces a.xml
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(*p.lookup("a.xml"), "upper");
}

TEST(ZipPackageEdits, CopiesShareDataUntilPut) {
  ZipPackage original;
  // A 1 MiB member, so that an accidental copy of the data would matter.
  original.put("grande.bin", std::string(1 << 20, 'g'));
  original.put("piccolo.xml", "<a/>");
  ZipPackage copy = original;
  // Equal addresses show that the copy shares the data instead of duplicating it.
  EXPECT_EQ(copy.lookup("grande.bin"), original.lookup("grande.bin")) << "the copy duplicated the data";
  copy.put("piccolo.xml", "<b/>");
  copy.remove("grande.bin");
  // Edits made to the copy must leave the original untouched.
  EXPECT_EQ(*original.lookup("piccolo.xml"), "<a/>");
  ASSERT_NE(original.lookup("grande.bin"), nullptr);
  EXPECT_EQ(original.size(), 2u);
  EXPECT_EQ(*copy.lookup("piccolo.xml"), "<b/>");
}

TEST(ZipPackageEdits, RandomEditsMatchAPlainList) {
  // A fixed seed gives the same 200 rounds of 40 steps on every run.
  std::mt19937 rng(12345);
  // The names include case variants ("a" and "A"), a slash and a backslash, a single NUL byte,
  // non-ASCII bytes, and a name that has another as its prefix.
  const std::vector<std::string> names = {"a", "b", "A", "c/", "d\\e", std::string("\0", 1), "é", "ab"};
  for (int round = 0; round < 200; ++round) {
    ZipPackage p;
    Reference ref;
    for (int step = 0; step < 40; ++step) {
      const std::string& n = names[rng() % names.size()];
      // About one step in three is a remove; the rest are puts.
      if (rng() % 3 == 0) {
        const std::size_t at = ref.position(n);
        const bool removed = at != std::string::npos;
        if (removed) ref.items.erase(ref.items.begin() + static_cast<std::ptrdiff_t>(at));
        ASSERT_EQ(p.remove(n), removed) << "round " << round << " step " << step;
      } else {
        std::string v = std::to_string(rng());
        const std::size_t at = ref.position(n);
        if (at != std::string::npos) {
          // Like ZipPackage::put, the reference replaces the matched member's data in place and
          // keeps its stored name.
          ref.items[at].second = v;
        } else {
          ref.items.emplace_back(n, v);
        }
        p.put(n, v);
      }
      // After every step, the order, the names, the data and every possible lookup must all agree
      // with the plain list.
      ASSERT_EQ(p.size(), ref.items.size());
      for (std::size_t i = 0; i < ref.items.size(); ++i) {
        ASSERT_EQ(p.entries()[i].name, ref.items[i].first) << "round " << round << " step " << step;
        ASSERT_EQ(p.entries()[i].data(), ref.items[i].second);
      }
      for (const std::string& q : names) {
        const std::string* want = ref.lookup(q);
        const std::string* got = p.lookup(q);
        // Prints the name's length in bytes instead of the name itself.
        ASSERT_EQ(got == nullptr, want == nullptr) << "lookup of a name of " << q.size() << " bytes";
        if (got) {
          ASSERT_EQ(*got, *want);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Writing.

ZipPackage sample_package() {
  // The read archive plus a large document that compresses well, an empty member, a non-ASCII
  // UTF-8 name in a folder, and 70000 random bytes.
  auto read = read_package(ok_archive());
  EXPECT_TRUE(read.ok()) << read.error();
  ZipPackage p = *read;
  p.put("word/document.xml", "<w:document>" + std::string(200000, 'z') + "</w:document>");
  p.put("vuoto.txt", "");
  p.put("cartella/caff\xc3\xa8 \xc3\xa0 Forl\xc3\xac.xml", "<nome/>");
  std::string noisy(70000, '\0');
  std::mt19937 rng(7);
  // A seeded generator fills the member with noise that hardly compresses.
  for (char& ch : noisy) ch = static_cast<char>(rng());
  p.put("media/rumore.bin", noisy);
  return p;
}

std::filesystem::path temp_file(const std::string& stem, const std::string& bytes) {
  // The gtest seed and a random_device value make the file name unlikely to clash with other runs.
  auto path = std::filesystem::temp_directory_path() /
              (stem + "-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               std::to_string(std::random_device{}()) + ".zip");
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // the path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string run(const std::string& command, int* status) {
  std::string out;
  // Opens the command for reading its standard output; each command here adds 2>&1, so errors are
  // captured too.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    *status = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  *status = pclose(pipe);
  return out;
}

std::string hex(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string h;
  // Two lowercase digits per byte, high nibble first, so "PK" becomes "504b".
  for (unsigned char c : s) h += digits[c >> 4], h += digits[c & 15];
  return h;
}

TEST(ZipWrite, SamePackageGivesIdenticalBytes) {
  ZipPackage p = sample_package();
  auto first = write_package(p);
  auto second = write_package(p);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  // The output must depend only on the package, with nothing varying from one write to the next.
  EXPECT_TRUE(*first == *second) << "two writes differ";
  auto reread = read_package(*first);
  ASSERT_TRUE(reread.ok()) << reread.error();
  auto third = write_package(*reread);
  ASSERT_TRUE(third.ok()) << third.error();
  // Reading and writing again must reproduce the same bytes, stored flags and data included.
  EXPECT_TRUE(*first == *third) << "read and written again, the bytes changed";
}

TEST(ZipWrite, RoundTripKeepsNamesDataAndStoredFlags) {
  ZipPackage p = sample_package();
  // A 10-byte name with a NUL inside must come back whole.
  p.put(std::string("nul\0dentro", 10), "n");
  auto bytes = write_package(p);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  auto back = read_package(*bytes);
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back->size(), p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    EXPECT_EQ(back->entries()[i].name, p.entries()[i].name) << "member " << i;
    EXPECT_TRUE(back->entries()[i].data() == p.entries()[i].data()) << "data of member " << i;
    EXPECT_EQ(back->entries()[i].stored, p.entries()[i].stored) << "member " << i;
  }
  EXPECT_EQ(back->entries()[0].name, "mimetype");
  EXPECT_TRUE(back->entries()[0].stored);
}

TEST(ZipWrite, IndependentReadersAcceptOutputAndSeeTheFixedFields) {
  ZipPackage p = sample_package();
  auto bytes = write_package(p);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  auto path = temp_file("corvane-zip", *bytes);
  int status = 0;
  // unzip -t checks every member's data and CRC; -qq keeps the output to errors only.
  std::string unzip = run("unzip -t -qq '" + path.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << unzip;

  std::string report = run("/usr/bin/python3 '" + std::string(CORVANE_TEST_DATA) + "/zip/inspect_zip.py' '" +
                               path.string() + "' 2>&1",
                           &status);
  std::filesystem::remove(path);
  ASSERT_EQ(status, 0) << report;
  std::string want = "testzip=None\n";
  for (const ZipEntry& e : p.entries()) {
    bool ascii = std::all_of(e.name.begin(), e.name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Bit 11 (0x0800) is set only when the name holds a byte at or above 0x80.
    const char* flags = ascii ? "0x0000" : "0x0800";
    // name, method, 1980-01-01 00:00:00, flags, regular file 0644, Unix,
    // no extra; local header: same flags (no data descriptor), no extra,
    // DOS date 0x0021, time 0.
    want += hex(e.name) + " " + (e.stored ? "0" : "8") + " 1980-1-1-0-0-0 " + flags + " 0x81a40000 3 0 local=" +
            flags + ",0,0x0021,0x0000\n";
  }
  EXPECT_EQ(report, want);
}

TEST(ZipWrite, EmptyPackageIsAValidEmptyArchive) {
  auto bytes = write_package(ZipPackage{});
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  // 22 bytes: the end-record signature followed by 18 zero bytes, which is 36 hex zeros.
  EXPECT_EQ(hex(*bytes), "504b0506" + std::string(36, '0'));
  auto path = temp_file("corvane-zip-vuoto", *bytes);
  int status = 0;
  std::string report = run("/usr/bin/python3 '" + std::string(CORVANE_TEST_DATA) + "/zip/inspect_zip.py' '" +
                               path.string() + "' 2>&1",
                           &status);
  std::filesystem::remove(path);
  EXPECT_EQ(status, 0) << report;
  EXPECT_EQ(report, "testzip=None\n");
  auto back = read_package(*bytes);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_TRUE(back->empty());
}

TEST(ZipWrite, RefusesWhatItCannotWrite) {
  struct Case {
    const char* label;
    std::function<ZipPackage()> package;
    std::string mentions;
  };
  const std::vector<Case> cases = {
      {"a name that is not UTF-8",
       [] {
         ZipPackage p;
         p.put("caf\x82", "x");
         return p;
       },
       "UTF-8"},
      {"a name longer than 65535 bytes",
       [] {
         ZipPackage p;
         // One byte past the 65535 that the 16-bit name length field can hold.
         p.put(std::string(65536, 'n'), "x");
         return p;
       },
       "troppo lungo"},
      {"more members than a plain end record holds",
       [] {
         ZipPackage p;
         // 65536 members overflow the 16-bit count of the plain end record, and the error must
         // mention ZIP64.
         for (int i = 0; i < 65536; ++i) p.put(std::to_string(i), "");
         return p;
       },
       "ZIP64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ZipPackage p = c.package();
    auto got = write_package(p);
    ASSERT_FALSE(got.ok());
    // Every refusal uses the same invalid-archive prefix as the reader.
    EXPECT_TRUE(got.error().starts_with(kInvalid)) << got.error();
    EXPECT_NE(got.error().find(c.mentions), std::string::npos) << got.error();
  }
}

}  // namespace
}  // namespace corvane::io
