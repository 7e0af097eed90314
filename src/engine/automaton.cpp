#include "engine/automaton.h"

#include <algorithm>
#include <array>
#include <compare>

#include "base/check.h"
#include "base/wipe.h"

namespace corvane::engine {

namespace {

// A node with this many children or more gets a dense row.
constexpr std::uint32_t kBusyNode = 4;

}  // namespace

void Automaton::add(std::span<const std::uint32_t> symbols) {
  added_symbols_.insert(added_symbols_.end(), symbols);
  added_begin_.push_back(static_cast<std::uint32_t>(added_symbols_.size()));
  ++patterns_;
}

void Automaton::add_bytes(std::string_view bytes) {
  added_symbols_.reserve(added_symbols_.size() + bytes.size());
  for (const char c : bytes) added_symbols_.push_back(static_cast<std::uint8_t>(c));
  added_begin_.push_back(static_cast<std::uint32_t>(added_symbols_.size()));
  ++patterns_;
}

void Automaton::reserve(std::size_t patterns, std::size_t symbols) {
  added_symbols_.reserve(added_symbols_.size() + symbols);
  added_begin_.reserve(added_begin_.size() + patterns);
}

namespace {

// The first three symbols of a pattern in one number, each one more than
// itself and 0 past the pattern's end, so that comparing two keys compares
// the patterns' first three symbols as sequences; 0 for every pattern when
// some symbol there is too large for its field. Sorting compares the rest
// only when the keys tie.
constexpr std::size_t kKeySymbols = 3;
constexpr std::uint32_t kKeyBits = 21;
constexpr std::uint32_t kKeyLimit = (1u << kKeyBits) - 1;

std::uint64_t prefix_key(std::span<const std::uint32_t> pattern) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < kKeySymbols; ++i) {
    key <<= kKeyBits;
    if (i < pattern.size()) key |= pattern[i] + 1;
  }
  return key;
}

}  // namespace

void Automaton::build_paths(std::size_t tails_from) {
  if (tails_from == 0) base::fatal("automa di ricerca: code dalla radice");
  make_paths(tails_from);
  // The busy nodes' rows of children.
  const std::uint32_t columns = assign_columns();
  const std::size_t nodes = nodes_.size() - 1;
  const auto first_edge = [this](State n) { return nodes_[n].edges & kEdgeMask; };
  std::size_t rows = 0;
  for (State n = 1; n < nodes; ++n) rows += first_edge(n + 1) - first_edge(n) >= kBusyNode;
  dense_.assign(rows * columns, kNoPath);
  std::uint32_t row = 0;
  for (State n = 1; n < nodes; ++n) {
    if (first_edge(n + 1) - first_edge(n) < kBusyNode) continue;
    for (std::uint32_t e = first_edge(n); e < first_edge(n + 1); ++e) {
      const Edge& edge = edges_[e];
      if (edge.symbol < kDenseSymbols) dense_[row + dense_column_[edge.symbol]] = edge.target;
    }
    nodes_[n].next = row;
    nodes_[n].edges |= kPathRow;
    row += columns;
  }
  // The first two levels.
  pair_columns_ = columns;
  pairs_.assign(static_cast<std::size_t>(columns) * columns, kNoPath);
  single_.fill(0);
  for (std::uint32_t e = first_edge(kStart); e < first_edge(kStart + 1); ++e) {
    const Edge& first = edges_[e];
    if (first.symbol < 256 && (nodes_[first.target].edges & kEnds) != 0) {
      single_[first.symbol / 64] |= std::uint64_t{1} << (first.symbol % 64);
    }
    if (first.symbol >= kDenseSymbols) continue;
    for (std::uint32_t f = first_edge(first.target); f < first_edge(first.target + 1); ++f) {
      const Edge& second = edges_[f];
      if (second.symbol < kDenseSymbols) {
        pairs_[dense_column_[first.symbol] * columns + dense_column_[second.symbol]] = second.target;
      }
    }
  }
}

std::uint32_t Automaton::assign_columns() {
  std::uint32_t columns = 1;
  dense_column_.fill(0);
  for (const Edge& edge : edges_) {
    const std::uint32_t sym = edge.symbol;
    if (sym < kDenseSymbols && dense_column_[sym] == 0) dense_column_[sym] = static_cast<std::uint8_t>(columns++);
  }
  return columns;
}

