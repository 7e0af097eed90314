// The two online services of the app, the version list and the upload of
// statistics events, over HTTPS through libcurl: certificates always
// verified, no other scheme, no redirect to another host, bounded waits, a
// response of at most 64 KiB, and no cookie, user agent or other identifier
// sent. The service's host is fixed when the library is built; a build
// without network has the same functions, answering that it has none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "ffi/std_types.h"

namespace corvane::ffi::net {

inline constexpr std::size_t kMaxResponse = 64 * 1024;

// Where and how the services are reached.
struct Service {
  std::string base_url;  // "https://host", without a trailing slash
  std::string ca_file;   // trusted certificates; empty for the system's
  // Plain HTTP to 127.0.0.1, for the tests' loopback server; nothing else
  // is ever reached without TLS.
  bool allow_plain_loopback = false;
  long connect_timeout_ms = 10000;
  long total_timeout_ms = 20000;
};

// The service of this build: https:// and the host set at build time.
Service default_service();

// Whether this build reaches the network at all.
bool available();

// The newest version of the channel ("windows-installer"), read from
// <base>/v1/versioni/<channel>.json ({"version", "detail", "url"}), when it
// is newer than `current` (dotted numbers); none when it is not. A reply
// whose "url" is not one well-formed https address is refused.
base::Result<std::optional<UpdateDto>> check_update(const Service& service,
                                                    std::string_view current,
                                                    std::string_view channel);

// Posts the events that are exactly ones the library writes (others are
// never sent) to <base>/v1/eventi as {"events":[...]}; the service answers
// {"accepted": n} for the first n it took. Answers how many events from the
// front of `events` are settled: those taken and the unsendable ones among
// them, so the caller drops exactly that many from the front of its queue
// and keeps everything after, also what it queued meanwhile.
base::Result<std::uint32_t> send_events(const Service& service,
                                        const std::vector<base::Secret>& events);

}  // namespace corvane::ffi::net
