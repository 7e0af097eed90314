#include "engine/automaton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace corvane::engine {
namespace {

using Symbols = std::vector<std::uint32_t>;
// (pattern, end) pairs, `end` exclusive.
using Hits = std::vector<std::pair<std::uint32_t, std::size_t>>;

Hits scan(const Automaton& a, const Symbols& text) {
  Hits hits;
  Automaton::State s = Automaton::kStart;
  for (std::size_t i = 0; i < text.size(); ++i) {
    s = a.step(s, text[i]);
    a.for_each_ending(s, [&](std::uint32_t p) { hits.emplace_back(p, i + 1); });
  }
  return hits;
}

// Every occurrence by plain comparison at every end.
Hits naive(const std::vector<Symbols>& patterns, const Symbols& text) {
  Hits hits;
  for (std::size_t end = 1; end <= text.size(); ++end) {
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      const Symbols& pat = patterns[p];
      if (pat.empty() || pat.size() > end) continue;
      if (std::equal(pat.begin(), pat.end(), text.begin() + static_cast<long>(end - pat.size()))) {
        hits.emplace_back(static_cast<std::uint32_t>(p), end);
      }
    }
  }
  return hits;
}

Hits sorted(Hits h) {
  std::sort(h.begin(), h.end(), [](const auto& a, const auto& b) {
    return std::tie(a.second, a.first) < std::tie(b.second, b.first);
  });
  return h;
}

TEST(Automaton, FindsWhatPlainComparisonFindsOnRandomInput) {
  std::mt19937 rng(7);
  // Small alphabets make overlaps, shared prefixes and failure chains
  // frequent; symbols past 255 leave the root through the edge list.
  for (const std::uint32_t base : {0u, 250u, 0x212Au}) {
    for (int trial = 0; trial < 200; ++trial) {
      std::uniform_int_distribution<std::uint32_t> symbol(base, base + 3);
      std::uniform_int_distribution<int> length(0, 5);
      std::vector<Symbols> patterns(1 + trial % 8);
      for (Symbols& p : patterns) {
        p.resize(static_cast<std::size_t>(length(rng)));
        for (std::uint32_t& s : p) s = symbol(rng);
      }
      Symbols text(static_cast<std::size_t>(trial % 40));
      for (std::uint32_t& s : text) s = symbol(rng);

      Automaton a;
      for (const Symbols& p : patterns) a.add(p);
      a.build();
      ASSERT_EQ(a.patterns(), patterns.size());
      ASSERT_EQ(sorted(scan(a, text)), naive(patterns, text)) << "base " << base << ", trial " << trial;
    }
  }
}

TEST(Automaton, EqualPatternsAreBothReportedLongestFirst) {
  Automaton a;
  a.add_bytes("ab");
  a.add_bytes("b");
  a.add_bytes("ab");
  a.build();
  Hits hits;
  a.scan_bytes("xab", [&](std::uint32_t p, std::size_t end) { hits.emplace_back(p, end); });
  EXPECT_EQ(hits, (Hits{{0, 3}, {2, 3}, {1, 3}}));
}

TEST(Automaton, BytesAboveAsciiAreSymbolsOfTheirOwn) {
  Automaton a;
  a.add_bytes("\xC3\xA8");  // è
  a.build();
  Hits hits;
  a.scan_bytes("Bert\xC3\xA8 \xC3\xA8", [&](std::uint32_t p, std::size_t end) { hits.emplace_back(p, end); });
  EXPECT_EQ(hits, (Hits{{0, 6}, {0, 9}}));
}

TEST(Automaton, WithoutPatternsFindsNothing) {
  Automaton a;
  a.add_bytes("");
  a.build();
  bool any = false;
  a.scan_bytes("qualsiasi testo", [&](std::uint32_t, std::size_t) { any = true; });
  EXPECT_FALSE(any);
}

}  // namespace
}  // namespace corvane::engine
