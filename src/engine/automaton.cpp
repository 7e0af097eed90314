#include "engine/automaton.h"

#include <algorithm>

#include "base/wipe.h"

namespace corvane::engine {

namespace {

// A node with this many children or more gets a dense row.
constexpr std::uint32_t kBusyNode = 4;

template <class T>
void zero(std::vector<T>& v) {
  base::secure_zero(static_cast<void*>(v.data()), v.capacity() * sizeof(T));
  v.clear();
}

}  // namespace

void Automaton::add(std::span<const std::uint32_t> symbols) {
  // The root's children below 256 are found through its table (kStart:
  // none), as when scanning: the root has the most children by far.
  if (root_.empty()) root_.assign(256, kStart);
  State node = kStart;
  for (const std::uint32_t symbol : symbols) {
    const bool by_table = node == kStart && symbol < 256;
    State next = kNone;
    if (by_table) {
      if (root_[symbol] != kStart) next = root_[symbol];
    } else {
      for (std::uint32_t e = first_edge_[node]; e != kNone; e = added_sibling_[e]) {
        if (added_symbol_[e] == symbol) {
          next = added_target_[e];
          break;
        }
      }
    }
    if (next == kNone) {
      next = static_cast<State>(first_edge_.size());
      first_edge_.push_back(kNone);
      added_symbol_.push_back(symbol);
      added_target_.push_back(next);
      added_sibling_.push_back(first_edge_[node]);
      first_edge_[node] = static_cast<std::uint32_t>(added_symbol_.size() - 1);
      if (by_table) root_[symbol] = next;
    }
    node = next;
  }
  if (node != kStart) added_ends_.emplace_back(node, static_cast<std::uint32_t>(patterns_));
  ++patterns_;
}

void Automaton::add_bytes(std::string_view bytes) {
  std::vector<std::uint32_t> symbols(bytes.begin(), bytes.end());
  for (std::uint32_t& s : symbols) s &= 0xFFu;
  add(symbols);
  zero(symbols);
}

void Automaton::build() {
  if (root_.empty()) root_.assign(256, kStart);
  const std::size_t nodes = first_edge_.size();
  // Each node's edges, then the patterns ending at each node (in the order
  // they were added), into one flat list apiece.
  edge_begin_.assign(nodes + 1, 0);
  edge_symbol_.reserve(added_symbol_.size());
  edge_target_.reserve(added_symbol_.size());
  for (std::size_t n = 0; n < nodes; ++n) {
    for (std::uint32_t e = first_edge_[n]; e != kNone; e = added_sibling_[e]) {
      edge_symbol_.push_back(added_symbol_[e]);
      edge_target_.push_back(added_target_[e]);
    }
    edge_begin_[n + 1] = static_cast<std::uint32_t>(edge_symbol_.size());
  }
  ends_begin_.assign(nodes + 1, 0);
  for (const auto& [node, pattern] : added_ends_) ++ends_begin_[node + 1];
  for (std::size_t n = 0; n < nodes; ++n) ends_begin_[n + 1] += ends_begin_[n];
  ends_.assign(added_ends_.size(), 0);
  {
    std::vector<std::uint32_t> fill(ends_begin_.begin(), ends_begin_.end() - 1);
    for (const auto& [node, pattern] : added_ends_) ends_[fill[node]++] = pattern;
  }
  zero(first_edge_);
  zero(added_symbol_);
  zero(added_target_);
  zero(added_sibling_);
  zero(added_ends_);

  // Breadth first, so a node's failure target is complete before it.
  dense_row_.assign(nodes, kNone);
  fail_.assign(nodes, kStart);
  next_end_.assign(nodes, kNone);
  first_end_.assign(nodes, kNone);
  const auto ends_here = [this](State n) { return ends_begin_[n] < ends_begin_[n + 1]; };
  // Which nodes get a dense row, counted first so that the rows, which
  // spell the patterns' next letters, are never moved by a growing buffer.
  std::vector<char> dense(nodes, 0);
  std::size_t rows = 0;
  for (std::size_t n = 0; n < nodes; ++n) {
    if (edge_begin_[n + 1] - edge_begin_[n] >= kBusyNode) dense[n] = 1;
  }
  for (std::uint32_t e = edge_begin_[kStart]; e < edge_begin_[kStart + 1]; ++e) dense[edge_target_[e]] = 1;
  dense[kStart] = 0;
  for (const char d : dense) rows += d != 0;
  dense_.reserve(rows * kDenseSymbols);
  std::vector<State> queue{kStart};
  queue.reserve(nodes);
  std::vector<State> chain;  // failure chain of a node up to one with a row
  for (std::size_t qi = 0; qi < queue.size(); ++qi) {
    const State u = queue[qi];
    for (std::uint32_t e = edge_begin_[u]; e < edge_begin_[u + 1]; ++e) {
      const State v = edge_target_[e];
      const State f = u == kStart ? kStart : step(fail_[u], edge_symbol_[e]);
      fail_[v] = f;
      next_end_[v] = ends_here(f) ? f : next_end_[f];
      first_end_[v] = ends_here(v) ? v : next_end_[v];
      queue.push_back(v);
    }
    // The row of a node is complete once its failure target's is (that
    // target is nearer the root, so it came earlier in the queue).
    if (dense[u]) {
      // The failure target's next states, then the node's own children.
      // Those of the target are the row of the first node down its failure
      // chain that has one (the root's table at the latest) with the
      // children of the nodes before it laid over, the nearest last: what
      // step() gives for each symbol, without walking the chain per symbol.
      const std::uint32_t row = static_cast<std::uint32_t>(dense_.size());
      dense_.resize(dense_.size() + kDenseSymbols);
      chain.clear();
      State g = fail_[u];
      while (g != kStart && dense_row_[g] == kNone) {
        chain.push_back(g);
        g = fail_[g];
      }
      if (g == kStart) {
        std::copy_n(root_.begin(), kDenseSymbols, dense_.begin() + row);
      } else {
        std::copy_n(dense_.begin() + dense_row_[g], kDenseSymbols, dense_.begin() + row);
      }
      const auto lay_over = [&](State c) {
        for (std::uint32_t e = edge_begin_[c]; e < edge_begin_[c + 1]; ++e) {
          if (edge_symbol_[e] < kDenseSymbols) dense_[row + edge_symbol_[e]] = edge_target_[e];
        }
      };
      for (auto c = chain.rbegin(); c != chain.rend(); ++c) lay_over(*c);
      lay_over(u);
      dense_row_[u] = row;
    }
  }
}

Automaton::~Automaton() {
  zero(first_edge_);
  zero(added_symbol_);
  zero(added_target_);
  zero(added_sibling_);
  zero(added_ends_);
  zero(root_);
  zero(edge_begin_);
  zero(edge_symbol_);
  zero(edge_target_);
  zero(fail_);
  zero(first_end_);
  zero(next_end_);
  zero(ends_begin_);
  zero(ends_);
  zero(dense_row_);
  zero(dense_);
}

}  // namespace corvane::engine
