/*
 * Seals a reversible anonymization's mapping into a recovery-key file with a passphrase, and opens
 * such a file back into the mapping. seal_vault writes the 64-byte header, derives the content key
 * with Argon2id from the NFC-normalised passphrase and a random salt, and encrypts the serialized
 * mapping with the header as associated data. open_vault checks size, magic, version, derivation
 * and cost bounds before deriving anything, then decrypts and parses the content with
 * ContentReader. init_sodium must run before any libsodium call, so both entry points call it
 * first.
 */
#include "ffi/vault.h"

#include <sodium.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/check.h"
#include "base/secret.h"
#include "base/unicode.h"

namespace corvane::ffi {

namespace {

using base::Secret;

constexpr std::array<char, 8> kMagic = {'C', 'O', 'R', 'V', 'K', 'E', 'Y', '\x1A'};
constexpr std::uint16_t kVersion = 1;
constexpr std::uint16_t kKdfArgon2id = 1;
constexpr std::size_t kSaltSize = crypto_pwhash_SALTBYTES;
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
// These sizes fix the header layout: salt at 24 plus 16 gives the nonce at 40, and 40 plus 24
// gives the 64-byte header.
static_assert(kSaltSize == 16 && kNonceSize == 24 && kKeySize == 32);
// Ties the tag that libsodium appends to the size the header and the file-size checks assume.
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kVaultTagSize);

// Bounds a key's cost must keep: beyond them a crafted file could make the
// derivation run for minutes or ask for gigabytes.
constexpr std::uint32_t kMaxOps = 10;
// 1 GiB, the most memory a key's Argon2id cost may ask for.
constexpr std::uint64_t kMaxMemory = std::uint64_t{1} << 30;

// Used both for a version below 1 and for content that decrypts but does not parse.
const char* const kDamaged = "la chiave di ripristino è danneggiata o non è completa";
const char* const kWrongPassphrase =
    "impossibile aprire la chiave di ripristino: passphrase errata o file danneggiato";

// call_once makes concurrent first calls initialise libsodium exactly once.
void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) base::fatal("libsodium non inizializzabile");
  });
}

// Into the file (a std::string) and into the plaintext (a Secret).
template <class Out>
void put_le(Out& out, std::uint64_t v, int bytes) {
  // Writes the low `bytes` bytes of v, least significant first; v = 0x0102 with bytes = 2 gives
  // 0x02 then 0x01.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Does no bounds check: the caller must make sure at + bytes fits within in, which open_vault's
// minimum-size check covers for every header field.
std::uint64_t get_le(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    v |= std::uint64_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  }
  return v;
}

// The passphrase in NFC. ICU works in UTF-16, so the text passes through
// two buffers of our own that are zeroed afterwards. A text that is already
// in NFC (every ASCII one), and one ICU cannot take (not UTF-8, or absurdly
// long), is used as it is.
Secret nfc_passphrase(std::string_view utf8) {
  // The 1 MiB cap keeps every size cast to int32 for ICU within range.
  if (base::is_ascii(utf8) || utf8.size() > (std::size_t{1} << 20)) return Secret(utf8);

  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status)) base::fatal(std::string("tabelle Unicode non disponibili: ") + u_errorName(status));

  // UTF-16 never needs more units than UTF-8 has bytes, so utf8.size() units always hold the
  // conversion.
  base::Wiped<std::vector<UChar>> in(utf8.size());
  std::int32_t in_len = 0;
  u_strFromUTF8(in.data(), static_cast<std::int32_t>(in.size()), &in_len, utf8.data(),
                static_cast<std::int32_t>(utf8.size()), &status);
  // ICU calls do nothing once status holds a failure, so this check and the one after u_strToUTF8
  // cover every earlier step.
  if (U_FAILURE(status) || unorm2_isNormalized(nfc, in.data(), in_len, &status)) return Secret(utf8);
  // Composition never needs more than three units for one.
  base::Wiped<std::vector<UChar>> out(static_cast<std::size_t>(in_len) * 3);
  const std::int32_t out_len = unorm2_normalize(nfc, in.data(), in_len, out.data(),
                                                static_cast<std::int32_t>(out.size()), &status);
  Secret bytes;
  // Each UTF-16 unit becomes at most 3 UTF-8 bytes, since a surrogate pair's two units become 4.
  bytes.resize(static_cast<std::size_t>(out_len) * 3);
  std::int32_t bytes_len = 0;
  u_strToUTF8(bytes.data(), static_cast<std::int32_t>(bytes.size()), &bytes_len, out.data(),
              out_len, &status);
  if (U_FAILURE(status)) return Secret(utf8);
  bytes.resize(static_cast<std::size_t>(bytes_len));
  return bytes;
}

