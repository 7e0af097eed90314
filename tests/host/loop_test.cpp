// The request loop in process, over in-memory streams: how it ends, what
// each reply carries, the browser-size guard, memory running out inside a
// request, and a stream that breaks while a cycle is written.
#include "host/loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/json.h"
#include "host/framing.h"

namespace corvane::host {
namespace {

// Hands out its bytes at most `step` at a time and counts what was taken.
class StringSource final : public ByteSource {
 public:
  // The default step of SIZE_MAX hands out everything that is left in one read, while a step of 1
  // gives one byte per read, so a frame header or body arrives in pieces.
  explicit StringSource(std::string bytes, std::size_t step = SIZE_MAX)
      : bytes_(std::move(bytes)), step_(step) {}
  ReadResult read(char* buffer, std::size_t size) override {
    // Once every byte is taken, n is 0 on each later read, and the loop sees that as the stream's
    // end.
    const std::size_t n = std::min({size, step_, bytes_.size() - taken_});
    std::memcpy(buffer, bytes_.data() + taken_, n);
    taken_ += n;
    return {n, false, {}};
  }
  // Lets a test check how far the loop read, for example exactly the 4 header bytes of a refused
  // length.
  std::size_t taken() const { return taken_; }

 private:
  std::string bytes_;
  std::size_t step_;
  std::size_t taken_ = 0;
};

// Keeps the frames written to it; can fail from its n-th write on.
class FrameSink final : public ByteSink {
 public:
  explicit FrameSink(std::size_t fail_from_write = SIZE_MAX) : fail_from_(fail_from_write) {}
  base::Status write_all(std::string_view bytes) override {
    // writes_ counts failed calls too, so FrameSink(2) accepts the first two writes and fails the
    // third and every later one.
    if (writes_++ >= fail_from_) return base::fail("Broken pipe");
    pending_.append(bytes);
    return base::Status::success();
  }
  base::Status flush() override {
    // Every flush must close exactly one whole frame.
    if (pending_.size() < 4) return base::fail("flush without a frame");
    std::uint32_t n = 0;
    // The header is little-endian, with byte 3 the most significant: bytes 05 00 00 00 give n = 5,
    // so pending_ must hold 9 bytes.
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(pending_[i]);
    EXPECT_EQ(pending_.size(), 4u + n) << "a flush that does not end a frame";
    // Only the body is kept, so tests compare frames with plain JSON text.
    frames.push_back(pending_.substr(4));
    pending_.clear();
    return base::Status::success();
  }
  std::vector<std::string> frames;

