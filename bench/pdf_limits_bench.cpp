// Peak memory and CPU of the host over PDFs that ask for very large pages
// (tests/data/pdf: one page of 1,000,000 or 200,000 text-showing operators,
// a page of 120,000 characters), beside ordinary work that draws pages (a
// two-page letter, an A0 scan read by OCR, mixed pages read by OCR, each
// into the redacted PDF). Each case starts a fresh corvane-host, sends
// "open" and, when the document opens, "anonymize" with the review the host
// proposed, closes its input and reads the host's peak resident size and
// CPU time from the system once it has ended. "idle" is a host that only
// answers "ping": its peak is the floor every case stands on.
//
// With CORVANE_BASELINE_HOST naming another host executable (an earlier
// build, with the PDF library and the OCR models beside it), every case
// also runs on it, in the same run: the before and after of one change.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "tools/nm-client/host_process.h"

namespace {

using corvane::base::JsonObject;
using corvane::base::JsonValue;
using corvane::nmclient::HostProcess;

std::string read_fixture(const std::string& name) {
  const std::string path = std::string(CORVANE_TEST_DATA) + "/pdf/" + name;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::string bytes;
  if (f == nullptr) return bytes;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  std::fclose(f);
  return bytes;
}

// The final reply of a request (parts are read and dropped).
JsonValue round_trip(HostProcess& host, const JsonValue& request) {
  if (!host.send_frame(corvane::base::write_json(request)).ok()) return JsonValue();
  for (;;) {
    auto body = host.receive_frame();
    if (!body) return JsonValue();
    auto reply = corvane::base::parse_json(*body);
    if (!reply) return JsonValue();
    if (reply->find("part") == nullptr) return std::move(*reply);
  }
}

bool is_ok(const JsonValue& reply) {
  const JsonValue* ok = reply.find("ok");
  return ok != nullptr && ok->is_bool() && ok->as_bool();
}

// What one host did: the replies' outcome, its peak and its CPU time.
struct Outcome {
  std::int64_t peak_kib = -1;
  double cpu_seconds = 0;
  std::int64_t opened = 0;      // 1 when "open" succeeded
  std::int64_t anonymized = 0;  // 1 when "anonymize" succeeded
};

// Runs the host's session in a child of ours, which waits for the host and
// reports what the system counted for its only child.
Outcome measure(const std::string& exe, const std::string& fixture, const std::string& ext) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    Outcome o;
    {
      auto host = HostProcess::start(exe);
      if (host) {
        if (fixture.empty()) {
          JsonObject ping;
          ping.set("op", JsonValue("ping"));
          ping.set("id", JsonValue::u64(1));
          round_trip(*host, JsonValue(std::move(ping)));
        } else {
          const std::string data = corvane::base::base64_encode(read_fixture(fixture));
          JsonObject open;
          open.set("op", JsonValue("open"));
          open.set("id", JsonValue::u64(1));
          open.set("ext", JsonValue(ext));
          open.set("data", JsonValue(data));
          const JsonValue opened = round_trip(*host, JsonValue(std::move(open)));
          if (is_ok(opened)) {
            o.opened = 1;
            JsonObject review;
            review.set("findings", *opened.find("analysis")->find("findings"));
            JsonObject anonymize;
            anonymize.set("op", JsonValue("anonymize"));
            anonymize.set("id", JsonValue::u64(2));
            anonymize.set("ext", JsonValue(ext));
            anonymize.set("data", JsonValue(data));
            anonymize.set("request", JsonValue(std::move(review)));
            o.anonymized = is_ok(round_trip(*host, JsonValue(std::move(anonymize)))) ? 1 : 0;
          }
        }
        host->close_input();
        host->wait();
      }
    }
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    o.peak_kib = u.ru_maxrss;
    o.cpu_seconds = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                    static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    const ssize_t written = ::write(fds[1], &o, sizeof o);
    ::_exit(written == sizeof o ? 0 : 1);
  }
  ::close(fds[1]);
  Outcome o;
  if (pid < 0 || ::read(fds[0], &o, sizeof o) != sizeof o) o = Outcome{};
  ::close(fds[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return o;
}

void run_case(benchmark::State& state, const std::string& exe, const std::string& fixture,
              const std::string& ext) {
  Outcome o;
  for (auto _ : state) o = measure(exe, fixture, ext);
  if (o.peak_kib < 0) {
    state.SkipWithError("the host did not run");
    return;
  }
  state.counters["peak_MiB"] = static_cast<double>(o.peak_kib) / 1024.0;
  state.counters["cpu_s"] = o.cpu_seconds;
  state.counters["input_KiB"] = static_cast<double>(read_fixture(fixture).size()) / 1024.0;
  state.counters["opened"] = static_cast<double>(o.opened);
  state.counters["anonymized"] = static_cast<double>(o.anonymized);
}

struct Case {
  const char* name;
  const char* fixture;  // "" for the idle host
  const char* ext;
};

constexpr Case kCases[] = {
    {"idle", "", ""},
    {"operators_1m", "operatori_1m.pdf", "pdf"},
    {"operators_200k", "operatori_200k.pdf", "pdf"},
    {"chars_120k", "caratteri_120k.pdf", "pdf"},
    {"letter_redacted", "lettera.pdf", "pdf:redacted"},
    {"a0_scan_redacted", "scansione_a0.pdf", "pdf:redacted"},
    {"mixed_pages_redacted", "pagine_miste.pdf", "pdf:redacted"},
};

const int kRegistered = [] {
  std::vector<std::pair<std::string, std::string>> hosts = {{"", CORVANE_HOST_EXE}};
  if (const char* baseline = std::getenv("CORVANE_BASELINE_HOST")) hosts.emplace_back("baseline/", baseline);
  for (const auto& [prefix, exe] : hosts) {
    for (const Case& c : kCases) {
      benchmark::RegisterBenchmark(("BM_Host/" + prefix + c.name).c_str(),
                                   [exe = exe, c](benchmark::State& s) { run_case(s, exe, c.fixture, c.ext); })
          ->Iterations(1)
          ->Unit(benchmark::kSecond)
          ->UseRealTime();
    }
  }
  return 0;
}();

}  // namespace
