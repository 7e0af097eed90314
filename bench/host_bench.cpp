// What the host adds to the work: the round trip of "open" and "anonymize"
// through a running corvane-host (framing over pipes, JSON both ways, Base64
// of the document and of the output parts), beside the same operations
// called in process on the same text documents of 10 KB, 100 KB and 1 MB.
// The ratio host/in-process per size is the cost of the transport. Replies
// above the browser's 1 MiB limit are answered with the host's error reply,
// so at 1 MB the host's time covers the work and the size check but not the
// writing of the large reply.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "detect_corpus.h"
#include "ops/analyze.h"
#include "ops/operations.h"
#include "tools/nm-client/host_process.h"

namespace {

using corvane::base::JsonObject;
using corvane::base::JsonValue;

const std::string& document(std::size_t bytes) {
  static std::map<std::size_t, std::string> docs;
  std::string& doc = docs[bytes];
  if (doc.empty()) doc = corvane::bench::detect_corpus(bytes, 7).substr(0, bytes);
  return doc;
}

// The review the host would propose: the findings of the analysis as they are.
corvane::ops::AnonymizeRequest review_of(const std::string& doc) {
  corvane::ops::AnonymizeRequest review;
  review.findings = corvane::ops::op_analyze(doc, "auto")->findings;
  return review;
}

std::string open_request(const std::string& doc) {
  JsonObject o;
  o.set("op", JsonValue("open"));
  o.set("id", JsonValue::u64(1));
  o.set("ext", JsonValue("txt"));
  o.set("data", JsonValue(corvane::base::base64_encode(doc)));
  return corvane::base::write_json(JsonValue(std::move(o)));
}

std::string anonymize_request(const std::string& doc) {
  corvane::base::JsonArray findings;
  for (const corvane::ops::FindingJs& f : review_of(doc).findings) {
    JsonObject j;
    j.set("kind", JsonValue(f.kind));
    j.set("start", JsonValue::u64(f.start));
    j.set("end", JsonValue::u64(f.end));
    j.set("text", JsonValue(f.text.view()));
    j.set("score", JsonValue::real_f32(f.score));
    j.set("accepted", JsonValue(f.accepted));
    findings.emplace_back(std::move(j));
  }
  JsonObject review;
  review.set("findings", JsonValue(std::move(findings)));
  JsonObject o;
  o.set("op", JsonValue("anonymize"));
  o.set("id", JsonValue::u64(2));
  o.set("ext", JsonValue("txt"));
  o.set("data", JsonValue(corvane::base::base64_encode(doc)));
  o.set("request", JsonValue(std::move(review)));
  return corvane::base::write_json(JsonValue(std::move(o)));
}

// Sends the request and reads replies until the one that is not a part (a
// part's first key, in sorted order, is "data").
bool round_trip(corvane::nmclient::HostProcess& host, const std::string& request,
                std::size_t& reply_bytes) {
  if (!host.send_frame(request).ok()) return false;
  reply_bytes = 0;
  for (;;) {
    auto body = host.receive_frame();
    if (!body) return false;
    reply_bytes += body->size();
    if (body->rfind("{\"data\":", 0) != 0) return true;
  }
}

void through_host(benchmark::State& state, bool anonymize) {
  const std::string& doc = document(static_cast<std::size_t>(state.range(0)));
  const std::string request = anonymize ? anonymize_request(doc) : open_request(doc);
  auto host = corvane::nmclient::HostProcess::start(CORVANE_HOST_EXE);
  if (!host) {
    state.SkipWithError(host.error().c_str());
    return;
  }
  std::size_t reply_bytes = 0;
  if (!round_trip(*host, request, reply_bytes)) {  // warms the host's tables
    state.SkipWithError("the host did not answer");
    return;
  }
  for (auto _ : state) {
    if (!round_trip(*host, request, reply_bytes)) {
      state.SkipWithError("the host did not answer");
      return;
    }
  }
  state.counters["request_bytes"] = static_cast<double>(request.size());
  state.counters["reply_bytes"] = static_cast<double>(reply_bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_HostOpen(benchmark::State& state) { through_host(state, false); }
void BM_HostAnonymize(benchmark::State& state) { through_host(state, true); }

void BM_InProcessOpen(benchmark::State& state) {
  const std::string& doc = document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto info = corvane::ops::op_extract(doc, "txt");
    auto analysis = corvane::ops::op_analyze(info->text, "auto");
    benchmark::DoNotOptimize(analysis);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_InProcessAnonymize(benchmark::State& state) {
  const std::string& doc = document(static_cast<std::size_t>(state.range(0)));
  const corvane::ops::AnonymizeRequest review = review_of(doc);
  for (auto _ : state) {
    auto result = corvane::ops::op_anonymize(doc, "txt", review);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

#define SIZES Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_InProcessOpen)->SIZES;
BENCHMARK(BM_HostOpen)->SIZES->UseRealTime();
// A 200 KB text, the best of five runs (the _min line): the figure of the
// host's speed end to end, beside the same work in process.
BENCHMARK(BM_InProcessOpen)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostOpen)
    ->Arg(200'000)
    ->Repetitions(5)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InProcessAnonymize)->SIZES;
BENCHMARK(BM_HostAnonymize)->SIZES->UseRealTime();

}  // namespace
