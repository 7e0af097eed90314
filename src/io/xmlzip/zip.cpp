// ZIP reading and writing on zlib. The reader walks the central directory
// twice: once to validate every record and count distinct names (nothing is
// inflated before the member limit is known), then to read the members.
#include "io/xmlzip/zip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>

#include "base/unicode.h"
#include "io/xmlzip/xml.h"

namespace corvane::io {

namespace {

using base::Error;
using base::fail;
using base::Result;

// Signatures of the record kinds read or written; each record is recognised by comparing le32 at
// its first byte with one of these.
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;

// Sizes of the fixed parts of those records, before any name, extra field or comment; every bounds
// check below treats them as the least a record can take.
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;

// Either encryption bit refuses a member; bit 11 says the name is UTF-8, and without it the name
// is read as code page 437.
constexpr std::uint16_t kFlagEncrypted = 1u << 0;
constexpr std::uint16_t kFlagStrongEncryption = 1u << 6;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;
// The only two methods read_data accepts; any other is refused with its number in the message.
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;

// Deflate never expands more than about 1032 to 1; a member cannot justify an
// advance reservation beyond that, whatever it declares.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// kIncoherent is the refusal of a member that yields more bytes than its directory record
// declares.
const std::string kInvalid = "archivio non valido: ";
const std::string kIncoherent = "dimensione dichiarata non coerente";

// Every structural refusal starts with the kInvalid prefix.
Error invalid(std::string_view what) { return fail(kInvalid + std::string(what)); }

// Little-endian reads with no bounds check of their own: each caller has already proved, with fits
// or a size test, that the bytes lie inside b. Example: bytes 01 02 give 0x0201.
std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(le16(b, at)) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}
std::uint64_t le64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(le32(b, at)) | static_cast<std::uint64_t>(le32(b, at + 4)) << 32;
}

// Clamps instead of wrapping, so a running total of forged sizes that passes a limit stays past
// it; e.g. max minus 1 plus 5 gives max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// `[at, at + len)` lies inside a buffer of `size` bytes, without overflow.
bool fits(std::uint64_t at, std::uint64_t len, std::uint64_t size) { return at <= size && len <= size - at; }

// Code page 437, bytes 0x80 to 0xFF: the encoding of names without bit 11.
std::string cp437_to_utf8(std::string_view raw) {
  // Indexed by byte minus 0x80: byte 0x80 reads entry 0, byte 0xFF entry 127.
  static constexpr char16_t kHigh[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
      0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
      0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
      0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
      0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
      0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
      0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
      0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
      0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
      0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
      0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
  std::string out;
  // One output byte per input byte at least; a high byte takes more than one in UTF-8.
  out.reserve(raw.size());
  for (char ch : raw) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Bytes below 0x80 are the same in both encodings and are copied unchanged.
    if (c < 0x80) {
      out += ch;
    } else {
      base::append_utf8(out, kHigh[c - 0x80]);
    }
  }
  return out;
}

// A member name fit for a message: control characters shown as '?', long
// names cut at a character boundary.
std::string quoted(std::string_view name) {
  // At most 120 bytes are shown; the cut backs off to a character boundary, so if byte 120 falls
  // inside a two-byte character n becomes 119.
  constexpr std::size_t kMax = 120;
  std::string out = "«";
  std::size_t n = name.size();
  if (n > kMax) {
    n = kMax;
    while (n > 0 && !base::is_char_boundary(name, n)) --n;
  }
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // Replaced byte by byte; bytes from 0x80 up pass untouched, so multi-byte UTF-8 characters
    // survive.
    out += (c < 0x20 || c == 0x7F) ? '?' : name[i];
  }
  // The ellipsis appears only when the name was cut.
  if (n < name.size()) out += "…";
  out += "»";
  return out;
}

