// The host's request loop: one framed request at a time, parsed, answered,
// its "id" stamped on every reply, each reply written and flushed before the
// next request is read. A failed request is answered and the loop goes on;
// only the end of input or a broken stream ends it.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/result.h"
#include "host/dispatch.h"
#include "host/io.h"
#include "host/request.h"

namespace corvane::host {

// The error of a request that ran out of memory.
inline constexpr std::string_view kOutOfMemory =
    "memoria esaurita durante l'elaborazione della richiesta: il documento è troppo grande";

enum class LoopEnd {
  normal,   // the input ended between messages: exit code 0
  failure,  // a broken stream, a refused length or a failed write: exit code 1
};

using Dispatcher = std::function<base::Result<Replies>(Request)>;

// Serves requests from `in` to `out` until the input ends or the stream
// breaks. A cycle whose replies include one above kBrowserMessageLimit
// bytes sends a single ErrorReply instead; memory running out while a
// request is served is answered with an ErrorReply too. Bodies, decoded
// documents and serialised replies are wiped before they are released.
LoopEnd request_loop(ByteSource& in, ByteSink& out,
                     const Dispatcher& dispatch = dispatch_request);

}  // namespace corvane::host
