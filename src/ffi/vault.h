// The recovery key (".crv"): the mapping of a reversible anonymization
// sealed with the user's passphrase, Argon2id for the key and
// XChaCha20-Poly1305 for the content (libsodium). The file travels between
// machines and versions, so everything in it is little-endian and the
// header that says how it was sealed is authenticated with the content:
//
//   offset  size  field
//        0     8  magic "CORVKEY" and 0x1A
//        8     2  format version (1)
//       10     2  key derivation (1: Argon2id 1.3; content: XChaCha20-Poly1305)
//       12     4  Argon2id operations
//       16     8  Argon2id memory in bytes
//       24    16  salt
//       40    24  nonce
//       64     …  the sealed content, its 16-byte tag at the end
//
// Content of version 1: u32 count, then per entry token, kind, original
// (each u32 length and UTF-8 bytes) and u32 count of variants with each
// variant the same way. Opening checks every header field against fixed
// bounds before any key is derived, so a crafted file can neither hang the
// app nor exhaust its memory. The passphrase is taken in Unicode NFC, so a
// key sealed with a typed «è» opens with a pasted decomposed one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "ffi/std_types.h"

namespace corvane::ffi {

inline constexpr std::size_t kVaultHeaderSize = 64;
inline constexpr std::size_t kVaultTagSize = 16;
// The largest key file either side accepts.
inline constexpr std::size_t kVaultMaxSize = std::size_t{64} << 20;

// The Argon2id cost written into a key.
struct VaultCost {
  std::uint32_t ops = 0;
  std::uint64_t memory = 0;  // bytes
};

// libsodium's MODERATE (3 passes over 256 MiB, about a second here): a key
// guards the originals of whole documents.
VaultCost default_vault_cost();
// The cheapest cost that opening accepts, for tests only.
VaultCost minimal_vault_cost();

// The bytes of a key file holding `mapping`, sealed with `passphrase` under
// a fresh salt and nonce (two seals never give the same file). Fails for an
// empty passphrase and for a mapping whose file would exceed kVaultMaxSize.
base::Result<base::Secret> seal_vault(const std::vector<MappingEntryDto>& mapping,
                                      std::string_view passphrase,
                                      VaultCost cost = default_vault_cost());

// The mapping back from a key file; one Italian sentence for a damaged or
// foreign file, a wrong passphrase or bounds that the file oversteps.
base::Result<std::vector<MappingEntryDto>> open_vault(std::string_view file,
                                                      std::string_view passphrase);

}  // namespace corvane::ffi