// A name ending in either kind of slash is a folder: read_package gives it no entry and leaves it
// out of the size total.
bool is_folder(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Where the central directory lies, after the end records.
struct Directory {
  std::uint64_t count = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

Result<Directory> locate_directory(std::string_view a) {
  if (a.size() < kEndSize) return invalid("fine della directory centrale non trovata: non è un archivio ZIP");
  // The end record is the last signature whose comment fits in the file.
  std::size_t end = std::string_view::npos;
  // The end record's comment holds at most 0xFFFF bytes, so the record must start within the last
  // 22 + 65535 bytes.
  std::size_t lowest = a.size() > kEndSize + 0xFFFF ? a.size() - kEndSize - 0xFFFF : 0;
  // p starts at size - 22 (the test decrements before use) and walks back to lowest inclusive; the
  // first signature whose declared comment length, at offset 20, fits in the file wins, so a
  // signature inside a longer comment is passed over.
  for (std::size_t p = a.size() - kEndSize + 1; p-- > lowest;) {
    if (le32(a, p) == kEndSig && p + kEndSize + le16(a, p + 20) <= a.size()) {
      end = p;
      break;
    }
  }
  if (end == std::string_view::npos) return invalid("fine della directory centrale non trovata: non è un archivio ZIP");

  Directory d;
  // For a single-disk archive both disk numbers are 0 and the count on this disk equals the total
  // count.
  std::uint16_t disk = le16(a, end + 4), cd_disk = le16(a, end + 6);
  std::uint16_t on_disk = le16(a, end + 8);
  d.count = le16(a, end + 10);
  d.size = le32(a, end + 12);
  d.offset = le32(a, end + 16);
  // A ZIP64 locator, when present, sits directly before the end record and replaces its 16- and
  // 32-bit fields.
  bool zip64 = end >= kZip64LocatorSize && le32(a, end - kZip64LocatorSize) == kZip64LocatorSig;
  if (zip64) {
    std::size_t loc = end - kZip64LocatorSize;
    std::uint64_t rec = le64(a, loc + 8);
    // The disk holding the ZIP64 end record must be 0 and the disk total at most 1.
    if (le32(a, loc + 4) != 0 || le32(a, loc + 16) > 1) return invalid("archivio su più dischi non supportato");
    // The ZIP64 end record must lie wholly before its locator, which also keeps the le32 and le64
    // reads below in bounds.
    if (!fits(rec, kZip64EndSize, loc) || le32(a, rec) != kZip64EndSig) {
      return invalid("record ZIP64 di fine directory danneggiato (offset " + std::to_string(rec) + ")");
    }
    if (le32(a, rec + 16) != 0 || le32(a, rec + 20) != 0) return invalid("archivio su più dischi non supportato");
    // Entries on this disk must equal the total, as in the classic record.
    if (le64(a, rec + 24) != le64(a, rec + 32)) return invalid("archivio su più dischi non supportato");
    d.count = le64(a, rec + 32);
    d.size = le64(a, rec + 40);
    d.offset = le64(a, rec + 48);
  } else if (disk != 0 || cd_disk != 0 || on_disk != d.count) {
    return invalid("archivio su più dischi non supportato");
  }
  // The directory must end before the locator, or before the end record when there is no locator.
  std::uint64_t limit = zip64 ? end - kZip64LocatorSize : end;
  if (!fits(d.offset, d.size, limit)) {
    return invalid("directory centrale fuori dall'archivio (offset " + std::to_string(d.offset) + ", " +
                   std::to_string(d.size) + " byte)");
  }
  // Every record takes at least 46 bytes: a forged count cannot make the
  // reader walk or reserve beyond what the directory's bytes hold.
  if (d.count > d.size / kCentralSize) {
    return invalid("la directory centrale dichiara " + std::to_string(d.count) + " voci in soli " +
                   std::to_string(d.size) + " byte");
  }
  return d;
}

// One central directory record, sizes and offset with their ZIP64 values.
struct Central {
  // Kept as a view into the archive so the local header's name can be compared byte for byte.
  std::string_view raw_name;
  std::string name;  // as text
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  // Offset of the member's local header within the archive.
  std::uint64_t local = 0;
};

// Parses the record at `*pos` (inside the directory `[.., dir_end)`), moving
// `*pos` past it. `index` counts records from 0, for messages.
Result<Central> parse_central(std::string_view a, std::uint64_t* pos, std::uint64_t dir_end, std::uint64_t index) {
  std::uint64_t p = *pos;
  auto damaged = [&] {
    return invalid("voce " + std::to_string(index) + " della directory centrale danneggiata (offset " +
                   std::to_string(p) + ")");
  };
  // The fixed part must fit before dir_end and start with the central signature.
  if (!fits(p, kCentralSize, dir_end) || le32(a, p) != kCentralSig) return damaged();
  Central c;
  c.flags = le16(a, p + 8);
  c.method = le16(a, p + 10);
  c.crc = le32(a, p + 16);
  c.compressed = le32(a, p + 20);
  c.size = le32(a, p + 24);
  // The disk number is widened to 32 bits so that its ZIP64 value can replace it.
  std::uint16_t name_len = le16(a, p + 28), extra_len = le16(a, p + 30), comment_len = le16(a, p + 32);
  std::uint32_t disk = le16(a, p + 34);
  c.local = le32(a, p + 42);
  // 46 plus three 16-bit lengths cannot overflow 64 bits; at most 46 + 3 × 65535.
  std::uint64_t total = kCentralSize + std::uint64_t{name_len} + extra_len + comment_len;
  if (!fits(p, total, dir_end)) return damaged();
  c.raw_name = a.substr(p + kCentralSize, name_len);
  std::string_view extra = a.substr(p + kCentralSize + name_len, extra_len);

  // A field at its maximum means the real value is in the ZIP64 extra block.
  bool need64 = c.size == 0xFFFFFFFF || c.compressed == 0xFFFFFFFF || c.local == 0xFFFFFFFF || disk == 0xFFFF;
  if (need64) {
    bool found = false;
    // Each extra block is a 2-byte id and a 2-byte length; a block that runs past the extra field
    // stops the walk.
    for (std::size_t e = 0; e + 4 <= extra.size();) {
      std::uint16_t id = le16(extra, e), len = le16(extra, e + 2);
      if (e + 4 + len > extra.size()) break;
      // Id 0x0001 is the ZIP64 extended information block.
      if (id == 0x0001) {
        std::string_view f = extra.substr(e + 4, len);
        std::size_t q = 0;
        auto take = [&](std::uint64_t& v) {
          if (q + 8 > f.size()) return false;
          v = le64(f, q);
          q += 8;
          return true;
        };
        // The block holds only the values whose classic field was saturated, in the order size,
        // compressed, local offset, then a 4-byte disk; if only compressed was 0xFFFFFFFF, its
        // value is the first 8 bytes.
        found = (c.size != 0xFFFFFFFF || take(c.size)) && (c.compressed != 0xFFFFFFFF || take(c.compressed)) &&
                (c.local != 0xFFFFFFFF || take(c.local));
        if (found && disk == 0xFFFF) {
          found = q + 4 <= f.size();
          if (found) disk = le32(f, q);
        }
        // Only the first ZIP64 block is read, found or not.
        break;
      }
      e += 4 + std::size_t{len};
    }
    if (!found) {
      return invalid("campo ZIP64 mancante o troncato nella voce " + std::to_string(index) +
                     " della directory centrale (offset " + std::to_string(p) + ")");
    }
  }
  // Checked after the ZIP64 disk value may have replaced the classic one.
  if (disk != 0) return invalid("archivio su più dischi non supportato");
  // A name flagged UTF-8 must validate and is kept as written; any other is converted, so every
  // name becomes UTF-8 text.
  if (c.flags & kFlagUtf8) {
    if (!base::is_valid_utf8(c.raw_name)) {
      return invalid("il nome della voce " + std::to_string(index) +
                     " è dichiarato UTF-8 ma non è UTF-8 valido (offset " + std::to_string(p) + ")");
    }
    c.name = std::string(c.raw_name);
  } else {
    c.name = cp437_to_utf8(c.raw_name);
  }
  *pos = p + total;
  return c;
}

// A raw deflate stream inflated piece by piece into the caller's buffers.
class Inflater {
 public:
  explicit Inflater(std::string_view deflated) : in_(deflated) {
    // Window bits -15 select raw deflate with no zlib header, as ZIP stores it; any failed init is
    // recorded as Z_MEM_ERROR, so sound() is false and fault() reports it through ready_.
    rc_ = inflateInit2(&zs_, -15) == Z_OK ? Z_OK : Z_MEM_ERROR;
    ready_ = rc_ == Z_OK;
  }
  ~Inflater() {
    // inflateEnd only follows a successful inflateInit2.
    if (ready_) inflateEnd(&zs_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Writes up to `room` bytes at `out`, fewer only at the end of the stream
  // or on a fault; returns how many.
  std::size_t read(char* out, std::size_t room) {
    std::size_t produced = 0;
    // Stops when room is filled or rc_ leaves Z_OK, whether at stream end or on a fault.
    while (produced < room && rc_ == Z_OK) {
      if (zs_.avail_in == 0 && !in_.empty()) {
        // avail_in is a uInt, so input is handed over in chunks of at most UINT_MAX, the next one
        // only after zlib has consumed the last.
        const std::size_t chunk = std::min<std::size_t>(in_.size(), UINT_MAX);
        zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in_.data()));
        zs_.avail_in = static_cast<uInt>(chunk);
        in_.remove_prefix(chunk);
      }
      // Output is offered in the same bounded pieces.
      const std::size_t ask = std::min<std::size_t>(room - produced, UINT_MAX);
      zs_.next_out = reinterpret_cast<Bytef*>(out + produced);
      zs_.avail_out = static_cast<uInt>(ask);
      // Z_BUF_ERROR with room to write means the input ran out.
      rc_ = inflate(&zs_, Z_NO_FLUSH);
      // Counts what this call wrote even when it ended or failed the stream.
      produced += ask - zs_.avail_out;
    }
    return produced;
  }

  // Whether the stream is sound so far (ended or not), and whether it ended.
  bool sound() const { return rc_ == Z_OK || rc_ == Z_STREAM_END; }
  bool ended() const { return rc_ == Z_STREAM_END; }

  // The fault met, for a stream that is not sound.
  Error fault(std::string_view name) const {
    // Init failure is reported first; Z_BUF_ERROR after input ran out means truncated, any other
    // code damaged.
    if (!ready_) return invalid("zlib non inizializzabile");
    if (rc_ == Z_BUF_ERROR) return invalid("dati compressi troncati nella voce " + quoted(name));
    return invalid("dati compressi danneggiati nella voce " + quoted(name));
  }

 private:
  // Zero-initialised so zalloc, zfree and opaque are null and zlib uses its default allocator.
  z_stream zs_{};
  std::string_view in_;
  int rc_ = Z_OK;
  bool ready_ = false;
};

// Chained: pass 0 first and the previous result after, as read_packed does over pieces; crc32_z
// takes a size_t length.
std::uint32_t crc_of(std::uint32_t crc, std::string_view bytes) {
  return static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

Error crc_mismatch(std::string_view name) { return invalid("CRC-32 errato nella voce " + quoted(name)); }

// Inflates or copies one member's data, producing at most `limit` bytes.
Result<std::string> read_data(const Central& c, std::string_view stored_bytes, std::uint64_t limit,
                              std::size_t max_reserve) {
  // Never reserve more than the compressed bytes could produce.
  std::uint64_t producible =
      c.method == kMethodStored ? c.compressed
                                : (c.compressed > UINT64_MAX / kMaxDeflateRatio ? UINT64_MAX
                                                                                : c.compressed * kMaxDeflateRatio);
  std::string out;
  // The reservation is the least of the limit, the caller's cap and what the compressed bytes can
  // yield; e.g. 1000 deflated bytes declaring 10 MiB reserve at most 1,032,000 bytes.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({limit, max_reserve, producible})));

  if (c.method == kMethodStored) {
    // A stored member longer than declared yields limit bytes, one past its size, so the caller
    // refuses it.
    out.assign(stored_bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(limit, stored_bytes.size()))));
  } else if (c.method == kMethodDeflate) {
    Inflater inflater(stored_bytes);
    std::size_t produced = 0;
    while (inflater.sound() && !inflater.ended()) {
      // The buffer is full: stop at the limit, else grow it.
      if (produced == out.size()) {
        // One byte past the declared size is enough to prove a lie.
        if (produced >= limit) break;
        // Grows to the reserved capacity, else at least doubles or adds 64 KiB; from produced 0
        // with capacity 1000 the target is 65536, capped at limit.
        std::uint64_t target = std::max<std::uint64_t>(out.capacity(), produced + std::max<std::size_t>(produced, 65536));
        out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(target, limit)));
      }
      produced += inflater.read(out.data() + produced, out.size() - produced);
    }
    // Drops the grown but unwritten tail.
    out.resize(produced);
    // A fault is reported before any CRC check; hitting the limit leaves the stream sound.
    if (!inflater.sound()) return inflater.fault(c.name);
  } else {
    return invalid("metodo di compressione " + std::to_string(c.method) + " non supportato nella voce " +
                   quoted(c.name));
  }
  // A member cut short at the limit has more data than it declares: the
  // caller refuses it, the checksum of a partial read means nothing.
  if (out.size() <= c.size && crc_of(0, out) != c.crc) return crc_mismatch(c.name);
  // Shrinks only when spare capacity exceeds a quarter of the size plus 4096 bytes.
  if (out.capacity() > out.size() + out.size() / 4 + 4096) out.shrink_to_fit();
  return out;
}

