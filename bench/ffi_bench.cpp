// What the engine library adds to the work: analyse and anonymize a text
// through its C interface (arguments encoded into a buffer of the library,
// the call queued for a worker thread, the reply posted back and decoded),
// beside the same operations called in process, on the corpus at 10 KB and
// 100 KB; and the library's dispatch called in process (decoding, the
// operation, encoding, no thread), which isolates the codec from the
// hand-over to a worker. Times are wall-clock, since the work runs on the
// library's threads.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "detect_corpus.h"
#include "ffi/corvane_ffi.h"
#include "ffi/dispatch.h"
#include "ffi/std_types.h"
#include "ops/analyze.h"
#include "ops/operations.h"

namespace {

using corvane::base::Secret;
using corvane::ffi::FindingDto;
using corvane::ffi::Fns;
using corvane::ffi::StdTypes;
namespace wire = corvane::ffi::wire;

const std::string& document(std::size_t bytes) {
  static std::string docs[2];
  const int slot = bytes <= 10'000 ? 0 : 1;
  if (docs[slot].empty()) docs[slot] = corvane::bench::detect_corpus(bytes, 7).substr(0, bytes);
  return docs[slot];
}

// One reply at a time: the benchmark waits for each call.
struct Mailbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::uint8_t> reply;
  bool full = false;
} g_box;

void post(std::int64_t, std::uint8_t* reply, std::size_t length) {
  std::lock_guard lock(g_box.mutex);
  g_box.reply.assign(reply, reply + length);
  corvane_ffi_free(reply);
  g_box.full = true;
  g_box.arrived.notify_one();
}

template <class F>
typename F::Result call(const typename F::Args& args) {
  wire::Writer measure;
  wire::encode<StdTypes>(measure, args);
  std::uint8_t* buffer = corvane_ffi_alloc(measure.size());
  wire::Writer w({buffer, measure.size()});
  wire::encode<StdTypes>(w, args);
  corvane_ffi_call_async(F::kId, 0, &post, buffer, measure.size());
  std::unique_lock lock(g_box.mutex);
  g_box.arrived.wait(lock, [] { return g_box.full; });
  g_box.full = false;
  wire::Reader r(g_box.reply);
  std::uint8_t tag = 0;
  typename F::Result result{};
  if (!r.get_u8(tag) || tag != 0 || !wire::decode<StdTypes>(r, result)) std::abort();
  return result;
}

void BM_AnalyzeInProcess(benchmark::State& state) {
  const std::string& doc = document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(corvane::ops::op_analyze(doc, "auto"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_AnalyzeThroughLibrary(benchmark::State& state) {
  const std::string& doc = document(static_cast<std::size_t>(state.range(0)));
  const Fns::AnalyzeText::Args args{Secret(doc)};
  for (auto _ : state) benchmark::DoNotOptimize(call<Fns::AnalyzeText>(args));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_AnalyzeDispatchInProcess(benchmark::State& state) {
  const std::string& doc = document(static_cast<std::size_t>(state.range(0)));
  const Fns::AnalyzeText::Args args{Secret(doc)};
  wire::Writer measure;
  wire::encode<StdTypes>(measure, args);
  std::vector<std::uint8_t> bytes(measure.size());
  wire::Writer w(bytes);
  wire::encode<StdTypes>(w, args);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        corvane::ffi::dispatch(Fns::AnalyzeText::kId, wire::Direction::Async, bytes));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_AnonymizeTextInProcess(benchmark::State& state) {
  const std::string& doc = document(static_cast<std::size_t>(state.range(0)));
  const auto findings = corvane::ops::op_analyze(doc, "auto")->findings;
  for (auto _ : state) {
    corvane::ops::AnonymizeRequest request;
    request.findings = findings;
    request.mode = "reversible";
    benchmark::DoNotOptimize(corvane::ops::op_anonymize_text(doc, std::move(request)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_AnonymizeTextThroughLibrary(benchmark::State& state) {
  const std::string& doc = document(static_cast<std::size_t>(state.range(0)));
  const Fns::AnonymizeText::Args args{Secret(doc), call<Fns::AnalyzeText>({Secret(doc)}),
                                      Secret("reversible")};
  for (auto _ : state) benchmark::DoNotOptimize(call<Fns::AnonymizeText>(args));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

BENCHMARK(BM_AnalyzeInProcess)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnalyzeDispatchInProcess)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnalyzeThroughLibrary)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnonymizeTextInProcess)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnonymizeTextThroughLibrary)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