// The content key from the passphrase into `key` (kKeySize bytes); false
// when libsodium could not run the derivation (no memory for it).
bool derive(base::Wiped<std::vector<unsigned char>>& key, std::string_view passphrase,
            const unsigned char* salt, VaultCost cost) {
  const Secret normalised = nfc_passphrase(passphrase);
  // Both sealing and opening go through here, so a passphrase sealed in any normal form derives
  // the same key.
  return crypto_pwhash(key.data(), key.size(), normalised.data(), normalised.size(), salt,
                       cost.ops, static_cast<std::size_t>(cost.memory),
                       crypto_pwhash_ALG_ARGON2ID13) == 0;
}

// Must count exactly what seal_vault writes: 4 for the entry count, and per entry three
// length-prefixed texts, a 4-byte variant count and each length-prefixed variant.
std::size_t content_size(const std::vector<MappingEntryDto>& mapping) {
  std::size_t n = 4;
  for (const MappingEntryDto& e : mapping) {
    n += 4 + e.token.size() + 4 + e.kind.size() + 4 + e.original.size() + 4;
    for (const Secret& v : e.variants) n += 4 + v.size();
  }
  return n;
}

template <class Out>
void put_string(Out& out, std::string_view s) {
  put_le(out, s.size(), 4);
  out.append(s);
}

// Reads the content of version 1 with every count and length checked
// against what is left.
class ContentReader {
 public:
  explicit ContentReader(std::string_view in) : in_(in) {}

  bool u32(std::uint32_t& v) {
    // pos_ never passes in_.size(), so this subtraction cannot wrap.
    if (in_.size() - pos_ < 4) return false;
    v = static_cast<std::uint32_t>(get_le(in_, pos_, 4));
    pos_ += 4;
    return true;
  }
  bool text(Secret& out) {
    std::uint32_t n = 0;
    // The length is checked against what remains before substr, so a crafted length cannot read
    // past the content.
    if (!u32(n) || n > in_.size() - pos_) return false;
    const std::string_view s = in_.substr(pos_, n);
    if (!base::is_valid_utf8(s)) return false;
    out.assign(s);
    pos_ += n;
    return true;
  }
  // A count of items of at least `min_size` bytes each that the rest can hold.
  bool count(std::uint32_t& n, std::size_t min_size) {
    // Caps the count by the bytes left, so reserve cannot be asked for more than the content could
    // hold; 100 bytes left at 16 per item allows at most 6.
    return u32(n) && n <= (in_.size() - pos_) / min_size;
  }
  bool done() const { return pos_ == in_.size(); }

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
};

bool read_content(std::string_view content, std::vector<MappingEntryDto>& out) {
  ContentReader r(content);
  std::uint32_t entries = 0;
  // 16 is an entry's least size: three text lengths and a variant count of 4 bytes each.
  if (!r.count(entries, 16)) return false;
  out.reserve(entries);
  for (std::uint32_t i = 0; i < entries; ++i) {
    MappingEntryDto e;
    std::uint32_t variants = 0;
    if (!r.text(e.token) || !r.text(e.kind) || !r.text(e.original) || !r.count(variants, 4)) {
      return false;
    }
    e.variants.reserve(variants);
    for (std::uint32_t j = 0; j < variants; ++j) {
      if (!r.text(e.variants.emplace_back())) return false;
    }
    out.push_back(std::move(e));
  }
  // Trailing bytes after the last entry count as damage.
  return r.done();
}

}  // namespace

// The cost is written into each file and opening accepts any cost within bounds, so a default
// beyond kMaxOps or kMaxMemory would seal files that open_vault refuses.
VaultCost default_vault_cost() {
  return {crypto_pwhash_argon2id_OPSLIMIT_MODERATE, crypto_pwhash_argon2id_MEMLIMIT_MODERATE};
}

// Also the lower bound open_vault enforces.
VaultCost minimal_vault_cost() {
  return {crypto_pwhash_argon2id_OPSLIMIT_MIN, crypto_pwhash_argon2id_MEMLIMIT_MIN};
}