// The first kZipHeadSize bytes of a deflated member, or nothing when its
// stream fails before them.
std::optional<std::string> deflated_head(std::string_view deflated) {
  // A member shorter than kZipHeadSize gives a shorter head, since the stream's normal end is
  // sound.
  std::string head(kZipHeadSize, '\0');
  Inflater inflater(deflated);
  head.resize(inflater.read(head.data(), head.size()));
  // Only a fault within the head's bytes gives nothing.
  if (!inflater.sound()) return std::nullopt;
  return head;
}

// Low byte first; put16 keeps only the low 16 bits of v.
void put16(std::string& o, std::uint32_t v) {
  o += static_cast<char>(v & 0xFF);
  o += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& o, std::uint32_t v) {
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}
// Overwrites four bytes that put32(0) reserved earlier, once the value is known.
void patch32(std::string& o, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Appends the raw deflate stream of `data` to `out`.
base::Status deflate_into(std::string& out, std::string_view data) {
  z_stream zs{};
  // Level 6, raw deflate (window -15, no zlib header), memory level 8.
  if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return invalid("zlib non inizializzabile");
  std::string_view in = data;
  int rc = Z_OK;
  do {
    if (zs.avail_in == 0 && !in.empty()) {
      // Chunks of 1 GiB keep avail_in within a uInt.
      std::size_t chunk = std::min<std::size_t>(in.size(), 1u << 30);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      zs.avail_in = static_cast<uInt>(chunk);
      in.remove_prefix(chunk);
    }
    std::size_t at = out.size();
    // Room is about half the pending input plus 1024, capped at 64 MiB and never under 64 KiB; 10
    // MB pending gives about 5 MB.
    std::size_t room = std::max<std::size_t>(65536, std::min<std::size_t>(zs.avail_in / 2 + 1024, 1u << 26));
    out.resize(at + room);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + at);
    zs.avail_out = static_cast<uInt>(room);
    // Z_FINISH only once every chunk has been handed to zlib.
    rc = deflate(&zs, in.empty() ? Z_FINISH : Z_NO_FLUSH);
    // Keeps only the bytes deflate wrote.
    out.resize(at + room - zs.avail_out);
  } while (rc == Z_OK || rc == Z_BUF_ERROR);
  // Called on every path after a successful init.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return invalid("errore di compressione zlib");
  return {};
}

}  // namespace

