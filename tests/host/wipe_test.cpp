// The host's copies of sensitive data are zeroed before their memory goes
// back: every block released while a test scans is searched for a few
// secret strings, each longer than a short-string buffer, so a moved
// string carries its bytes away instead of leaving them behind.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "host/framing.h"
#include "host/loop.h"

namespace {

std::atomic<bool> g_scanning{false};
std::atomic<int> g_unwiped{0};
std::atomic<int> g_frees{0};
std::vector<std::string>* g_secrets = nullptr;  // allocated before a scan starts

void scan_and_free(void* p) noexcept {
  if (p != nullptr && g_scanning.load(std::memory_order_relaxed) && g_secrets) {
    g_frees.fetch_add(1);
    const std::size_t n = malloc_usable_size(p);
    for (const std::string& secret : *g_secrets) {
      if (memmem(p, n, secret.data(), secret.size()) != nullptr) g_unwiped.fetch_add(1);
    }
  }
  std::free(p);
}

// While scanning, new blocks start zeroed: malloc may hand out memory that
// held a secret before the scan began, and those stale bytes are not a copy
// made by the code under test.
void* checked_malloc(std::size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) {
    if (g_scanning.load(std::memory_order_relaxed)) std::memset(p, 0, malloc_usable_size(p));
    return p;
  }
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return checked_malloc(n); }
void* operator new[](std::size_t n) { return checked_malloc(n); }
void operator delete(void* p) noexcept { scan_and_free(p); }
void operator delete[](void* p) noexcept { scan_and_free(p); }
void operator delete(void* p, std::size_t) noexcept { scan_and_free(p); }
void operator delete[](void* p, std::size_t) noexcept { scan_and_free(p); }

namespace corvane::host {
namespace {

class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
  ReadResult read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, bytes_.size() - taken_);
    std::memcpy(buffer, bytes_.data() + taken_, n);
    taken_ += n;
    return {n, false, {}};
  }

 private:
  std::string bytes_;
  std::size_t taken_ = 0;
};

// Writes into storage reserved before the scan, so the replies it keeps
// (which do hold the secrets) are never reallocated.
class ReservedSink final : public ByteSink {
 public:
  ReservedSink() { bytes.reserve(1 << 20); }
  base::Status write_all(std::string_view b) override {
    bytes.append(b);
    return base::Status::success();
  }
  base::Status flush() override { return base::Status::success(); }
  std::string bytes;
};

std::string frame(std::string_view body) {
  return encode_frame_length(static_cast<std::uint32_t>(body.size())) + std::string(body);
}

struct Scan {
  explicit Scan(std::vector<std::string>& secrets) {
    g_secrets = &secrets;
    g_unwiped = 0;
    g_frees = 0;
    g_scanning = true;
  }
  ~Scan() {
    g_scanning = false;
    g_secrets = nullptr;
  }
};

TEST(HostWipe, BodyIdAndRepliesOfTheLoop) {
  std::vector<std::string> secrets{"Ottavio Quintavalle di Bassano", "RSSMRA85T10A562S-identita",
                                   "Zeno Zanzottera, via Roma 12"};
  const std::string input =
      frame(R"({"op":"x","id":")" + secrets[1] + R"(","data":")" + secrets[0] + "\"}") +
      // A request that fails part-way, with a secret already read.
      frame(R"({"op":"x","data":")" + secrets[0] + R"(","ext":5})");
  const std::string reply_text = secrets[2];
  const Dispatcher d = [&](Request) -> base::Result<Replies> {
    Replies r(2);
    r[0].set("text", base::JsonValue(reply_text));
    r[1].set("text", base::JsonValue(reply_text));
    return r;
  };
  ReservedSink out;
  {
    StringSource in(input);
    Scan scan(secrets);
    EXPECT_EQ(request_loop(in, out, d), LoopEnd::normal);
  }
  EXPECT_GT(g_frees.load(), 0) << "the scan did not run";
  EXPECT_EQ(g_unwiped.load(), 0);
  EXPECT_NE(out.bytes.find(secrets[2]), std::string::npos) << "the replies were not written";
}

TEST(HostWipe, ReviewOfAnAnonymizeRequest) {
  // Values that occur only in the review, never in the document, so any
  // copy that reaches the allocator came from reading or answering it.
  std::vector<std::string> secrets{"Quintavalle Ottavio detto il Conte", "Zeno Zanzottera di Bassano"};
  const std::string doc = "Ottavio Quintavalle ha scritto. Firmato Ottavio Quintavalle.";
  const std::string good_review =
      R"({"findings":[{"kind":"PERSONA","start":0,"end":19,"text":"Ottavio Quintavalle","accepted":true}],)"
      R"("manual":[{"kind":"PERSONA","value":"  )" + secrets[1] + R"(  "}],)"
      R"("seed":[{"token":"[PERSONA_2]","kind":"PERSONA","original":"Ottavio Quintavalle","variants":[")" +
      secrets[0] + R"("]}]})";
  // A review failing at its last finding, after a whole finding and part of
  // the failing one were read.
  const std::string bad_review =
      R"({"findings":[{"kind":"PERSONA","start":0,"end":19,"text":")" + secrets[0] +
      R"(","accepted":true},{"kind":"PERSONA","text":")" + secrets[1] + R"(","accepted":true}]})";
  for (const std::string& review : {good_review, bad_review}) {
    const std::string input = frame(R"({"op":"anonymize","id":1,"ext":"txt","data":")" +
                                    base::base64_encode(doc) + R"(","request":)" + review + "}");
    ReservedSink out;
    {
      StringSource in(input);
      Scan scan(secrets);
      EXPECT_EQ(request_loop(in, out), LoopEnd::normal);
    }
    EXPECT_GT(g_frees.load(), 0) << "the scan did not run";
    EXPECT_EQ(g_unwiped.load(), 0) << out.bytes.substr(4, 200);
  }
}

}  // namespace
}  // namespace corvane::host
