// The in-memory ZIP package behind DOCX, XLSX, ODT and ODS: an archive read
// once into an ordered list of members with their uncompressed contents,
// edited by name, and written back as a new, deterministic archive.
//
// Reading enforces limits against forged archives (member count, declared
// total size, inflation past the declared size) before anything is
// inflated beyond what the directory declares. Member data is immutable and
// shared between copies of a package, so a handler may copy its package for
// `write_output`, `put` a few rewritten parts into the copy and write it,
// without the untouched members being duplicated in memory. A member no
// reader looks into may be kept packed, as the archive holds it: it is
// neither inflated nor deflated again, and goes into the new archive as it
// came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace corvane::io {

// Reading limits; the defaults serve every document the tool opens.
struct ZipLimits {
  std::size_t max_entries = 20'000;             // distinct names
  std::uint64_t max_total_size = 1'073'741'824;  // declared bytes, 1 GiB
  std::size_t max_reserve = 67'108'864;          // advance reservation per member, 64 MiB
  // Declared bytes of a member named *.xml or *.rels, a byte-order mark
  // aside. A reader that parses such members as XML sets its XML limit
  // here, so a member that limit would refuse is refused before a byte of it
  // is inflated, with the XML reader's sentence. No bound unless set.
  std::uint64_t max_markup_size = UINT64_MAX;
};

// A deflated member as its archive holds it: the raw deflate stream, with
// the CRC-32 and the size of its content that the directory declares. They
// are checked only when the content is read (read_packed).
struct PackedData {
  std::string deflated;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

// One member of a package. `name` is UTF-8 text, compared byte for byte
// (case-sensitive, no slash normalisation); it may hold any byte, NUL included.
struct ZipEntry {
  std::string name;
  // The content; shared, never modified in place. Null exactly when the
  // member is packed.
  std::shared_ptr<const std::string> content;
  // True when the member was stored uncompressed in the archive it was read
  // from; written back stored. Members added by `put` are deflated.
  bool stored = false;
  // The member as it was read, for a member read_package was asked to keep
  // packed; written back as it is.
  std::shared_ptr<const PackedData> packed;

  bool is_packed() const { return packed != nullptr; }
  // The member's uncompressed bytes; not for a packed member.
  const std::string& data() const { return *content; }
};

// A member named *.xml or *.rels in any case: one the office readers parse
// as XML.
bool is_markup_member(std::string_view name);

// Which deflated members read_package keeps packed: given the name of a
// member declared larger than kZipPackedMinSize and the first bytes of its
// content (kZipHeadSize of them, fewer in a shorter member), true to keep it
// packed. A reader packs only what it never looks into: lookup finds no data
// in a packed member. Smaller members are always read whole: carried over
// packed, they would save little.
using KeepPacked = std::function<bool(std::string_view name, std::string_view head)>;
inline constexpr std::size_t kZipHeadSize = 16;
inline constexpr std::uint64_t kZipPackedMinSize = std::uint64_t{1} << 20;  // 1 MiB

// The pieces read_packed hands over: this many bytes each, the last shorter.
inline constexpr std::size_t kZipChunkSize = std::size_t{1} << 18;  // 256 KiB

// An ordered list of members with unique names. Copying a package is cheap:
// the copy shares every member's data with the original until one of them
// `put`s new data under a name.
class ZipPackage {
 public:
  // The members in order: directory order for a read package, then the
  // members appended by `put`.
  const std::vector<ZipEntry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Part names of office packages are case-insensitive: each of the three
  // operations below takes the member with exactly this name, else the
  // first whose name differs from it only in ASCII case (WORD/SETTINGS.XML
  // for word/settings.xml). An exact match costs constant time.

  // The data of that member, or nullptr (also for a packed member). The
  // pointer stays valid until the member is replaced or removed.
  const std::string* lookup(std::string_view name) const;
  // The same data as a share of it (parsed in place, it is not copied), or
  // nullptr.
  std::shared_ptr<const std::string> lookup_shared(std::string_view name) const;

  // Replaces the data of that member (its stored name, position and `stored`
  // flag stay; the old data, packed or not, is released by this package), or
  // appends a new deflated member {name, data, stored = false}.
  void put(std::string_view name, std::string data);

  // Removes that member; true when one was removed. The others keep their
  // order.
  bool remove(std::string_view name);

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // The position of the member lookup takes, or npos.
  std::size_t position_of(std::string_view name) const;
  friend base::Result<ZipPackage> read_package(std::string_view archive, ZipLimits limits,
                                               const KeepPacked& keep_packed);

  std::vector<ZipEntry> entries_;
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
};

// Reads every file member of the archive into memory, in directory order.
// Folder members (names ending in '/' or '\\') are dropped; a repeated name
// stands at its first place with its last data and that data's `stored`
// flag; names without the UTF-8 flag are converted from code page 437. The
// local header must repeat the directory's name and method. The bytes are
// read in place and only borrowed. Fails with "archivio con troppe voci"
// (max_entries), "archivio troppo grande una volta decompresso" (max_total_size),
// "dimensione dichiarata non coerente" or "archivio non valido: " + the fault.
// The deflated members `keep_packed` accepts are kept packed: only their
// first bytes are inflated (a member whose first bytes cannot be is read
// whole, and refused as above), and their faults are found when they are
// read.
[[nodiscard]] base::Result<ZipPackage> read_package(std::string_view archive,
                                                   ZipLimits limits = {},
                                                   const KeepPacked& keep_packed = nullptr);

// The content of a packed member, inflated and handed to `sink` in pieces of
// kZipChunkSize bytes, never more than its declared size: fails as
// read_package would have failed on it ("dimensione dichiarata non coerente",
// "archivio non valido: " + the fault, the CRC-32 included), possibly after
// some pieces went to `sink`.
[[nodiscard]] base::Status read_packed(const ZipEntry& entry,
                                       const std::function<void(std::string_view)>& sink);
// The same content whole.
[[nodiscard]] base::Result<std::string> unpack(const ZipEntry& entry);

// Writes a new archive holding the members in list order: stored members
// stored, packed members as they were read, others raw-deflated at level 6;
// fixed date 1980-01-01 00:00, mode 0644, no extra fields, no data
// descriptor, UTF-8 flag only for non-ASCII names. The same package always gives the same bytes. Fails with
// "archivio non valido: " + the fault (a name that is not UTF-8, or anything
// that would need ZIP64).
[[nodiscard]] base::Result<std::string> write_package(const ZipPackage& package);

}  // namespace corvane::io