bool is_markup_member(std::string_view name) {
  // Only the last five characters are lowered, enough for ".rels"; "word/document.XML" gives
  // "t.xml", which ends with ".xml".
  const std::string lower = base::ascii_lower(name.substr(name.size() > 5 ? name.size() - 5 : 0));
  return lower.ends_with(".xml") || lower.ends_with(".rels");
}

std::size_t ZipPackage::position_of(std::string_view name) const {
  // An exact match through index_ first; otherwise an ASCII case-insensitive scan in member order,
  // first match winning, non-ASCII bytes compared exactly.
  if (auto it = index_.find(name); it != index_.end()) return it->second;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  const auto same = [&](const ZipEntry& e) {
    if (e.name.size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (lower(e.name[i]) != lower(name[i])) return false;
    }
    return true;
  };
  const auto at = std::find_if(entries_.begin(), entries_.end(), same);
  return at == entries_.end() ? std::string::npos : static_cast<std::size_t>(at - entries_.begin());
}

const std::string* ZipPackage::lookup(std::string_view name) const {
  const std::size_t at = position_of(name);
  // Null for an absent name, and also for an entry read packed, whose content read_package never
  // sets.
  return at == std::string::npos ? nullptr : entries_[at].content.get();
}

std::shared_ptr<const std::string> ZipPackage::lookup_shared(std::string_view name) const {
  const std::size_t at = position_of(name);
  return at == std::string::npos ? nullptr : entries_[at].content;
}

