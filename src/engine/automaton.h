// Aho-Corasick over sequences of 32-bit symbols (the bytes of a text, or the
// caseless keys of its characters): every occurrence of every pattern, found
// in one pass that the caller drives symbol by symbol. Symbols below 256
// leave the root through a full table; every other edge sits in one short
// flat list per node. All storage is zeroed when the automaton goes: its
// edges spell the patterns.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/secret.h"

namespace corvane::engine {

class Automaton {
 public:
  using State = std::uint32_t;
  static constexpr State kStart = 0;

  // Patterns are numbered 0, 1, ... in the order they were added; two may be
  // equal (both are reported). An empty pattern is never reported.
  void add(std::span<const std::uint32_t> symbols);
  void add_bytes(std::string_view bytes);
  // Room for this many more patterns of this many symbols in all, so that
  // adding them moves nothing.
  void reserve(std::size_t patterns, std::size_t symbols);
  // Failure links and reports; call once, after the last add.
  void build();
  // Only the patterns' paths, for walking them with on_path and
  // for_each_ending_at (not for step); call instead of build. From depth
  // `tails_from` on (at least 1), a path that no other pattern shares goes
  // no further than its first node of its own: the symbols past it are that
  // node's tail, which a walk compares itself (has_tail, tail).
  static constexpr std::size_t kNoTails = static_cast<std::size_t>(-1);
  void build_paths(std::size_t tails_from = kNoTails);

  Automaton() = default;
  Automaton(Automaton&&) noexcept = default;
  Automaton& operator=(Automaton&&) noexcept = default;
  Automaton(const Automaton&) = delete;
  Automaton& operator=(const Automaton&) = delete;
  ~Automaton();

  std::size_t patterns() const { return patterns_; }

  // The state after reading one more symbol.
  State step(State s, std::uint32_t symbol) const {
    for (;;) {
      const Node& node = nodes_[s];
      if ((node.edges & kDenseNode) != 0) {
        if (symbol < kDenseSymbols) return dense_[node.next + dense_column_[symbol]];
      } else if ((node.edges & kLeaf) == 0 && node.next == symbol) {
        return s + 1;
      }
      if (s == kStart) break;
      if ((node.edges & kLeaf) == 0) {
        const State t = child(s, symbol);
        if (t != kNone) return t;
      }
      s = node.fail;
    }
    if (symbol < 256) return root_[symbol];
    const State t = child(kStart, symbol);
    return t == kNone ? kStart : t;
  }

  // Calls on_pattern(p) for every pattern that ends with the symbol that led
  // to `s`, longest first.
  // Most symbols of a text end no pattern: that test stays small enough to
  // sit in the caller's loop, and only a state where some pattern ends
  // goes on to the lists.
  template <class F>
  void for_each_ending(State s, F&& on_pattern) const {
    const State r = nodes_[s].first_end;
    if (r != kNone) [[unlikely]] for_each_ending_from(r, on_pattern);
  }

  // Walking the patterns themselves from a start the caller chose (the
  // failure links unused; after build or build_paths): the node one more
  // symbol leads to from `s` along some pattern, or kNoPath when no pattern
  // goes on so.
  static constexpr State kNoPath = 0xFFFFFFFFu;
  State on_path(State s, std::uint32_t symbol) const {
    if (s == kStart && symbol < 256) return root_[symbol] == kStart ? kNoPath : root_[symbol];
    const Node& node = nodes_[s];
    if ((node.edges & kPathRow) != 0) {
      if (symbol < kDenseSymbols) return dense_[node.next + dense_column_[symbol]];
    } else if ((node.edges & kLeaf) != 0) {
      return kNoPath;
    } else if ((node.edges & kDenseNode) == 0 && node.next == symbol) {
      return s + 1;
    }
    return child(s, symbol);
  }
  // The node two symbols from the start along some pattern (on_path twice),
  // or kNoPath; for two symbols below 128 one look-up in a table of the
  // first two levels, which reads no node.
  State on_path_from_start(std::uint32_t first, std::uint32_t second) const {
    if (first < kDenseSymbols && second < kDenseSymbols && !pairs_.empty()) {
      return pairs_[dense_column_[first] * pair_columns_ + dense_column_[second]];
    }
    const State s = on_path(kStart, first);
    return s == kNoPath ? kNoPath : on_path(s, second);
  }
  // Whether some pattern is the one symbol `first` (the start has a child
  // along it), told for symbols below 256 without reading that node.
  bool is_pattern(std::uint32_t first) const {
    if (first < 256 && !pairs_.empty()) return (single_[first / 64] >> (first % 64) & 1) != 0;
    const State s = on_path(kStart, first);
    return s != kNoPath && (nodes_[s].edges & kEnds) != 0;
  }
  // Whether `s` is the last node of a pattern's path cut short: that
  // pattern, and the symbols it still needs after `s`, are its tail.
  bool has_tail(State s) const { return (nodes_[s].edges & kTail) != 0; }
  struct Tail {
    std::span<const std::uint32_t> rest;  // never empty
    std::uint32_t pattern;
  };
  Tail tail(State s) const {
    const Node& node = nodes_[s];
    return {std::span<const std::uint32_t>(added_symbols_.data() + node.next, node.fail),
            ends_[ends_begin_[s]]};
  }
  // Calls on_pattern(p) for every pattern whose path ends at `s`.
  template <class F>
  void for_each_ending_at(State s, F&& on_pattern) const {
    if ((nodes_[s].edges & kEnds) == 0) return;
    for (std::uint32_t i = ends_begin_[s]; i < ends_begin_[s + 1]; ++i) on_pattern(ends_[i]);
  }

