#include "engine/string_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::engine {
namespace {

// The strings numbered so far, as the callers keep them.
struct Kept {
  std::vector<std::string> strings;
  std::string_view operator()(std::uint32_t n) const { return strings[n]; }
};

// Strings that differ by one byte, by length only, or not at all, added
// into a table sized for far fewer: each keeps the number it got first,
// through every growth, and a string never added is absent.
TEST(StringIndex, NumbersEachDistinctStringOnceThroughGrowth) {
  for (const std::size_t expected : {std::size_t{0}, std::size_t{3}, std::size_t{5000}}) {
    StringIndex index(expected);
    Kept kept;
    std::vector<std::string> added = {"", "a", "aa", "ab", "ba", std::string("a\0b", 3), std::string("a\0c", 3)};
    for (int i = 0; i < 3000; ++i) added.push_back("Rossi" + std::to_string(i));
    for (const std::string& s : added) {
      const auto [n, fresh] = index.insert(s, kept);
      ASSERT_TRUE(fresh) << "«" << s << "»";
      ASSERT_EQ(n, kept.strings.size());
      kept.strings.push_back(s);
    }
    ASSERT_EQ(index.size(), added.size());
    for (std::size_t n = 0; n < added.size(); ++n) {
      ASSERT_EQ(index.find(added[n], kept), n) << "«" << added[n] << "»";
      const auto [again, fresh] = index.insert(added[n], kept);
      ASSERT_FALSE(fresh);
      ASSERT_EQ(again, n);
    }
    for (const std::string& absent : std::vector<std::string>{"b", "aaa", "Rossi3000", "rossi1", std::string("a\0", 2)}) {
      EXPECT_EQ(index.find(absent, kept), StringIndex::kAbsent) << "«" << absent << "»";
    }
    EXPECT_EQ(index.size(), added.size());
  }
}

}  // namespace
}  // namespace corvane::engine
