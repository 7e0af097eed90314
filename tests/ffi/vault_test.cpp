// The recovery key file: what it holds comes back only with the passphrase
// it was sealed with, and any change to any byte, any cut and any addition
// is refused. The tests seal at the cheapest cost opening accepts.
#include "ffi/vault.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

namespace corvane::ffi {
namespace {

using base::Secret;

const std::string kPassphrase = "cavallo batteria graffetta";
const char* const kWrong =
    "impossibile aprire la chiave di ripristino: passphrase errata o file danneggiato";

std::vector<MappingEntryDto> sample_mapping() {
  return {
      {"[PERSONA_1]", "PERSONA", "Giulia Neri", {"NERI Giulia", "Neri"}},
      {"[CF_1]", "CF", "NREGLI80A41H501X", {}},
      {"[INDIRIZZO_1]", "INDIRIZZO", "Via Località Sant'Andrea 3, Forlì", {}},
  };
}

std::string sealed(const std::vector<MappingEntryDto>& mapping,
                   const std::string& passphrase = kPassphrase) {
  base::Result<Secret> file = seal_vault(mapping, passphrase, minimal_vault_cost());
  EXPECT_TRUE(file.ok()) << file.error();
  return file ? file->str() : std::string();
}

void put_le(std::string& file, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) file[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

TEST(Vault, RoundTrip) {
  for (const auto& mapping : {sample_mapping(), std::vector<MappingEntryDto>{}}) {
    const std::string file = sealed(mapping);
    const auto opened = open_vault(file, kPassphrase);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(*opened, mapping);
  }
}

// The header says how the file was sealed, little-endian at fixed places.
TEST(Vault, HeaderLayout) {
  const std::string file = sealed({});
  ASSERT_EQ(file.size(), kVaultHeaderSize + 4 + kVaultTagSize);
  EXPECT_EQ(file.substr(0, 8), std::string("CORVKEY\x1A", 8));
  EXPECT_EQ(file.substr(8, 4), std::string("\x01\x00\x01\x00", 4));  // version 1, Argon2id
  EXPECT_EQ(file.substr(12, 4), std::string("\x01\x00\x00\x00", 4));  // 1 operation
  EXPECT_EQ(file.substr(16, 8), std::string("\x00\x20\x00\x00\x00\x00\x00\x00", 8));  // 8 KiB
}

TEST(Vault, TwoSealsOfOneMappingDiffer) {
  const std::string a = sealed(sample_mapping());
  const std::string b = sealed(sample_mapping());
  EXPECT_NE(a.substr(24, 40), b.substr(24, 40));  // salt and nonce
  EXPECT_NE(a.substr(kVaultHeaderSize), b.substr(kVaultHeaderSize));
}

TEST(Vault, WrongPassphraseIsRefused) {
  const std::string file = sealed(sample_mapping());
  for (const std::string& other : {std::string("cavallo batteria graffetta "), std::string(""),
                                   std::string("Cavallo batteria graffetta")}) {
    const auto opened = open_vault(file, other);
    ASSERT_FALSE(opened.ok()) << "«" << other << "»";
    EXPECT_EQ(opened.error(), kWrong);
  }
}

// The passphrase is taken as typed but in NFC: «è» written as e and a
// combining grave accent opens a key sealed with the precomposed letter.
TEST(Vault, PassphraseIsComparedInNfc) {
  const std::string composed = "perch\xC3\xA8 no, Forl\xC3\xAC";
  const std::string decomposed = "perche\xCC\x80 no, Forli\xCC\x80";
  const std::string file = sealed(sample_mapping(), composed);
  const auto opened = open_vault(file, decomposed);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(*opened, sample_mapping());
  EXPECT_TRUE(open_vault(sealed({}, decomposed), composed).ok());
  // Bytes that are not UTF-8 (the app never sends them) are used as they are.
  const std::string broken = "passphrase \xC3 \xFF";
  EXPECT_TRUE(open_vault(sealed({}, broken), broken).ok());
  EXPECT_FALSE(open_vault(sealed({}, broken), "passphrase  ").ok());
}

TEST(Vault, EmptyPassphraseIsNotSealed) {
  const auto file = seal_vault(sample_mapping(), "", minimal_vault_cost());
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error(), "la passphrase della chiave di ripristino è vuota");
}

// Every byte of the file counts: header fields are authenticated with the
// content, so a flip anywhere is refused, whatever field it lands in.
TEST(Vault, EveryByteFlipIsRefused) {
  const std::string file = sealed(sample_mapping());
  for (std::size_t i = 0; i < file.size(); ++i) {
    for (const unsigned char mask : {0x01, 0x80}) {
      std::string damaged = file;
      damaged[i] = static_cast<char>(damaged[i] ^ mask);
      EXPECT_FALSE(open_vault(damaged, kPassphrase).ok()) << "byte " << i << " mask " << int(mask);
    }
  }
}

TEST(Vault, CutOrExtendedFileIsRefused) {
  const std::string file = sealed(sample_mapping());
  for (std::size_t n = 0; n < file.size(); ++n) {
    EXPECT_FALSE(open_vault(file.substr(0, n), kPassphrase).ok()) << n << " bytes";
  }
  for (const std::string& tail : {std::string(1, '\0'), std::string("x"), std::string(16, '\0')}) {
    EXPECT_FALSE(open_vault(file + tail, kPassphrase).ok()) << tail.size() << " more";
  }
}

struct BadHeader {
  const char* name;
  std::size_t at;
  std::uint64_t value;
  int bytes;
  std::string message;
};

// Fields are checked in order before anything is derived: absurd costs are
// refused by their bounds, never attempted.
TEST(Vault, HeaderFieldsAreCheckedBeforeDeriving) {
  const std::string bounds = "la chiave di ripristino chiede una cifratura fuori dai limiti ammessi";
  const BadHeader rows[] = {
      {"magic", 0, 0x59454B5652, 5, "il file non è una chiave di ripristino di CORVANE"},
      {"newer_version", 8, 2, 2,
       "la chiave di ripristino è di una versione più recente: aggiorna CORVANE"},
      {"version_zero", 8, 0, 2, "la chiave di ripristino è danneggiata o non è completa"},
      {"unknown_kdf", 10, 7, 2, "la chiave di ripristino usa una cifratura sconosciuta"},
      {"no_operations", 12, 0, 4, bounds},
      {"eleven_operations", 12, 11, 4, bounds},
      {"four_billion_operations", 12, 0xFFFFFFFF, 4, bounds},
      {"memory_below_minimum", 16, 4096, 8, bounds},
      {"memory_above_1_gib", 16, (std::uint64_t{1} << 30) + 1024, 8, bounds},
      {"memory_2_pow_63", 16, std::uint64_t{1} << 63, 8, bounds},
  };
  const std::string file = sealed(sample_mapping());
  for (const BadHeader& row : rows) {
    std::string crafted = file;
    put_le(crafted, row.at, row.value, row.bytes);
    const auto opened = open_vault(crafted, kPassphrase);
    ASSERT_FALSE(opened.ok()) << row.name;
    EXPECT_EQ(opened.error(), row.message) << row.name;
  }
  const std::string too_big(kVaultMaxSize + 1, '\0');
  EXPECT_EQ(open_vault(too_big, kPassphrase).error(),
            "il file è troppo grande per essere una chiave di ripristino");
  EXPECT_EQ(open_vault("CORVKEY", kPassphrase).error(),
            "il file è troppo corto per essere una chiave di ripristino");
}

// A content that authenticates but does not read as a mapping (counts the
// bytes cannot pay for, text that is not UTF-8, bytes left over) is refused
// without reserving for what it claims.
TEST(Vault, AuthenticContentThatDoesNotReadIsRefused) {
  const std::string file = sealed({});
  const auto* header = reinterpret_cast<const unsigned char*>(file.data());
  unsigned char key[32];
  ASSERT_EQ(crypto_pwhash(key, sizeof key, kPassphrase.data(), kPassphrase.size(), header + 24,
                          1, 8192, crypto_pwhash_ALG_ARGON2ID13),
            0);
  const std::string contents[] = {
      std::string("\xFF\xFF\xFF\x7F", 4),                           // 2^31 - 1 entries
      std::string("\x01\0\0\0\x02\0\0\0\xC3\x28\0\0\0\0\0\0\0\0\0\0\0\0", 22),  // not UTF-8
      std::string("\0\0\0\0x", 5),                                   // a byte left over
      std::string("\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xFF\xFF\xFF\x7F", 20),  // variants
  };
  for (const std::string& content : contents) {
    std::string crafted = file.substr(0, kVaultHeaderSize);
    crafted.resize(kVaultHeaderSize + content.size() + kVaultTagSize);
    unsigned long long n = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        reinterpret_cast<unsigned char*>(crafted.data() + kVaultHeaderSize), &n,
        reinterpret_cast<const unsigned char*>(content.data()), content.size(), header,
        kVaultHeaderSize, nullptr, header + 40, key);
    const auto opened = open_vault(crafted, kPassphrase);
    ASSERT_FALSE(opened.ok()) << content.size();
    EXPECT_EQ(opened.error(), "la chiave di ripristino è danneggiata o non è completa");
  }
}

// MODERATE, what the app seals with (the one seal at that cost is the
// library's own test).
TEST(Vault, ProductionCost) {
  const VaultCost cost = default_vault_cost();
  EXPECT_EQ(cost.ops, 3u);
  EXPECT_EQ(cost.memory, std::uint64_t{256} << 20);
}

}  // namespace
}  // namespace corvane::ffi