  // Over the bytes of a text (patterns added with add_bytes): calls
  // on_match(p, end) for every occurrence, `end` exclusive, in the order of
  // their ends.
  template <class F>
  void scan_bytes(std::string_view text, F&& on_match) const {
    State s = kStart;
    for (std::size_t i = 0; i < text.size(); ++i) {
      s = step(s, static_cast<std::uint8_t>(text[i]));
      for_each_ending(s, [&](std::uint32_t p) { on_match(p, i + 1); });
    }
  }

 private:
  static constexpr State kNone = kNoPath;
  // Symbols below this leave a dense node through its own row.
  static constexpr std::uint32_t kDenseSymbols = 128;

  // What a scan reads of a node at each symbol, side by side: one cache
  // line for the node instead of one per field. Nodes are numbered depth
  // first, so a pattern's path lies on consecutive nodes, and a node's
  // first child (in the order of the symbols) is the node right after it:
  // going down a pattern reads no edge list.
  struct Node {
    std::uint32_t edges = 0;   // its first edge, with the flags below above it
    State fail = kStart;
    State first_end = kNone;   // itself when a pattern ends there, else the next down its failure chain
    std::uint32_t next = 0;    // a dense node: its row's offset in dense_; else the first child's symbol
  };
  static constexpr std::uint32_t kDenseNode = 1u << 31;
  static constexpr std::uint32_t kLeaf = 1u << 30;  // no children
  // A busy node of an automaton built for its paths only: `next` is its row
  // in dense_, which holds its own children (kNoPath for the rest).
  static constexpr std::uint32_t kPathRow = 1u << 29;
  // Some pattern ends at the node: told by the node itself, which a walk
  // reads anyway, rather than by a list elsewhere in memory.
  static constexpr std::uint32_t kEnds = 1u << 28;
  // A leaf whose one pattern goes on past it: `next` is where the rest of
  // its symbols begins in added_symbols_, `fail` how many there are, and
  // its list of ends holds the pattern (not reported by for_each_ending_at).
  static constexpr std::uint32_t kTail = 1u << 27;
  static constexpr std::uint32_t kEdgeMask = kTail - 1;
  struct Edge {
    std::uint32_t symbol;
    State target;
  };

  // A node's edges are sorted by symbol: a long list is halved, a short one
  // read.
  State child(State node, std::uint32_t symbol) const {
    const Edge* e = edges_.data() + (nodes_[node].edges & kEdgeMask);
    const Edge* end = edges_.data() + (nodes_[node + 1].edges & kEdgeMask);
    if (end - e > 8) {
      e = std::lower_bound(e, end, symbol, [](const Edge& x, std::uint32_t s) { return x.symbol < s; });
      return e < end && e->symbol == symbol ? e->target : kNone;
    }
    for (; e < end; ++e) {
      if (e->symbol == symbol) return e->target;
    }
    return kNone;
  }

  // The patterns of node r, which has some, and of the nodes down its
  // failure chain.
  template <class F>
  void for_each_ending_from(State r, F& on_pattern) const {
    for (; r != kNone; r = next_end_[r]) {
      for (std::uint32_t i = ends_begin_[r]; i < ends_begin_[r + 1]; ++i) on_pattern(ends_[i]);
    }
  }

  // The nodes and edges of the patterns' paths, shared by build and
  // build_paths (tails as build_paths says; kNoTails for none).
  void make_paths(std::size_t tails_from);
  // dense_column_ from the symbols of the edges; returns the number of
  // columns.
  std::uint32_t assign_columns();

  // While adding: every pattern's symbols one after another, and where each
  // begins. build() files them in sorted order, so each node is made once,
  // right after its parent's path, with no search among siblings. Kept
  // after build_paths when some path has a tail: the tails are read here.
  base::Wiped<std::vector<std::uint32_t>> added_symbols_;
  base::Wiped<std::vector<std::uint32_t>> added_begin_{0};
  std::size_t patterns_ = 0;

  base::Wiped<std::vector<State>> root_;
  base::Wiped<std::vector<Node>> nodes_;  // one more than there are nodes: the last closes the edges
  base::Wiped<std::vector<Edge>> edges_;
  base::Wiped<std::vector<State>> next_end_;   // next node down the failure chain where a pattern ends
  base::Wiped<std::vector<std::uint32_t>> ends_begin_;
  base::Wiped<std::vector<std::uint32_t>> ends_;
  // The nodes a scan passes through most (the first level, and every node
  // with many children) have a row of next states for the symbols below
  // kDenseSymbols (one column per symbol the patterns use, one for the
  // rest), failure links already followed: text that matches no pattern
  // then costs one look-up per symbol instead of a walk down the failure
  // chain with a search of each node's edges. Built for the paths only, a
  // busy node's row holds just its children: a walk from each start of a
  // text leaves such a node through one look-up instead of a search.
  std::array<std::uint8_t, kDenseSymbols> dense_column_{};  // per symbol: its column in a row
  base::Wiped<std::vector<State>> dense_;
  // Built for the paths only: the nodes two symbols below the start, by the
  // columns of both symbols, and the patterns of one symbol below 256.
  base::Wiped<std::vector<State>> pairs_;
  std::uint32_t pair_columns_ = 0;
  std::array<std::uint64_t, 4> single_{};
};

}  // namespace corvane::engine