base::Result<Secret> seal_vault(const std::vector<MappingEntryDto>& mapping,
                                std::string_view passphrase, VaultCost cost) {
  init_sodium();
  if (passphrase.empty()) return base::fail("la passphrase della chiave di ripristino è vuota");
  const std::size_t plain_size = content_size(mapping);
  // Keeps the finished file within kVaultMaxSize, the same limit open_vault applies.
  if (plain_size > kVaultMaxSize - kVaultHeaderSize - kVaultTagSize) {
    return base::fail("troppi valori per una sola chiave di ripristino");
  }

  std::string file;
  file.reserve(kVaultHeaderSize + plain_size + kVaultTagSize);
  file.append(kMagic.data(), kMagic.size());
  put_le(file, kVersion, 2);
  put_le(file, kKdfArgon2id, 2);
  put_le(file, cost.ops, 4);
  put_le(file, cost.memory, 8);
  // One random draw supplies the salt (first 16 bytes) and the nonce (next 24), which land at
  // header offsets 24 and 40.
  std::array<unsigned char, kSaltSize + kNonceSize> random{};
  randombytes_buf(random.data(), random.size());
  file.append(reinterpret_cast<const char*>(random.data()), random.size());

  base::Wiped<std::vector<unsigned char>> key(kKeySize);
  if (!derive(key, passphrase, random.data(), cost)) {
    return base::fail("memoria insufficiente per cifrare la chiave di ripristino");
  }

  Secret plain;
  plain.reserve(plain_size);
  put_le(plain, mapping.size(), 4);
  for (const MappingEntryDto& e : mapping) {
    put_string(plain, e.token);
    put_string(plain, e.kind);
    put_string(plain, e.original);
    put_le(plain, e.variants.size(), 4);
    for (const Secret& v : e.variants) put_string(plain, v);
  }

  // The header is complete before this point; the ciphertext and tag are written directly after
  // it, and the whole header is passed as associated data, so altering any header byte makes
  // opening fail.
  file.resize(kVaultHeaderSize + plain.size() + kVaultTagSize);
  unsigned long long sealed = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      reinterpret_cast<unsigned char*>(file.data() + kVaultHeaderSize), &sealed,
      reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
      reinterpret_cast<const unsigned char*>(file.data()), kVaultHeaderSize, nullptr,
      random.data() + kSaltSize, key.data());
  return Secret(std::move(file));
}

base::Result<std::vector<MappingEntryDto>> open_vault(std::string_view file,
                                                      std::string_view passphrase) {
  init_sodium();
  // Every later fixed-offset read up to byte 64 relies on this minimum of header plus tag.
  if (file.size() < kVaultHeaderSize + kVaultTagSize) {
    return base::fail("il file è troppo corto per essere una chiave di ripristino");
  }
  if (file.size() > kVaultMaxSize) {
    return base::fail("il file è troppo grande per essere una chiave di ripristino");
  }
  if (file.substr(0, kMagic.size()) != std::string_view(kMagic.data(), kMagic.size())) {
    return base::fail("il file non è una chiave di ripristino di CORVANE");
  }
  const std::uint64_t version = get_le(file, 8, 2);
  if (version != kVersion) {
    return base::fail(version > kVersion
                          ? "la chiave di ripristino è di una versione più recente: aggiorna CORVANE"
                          : kDamaged);
  }
  if (get_le(file, 10, 2) != kKdfArgon2id) {
    return base::fail("la chiave di ripristino usa una cifratura sconosciuta");
  }
  const VaultCost cost{static_cast<std::uint32_t>(get_le(file, 12, 4)), get_le(file, 16, 8)};
  const VaultCost least = minimal_vault_cost();
  // Checked before derive so a crafted cost cannot make the derivation hang or exhaust memory.
  if (cost.ops < least.ops || cost.ops > kMaxOps || cost.memory < least.memory ||
      cost.memory > kMaxMemory) {
    return base::fail("la chiave di ripristino chiede una cifratura fuori dai limiti ammessi");
  }

  const auto* header = reinterpret_cast<const unsigned char*>(file.data());
  base::Wiped<std::vector<unsigned char>> key(kKeySize);
  if (!derive(key, passphrase, header + 24, cost)) {
    return base::fail("memoria insufficiente per aprire la chiave di ripristino");
  }
  const std::size_t sealed_size = file.size() - kVaultHeaderSize;
  Secret plain;
  plain.resize(sealed_size - kVaultTagSize);
  unsigned long long plain_size = 0;
  // A wrong passphrase and a tampered file both fail authentication here and cannot be told apart,
  // hence one message.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &plain_size, nullptr,
          header + kVaultHeaderSize, sealed_size, header, kVaultHeaderSize, header + 40,
          key.data()) != 0) {
    return base::fail(kWrongPassphrase);
  }
  std::vector<MappingEntryDto> mapping;
  if (!read_content(plain, mapping)) return base::fail(kDamaged);
  return mapping;
}

}  // namespace corvane::ffi