void Automaton::make_paths(std::size_t tails_from) {
  const auto pattern = [this](std::uint32_t p) {
    return std::span<const std::uint32_t>(added_symbols_.data() + added_begin_[p],
                                          added_begin_[p + 1] - added_begin_[p]);
  };
  // The patterns in sorted order (equal ones by number): each shares with
  // the one before it the path of their common prefix and adds its own
  // nodes below, so the nodes come in depth-first order and every node's
  // children in the order of their symbols.
  const bool keyed = std::all_of(added_symbols_.begin(), added_symbols_.end(),
                                 [](std::uint32_t s) { return s < kKeyLimit; });
  struct Keyed {
    std::uint64_t key;
    std::uint32_t pattern;
  };
  base::Wiped<std::vector<Keyed>> sorted(patterns_);  // the keys spell the patterns' first symbols
  for (std::uint32_t p = 0; p < patterns_; ++p) sorted[p] = {keyed ? prefix_key(pattern(p)) : 0, p};
  std::sort(sorted.begin(), sorted.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.key != b.key) return a.key < b.key;
    // Equal keys: the same first symbols (all of a shorter pattern's).
    const std::size_t skip = keyed ? kKeySymbols : 0;
    const auto x = pattern(a.pattern);
    const auto y = pattern(b.pattern);
    const auto xs = x.subspan(std::min(skip, x.size()));
    const auto ys = y.subspan(std::min(skip, y.size()));
    const auto order = std::lexicographical_compare_three_way(xs.begin(), xs.end(), ys.begin(), ys.end());
    return order != 0 ? order < 0 : a.pattern < b.pattern;
  });
  // The symbols each pattern shares with the one before it in that order.
  std::vector<std::uint32_t> common_before(sorted.size() + 1, 0);
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const auto previous = pattern(sorted[i - 1].pattern);
    const auto current = pattern(sorted[i].pattern);
    std::size_t common = 0;
    while (common < previous.size() && common < current.size() && previous[common] == current[common]) {
      ++common;
    }
    common_before[i] = static_cast<std::uint32_t>(common);
  }
  // A pattern's path ends at its first node that neither neighbour in the
  // order shares (no other pattern then does), from depth tails_from on.
  const auto path_depth = [&](std::size_t i, std::size_t size) {
    if (tails_from == kNoTails) return size;
    const std::size_t shared = std::max(common_before[i], common_before[i + 1]);
    return std::min(size, std::max(shared + 1, tails_from));
  };
  std::vector<State> parent{kNone};        // per node
  base::Wiped<std::vector<std::uint32_t>> symbol{0};  // per node: the symbol that leads to it
  std::vector<std::pair<State, std::uint32_t>> ends;  // (node, pattern)
  struct Cut {
    State node;
    std::uint32_t pattern;
    std::uint32_t depth;  // of the node, where the pattern's tail begins
  };
  std::vector<Cut> tails;  // the patterns' paths cut short
  std::vector<State> path{kStart};         // the nodes of the previous pattern's path
  parent.reserve(added_symbols_.size() + 1);
  symbol.reserve(added_symbols_.size() + 1);
  ends.reserve(patterns_);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const std::uint32_t p = sorted[i].pattern;
    const auto current = pattern(p);
    const std::size_t depth = path_depth(i, current.size());
    path.resize(common_before[i] + 1);
    for (std::size_t d = common_before[i]; d < depth; ++d) {
      path.push_back(static_cast<State>(parent.size()));
      parent.push_back(path[d]);
      symbol.push_back(current[d]);
    }
    if (depth < current.size()) {
      tails.push_back({path[depth], p, static_cast<std::uint32_t>(depth)});
    } else if (!current.empty()) {
      ends.emplace_back(path[current.size()], p);
    }
  }
  // The lists used only while adding go once the paths are made, unless
  // the tails are read there.
  if (tails.empty()) {
    added_symbols_ = {};
    added_begin_ = {};
  }
  const std::size_t nodes = parent.size();
  if (nodes > kEdgeMask) base::fatal("automa di ricerca: troppi nodi");

  // Each node's edges, in the order of their symbols, into one flat list.
  root_.assign(256, kStart);
  nodes_.assign(nodes + 1, Node{});
  for (std::size_t v = 1; v < nodes; ++v) ++nodes_[parent[v] + 1].edges;
  for (std::size_t n = 0; n < nodes; ++n) nodes_[n + 1].edges += nodes_[n].edges;
  edges_.assign(nodes - 1, Edge{0, kStart});
  {
    std::vector<std::uint32_t> fill(nodes);
    for (std::size_t n = 0; n < nodes; ++n) fill[n] = nodes_[n].edges;
    for (std::size_t v = 1; v < nodes; ++v) {
      edges_[fill[parent[v]]++] = Edge{symbol[v], static_cast<State>(v)};
      if (parent[v] == kStart && symbol[v] < 256) root_[symbol[v]] = static_cast<State>(v);
    }
  }
  for (std::size_t n = 0; n < nodes; ++n) {
    if (nodes_[n].edges == nodes_[n + 1].edges) {
      nodes_[n].edges |= kLeaf;
    } else {
      nodes_[n].next = symbol[n + 1];
    }
  }

  // The patterns ending at each node (in the order they were added), into
  // one flat list; a tail's leaf holds its one pattern there.
  ends_begin_.assign(nodes + 1, 0);
  for (const auto& [node, p] : ends) ++ends_begin_[node + 1];
  for (const Cut& t : tails) ++ends_begin_[t.node + 1];
  for (std::size_t n = 0; n < nodes; ++n) ends_begin_[n + 1] += ends_begin_[n];
  ends_.assign(ends.size() + tails.size(), 0);
  std::vector<std::uint32_t> fill(ends_begin_.begin(), ends_begin_.end() - 1);
  for (const auto& [node, p] : ends) {
    ends_[fill[node]++] = p;
    nodes_[node].edges |= kEnds;
  }
  for (const Cut& t : tails) {
    ends_[fill[t.node]++] = t.pattern;
    nodes_[t.node].edges |= kTail;
    nodes_[t.node].next = added_begin_[t.pattern] + t.depth;
    nodes_[t.node].fail = added_begin_[t.pattern + 1] - added_begin_[t.pattern] - t.depth;
  }
}