// A name matching an entry, even by case, replaces its data and keeps its name and stored flag;
// the packed form is dropped so the new data is written.
void ZipPackage::put(std::string_view name, std::string data) {
  auto shared = std::make_shared<const std::string>(std::move(data));
  if (const std::size_t at = position_of(name); at != std::string::npos) {
    entries_[at].content = std::move(shared);
    entries_[at].packed.reset();
    return;
  }
  index_.emplace(std::string(name), entries_.size());
  // A new entry is not stored, so write_package deflates it.
  entries_.push_back(ZipEntry{std::string(name), std::move(shared), false, nullptr});
}

bool ZipPackage::remove(std::string_view name) {
  const std::size_t at = position_of(name);
  if (at == std::string::npos) return false;
  // Every index position after the removed entry shifts down by one, keeping index_ and entries_
  // aligned.
  index_.erase(entries_[at].name);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
  for (auto& [key, pos] : index_) {
    if (pos > at) --pos;
  }
  return true;
}

Result<ZipPackage> read_package(std::string_view a, ZipLimits limits, const KeepPacked& keep_packed) {
  auto dir = locate_directory(a);
  if (!dir) return std::move(dir).take_error();
  // locate_directory has proved offset plus size lies inside the archive.
  const std::uint64_t dir_end = dir->offset + dir->size;

  // Pass 1: validate every record and count distinct names; the set never
  // holds more than one name past the limit.
  {
    // Folders and names differing only in case count as distinct names.
    std::unordered_set<std::string> names;
    std::uint64_t pos = dir->offset;
    for (std::uint64_t i = 0; i < dir->count; ++i) {
      auto c = parse_central(a, &pos, dir_end, i);
      if (!c) return std::move(c).take_error();
      // Inserting stops once the set exceeds the limit, so it holds at most max_entries + 1 names.
      if (names.size() <= limits.max_entries) names.insert(std::move(c->name));
    }
    if (names.size() > limits.max_entries) return fail("archivio con troppe voci");
  }

  // Pass 2: read the members in directory order.
  ZipPackage package;
  std::uint64_t total = 0;
  std::uint64_t pos = dir->offset;
  for (std::uint64_t i = 0; i < dir->count; ++i) {
    // The same records as pass 1, parsed again in order.
    auto parsed = parse_central(a, &pos, dir_end, i);
    if (!parsed) return std::move(parsed).take_error();
    const Central& c = *parsed;

    // The local header must fit and carry its signature.
    if (!fits(c.local, kLocalSize, a.size()) || le32(a, c.local) != kLocalSig) {
      return invalid("intestazione locale della voce " + quoted(c.name) + " danneggiata (offset " +
                     std::to_string(c.local) + ")");
    }
    std::uint16_t local_flags = le16(a, c.local + 6), local_method = le16(a, c.local + 8);
    std::uint16_t local_name_len = le16(a, c.local + 26), local_extra_len = le16(a, c.local + 28);
    // 64-bit sum: offset plus 30 plus two 16-bit lengths cannot overflow.
    std::uint64_t data_at = c.local + kLocalSize + local_name_len + local_extra_len;
    if (data_at > a.size()) {
      return invalid("intestazione locale della voce " + quoted(c.name) + " troncata (offset " +
                     std::to_string(c.local) + ")");
    }
    // Two readers must not see two different archives: the local header has
    // to name the same member, the same way, as the directory.
    if (a.substr(c.local + kLocalSize, local_name_len) != c.raw_name) {
      return invalid("il nome nell'intestazione locale non coincide con la directory centrale per la voce " +
                     quoted(c.name));
    }
    // Encryption flagged in either header refuses the member.
    if ((c.flags | local_flags) & (kFlagEncrypted | kFlagStrongEncryption)) {
      return invalid("la voce " + quoted(c.name) + " è cifrata: serve una password per decifrarla");
    }
    if (local_method != c.method) {
      return invalid("il metodo di compressione nell'intestazione locale non coincide con la directory "
                     "centrale per la voce " +
                     quoted(c.name));
    }
    // Folders take no part in the total and get no entry.
    if (is_folder(c.name)) continue;

    // Declared sizes add up before anything is inflated; read_data then holds each member to its
    // declaration.
    total = saturating_add(total, c.size);
    if (total > limits.max_total_size) return fail("archivio troppo grande una volta decompresso");

    // Three bytes more for a byte-order mark, which the XML limit leaves aside.
    if (c.size > saturating_add(limits.max_markup_size, 3) && is_markup_member(c.name)) {
      // The refusal names the markup limit as parse_xml_events would.
      return fail(xml_size_refusal(static_cast<std::size_t>(limits.max_markup_size)));
    }
    // The compressed bytes must lie inside the archive.
    if (!fits(data_at, c.compressed, a.size())) {
      return invalid("dati della voce " + quoted(c.name) + " oltre la fine dell'archivio");
    }
    const std::string_view bytes = a.substr(data_at, c.compressed);
    std::shared_ptr<const std::string> content;
    std::shared_ptr<const PackedData> packed;
    std::optional<std::string> head;
    // Kept packed only when deflated, larger than kZipPackedMinSize, a callback is given, the head
    // inflates soundly and the callback accepts the name and head; then the deflated bytes are
    // copied with the CRC and declared size, inflated later by read_packed or unpack.
    if (c.method == kMethodDeflate && c.size > kZipPackedMinSize && keep_packed &&
        (head = deflated_head(bytes)) && keep_packed(c.name, *head)) {
      packed = std::make_shared<const PackedData>(PackedData{std::string(bytes), c.crc, c.size});
    } else {
      // A limit of size + 1 lets one extra byte prove the declared size false.
      auto data = read_data(c, bytes, saturating_add(c.size, 1), limits.max_reserve);
      if (!data) return std::move(data).take_error();
      if (data->size() > c.size) return fail(kIncoherent);
      content = std::make_shared<const std::string>(std::move(*data));
    }

    // A repeated name keeps its first place and takes the last data, with
    // the storage method that data came with; names that differ in case
    // stay two members.
    const bool stored = c.method == kMethodStored;
    // Repeats are found by exact name only.
    if (auto it = package.index_.find(c.name); it != package.index_.end()) {
      ZipEntry& e = package.entries_[it->second];
      e.content = std::move(content);
      e.stored = stored;
      e.packed = std::move(packed);
    } else {
      package.index_.emplace(c.name, package.entries_.size());
      package.entries_.push_back(ZipEntry{c.name, std::move(content), stored, std::move(packed)});
    }
  }
  return package;
}

