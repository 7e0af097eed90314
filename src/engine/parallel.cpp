#include "engine/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <cstdint>
#include <iterator>
#include <span>
#include <system_error>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

#include "detect/contextual.h"
#include "detect/crf.h"
#include "detect/crosscheck.h"
#include "detect/dictionary.h"
#include "detect/patterns.h"
#include "engine/profile_rules.h"

namespace corvane::engine {
namespace {

using detect::Finding;

unsigned thread_count(const ParallelOptions& options) {
  return options.threads > 0 ? options.threads : detection_threads();
}

}  // namespace

void run_tasks(std::vector<std::function<void()>>& tasks, unsigned threads) {
  std::vector<std::exception_ptr> failures(tasks.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < tasks.size();) {
      try {
        tasks[i]();
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    const std::size_t helpers = std::min<std::size_t>(threads, tasks.size());
    try {
      for (std::size_t t = 1; t < helpers; ++t) pool.emplace_back(work);
    } catch (const std::system_error&) {
      // No thread to be had: the ones started and this one do the work.
    }
    work();
  }
  for (const std::exception_ptr& f : failures) {
    if (f) std::rethrow_exception(f);
  }
}

namespace {

// Line starts cutting text into blocks of about `size` bytes: the first is
// 0, the last the text's size.
std::vector<std::size_t> line_blocks(std::string_view text, std::size_t size) {
  std::vector<std::size_t> cuts = {0};
  while (cuts.back() < text.size()) {
    const std::size_t want = cuts.back() + size;
    if (want >= text.size()) break;
    const std::size_t nl = text.find('\n', want);
    if (nl == std::string_view::npos) break;
    cuts.push_back(nl + 1);
  }
  if (cuts.back() != text.size()) cuts.push_back(text.size());
  return cuts;
}

void append(std::vector<Finding>& out, std::vector<Finding>& part) {
  out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
}

}  // namespace

unsigned detection_threads() {
  unsigned cores = std::thread::hardware_concurrency();
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return std::clamp(cores, 1u, 8u);
}

ParallelParts parallel_candidates(const detect::Detector& detector, std::string_view text,
                                  const Profile* profile, const ParallelOptions& options) {
  const unsigned threads = thread_count(options);
  const std::size_t rules = detector.patterns.size();
  // The contextual rules go by groups: each call finds the cue words of all
  // of them in one pass, which a task per rule would repeat.
  const std::size_t contexts = detector.context_rules.size();
  constexpr std::size_t kContextRulesPerTask = 6;
  const std::size_t groups = (contexts + kContextRulesPerTask - 1) / kContextRulesPerTask;
  // Blocks of whole lines for the stages that read line by line (the
  // dictionary names, the cross-check, the CRF): no name runs over a line
  // break.
  const std::size_t block =
      options.crf_block > 0 ? options.crf_block : std::max<std::size_t>(text.size() / (4 * threads), 16 * 1024);
  const std::vector<std::size_t> cuts = line_blocks(text, block);
  const std::size_t blocks = cuts.size() - 1;
  const std::size_t crf_blocks = detector.crf ? blocks : 0;

  // One result per task, in the order they are put together; the
  // dictionary's and the cross-check's blocks two each (names, then the
  // names after an initial; pairs, then triples).
  enum Part : std::size_t { kProfile = 0, kFirstRule = 1 };
  const std::size_t first_dictionary = kFirstRule + rules + groups;
  const std::size_t first_crf = first_dictionary + 2 * blocks;
  std::vector<std::vector<Finding>> parts(first_crf + crf_blocks);
  std::vector<std::function<void()>> tasks;
  tasks.reserve(parts.size());
  // The longest first, the blocks last to even out the threads' ends.
  if (profile != nullptr) tasks.emplace_back([&] { parts[kProfile] = profile_rules(text, *profile); });
  for (std::size_t g = 0; g < groups; ++g) {
    tasks.emplace_back([&, g] {
      const std::size_t first = g * kContextRulesPerTask;
      detect::apply_context_rules(
          std::span(detector.context_rules).subspan(first, std::min(kContextRulesPerTask, contexts - first)),
          text, parts[kFirstRule + rules + g]);
    });
  }
  for (std::size_t r = 0; r < rules; ++r) {
    tasks.emplace_back([&, r] {
      detect::detect_patterns(std::span(detector.patterns).subspan(r, 1), text, parts[kFirstRule + r]);
    });
  }
  for (std::size_t b = 0; b < blocks; ++b) {
    tasks.emplace_back([&, b] {
      detect::dictionary_names_in(text, cuts[b], cuts[b + 1], *detector.words, parts[first_dictionary + b],
                                  parts[first_dictionary + blocks + b]);
    });
  }
  for (std::size_t b = 0; b < crf_blocks; ++b) {
    tasks.emplace_back([&, b] {
      parts[first_crf + b] = detect::detect_persons_crf(*detector.crf, text, cuts[b], cuts[b + 1]);
    });
  }
  run_tasks(tasks, threads);

  // Stage order: pattern rules, contextual rules, cross-check, dictionary, CRF.
  ParallelParts out;
  std::vector<Finding>& found = out.candidates;
  for (std::size_t r = kFirstRule; r < first_dictionary; ++r) append(found, parts[r]);

  // The cross-check reads the strong codes the rules found, so it runs
  // after them, in blocks of its own.
  std::vector<const Finding*> strong_cf;
  for (const Finding& f : found) {
    if (f.kind == detect::EntityKind::Cf && f.score >= 0.9f) strong_cf.push_back(&f);
  }
  const detect::CfNameCheck check(strong_cf);
  strong_cf.clear();
  std::vector<std::vector<Finding>> persons(2 * blocks);
  if (!check.empty()) {
    tasks.clear();
    for (std::size_t b = 0; b < blocks; ++b) {
      tasks.emplace_back([&, b] { check.persons(text, cuts[b], cuts[b + 1], persons[b], persons[blocks + b]); });
    }
    run_tasks(tasks, threads);
  }

  std::size_t total = found.size();
  for (const std::vector<Finding>& part : persons) total += part.size();
  for (std::size_t p = first_dictionary; p < parts.size(); ++p) total += parts[p].size();
  found.reserve(total);
  for (std::vector<Finding>& part : persons) append(found, part);
  for (std::size_t p = first_dictionary; p < parts.size(); ++p) append(found, parts[p]);
  out.profile = std::move(parts[kProfile]);
  return out;
}

namespace {

// Cuts of [0, size) into about `pieces` pieces, each cut a position that no
// span of the lists runs over (none starts before it and ends after it),
// in rising order. A finding then overlaps only findings that start in the
// same piece, and those of a piece start before those of the next: its
// findings can be resolved on their own. The cuts are looked for on a grid
// a few times finer than the pieces, the first free one from each piece's
// place on.
std::vector<std::uint64_t> free_cuts(std::span<const std::vector<Finding>* const> lists, std::uint64_t size,
                                     std::size_t pieces) {
  constexpr std::size_t kGridPerPiece = 16;
  const std::size_t grid = pieces * kGridPerPiece;
  if (size < grid) return {};
  const auto at = [&](std::size_t g) { return size * g / grid; };  // grid point g, rising
  std::vector<char> crossed(grid, 0);
  for (const std::vector<Finding>* list : lists) {
    for (const Finding& f : *list) {
      if (f.end <= f.start + 1) continue;
      // The first grid point above the start.
      std::size_t g = static_cast<std::size_t>(std::min<std::uint64_t>(f.start, size) * grid / size);
      while (g < grid && at(g) <= f.start) ++g;
      for (; g < grid && at(g) < f.end; ++g) crossed[g] = 1;
    }
  }
  std::vector<std::uint64_t> cuts;
  for (std::size_t piece = 1; piece < pieces; ++piece) {
    for (std::size_t g = piece * kGridPerPiece; g < (piece + 1) * kGridPerPiece; ++g) {
      if (crossed[g] == 0 && at(g) > 0 && (cuts.empty() || at(g) > cuts.back())) {
        cuts.push_back(at(g));
        break;
      }
    }
  }
  return cuts;
}

// The findings of `list` by piece (the pieces `cuts` makes), in list order,
// moved out of `list`.
std::vector<std::vector<Finding>> by_piece(std::vector<Finding>& list, const std::vector<std::uint64_t>& cuts) {
  std::vector<std::vector<Finding>> pieces(cuts.size() + 1);
  std::vector<std::uint32_t> piece(list.size());
  std::vector<std::size_t> count(pieces.size(), 0);
  for (std::size_t i = 0; i < list.size(); ++i) {
    piece[i] = static_cast<std::uint32_t>(std::upper_bound(cuts.begin(), cuts.end(), list[i].start) - cuts.begin());
    ++count[piece[i]];
  }
  for (std::size_t p = 0; p < pieces.size(); ++p) pieces[p].reserve(count[p]);
  for (std::size_t i = 0; i < list.size(); ++i) pieces[piece[i]].push_back(std::move(list[i]));
  return pieces;
}

// `resolve` of the two lists' findings by pieces of the text, the pieces'
// results in order; `resolve` of the whole lists when the text has no
// pieces to give.
template <class Resolve>
std::vector<Finding> resolve_by_pieces(std::vector<Finding> first, std::vector<Finding> second,
                                       std::size_t text_size, unsigned threads, const Resolve& resolve) {
  const std::vector<Finding>* lists[] = {&first, &second};
  const std::vector<std::uint64_t> cuts = threads > 1 ? free_cuts(lists, text_size, 4 * threads)
                                                      : std::vector<std::uint64_t>{};
  if (cuts.empty()) return resolve(first, second);
  std::vector<std::vector<Finding>> firsts = by_piece(first, cuts);
  std::vector<std::vector<Finding>> seconds = by_piece(second, cuts);
  std::vector<std::function<void()>> tasks;
  for (std::size_t p = 0; p < firsts.size(); ++p) {
    tasks.emplace_back([&, p] { firsts[p] = resolve(firsts[p], seconds[p]); });
  }
  run_tasks(tasks, threads);
  // Put together in piece order, each piece's findings moved by a task of
  // its own.
  std::vector<std::size_t> offset(firsts.size() + 1, 0);
  for (std::size_t p = 0; p < firsts.size(); ++p) offset[p + 1] = offset[p] + firsts[p].size();
  std::vector<Finding> out(offset.back());
  tasks.clear();
  for (std::size_t p = 0; p < firsts.size(); ++p) {
    tasks.emplace_back([&, p] { std::move(firsts[p].begin(), firsts[p].end(), out.begin() + offset[p]); });
  }
  run_tasks(tasks, threads);
  return out;
}

}  // namespace

std::vector<Finding> parallel_resolve(std::vector<Finding> candidates, std::vector<Finding> more,
                                      std::size_t text_size, unsigned threads) {
  // The cuts are chosen on the candidates' spans before end_at_line_breaks,
  // which only shortens them.
  return resolve_by_pieces(std::move(candidates), std::move(more), text_size, threads,
                           [](std::vector<Finding>& found, std::vector<Finding>& extra) {
                             detect::end_at_line_breaks(found);
                             std::vector<Finding> kept = detect::resolve_overlaps(std::move(found));
                             if (extra.empty()) return kept;
                             return detect::resolve_with(std::move(kept), std::move(extra));
                           });
}

std::vector<Finding> parallel_resolve_with(std::vector<Finding> resolved, std::vector<Finding> more,
                                           std::size_t text_size, unsigned threads) {
  return resolve_by_pieces(std::move(resolved), std::move(more), text_size, threads,
                           [](std::vector<Finding>& kept, std::vector<Finding>& extra) {
                             return detect::resolve_with(std::move(kept), std::move(extra));
                           });
}

std::vector<Finding> parallel_detect(const detect::Detector& detector, std::string_view text,
                                     const ParallelOptions& options) {
  return parallel_resolve(parallel_candidates(detector, text, nullptr, options).candidates, {}, text.size(),
                          thread_count(options));
}

}  // namespace corvane::engine
