// The app's Utf8Index over a long Italian text with accents and a few
// characters outside the BMP: building it against the floor of one plain
// UTF-8 encoding of the same text, and the two lookups the review screen
// makes for every finding.
#include <QString>
#include <benchmark/benchmark.h>

#include "util/utf8_index.h"

namespace {

QString text(int bytes) {
  const QString sentence = QStringLiteral(
      "Il sig. Bruno Valenti, nato a Forlì il 3 febbraio 1980, è residente in via Città di Castello 12 "
      "e ha pagato 150 € con la carta \U0001F4B3; la perizia è già stata consegnata al tribunale. ");
  QString out;
  while (out.toUtf8().size() < bytes) out += sentence;
  return out;
}

void BM_Build(benchmark::State& state) {
  const QString t = text(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(corvane::app::Utf8Index(t));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_EncodeFloor(benchmark::State& state) {
  const QString t = text(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(t.toUtf8());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// A finding's two positions from its byte offsets (bisection), and back.
void BM_Lookups(benchmark::State& state) {
  const corvane::app::Utf8Index index(text(int(state.range(0))));
  const std::int64_t size = index.byteOffset(index.length());
  std::int64_t offset = 0;
  for (auto _ : state) {
    offset = (offset + 7919) % size;
    benchmark::DoNotOptimize(index.byteOffset(index.position(offset)));
  }
}

}  // namespace

BENCHMARK(BM_Build)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeFloor)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lookups)->Arg(1 << 20);
