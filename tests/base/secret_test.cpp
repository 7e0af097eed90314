/*
 * Checks that Secret and Wiped<std::vector<std::uint8_t>> zero the bytes they hold before
 * releasing or abandoning storage, and that otherwise they behave like the string and vector they
 * wrap. The parameterized SecretRelease suite runs each ReleaseCase lambda between the creation
 * and stop() of a support::FreedMemoryScan that looks for kSecret, and is instantiated twice: once
 * with Secret cases, once with byte-buffer cases. Each instantiation has a control test that grows
 * a plain std::string or std::vector the same way and must be reported, so a zero count from the
 * wrapper cases means something. The other tests read the buffer directly after clear, shrink,
 * move and wipe to see which bytes were zeroed and which storage was kept.
 */
#include "base/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "freed_memory.h"

namespace corvane::base {
namespace {

// Longer than a short-string buffer, so it lives in a block of its own.
constexpr const char* kSecret = "Ottavio Quintavalle di Bassano";

// Counts the non-zero bytes in [p, p + n), so a result of 0 means the whole range was zeroed; for
// example, the bytes 'x', 0, 'x' give 2.
std::size_t nonzero(const char* p, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += p[i] != 0;
  return count;
}

// Twice the secret, built without a plain string.
Secret doubled() {
  // Appending kSecret to itself gives a value twice as long, so assigning it over a one-copy
  // Secret has to move to a bigger block and release the old one.
  Secret s(kSecret);
  s.append(kSecret);
  return s;
}

// One way of handling a secret; every block it releases must be zeroed.
struct ReleaseCase {
  // Used both as the printed parameter and as the test-name suffix, so it must be a valid, unique
  // gtest name within each instantiation.
  const char* name;
  std::function<void()> run;
};

// Found by gtest through argument-dependent lookup, so failure messages show the case name instead
// of the raw bytes of the std::function.
void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

class SecretRelease : public ::testing::TestWithParam<ReleaseCase> {};

// The scan is created before run() and stopped after it, so only releases made by the case itself
// count. The frees() check stops a case from passing just because it released nothing.
TEST_P(SecretRelease, NoReleasedBlockHoldsTheBytes) {
  support::FreedMemoryScan scan({kSecret});
  GetParam().run();
  scan.stop();
  EXPECT_GT(scan.frees(), 0) << "the case released nothing";
  EXPECT_EQ(scan.unwiped(), 0);
}

// Each lambda forces a different release path: destruction, step-by-step reallocation, reserve,
// taking a std::string's buffer, copy and move assignment over an existing block, vector
// reallocation that relocates Secret objects, and hash-set nodes.
INSTANTIATE_TEST_SUITE_P(
    Secret, SecretRelease,
    ::testing::Values(
        ReleaseCase{"destroyed", [] { Secret s(kSecret); }},
        ReleaseCase{"grown_one_byte_at_a_time",
                    [] {
                      Secret s;
                      // Growing one byte at a time from empty passes through every capacity step;
                      // the six appends then cause further reallocations of the long value.
                      for (const char* c = kSecret; *c != '\0'; ++c) s.push_back(*c);
                      for (int i = 0; i < 6; ++i) s.append(kSecret);
                    }},
        ReleaseCase{"reserved_after_filling",
                    [] {
                      Secret s(kSecret);
                      s.reserve(4096);
                    }},
        ReleaseCase{"taken_from_a_string",
                    [] {
                      std::string plain(kSecret);
                      const Secret s(std::move(plain));
                    }},
        ReleaseCase{"copy_assigned_over_with_growth",
                    [] {
                      Secret s(kSecret);
                      const Secret longer = doubled();
                      s = longer;
                    }},
        ReleaseCase{"move_assigned_over",
                    [] {
                      Secret s(kSecret);
                      Secret other = doubled();
                      s = std::move(other);
                    }},
        ReleaseCase{"list_of_secrets_grown",
                    [] {
                      std::vector<Secret> list;
                      // Alternating long and short values means that, when the vector reallocates,
                      // relocated slots hold both heap-backed and inline contents.
                      for (int i = 0; i < 40; ++i) list.emplace_back(i % 2 == 0 ? kSecret : "Neri");
                    }},
        ReleaseCase{"hash_set_keys",
                    [] {
                      std::unordered_set<Secret> set;
                      set.insert(Secret(kSecret));
                      set.insert(doubled());
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// If this expectation failed, the scan would be blind, and every parameterized case above would
// pass however Secret behaved.
TEST(SecretRelease, PlainStringGrowthIsCaught) {
  // The scan itself can fail: a std::string grown the same way leaves its
  // old buffers behind.
  support::FreedMemoryScan scan({kSecret});
  {
    std::string s(kSecret);
    for (int i = 0; i < 6; ++i) s.append(kSecret);
  }
  scan.stop();
  EXPECT_GT(scan.unwiped(), 0);
}

// Shrinking to 10 first keeps a capacity of at least 200, so clear() has to zero bytes beyond the
// current size, not only the 10 in use, while keeping the same block.
TEST(Secret, ClearZeroesTheWholeCapacityAndKeepsIt) {
  Secret s(std::string(200, 'x'));
  s.resize(10);
  const char* buf = s.data();
  const std::size_t cap = s.capacity();
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.data(), buf);
  EXPECT_EQ(s.capacity(), cap);
  EXPECT_EQ(nonzero(buf, cap), 0u);
}

TEST(Secret, ShrinkingZeroesTheCutTail) {
  Secret s(std::string(64, 'x'));
  const char* buf = s.data();
  s.resize(4);
  EXPECT_EQ(s, "xxxx");
  // The 60 bytes checked are the 64 originally filled minus the 4 that remain.
  EXPECT_EQ(nonzero(buf + 4, 60), 0u);
}

TEST(Secret, MovedFromKeepsNoInlineCopy) {
  // Short values sit inside the object; a move copies them out.
  Secret src("NREGLI80");
  // A short value sits in the object's own buffer, so the pointer and capacity taken here describe
  // storage that stays inside src after the move.
  const char* inline_buf = src.data();
  const std::size_t inline_cap = src.capacity();
  Secret dst(std::move(src));
  EXPECT_EQ(dst, "NREGLI80");
  EXPECT_EQ(nonzero(inline_buf, inline_cap), 0u) << "move construction";

  Secret target("altro");
  // target_buf points into dst's inline buffer, which move assignment must zero once its contents
  // have gone to target.
  const char* target_buf = dst.data();
  target = std::move(dst);
  EXPECT_EQ(target, "NREGLI80");
  EXPECT_EQ(nonzero(target_buf, inline_cap), 0u) << "move assignment";

  std::string plain = "RSSMRA";
  const char* plain_buf = plain.data();
  const Secret taken(std::move(plain));
  EXPECT_EQ(taken, "RSSMRA");
  EXPECT_EQ(nonzero(plain_buf, 15), 0u) << "taken from a std::string";
}

TEST(Secret, ReadsAndComparesAsText) {
  const Secret s("Mario Rossi");
  // Secret converts implicitly to const std::string& and std::string_view, so it can be passed
  // wherever plain text is read.
  const std::string& as_string = s;
  const std::string_view as_view = s;
  EXPECT_EQ(as_string, "Mario Rossi");
  EXPECT_EQ(as_view.size(), 11u);
  EXPECT_EQ(s, std::string("Mario Rossi"));
  EXPECT_EQ(s, std::string_view("Mario Rossi"));
  EXPECT_EQ(s, Secret("Mario Rossi"));
  EXPECT_NE(s, "Mario");
  // The search target starts at byte 6 because the first word has five letters followed by a
  // space.
  EXPECT_EQ(s.find("Rossi"), 6u);
  EXPECT_EQ(s.find(' '), 5u);
  EXPECT_EQ(s.compare(6, 5, "Rossi"), 0);
  EXPECT_LT(Secret("Anna"), Secret("Bruno"));
  // Comparing vector<Secret> with vector<std::string> relies on element-wise mixed equality; the
  // next line checks that a difference in length is enough to make them unequal.
  EXPECT_EQ(std::vector<Secret>({"a", "b"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(std::vector<Secret>({"a"}) == (std::vector<std::string>{"a", "b"}));
}

TEST(Secret, ListWipeZeroesTheSlots) {
  std::vector<Secret> list;
  list.reserve(4);
  list.emplace_back("Neri");
  list.emplace_back(std::string(100, 'a'));
  const char* slots = reinterpret_cast<const char*>(list.data());
  // The whole slot array is checked, including the two reserved but unused slots and the inline
  // bytes of the short element.
  const std::size_t bytes = list.capacity() * sizeof(Secret);
  wipe(list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(nonzero(slots, bytes), 0u);
}

using Bytes = Wiped<std::vector<std::uint8_t>>;

// The secret's bytes in a buffer of their own, copied from the literal.
Bytes secret_bytes() {
  // Bytes(n) starts zero-filled (see SizedStartsZeroedAndReadsAsARange), and the memcpy then
  // overwrites exactly strlen(kSecret) bytes, with no terminator.
  Bytes b(std::strlen(kSecret));
  std::memcpy(b.data(), kSecret, b.size());
  return b;
}

void append(Bytes& b, const char* text) {
  // Pushing one byte at a time makes the buffer pass through repeated reallocations instead of one
  // bulk copy.
  for (const char* c = text; *c != '\0'; ++c) b.push_back(static_cast<std::uint8_t>(*c));
}

INSTANTIATE_TEST_SUITE_P(
    WipedBuffer, SecretRelease,
    ::testing::Values(
        ReleaseCase{"destroyed", [] { const Bytes b = secret_bytes(); }},
        ReleaseCase{"grown_one_value_at_a_time",
                    [] {
                      Bytes b;
                      for (int i = 0; i < 7; ++i) append(b, kSecret);
                    }},
        ReleaseCase{"grown_in_place_of_arguments",
                    [] {
                      // Each new value is read from the storage that growing
                      // replaces.
                      Bytes b = secret_bytes();
                      // At step i the size is strlen(kSecret) + i, so b[i] is always in range, and
                      // it refers to storage that the push_back may be about to replace.
                      for (int i = 0; i < 200; ++i) b.push_back(b[static_cast<std::size_t>(i)]);
                    }},
        ReleaseCase{"reserved_after_filling",
                    [] {
                      Bytes b = secret_bytes();
                      b.reserve(4096);
                    }},
        ReleaseCase{"resized_larger",
                    [] {
                      Bytes b = secret_bytes();
                      b.resize(4096);
                    }},
        ReleaseCase{"assigned_over_with_growth",
                    [] {
                      Bytes b = secret_bytes();
                      // The 4096-byte fill is larger than the current capacity, so assign has to
                      // move to a new block and give up the one holding kSecret.
                      b.assign(4096, 0);
                    }},
        ReleaseCase{"grown_by_insertion",
                    [] {
                      Bytes b = secret_bytes();
                      // Inserting three bytes at the front 100 times shifts the secret bytes
                      // through several reallocations, adding 300 bytes in all.
                      for (int i = 0; i < 100; ++i) b.insert(b.begin(), {1, 2, 3});
                    }},
        ReleaseCase{"copied_and_copy_assigned_over_with_growth",
                    [] {
                      const Bytes b = secret_bytes();
                      Bytes copy = b;
                      Bytes twice = b;
                      twice.insert(twice.end(), {1, 2, 3});
                      // copy holds the shorter value and twice the longer one, so this assignment
                      // makes copy grow and release its old block.
                      copy = twice;
                    }},
        ReleaseCase{"move_assigned_over",
                    [] {
                      Bytes b = secret_bytes();
                      Bytes other(64, 1);
                      b = std::move(other);
                    }},
        ReleaseCase{"list_of_buffers_grown",
                    [] {
                      std::vector<Bytes> list;
                      // Relocating the outer vector moves Bytes objects, whose byte blocks are
                      // released only when list is destroyed at the end of the lambda.
                      for (int i = 0; i < 40; ++i) list.push_back(secret_bytes());
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WipedBufferRelease, PlainVectorGrowthIsCaught) {
  support::FreedMemoryScan scan({kSecret});
  {
    std::vector<std::uint8_t> v(kSecret, kSecret + std::strlen(kSecret));
    // Without a wrapper, reserve leaves the old block holding kSecret, which the scan must report.
    v.reserve(4096);
  }
  scan.stop();
  EXPECT_GT(scan.unwiped(), 0);
}

TEST(WipedBuffer, SizedStartsZeroedAndReadsAsARange) {
  Bytes b(5);
  EXPECT_EQ(nonzero(reinterpret_cast<const char*>(b.data()), 5), 0u);
  b[1] = 7;
  const std::span<const std::uint8_t> read = b;
  EXPECT_EQ(read.size(), 5u);
  EXPECT_EQ(std::count(b.begin(), b.end(), 7), 1);
  EXPECT_EQ(b.get(), (std::vector<std::uint8_t>{0, 7, 0, 0, 0}));
  // Braces pick the initializer-list constructor, giving one element of value 5 rather than five
  // zeroed elements.
  EXPECT_EQ(Bytes{5}.get(), std::vector<std::uint8_t>{5}) << "braces hold values, as for std::vector";
}

TEST(WipedBuffer, ClearZeroesTheWholeCapacityAndKeepsIt) {
  Bytes b(200, 'x');
  // As with Secret, shrinking first keeps the large capacity, so clear() has to zero bytes beyond
  // the current size.
  b.resize(10);
  const auto* buf = reinterpret_cast<const char*>(b.data());
  const std::size_t cap = b.capacity();
  b.clear();
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(reinterpret_cast<const char*>(b.data()), buf);
  EXPECT_EQ(b.capacity(), cap);
  EXPECT_EQ(nonzero(buf, cap), 0u);
}

TEST(WipedBuffer, ShrinkingZeroesTheCutTail) {
  Bytes b(64, 'x');
  const auto* buf = reinterpret_cast<const char*>(b.data());
  b.resize(4);
  EXPECT_EQ(b.get(), std::vector<std::uint8_t>(4, 'x'));
  EXPECT_EQ(nonzero(buf + 4, 60), 0u);
}

TEST(WipedBuffer, MovedFromHoldsNothing) {
  Bytes src = secret_bytes();
  const std::uint8_t* storage = src.data();
  Bytes dst(std::move(src));
  // Unlike a short Secret, a moved Bytes hands its block over whole, so the source ends with
  // capacity 0 and no bytes left to zero.
  EXPECT_EQ(dst.data(), storage) << "the storage moves whole, no copy is made";
  EXPECT_EQ(src.capacity(), 0u);

  Bytes target(8, 1);
  target = std::move(dst);
  EXPECT_EQ(target.data(), storage);
  EXPECT_EQ(dst.capacity(), 0u);

  std::vector<std::uint8_t> plain(64, 'x');
  const std::uint8_t* plain_storage = plain.data();
  const Bytes taken(std::move(plain));
  EXPECT_EQ(taken.data(), plain_storage) << "taken from a std::vector";
  EXPECT_EQ(plain.capacity(), 0u);
}

}  // namespace
}  // namespace corvane::base
