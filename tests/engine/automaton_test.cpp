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

// `count` patterns of 0 to 5 symbols and a text of `length` symbols, all
// drawn from the `width` symbols from `base` on.
std::pair<std::vector<Symbols>, Symbols> random_case(std::mt19937& rng, std::uint32_t base, std::uint32_t width,
                                                     int count, int length) {
  std::uniform_int_distribution<std::uint32_t> symbol(base, base + width - 1);
  std::uniform_int_distribution<int> pattern_length(0, 5);
  std::vector<Symbols> patterns(static_cast<std::size_t>(count));
  for (Symbols& p : patterns) {
    p.resize(static_cast<std::size_t>(pattern_length(rng)));
    for (std::uint32_t& s : p) s = symbol(rng);
  }
  Symbols text(static_cast<std::size_t>(length));
  for (std::uint32_t& s : text) s = symbol(rng);
  return {patterns, text};
}

TEST(Automaton, FindsWhatPlainComparisonFindsOnRandomInput) {
  std::mt19937 rng(7);
  // Small alphabets make overlaps, shared prefixes and failure chains
  // frequent; symbols past 255 leave the root through the edge list. A wide
  // alphabet with many patterns gives nodes more children than a short
  // list holds (searched by halving), and leaves between busy nodes.
  struct Case {
    std::uint32_t base;
    std::uint32_t width;
    int most_patterns;
  };
  for (const Case c : {Case{0, 4, 8}, Case{250, 4, 8}, Case{0x212A, 4, 8}, Case{120, 14, 40}, Case{0x212A, 14, 40}}) {
    for (int trial = 0; trial < 200; ++trial) {
      const auto [patterns, text] = random_case(rng, c.base, c.width, 1 + trial % c.most_patterns, trial % 40);

      Automaton a;
      for (const Symbols& p : patterns) a.add(p);
      a.build();
      ASSERT_EQ(a.patterns(), patterns.size());
      ASSERT_EQ(sorted(scan(a, text)), naive(patterns, text)) << "base " << c.base << ", trial " << trial;
    }
  }
}

// Walking the patterns from every start, along their paths only: every
// occurrence, as (pattern, end) by start and then by end.
Hits walked(const Automaton& a, const Symbols& text) {
  Hits hits;
  for (std::size_t start = 0; start < text.size(); ++start) {
    Automaton::State s = Automaton::kStart;
    for (std::size_t i = start; i < text.size(); ++i) {
      s = a.on_path(s, text[i]);
      if (s == Automaton::kNoPath) break;
      a.for_each_ending_at(s, [&](std::uint32_t p) { hits.emplace_back(p, i + 1); });
    }
  }
  return hits;
}

// The same, the first two symbols of each walk taken at once.
Hits walked_by_two(const Automaton& a, const Symbols& text) {
  Hits hits;
  for (std::size_t start = 0; start < text.size(); ++start) {
    if (a.on_path(Automaton::kStart, text[start]) == Automaton::kNoPath) continue;
    if (a.is_pattern(text[start])) {
      a.for_each_ending_at(a.on_path(Automaton::kStart, text[start]),
                           [&](std::uint32_t p) { hits.emplace_back(p, start + 1); });
    }
    if (start + 1 == text.size()) continue;
    Automaton::State s = a.on_path_from_start(text[start], text[start + 1]);
    for (std::size_t i = start + 1; s != Automaton::kNoPath;) {
      a.for_each_ending_at(s, [&](std::uint32_t p) { hits.emplace_back(p, i + 1); });
      if (++i == text.size()) break;
      s = a.on_path(s, text[i]);
    }
  }
  return hits;
}

// The same along paths cut short into tails: a walk that reaches a tail
// compares the rest of its pattern with the text and goes no further.
Hits walked_with_tails(const Automaton& a, const Symbols& text) {
  Hits hits;
  for (std::size_t start = 0; start < text.size(); ++start) {
    Automaton::State s = Automaton::kStart;
    for (std::size_t i = start; i < text.size(); ++i) {
      s = a.on_path(s, text[i]);
      if (s == Automaton::kNoPath) break;
      a.for_each_ending_at(s, [&](std::uint32_t p) { hits.emplace_back(p, i + 1); });
      if (a.has_tail(s)) {
        const Automaton::Tail tail = a.tail(s);
        EXPECT_FALSE(tail.rest.empty());
        if (text.size() - (i + 1) >= tail.rest.size() &&
            std::equal(tail.rest.begin(), tail.rest.end(), text.begin() + static_cast<std::ptrdiff_t>(i + 1))) {
          hits.emplace_back(tail.pattern, i + 1 + tail.rest.size());
        }
        break;
      }
    }
  }
  return hits;
}

TEST(Automaton, PathsWalkedFromEveryStartFindWhatPlainComparisonFinds) {
  std::mt19937 rng(11);
  // Symbols on both sides of the busy nodes' rows (128); a small alphabet,
  // where many patterns share their first symbols and are ordered by the
  // rest; symbols too large to be ordered by a short key of the first ones.
  struct Case {
    std::uint32_t base;
    std::uint32_t width;
  };
  for (const Case c : {Case{120, 14}, Case{97, 3}, Case{0xFFFFFFF0u, 6}}) {
    for (const bool whole : {false, true}) {
      for (int trial = 0; trial < 200; ++trial) {
        const auto [patterns, text] = random_case(rng, c.base, c.width, 1 + trial % 40, trial % 30);

        Automaton a;
        for (const Symbols& p : patterns) a.add(p);
        whole ? a.build() : a.build_paths();
        Hits expected = naive(patterns, text);
        std::sort(expected.begin(), expected.end(), [&](const auto& x, const auto& y) {
          const std::size_t xs = x.second - patterns[x.first].size();
          const std::size_t ys = y.second - patterns[y.first].size();
          return std::tie(xs, x.second, x.first) < std::tie(ys, y.second, y.first);
        });
        ASSERT_EQ(walked(a, text), expected) << "base " << c.base << ", trial " << trial;
        ASSERT_EQ(walked_by_two(a, text), expected) << "base " << c.base << ", trial " << trial;
      }
    }
  }
}

// Cut short from a given depth on, the paths still lead to every
// occurrence: patterns that share their first symbols, are prefixes of one
// another, or are equal, and tails from the first node down.
TEST(Automaton, PathsWithTailsFindWhatPlainComparisonFinds) {
  std::mt19937 rng(12);
  struct Case {
    std::uint32_t base;
    std::uint32_t width;
    std::size_t tails_from;
  };
  for (const Case c : {Case{97, 3, 1}, Case{97, 3, 2}, Case{97, 3, 4}, Case{120, 14, 4}, Case{97, 2, 6},
                       Case{0xFFFFFFF0u, 6, 3}}) {
    for (int trial = 0; trial < 200; ++trial) {
      const auto [patterns, text] = random_case(rng, c.base, c.width, 1 + trial % 40, trial % 30);
      Automaton a;
      for (const Symbols& p : patterns) a.add(p);
      a.build_paths(c.tails_from);
      Hits expected = naive(patterns, text);
      std::sort(expected.begin(), expected.end(), [&](const auto& x, const auto& y) {
        const std::size_t xs = x.second - patterns[x.first].size();
        const std::size_t ys = y.second - patterns[y.first].size();
        return std::tie(xs, x.second, x.first) < std::tie(ys, y.second, y.first);
      });
      ASSERT_EQ(walked_with_tails(a, text), expected)
          << "base " << c.base << ", tails from " << c.tails_from << ", trial " << trial;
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