base::Status read_packed(const ZipEntry& entry, const std::function<void(std::string_view)>& sink) {
  const PackedData& p = *entry.packed;
  // Inflates from the kept copy in kZipChunkSize pieces.
  Inflater inflater(p.deflated);
  std::string piece(kZipChunkSize, '\0');
  std::uint64_t produced = 0;
  std::uint32_t crc = 0;
  while (inflater.sound() && !inflater.ended()) {
    const std::size_t got = inflater.read(piece.data(), piece.size());
    // Checked before the sink sees the piece: bytes beyond the declared size fail at once, while
    // too few are caught only by the CRC.
    if (got > p.size - produced) return fail(kIncoherent);
    produced += got;
    const std::string_view bytes(piece.data(), got);
    crc = crc_of(crc, bytes);
    // Empty pieces are not passed to the sink.
    if (got > 0) sink(bytes);
  }
  // A fault is reported before the CRC is compared.
  if (!inflater.sound()) return inflater.fault(entry.name);
  if (crc != p.crc) return crc_mismatch(entry.name);
  return {};
}

base::Result<std::string> unpack(const ZipEntry& entry) {
  std::string out;
  // The declared size is only a promise: reserved as far as the bytes can go.
  const PackedData& p = *entry.packed;
  // Reserved as far as the deflated bytes can go at the 1032 to 1 ratio, never past the declared
  // size.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(p.size, p.deflated.size() * kMaxDeflateRatio)));
  base::Status read = read_packed(entry, [&out](std::string_view piece) { out.append(piece); });
  if (!read) return fail(read.error());
  return out;
}

