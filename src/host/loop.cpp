#include "host/loop.h"

#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/memory.h"
#include "base/wipe.h"
#include "host/framing.h"

namespace corvane::host {

using base::JsonObject;
using base::JsonValue;

namespace {

// The messages of one cycle, as trees ready to be written.
using Messages = std::vector<JsonValue>;

JsonValue error_reply(std::string_view text, const JsonValue* id) {
  JsonObject reply;
  reply.set("error", JsonValue(text));
  if (id) reply.set("id", *id);
  reply.set("ok", JsonValue(false));
  return JsonValue(std::move(reply));
}

Messages one(JsonValue message) {
  Messages m;
  m.push_back(std::move(message));
  return m;
}

void wipe_all(Messages& messages) {
  for (JsonValue& m : messages) base::wipe(m);
  messages.clear();
}

// Parses and dispatches one body. `id` receives the request's id once it
// is known, so later stages can answer with it.
Messages answer(std::string_view body, const Dispatcher& dispatch, std::optional<JsonValue>& id) {
  try {
    base::Result<Request> request = parse_request(body);
    if (!request) return one(error_reply("richiesta non valida: " + request.error(), nullptr));
    id = request->id.get();
    try {
      base::Result<Replies> replies = dispatch(std::move(request).value());
      if (!replies) return one(error_reply(replies.error(), &*id));
      Messages out;
      out.reserve(replies->size());
      for (JsonObject& reply : *replies) {
        reply.set("id", *id);
        out.emplace_back(std::move(reply));
      }
      return out;
    } catch (const std::bad_alloc&) {
      return one(error_reply(kOutOfMemory, &*id));
    }
  } catch (const std::bad_alloc&) {
    id.reset();
    return one(error_reply(kOutOfMemory, nullptr));
  }
}

// A reply the browser would refuse ends the whole cycle's answer, parts
// included: the extension gets one sentence instead of a dead connection.
// Gives the written size of each message that is left.
std::vector<std::size_t> guard_browser_limit(Messages& messages, const std::optional<JsonValue>& id) {
  std::vector<std::size_t> sizes;
  for (const JsonValue& m : messages) {
    sizes.push_back(base::json_written_size(m));
    if (sizes.back() > kBrowserMessageLimit) {
      wipe_all(messages);
      messages.push_back(error_reply(kTooLargeForBrowser, id ? &*id : nullptr));
      return {base::json_written_size(messages.back())};
    }
  }
  return sizes;
}

// Serialises into a buffer of exactly the message's size (no growth leaves
// stray copies behind), writes it framed and wipes it.
base::Status write_message(ByteSink& out, const JsonValue& message, std::size_t size) {
  std::string buffer;
  base::WipeOnExit buffer_wipe(buffer);
  buffer.reserve(size);
  base::write_json(message, buffer);
  return write_frame(out, buffer);
}

base::Status write_message(ByteSink& out, const JsonValue& message) {
  return write_message(out, message, base::json_written_size(message));
}

}  // namespace

LoopEnd request_loop(ByteSource& in, ByteSink& out, const Dispatcher& dispatch) {
  std::string body;
  base::WipeOnExit body_wipe(body);
  for (;;) {
    const FrameRead frame = read_frame(in, body);
    if (frame.status == FrameStatus::end) return LoopEnd::normal;
    if (frame.status == FrameStatus::failure) return LoopEnd::failure;

    std::optional<JsonValue> id;
    const bool large = body.size() >= base::kLargeRequestBytes;
    Messages messages = frame.status == FrameStatus::out_of_memory
                            ? one(error_reply(kOutOfMemory, nullptr))
                            : answer(body, dispatch, id);
    base::wipe(body);
    std::string().swap(body);  // a large body's buffer is not kept for the next one
    const std::vector<std::size_t> sizes = guard_browser_limit(messages, id);

    for (std::size_t i = 0; i < messages.size(); ++i) {
      base::Status written;
      try {
        written = write_message(out, messages[i], sizes[i]);
      } catch (const std::bad_alloc&) {
        // Nothing of this message went out: say so in its place and drop
        // the rest of the cycle.
        for (std::size_t j = i; j < messages.size(); ++j) base::wipe(messages[j]);
        messages.resize(i);
        written = write_message(out, error_reply(kOutOfMemory, id ? &*id : nullptr));
        if (written) {
          i = messages.size();
          continue;
        }
      }
      if (!written) {
        wipe_all(messages);
        return LoopEnd::failure;
      }
      base::wipe(messages[i]);
    }
    wipe_all(messages);
    if (id) base::wipe(*id);
    if (large) base::release_free_memory();
  }
}

}  // namespace corvane::host
