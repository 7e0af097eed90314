/*
 * Checks that wipe zeroes every byte a container owns, including bytes past its size, and leaves
 * it empty. The cases cover a heap string buffer, a string's inline buffer, byte vectors, and a
 * vector of strings whose popped slot still holds bytes. They also cover the WipeOnExit guard
 * during exception unwinding, and secure_zero on a raw array, on a null zero-length range and on
 * an empty string. Each test records data() and capacity() before wiping, then counts leftover
 * non-zero bytes over that whole range with nonzero.
 */
#include "base/wipe.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::base {
namespace {

// Counts the non-zero bytes in [p, p + n).
std::size_t nonzero(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  std::size_t count = 0;
  // The comparison adds 1 for each non-zero byte, so the result is 0 only when the whole range is
  // zeroed.
  for (std::size_t i = 0; i < n; ++i) count += b[i] != 0;
  return count;
}

TEST(Wipe, HeapStringWholeCapacity) {
  std::string s(200, 'x');
  s.resize(10);  // the secret's tail now lies beyond the size
  const char* buf = s.data();
  const std::size_t cap = s.capacity();
  // After the resize, capacity stays at least 200, so bytes 10 to 199 still hold 'x'; the assert
  // makes sure that stale tail exists to be checked.
  ASSERT_GE(cap, 200u);
  wipe(s);
  EXPECT_TRUE(s.empty());
  // The same pointer shows the bytes were zeroed in the allocation that held them; handing the
  // data to a fresh buffer would leave the old bytes readable.
  EXPECT_EQ(s.data(), buf) << "the buffer must be zeroed in place, not swapped";
  EXPECT_EQ(nonzero(buf, cap), 0u);
}

TEST(Wipe, ShortStringInlineBuffer) {
  std::string s = "RSSMRA80A01H501U";
  s.resize(3);
  s.shrink_to_fit();  // back into the inline buffer, with the rest of it stale
  const char* buf = s.data();
  // Capacity is read after shrink_to_fit, so the check covers whichever buffer the string then
  // uses, stale bytes included.
  const std::size_t cap = s.capacity();
  wipe(s);
  EXPECT_EQ(nonzero(buf, cap), 0u);
}

TEST(Wipe, ByteVectors) {
  std::vector<std::uint8_t> b(64, 0xAB);
  // Capacity stays 64, and bytes 4 to 63 keep 0xAB beyond the size.
  b.resize(4);
  const std::uint8_t* pb = b.data();
  const std::size_t cb = b.capacity();
  wipe(b);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(nonzero(pb, cb), 0u);

  std::vector<char> c(33, 'z');
  c.pop_back();
  const char* pc = c.data();
  const std::size_t cc = c.capacity();
  wipe(c);
  EXPECT_EQ(nonzero(pc, cc), 0u);
}

TEST(Wipe, StringListIncludingRemovedSlots) {
  std::vector<std::string> list;
  list.reserve(4);
  list.emplace_back(100, 'a');
  list.emplace_back("Mario");
  list.emplace_back("Rossi");
  list.pop_back();  // its inline bytes stay in the reserved slot
  const void* slots = list.data();
  // This counts the string objects themselves over every reserved slot, so the popped third slot's
  // inline bytes are included in the check.
  const std::size_t slots_bytes = list.capacity() * sizeof(std::string);
  wipe(list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(nonzero(slots, slots_bytes), 0u);
}

TEST(Wipe, OnExitAlsoOnException) {
  std::string secret(50, 's');
  const char* buf = secret.data();
  const std::size_t cap = secret.capacity();
  try {
    // The guard's destructor runs while the exception unwinds, so the secret must be emptied and
    // zeroed by the time the catch block ends.
    WipeOnExit guard(secret);
    throw std::runtime_error("errore");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(nonzero(buf, cap), 0u);
}

TEST(Wipe, SecureZeroAndEmpty) {
  char raw[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  secure_zero(raw, sizeof raw);
  EXPECT_EQ(nonzero(raw, sizeof raw), 0u);
  // A null pointer with zero length must be accepted and touch no memory.
  secure_zero(nullptr, 0);
  std::string empty;
  wipe(empty);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace corvane::base
