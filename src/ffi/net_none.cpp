// The network functions of a build without network: no library is linked
// and nothing is ever sent.
#include "ffi/net.h"

namespace corvane::ffi::net {

namespace {
const char* const kNoNetwork = "questa versione di CORVANE non usa la rete";
}  // namespace

bool available() { return false; }

Service default_service() { return Service{}; }

base::Result<std::optional<UpdateDto>> check_update(const Service&, std::string_view,
                                                    std::string_view) {
  return base::fail(kNoNetwork);
}

base::Result<std::uint32_t> send_events(const Service&, const std::vector<base::Secret>&) {
  return base::fail(kNoNetwork);
}

}  // namespace corvane::ffi::net
