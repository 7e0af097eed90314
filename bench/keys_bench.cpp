// The engine library's key, restore and report work on the detection corpus
// anonymized reversibly (the analysis's findings as the review):
// - restore_text, one pass of the placeholder pattern, against the
//   anonymization that produced the text and against a plain baseline
//   that searches the text once per key entry;
// - build_report with every finding of the corpus to scrub from it;
// - seal_vault at the cheapest cost, libsodium's INTERACTIVE and the
//   MODERATE the app uses.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "detect_corpus.h"
#include "ffi/report.h"
#include "ffi/restore.h"
#include "ffi/vault.h"
#include "ops/operations.h"

namespace {

namespace ffi = corvane::ffi;
namespace ops = corvane::ops;
using corvane::base::Secret;

struct Pseudonymised {
  std::string original;
  ops::AnonymizeRequest request;
  std::string text;
  std::vector<ffi::MappingEntryDto> key;
  std::vector<ffi::FindingDto> findings;
};

const Pseudonymised& corpus() {
  static const Pseudonymised p = [] {
    Pseudonymised d;
    d.original = corvane::bench::detect_corpus(1u << 20, 7).substr(0, 1u << 20);
    auto analysis = ops::op_analyze(d.original, "auto");
    d.request.findings = analysis->findings;
    for (const ops::FindingJs& f : analysis->findings) {
      ffi::FindingDto dto;
      dto.type_code = f.kind;
      dto.text = f.text;
      dto.accepted = f.accepted;
      dto.source = f.source;
      d.findings.push_back(std::move(dto));
    }
    auto masked = ops::op_anonymize_text(d.original, d.request);
    d.text = masked->text;
    for (const ops::MappingJs& m : masked->mapping) {
      d.key.push_back({m.token, m.kind, m.original, {}});
    }
    return d;
  }();
  return p;
}

void BM_RestoreText(benchmark::State& state) {
  const Pseudonymised& p = corpus();
  for (auto _ : state) {
    const ffi::RestoreResultDto r = ffi::restore_text(p.text, p.key, false);
    benchmark::DoNotOptimize(r.restored);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.text.size()));
  state.counters["entries"] = static_cast<double>(p.key.size());
}
BENCHMARK(BM_RestoreText)->Unit(benchmark::kMillisecond);

// Every entry's token searched through the whole text, one after another.
void BM_RestoreOneEntryAtATime(benchmark::State& state) {
  const Pseudonymised& p = corpus();
  for (auto _ : state) {
    std::string text = p.text;
    for (const ffi::MappingEntryDto& e : p.key) {
      std::string out;
      std::size_t at = 0;
      for (std::size_t hit = text.find(e.token.view()); hit != std::string::npos;
           hit = text.find(e.token.view(), at)) {
        out.append(text, at, hit - at);
        out += e.original.view();
        at = hit + e.token.size();
      }
      out.append(text, at);
      text.swap(out);
    }
    benchmark::DoNotOptimize(text.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.text.size()));
}
BENCHMARK(BM_RestoreOneEntryAtATime)->Unit(benchmark::kMillisecond);

void BM_AnonymizeText(benchmark::State& state) {
  const Pseudonymised& p = corpus();
  for (auto _ : state) {
    auto r = ops::op_anonymize_text(p.original, p.request);
    benchmark::DoNotOptimize(r->text.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.original.size()));
}
BENCHMARK(BM_AnonymizeText)->Unit(benchmark::kMillisecond);

void BM_BuildReport(benchmark::State& state) {
  const Pseudonymised& p = corpus();
  const std::vector<Secret> notes = {"Rimossi 3 commenti.", "Fogli letti: Riepilogo, Anagrafica."};
  for (auto _ : state) {
    const ffi::ReportDto r =
        ffi::build_report({"docx", "docx", p.text, p.findings, "reversible", notes}, 0);
    benchmark::DoNotOptimize(r.text.size());
  }
  state.counters["findings"] = static_cast<double>(p.findings.size());
}
BENCHMARK(BM_BuildReport)->Unit(benchmark::kMillisecond);

void BM_SealVault(benchmark::State& state) {
  const Pseudonymised& p = corpus();
  const ffi::VaultCost costs[] = {
      ffi::minimal_vault_cost(),
      {crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE, crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE},
      ffi::default_vault_cost(),
  };
  const ffi::VaultCost cost = costs[state.range(0)];
  for (auto _ : state) {
    auto file = ffi::seal_vault(p.key, "una passphrase di prova", cost);
    benchmark::DoNotOptimize(file->size());
  }
  state.counters["MiB"] = static_cast<double>(cost.memory >> 20);
}
BENCHMARK(BM_SealVault)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