Result<std::string> write_package(const ZipPackage& package) {
  const auto& entries = package.entries();
  // Without ZIP64 the end record counts entries in 16 bits.
  if (entries.size() > 0xFFFF) {
    return invalid("troppe voci (" + std::to_string(entries.size()) + ") per un archivio senza ZIP64");
  }
  // Headers and stored data are known in advance; deflated data grows.
  std::uint64_t expected = kEndSize;
  for (const ZipEntry& e : entries) {
    const std::size_t known = e.is_packed() ? e.packed->deflated.size() : e.stored ? e.data().size() : 0;
    expected += kLocalSize + kCentralSize + 2 * e.name.size() + known;
  }
  std::string out;
  // Reserved only below 4 GiB; past that, the 32-bit checks refuse the archive anyway.
  if (expected < 0xFFFFFFFFu) out.reserve(static_cast<std::size_t>(expected));

  std::string central;
  // Views into the entries' names, alive for the whole loop; a repeat refuses the archive.
  std::unordered_set<std::string_view> written;
  for (const ZipEntry& e : entries) {
    if (!base::is_valid_utf8(e.name)) return invalid("un nome di voce non è UTF-8 valido");
    if (!written.insert(e.name).second) return invalid("nome di file ripetuto: " + quoted(e.name));
    if (e.name.size() > 0xFFFF) return invalid("nome di voce troppo lungo: " + quoted(e.name));
    const std::uint64_t size = e.is_packed() ? e.packed->size : e.data().size();
    if (size >= 0xFFFFFFFFu) {
      return invalid("la voce " + quoted(e.name) + " è troppo grande per un archivio senza ZIP64");
    }
    // Local header offsets are 32-bit, so each is checked before it is written.
    if (out.size() >= 0xFFFFFFFFu) return invalid("l'archivio supera i 4 GiB e richiederebbe ZIP64");
    // Bit 11 only for names with a byte from 0x80 up; pure ASCII reads the same in both encodings.
    bool ascii = std::all_of(e.name.begin(), e.name.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    std::uint16_t flags = ascii ? 0 : kFlagUtf8;
    // An entry read packed came from a deflated member, so its method is deflate.
    std::uint16_t method = e.stored ? kMethodStored : kMethodDeflate;
    // A packed entry keeps the CRC read from its directory record; other data is hashed now.
    std::uint32_t crc = e.is_packed() ? e.packed->crc : crc_of(0, e.data());
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());

    put32(out, kLocalSig);
    put16(out, 20);  // version needed: 2.0
    put16(out, flags);
    put16(out, method);
    // Every member gets the same fixed time and date, so the output never depends on the clock.
    put16(out, 0x0000);  // time 00:00:00
    put16(out, 0x0021);  // date 1980-01-01
    put32(out, crc);
    // The compressed size is known only after the data is written; this placeholder is patched
    // below.
    std::size_t sizes_at = out.size();
    put32(out, 0);  // compressed size, patched below
    put32(out, static_cast<std::uint32_t>(size));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    // No extra field is written.
    put16(out, 0);
    out += e.name;
    std::size_t data_at = out.size();
    if (e.is_packed()) {
      out += e.packed->deflated;
    } else if (e.stored) {
      out += e.data();
    } else if (auto s = deflate_into(out, e.data()); !s) {
      return fail(s.error() + " nella voce " + quoted(e.name));
    }
    // Measured from what was appended, so it covers stored, copied and freshly deflated data
    // alike.
    std::uint64_t compressed = out.size() - data_at;
    if (compressed >= 0xFFFFFFFFu) {
      return invalid("la voce " + quoted(e.name) + " è troppo grande per un archivio senza ZIP64");
    }
    patch32(out, sizes_at, static_cast<std::uint32_t>(compressed));

    put32(central, kCentralSig);
    put16(central, 0x0314);  // made by: Unix, 2.0 (so the mode below is read)
    put16(central, 20);
    put16(central, flags);
    put16(central, method);
    put16(central, 0x0000);
    put16(central, 0x0021);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(compressed));
    put32(central, static_cast<std::uint32_t>(size));
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, 0);  // extra
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0100644u << 16);  // regular file, rw-r--r--
    put32(central, offset);
    central += e.name;
  }
  // The directory offset and every byte before the end record must stay below 4 GiB for the 32-bit
  // fields.
  if (out.size() >= 0xFFFFFFFFu || central.size() >= 0xFFFFFFFFu ||
      out.size() + central.size() >= 0xFFFFFFFFu) {
    return invalid("l'archivio supera i 4 GiB e richiederebbe ZIP64");
  }
  std::uint32_t dir_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, kEndSig);
  // Disk numbers 0: a single-disk archive.
  put16(out, 0);
  put16(out, 0);
  // Entries on this disk and in total, both within 16 bits by the check at the start.
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, dir_offset);
  put16(out, 0);  // no comment
  // Frees a large unused reserve before returning.
  if (out.capacity() > out.size() + out.size() / 4 + 65536) out.shrink_to_fit();
  return out;
}

}  // namespace corvane::io