 private:
  std::size_t fail_from_;
  std::size_t writes_ = 0;
  std::string pending_;
};

std::string frame(std::string_view body) {
  // Builds an inbound frame the way the host expects it: the 4-byte length header followed by the
  // body.
  return encode_frame_length(static_cast<std::uint32_t>(body.size())) + std::string(body);
}

constexpr const char* kPong =
    R"({"formats":["txt","md","csv","docx","odt","xlsx","ods","xml","pdf","png","jpg","jpeg","tif","tiff"],)"
    R"("id":null,"ok":true,"version":"0.1.0"})";

TEST(RequestLoop, EndsAndAnswersAsTheStreamSays) {
  struct Row {
    const char* name;
    std::string input;
    std::vector<std::string> replies;
    LoopEnd end;
  };
  const std::string ping = frame(R"({"op":"ping"})");
  // A partial header at the end of input is a normal end, but an end inside a body is a failure.
  // An empty body still gets an error reply and the loop goes on. A length over kMaxInboundBody
  // gives no reply at all.
  const Row rows[] = {
      {"nothing", "", {}, LoopEnd::normal},
      {"end_after_one_header_byte", ping + std::string(1, '\x05'), {kPong}, LoopEnd::normal},
      {"end_after_three_header_bytes", ping + std::string(3, '\x05'), {kPong}, LoopEnd::normal},
      {"end_inside_body", ping + encode_frame_length(10) + "{\"op\"", {kPong}, LoopEnd::failure},
      {"empty_body_is_answered",
       encode_frame_length(0) + ping,
       {R"({"error":"richiesta non valida: EOF while parsing a value at line 1 column 0","ok":false})", kPong},
       LoopEnd::normal},
      {"unparsable_has_no_id",
       frame(R"({"id":7})"),
       {R"({"error":"richiesta non valida: missing field `op` at line 1 column 8","ok":false})"},
       LoopEnd::normal},
      {"unknown_op_then_ping",
       frame(R"({"op":"pong","id":"a"})") + ping,
       {R"({"error":"operazione sconosciuta: pong","id":"a","ok":false})", kPong},
       LoopEnd::normal},
      {"id_tree_comes_back_sorted",
       frame(R"({"op":"ping","id":{"z":[1.50,1e2],"a":"x"}})"),
       {std::string(kPong).replace(std::string(kPong).find("null"), 4, R"({"a":"x","z":[1.5,100.0]})")},
       LoopEnd::normal},
      {"length_over_limit", encode_frame_length(kMaxInboundBody + 1) + ping, {}, LoopEnd::failure},
  };
  for (const Row& row : rows) {
    // Each row runs twice, with whole reads and with one byte per read, so the outcome must not
    // depend on how reads split the frames.
    for (const std::size_t step : {SIZE_MAX, std::size_t{1}}) {
      StringSource in(row.input, step);
      FrameSink out;
      EXPECT_EQ(request_loop(in, out), row.end) << row.name << " step " << step;
      EXPECT_EQ(out.frames, row.replies) << row.name << " step " << step;
    }
  }
}

TEST(RequestLoop, RefusedLengthIsNotReadPast) {
  // 100 bytes follow the refused length; taken() staying at 4 shows the loop stops right after the
  // header.
  StringSource in(encode_frame_length(kMaxInboundBody + 1) + std::string(100, ' '));
  FrameSink out;
  EXPECT_EQ(request_loop(in, out), LoopEnd::failure);
  EXPECT_EQ(in.taken(), 4u);
}

// A dispatcher that answers every request with what `make` builds.
Dispatcher fixed(std::function<Replies()> make) {
  // The request is ignored, so the replies carry the request frame's id, which here is null
  // because the frames have none.
  return [make](Request) -> base::Result<Replies> { return make(); };
}

// A reply whose written form, "id":null included, has exactly `size` bytes.
base::JsonObject reply_of_size(std::size_t size) {
  // {"id":null,"pad":"…"} is 20 bytes around the padding.
  base::JsonObject o;
  // size must be at least 20. For example, size 25 gives 5 x's, and {"id":null,"pad":"xxxxx"} is
  // 25 bytes.
  o.set("pad", base::JsonValue(std::string(size - 20, 'x')));
  return o;
}

TEST(RequestLoop, BrowserLimitReplacesTheWholeCycle) {
  struct Row {
    const char* name;
    std::size_t final_size;
    bool refused;
  };
  const Row rows[] = {
      {"at_the_limit", kBrowserMessageLimit, false},
      {"one_byte_over", kBrowserMessageLimit + 1, true},
  };
  for (const Row& row : rows) {
    StringSource in(frame(R"({"op":"anonymize"})"));
    FrameSink out;
    const Dispatcher d = fixed([&] {
      Replies r;
      base::JsonObject part;
      part.set("part", base::JsonValue::u64(0));
      r.push_back(std::move(part));
      r.push_back(reply_of_size(row.final_size));
      return r;
    });
    EXPECT_EQ(request_loop(in, out, d), LoopEnd::normal) << row.name;
    // One byte over the limit drops the part frame too, even though the part itself is small: the
    // whole cycle becomes one error frame.
    if (row.refused) {
      const std::vector<std::string> expected{std::string(R"({"error":")") +
                                              std::string(kTooLargeForBrowser) +
                                              R"(","id":null,"ok":false})"};
      EXPECT_EQ(out.frames, expected) << row.name;
    } else {
      ASSERT_EQ(out.frames.size(), 2u) << row.name;
      EXPECT_EQ(out.frames[0], R"({"id":null,"part":0})") << row.name;
      // The limit is inclusive: a final reply of exactly kBrowserMessageLimit bytes is delivered
      // as it is.
      EXPECT_EQ(out.frames[1].size(), kBrowserMessageLimit) << row.name;
    }
  }
}

TEST(RequestLoop, MemoryRunningOutIsAnsweredAndTheLoopGoesOn) {
  StringSource in(frame(R"({"op":"open","id":3})") + frame(R"({"op":"ping","id":4})"));
  FrameSink out;
  int calls = 0;
  const Dispatcher d = [&](Request r) -> base::Result<Replies> {
    // Only the first request throws. Its reply keeps id 3 and carries kOutOfMemory, and the ping
    // after it is still dispatched normally.
    if (++calls == 1) throw std::bad_alloc();
    return dispatch_request(std::move(r));
  };
  EXPECT_EQ(request_loop(in, out, d), LoopEnd::normal);
  ASSERT_EQ(out.frames.size(), 2u);
  EXPECT_EQ(out.frames[0],
            std::string(R"({"error":")") + std::string(kOutOfMemory) + R"(","id":3,"ok":false})");
  EXPECT_NE(out.frames[1].find(R"("id":4,"ok":true)"), std::string::npos) << out.frames[1];
}

TEST(RequestLoop, FailedWriteEndsTheLoopAndDropsTheRestOfTheCycle) {
  StringSource in(frame(R"({"op":"x"})") + frame(R"({"op":"ping"})"));
  // Each frame is two writes (length, body): the third write fails.
  FrameSink out(2);
  const Dispatcher d = fixed([] {
    // Three parts, numbered 0 to 2. Part 0 takes writes 0 and 1, so the length write of part 1
    // fails, the loop ends with failure and part 2 is never written.
    Replies r(3);
    for (std::size_t i = 0; i < r.size(); ++i) r[i].set("part", base::JsonValue::u64(i));
    return r;
  });
  EXPECT_EQ(request_loop(in, out, d), LoopEnd::failure);
  EXPECT_EQ(out.frames, std::vector<std::string>{R"({"id":null,"part":0})"});
}

}  // namespace
}  // namespace corvane::host