void Automaton::build() {
  make_paths(kNoTails);
  const std::size_t nodes = nodes_.size() - 1;
  next_end_.assign(nodes, kNone);
  // Told by the node itself, which the walk reads anyway.
  const auto ends_here = [this](State n) { return (nodes_[n].edges & kEnds) != 0; };
  const auto first_edge = [this](State n) { return nodes_[n].edges & kEdgeMask; };
  const auto edges = [&](State n) { return first_edge(n + 1) - first_edge(n); };
  // Which nodes get a dense row, counted first so that the rows, which
  // spell the patterns' next letters, are never moved by a growing buffer.
  std::vector<char> dense(nodes, 0);
  for (State n = 1; n < nodes; ++n) dense[n] = edges(n) >= kBusyNode;
  for (std::uint32_t e = first_edge(kStart); e < first_edge(kStart + 1); ++e) dense[edges_[e].target] = 1;
  std::size_t rows = 0;
  for (const char d : dense) rows += d;
  // A row holds one column per symbol below kDenseSymbols that some pattern
  // uses, and column 0 for all the others, which lead back to the start
  // from anywhere: the rows of an automaton of names are a third of their
  // full width.
  const std::uint32_t columns = assign_columns();
  std::array<std::uint32_t, kDenseSymbols> column_symbol{};
  for (std::uint32_t sym = 0; sym < kDenseSymbols; ++sym) {
    if (dense_column_[sym] != 0) column_symbol[dense_column_[sym]] = sym;
  }
  dense_.reserve(rows * columns);
  std::vector<State> chain;  // failure chain of a node up to one with a row
  // Breadth first, so a node's failure target is complete before it.
  std::vector<State> queue{kStart};
  queue.reserve(nodes);
  for (std::size_t qi = 0; qi < queue.size(); ++qi) {
    const State u = queue[qi];
    for (std::uint32_t e = first_edge(u); e < first_edge(u + 1); ++e) {
      const State v = edges_[e].target;
      const State f = u == kStart ? kStart : step(nodes_[u].fail, edges_[e].symbol);
      nodes_[v].fail = f;
      // The first node down f's failure chain, f included, where a pattern
      // ends: f's own first_end, set when f was reached (nearer the root,
      // so earlier in the queue).
      next_end_[v] = nodes_[f].first_end;
      nodes_[v].first_end = ends_here(v) ? v : next_end_[v];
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
      dense_.resize(dense_.size() + columns, kStart);
      chain.clear();
      State g = nodes_[u].fail;
      while (g != kStart && (nodes_[g].edges & kDenseNode) == 0) {
        chain.push_back(g);
        g = nodes_[g].fail;
      }
      if (g == kStart) {
        for (std::uint32_t c = 1; c < columns; ++c) dense_[row + c] = root_[column_symbol[c]];
      } else {
        std::copy_n(dense_.begin() + nodes_[g].next, columns, dense_.begin() + row);
      }
      const auto lay_over = [&](State c) {
        for (std::uint32_t e = first_edge(c); e < first_edge(c + 1); ++e) {
          const Edge& edge = edges_[e];
          if (edge.symbol < kDenseSymbols) dense_[row + dense_column_[edge.symbol]] = edge.target;
        }
      };
      for (auto c = chain.rbegin(); c != chain.rend(); ++c) lay_over(*c);
      lay_over(u);
      nodes_[u].next = row;
      nodes_[u].edges |= kDenseNode;
    }
  }
}

Automaton::~Automaton() {
  base::secure_zero(dense_column_.data(), dense_column_.size());
  base::secure_zero(single_.data(), sizeof single_);
}

}  // namespace corvane::engine
