// No copy of a passphrase, of the key's content or of an original goes back
// to the allocator readable: sealing, opening and restoring, on the paths
// that succeed and on those that fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ffi/restore.h"
#include "ffi/vault.h"
#include "freed_memory.h"

namespace corvane::ffi {
namespace {

using base::Secret;

// Longer than a short-string buffer, so a moved string carries them away
// instead of leaving them behind.
const std::string kOriginal = "Giulia Maria Neri Bellandi";
const std::string kVariant = "dott.ssa G. M. Neri Bellandi";
const std::string kComposed = "la mia passphrase perch\xC3\xA8 \xC3\xA8 lunga";
const std::string kDecomposed = "la mia passphrase perche\xCC\x80 e\xCC\x80 lunga";

std::vector<MappingEntryDto> mapping() {
  return {{"[PERSONA_1]", "PERSONA", kOriginal, {kVariant}}};
}

TEST(Wiping, SealAndOpen) {
  const std::vector<MappingEntryDto> m = mapping();
  const std::string wrong = kComposed + "x";
  Secret file;
  {
    support::FreedMemoryScan scan({kOriginal, kVariant, kComposed, kDecomposed});
    {
      auto sealed = seal_vault(m, kDecomposed, minimal_vault_cost());
      ASSERT_TRUE(sealed.ok());
      file = std::move(*sealed);
      auto opened = open_vault(file, kComposed);
      ASSERT_TRUE(opened.ok()) << opened.error();
      EXPECT_EQ(*opened, m);
      EXPECT_FALSE(open_vault(file, wrong).ok());
    }
    scan.stop();
    EXPECT_GT(scan.frees(), 0) << "the scan did not run";
    EXPECT_EQ(scan.unwiped(), 0);
  }
}

TEST(Wiping, RestoreText) {
  const std::vector<MappingEntryDto> m = mapping();
  const std::string text = "Firmato: [PERSONA_1], poi [persona 1] e ancora [PERSONA_1].";
  support::FreedMemoryScan scan({kOriginal});
  for (const bool lenient : {false, true}) {
    const RestoreResultDto r = restore_text(text, m, lenient);
    EXPECT_EQ(r.restored, lenient ? 3u : 2u);
  }
  scan.stop();
  EXPECT_GT(scan.frees(), 0) << "the scan did not run";
  EXPECT_EQ(scan.unwiped(), 0);
}

}  // namespace
}  // namespace corvane::ffi
