// ZIP package costs measured against simple baselines on the same input:
// - peak live heap of a handler's life on a package of a few hundred MB
//   (read, copy for write_output, replace one part, write, read the output
//   back for the leak check), with member data shared between the copies
//   versus a deep copy of every member;
// - looking up every member of a 20,000-member package by name through the
//   index versus a linear first-match scan of the member list.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "io/xmlzip/zip.h"

// Live heap bytes and their peak, counted in the global allocation functions.
namespace {
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  std::int64_t now = g_live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                     static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void counted_free(void* p) {
  if (!p) return;
  g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using corvane::io::read_package;
using corvane::io::write_package;
using corvane::io::ZipPackage;

constexpr std::size_t kMembers = 48;
constexpr std::size_t kMemberSize = 6 << 20;  // 288 MiB in all

// Text-like data that deflates quickly.
const std::string& big_archive() {
  static const std::string archive = [] {
    ZipPackage p;
    std::uint32_t x = 1;
    for (std::size_t m = 0; m < kMembers; ++m) {
      std::string data;
      data.reserve(kMemberSize);
      while (data.size() < kMemberSize) {
        x = x * 1103515245u + 12345u;
        data += "<w:t>Mario Rossi abita in via Roma ";
        data += std::to_string(x >> 16);
        data += "</w:t>";
      }
      data.resize(kMemberSize);
      p.put("part" + std::to_string(m) + ".xml", std::move(data));
    }
    auto bytes = write_package(p);
    if (!bytes.ok()) std::abort();
    return std::move(*bytes);
  }();
  return archive;
}

// The handler's life; `deep` copies every member as a copying package would.
// Counters, each divided by the package's uncompressed size: the peak heap
// of the whole life above the input archive, and the peak of write_output
// alone above the opened handler (its package).
void handler_life(benchmark::State& state, bool deep) {
  const std::string& archive = big_archive();
  const double data_bytes = static_cast<double>(kMembers * kMemberSize);
  for (auto _ : state) {
    const std::int64_t start = g_live.load();
    g_peak.store(start);
    auto package = read_package(archive);  // kept by the handler
    if (!package.ok()) {
      state.SkipWithError(package.error().c_str());
      return;
    }
    const std::int64_t opened = g_live.load();
    const std::int64_t life_peak_so_far = g_peak.load();
    g_peak.store(opened);
    std::string output;
    {
      ZipPackage copy;
      if (deep) {
        for (const auto& e : package->entries()) copy.put(e.name, std::string(e.data()));
      } else {
        copy = *package;
      }
      std::string edited = *copy.lookup("part1.xml");
      edited.replace(5, 11, "[PERSONA_1]");
      copy.put("part1.xml", std::move(edited));
      auto written = write_package(copy);
      if (!written.ok()) {
        state.SkipWithError(written.error().c_str());
        return;
      }
      output = std::move(*written);
    }
    const std::int64_t write_peak = g_peak.load();
    auto texts = read_package(output);  // the leak check reads the output back
    benchmark::DoNotOptimize(texts);
    const std::int64_t life_peak = std::max(life_peak_so_far, g_peak.load());
    state.counters["write_output_peak_x_data"] = static_cast<double>(write_peak - opened) / data_bytes;
    state.counters["life_peak_x_data"] = static_cast<double>(life_peak - start) / data_bytes;
    state.counters["output_x_data"] = static_cast<double>(output.size()) / data_bytes;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMembers * kMemberSize));
}

void BM_HandlerLife_SharedData(benchmark::State& state) { handler_life(state, false); }
void BM_HandlerLife_DeepCopyBaseline(benchmark::State& state) { handler_life(state, true); }
BENCHMARK(BM_HandlerLife_SharedData)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandlerLife_DeepCopyBaseline)->Iterations(1)->Unit(benchmark::kMillisecond);

const ZipPackage& many_members() {
  static const ZipPackage p = [] {
    ZipPackage q;
    for (int i = 0; i < 20000; ++i) q.put("xl/worksheets/sheet" + std::to_string(i) + ".xml", "<x/>");
    return q;
  }();
  return p;
}

void BM_LookupEveryMember_Index(benchmark::State& state) {
  const ZipPackage& p = many_members();
  for (auto _ : state) {
    std::size_t found = 0;
    for (const auto& e : p.entries()) found += p.lookup(e.name) != nullptr;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * p.size()));
}

void BM_LookupEveryMember_LinearBaseline(benchmark::State& state) {
  const ZipPackage& p = many_members();
  for (auto _ : state) {
    std::size_t found = 0;
    for (const auto& e : p.entries()) {
      for (const auto& f : p.entries()) {
        if (f.name == e.name) {
          ++found;
          break;
        }
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * p.size()));
}
BENCHMARK(BM_LookupEveryMember_Index)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupEveryMember_LinearBaseline)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
