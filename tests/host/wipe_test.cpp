// The host's copies of sensitive data are zeroed before their memory goes
// back: every block released while a test scans is searched for a few
// secret strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "freed_memory.h"
#include "read_file.h"
#include "host/framing.h"
#include "host/loop.h"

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

// An "anonymize" request for a plain-text document, with the review as JSON.
std::string anonymize_frame(std::string_view doc, std::string_view review) {
  return frame(R"({"op":"anonymize","id":1,"ext":"txt","data":")" + base::base64_encode(doc) +
               R"(","request":)" + std::string(review) + "}");
}

// Serves the frames while every released block is searched for the secrets;
// returns what the loop wrote.
std::string serve_scanning(const std::string& input, const std::vector<std::string>& secrets) {
  ReservedSink out;
  StringSource in(input);
  support::FreedMemoryScan scan(secrets);
  EXPECT_EQ(request_loop(in, out), LoopEnd::normal);
  scan.stop();
  EXPECT_GT(scan.frees(), 0) << "the scan did not run";
  EXPECT_EQ(scan.unwiped(), 0) << out.bytes.substr(4, 200);
  return out.bytes;
}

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
  StringSource in(input);
  support::FreedMemoryScan scan(secrets);
  EXPECT_EQ(request_loop(in, out, d), LoopEnd::normal);
  scan.stop();
  EXPECT_GT(scan.frees(), 0) << "the scan did not run";
  EXPECT_EQ(scan.unwiped(), 0);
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
    serve_scanning(anonymize_frame(doc, review), secrets);
  }
}

TEST(HostWipe, PayloadAndMappingOfAnAnonymizeRequest) {
  // The document's Base64 form, and a seed original that the reversible
  // mapping carries back out in the reply, are copied while the request is
  // served; none of the copies may reach the allocator unzeroed. (The
  // seed's form is not in the document, whose own text the reader holds.)
  const std::string original = "Quintavalle Ottavio di Bassano";
  const std::string doc = "Ottavio Quintavalle di Bassano ha scritto la lettera.";
  const std::string review =
      R"({"findings":[{"kind":"PERSONA","start":0,"end":30,)"
      R"("text":"Ottavio Quintavalle di Bassano","accepted":true}],)"
      R"("seed":[{"token":"[PERSONA_3]","kind":"PERSONA","original":")" +
      original + R"("}]})";
  const std::string written =
      serve_scanning(anonymize_frame(doc, review), {original, base::base64_encode(doc).substr(0, 24)});
  EXPECT_NE(written.find(R"("original":")" + original), std::string::npos)
      << "the mapping is not in the reply: " << written.substr(4, 300);
}

// The reader's copies of a document's own text (a PDF's grows page by
// page) while an anonymize request is served: the values the review marks
// are in the document only.
TEST(HostWipe, DocumentOfAnAnonymizeRequest) {
  struct Row {
    const char* fixture;  // under tests/data
    const char* ext;
    std::vector<std::string> secrets;  // marked as { kind, value } in the review
    std::vector<const char*> kinds;
  };
  const Row rows[] = {
      {"ops/lettera.txt", "txt", {"BLLMRC78C12L219K", "Via Po 14, 10123 Torino"}, {"CF", "INDIRIZZO"}},
      {"pdf/lettera.pdf", "pdf", {"RSSMRA80A01H501U", "via Garibaldi 12, 40121 Bologna"}, {"CF", "INDIRIZZO"}},
      {"pdf/pagine_miste.pdf", "pdf", {"RSSMRA80A01H501U", "via Garibaldi 12 a Bologna"}, {"CF", "INDIRIZZO"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fixture);
    const std::string doc = support::read_file(std::string(CORVANE_TEST_DATA) + "/" + row.fixture);
    ASSERT_FALSE(doc.empty());
    std::string manual;
    for (std::size_t i = 0; i < row.secrets.size(); ++i) {
      manual += std::string(i > 0 ? "," : "") + R"({"kind":")" + row.kinds[i] + R"(","value":")" + row.secrets[i] +
                R"("})";
    }
    const std::string written = serve_scanning(
        frame(R"({"op":"anonymize","id":1,"ext":")" + std::string(row.ext) + R"(","data":")" +
              base::base64_encode(doc) + R"(","request":{"findings":[],"manual":[)" + manual + "]}}"),
        row.secrets);
    EXPECT_NE(written.find(R"("ok":true)"), std::string::npos) << written.substr(4, 300);
    EXPECT_NE(written.find(R"("replaced":2)"), std::string::npos) << written.substr(4, 300);
  }
}

}  // namespace
}  // namespace corvane::host
