/*
 * Reaches the version list and the event upload through libcurl's easy interface. Both public
 * calls build a path and go through request, which checks the address with origin_of and
 * reachable, sets every transfer option afresh on a new handle for each hop, and collects the body
 * through collect under the 64 KiB cap. A redirect is never left to libcurl: request follows it
 * only when origin_of finds the same scheme, host and port. check_update then validates the JSON
 * reply and compares dotted versions, while send_events filters the queue with is_event and works
 * out how much of its front is settled.
 */
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "base/check.h"
#include "base/json.h"
#include "ffi/events.h"
#include "ffi/net.h"

namespace corvane::ffi::net {

namespace {

using base::Secret;

// Runs curl_global_init once per process, even when several threads reach a request together; a
// failure goes to base::fatal, since no handle could be made afterwards.
void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) base::fatal("libcurl non inizializzabile");
  });
}

// Frees each libcurl object with its own release function, so one CurlPtr template serves easy
// handles, parsed URLs, header lists and strings allocated by libcurl.
struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(char* s) const { curl_free(s); }
};
template <class T>
using CurlPtr = std::unique_ptr<T, CurlFree>;

// Scheme, host and port of an address, or nothing when it does not parse.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  CurlPtr<CURLU> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  Origin o;
  for (auto [part, out] : {std::pair{CURLUPART_SCHEME, &o.scheme}, std::pair{CURLUPART_HOST, &o.host},
                           std::pair{CURLUPART_PORT, &o.port}}) {
    char* raw = nullptr;
    if (curl_url_get(u.get(), part, &raw, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
    // Takes ownership of the libcurl string, so it is freed at the end of the iteration, after it
    // has been copied into the field.
    const CurlPtr<char> held(raw);
    *out = raw;
  }
  return o;
}

// https anywhere; plain http only to the loopback address, when allowed.
bool reachable(const Service& service, const Origin& o) {
  return o.scheme == "https" || (service.allow_plain_loopback && o.scheme == "http" && o.host == "127.0.0.1");
}

struct Body {
  std::string bytes;
  bool too_big = false;
};

// Write callback that appends each chunk to the Body and refuses the one that would take it past
// kMaxResponse: with 60000 bytes held, an 8000-byte chunk makes 68000 > 65536, so too_big is set
// and none of it is kept.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t len = size * n;
  if (body->bytes.size() + len > kMaxResponse) {
    body->too_big = true;
    return 0;  // curl ends the transfer with a write error
  }
  body->bytes.append(data, len);
  return len;
}

// The user reads these inside Italian sentences: libcurl's own texts are
// English, so each failure gets its sentence here and the rest its code.
base::Error transfer_error(CURLcode code, bool too_big) {
  // too_big is checked first, because the write error caused by collect's refusal would otherwise
  // fall to the generic message.
  if (too_big || code == CURLE_FILESIZE_EXCEEDED) return base::fail("risposta del servizio troppo grande");
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return base::fail("il servizio non ha risposto in tempo");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return base::fail("certificato del servizio non valido: l'identità del server non si può verificare");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return base::fail("servizio non raggiungibile: il nome del server non si trova (manca la connessione a Internet?)");
    case CURLE_COULDNT_CONNECT:
      return base::fail("servizio non raggiungibile: il server non accetta la connessione o la rete è assente");
    case CURLE_UNSUPPORTED_PROTOCOL:
      return base::fail("il servizio si raggiunge solo con una connessione https");
    default:
      return base::fail("connessione al servizio non riuscita (errore di rete " + std::to_string(int(code)) + ")");
  }
}

// One request: GET, or POST of a JSON body. A redirect is followed only
// within the same scheme, host and port, at most three times.
base::Result<std::string> request(const Service& service, const std::string& path,
                                  const std::string* json_body) {
  init_curl();
  std::string url = service.base_url + path;
  // The base address's origin is computed once and kept: each redirect is compared against it, not
  // against the previous hop.
  const std::optional<Origin> origin = origin_of(url);
  if (!origin || !reachable(service, *origin)) {
    return base::fail("il servizio si raggiunge solo con una connessione https");
  }
  // Hop 0 is the request itself and hops 1 to 3 are followed redirects; a fourth redirect leaves
  // the loop.
  for (int hop = 0; hop < 4; ++hop) {
    // A fresh handle for each hop, so no option or state of the previous transfer carries over.
    CurlPtr<CURL> curl(curl_easy_init());
    if (!curl) return base::fail("connessione al servizio non riuscita: libcurl non disponibile");
    CURL* c = curl.get();
    Body body;
    CurlPtr<curl_slist> headers;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Restricts libcurl itself to the allowed schemes; reachable has already limited plain http to
    // 127.0.0.1.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, service.allow_plain_loopback ? "http,https" : "https");
    // The loop below reads each Location and checks its origin before requesting it.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // Value 2 makes libcurl check that the certificate's name matches the host, on top of the
    // chain check from VERIFYPEER.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!service.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, service.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, service.connect_timeout_ms);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, service.total_timeout_ms);
    // Keeps libcurl's timeouts from relying on process-wide signals.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The loopback test server is reached directly, never through a proxy set in the environment.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost");
    // Lets libcurl refuse a reply whose announced size already exceeds the cap; collect enforces
    // the cap on replies of unknown length.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxResponse));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    if (json_body != nullptr) {
      // The header list must outlive curl_easy_perform, so headers holds it for the whole hop;
      // each append takes the current list and returns its new head.
      headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
      // No "Expect: 100-continue" round trip before the body.
      headers.reset(curl_slist_append(headers.release(), "Expect:"));
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
      // libcurl reads the body from json_body's storage without copying it, so the string must
      // stay unchanged until perform returns.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, json_body->data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
    }
    const CURLcode code = curl_easy_perform(c);
    // A transport failure ends the request at once; HTTP error statuses are not failures to
    // libcurl and are checked below.
    if (code != CURLE_OK) return transfer_error(code, body.too_big);

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // A missing Location, or one whose scheme, host or port differs from the first address's,
    // stops the request.
    if (status >= 300 && status < 400) {
      char* next = nullptr;
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
      const std::optional<Origin> to = next != nullptr ? origin_of(next) : std::nullopt;
      if (!to || !(*to == *origin)) {
        return base::fail("il servizio rimanda a un altro indirizzo: richiesta interrotta");
      }
      // The address is copied here because the handle owns that string and is cleaned up at the
      // end of the iteration.
      url = next;
      continue;
    }
    if (status < 200 || status >= 300) {
      return base::fail("il servizio ha risposto con l'errore HTTP " + std::to_string(status));
    }
    return std::move(body.bytes);
  }
  return base::fail("il servizio rimanda troppe volte: richiesta interrotta");
}

// "1.2.10" as its numbers; none unless it is one to four dot-separated
// groups of at most nine digits.
std::optional<std::vector<std::uint32_t>> version_numbers(std::string_view v) {
  // Example: "1.2.10" gives {1, 2, 10, 0}; "1..2", "1.2." and "1.x" give none, and a fifth group
  // is refused by out.size() == 4.
  std::vector<std::uint32_t> out;
  std::size_t at = 0;
  while (true) {
    std::size_t end = v.find('.', at);
    if (end == std::string_view::npos) end = v.size();
    const std::string_view part = v.substr(at, end - at);
    // Nine digits keep the value below 1,000,000,000, so n never overflows uint32_t.
    if (part.empty() || part.size() > 9 || out.size() == 4) return std::nullopt;
    std::uint32_t n = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    out.push_back(n);
    if (end == v.size()) break;
    at = end + 1;
  }
  // Padding to four groups makes "1.2" and "1.2.0" compare equal in check_update's lexicographic
  // comparison.
  out.resize(4, 0);
  return out;
}

const char* const kBadReply = "risposta del servizio non valida";

// The download address the app will open: one https address with a host,
// no blank or control character in it.
bool download_address(const std::string& url) {
  // Any byte up to 0x20 (blanks and control characters) or 0x7F refuses the address; bytes from
  // 0x80 up are left to the URL parser.
  if (std::any_of(url.begin(), url.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b <= 0x20 || b == 0x7F;
      })) {
    return false;
  }
  const std::optional<Origin> o = origin_of(url);
  return o && o->scheme == "https" && !o->host.empty();
}

}  // namespace

bool available() { return true; }

Service default_service() { return Service{"https://" CORVANE_SERVICE_HOST}; }

base::Result<std::optional<UpdateDto>> check_update(const Service& service,
                                                    std::string_view current,
                                                    std::string_view channel) {
  // The installed version is checked first, so a malformed one fails without any request.
  const auto installed = version_numbers(current);
  if (!installed) return base::fail("versione installata non valida: " + std::string(current));
  // The channel becomes part of the path: only lower-case letters, digits and "-".
  const bool channel_ok = !channel.empty() && channel.size() <= 64 &&
                          std::all_of(channel.begin(), channel.end(), [](char c) {
                            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
                          });
  if (!channel_ok) return base::fail("canale di aggiornamento non valido");

  base::Result<std::string> reply =
      request(service, "/v1/versioni/" + std::string(channel) + ".json", nullptr);
  if (!reply) return std::move(reply).take_error();
  base::Result<base::JsonValue> json = base::parse_json(*reply, 4);
  if (!json || !json->is_object()) return base::fail(kBadReply);
  const base::JsonValue* version = json->find("version");
  const base::JsonValue* detail = json->find("detail");
  const base::JsonValue* url = json->find("url");
  // version and url must be strings; detail may be missing but, when present, must be a string
  // too.
  if (version == nullptr || !version->is_string() || url == nullptr || !url->is_string() ||
      (detail != nullptr && !detail->is_string())) {
    return base::fail(kBadReply);
  }
  const auto newest = version_numbers(version->as_string());
  // The address is validated before the versions are compared, so a malformed reply is reported
  // even when its version is not newer.
  if (!newest || !download_address(url->as_string())) return base::fail(kBadReply);
  // Compares the padded numbers lexicographically: installed {1,2,10,0} against offered {1,2,9,0}
  // gives none, and so does an equal version.
  if (*newest <= *installed) return std::optional<UpdateDto>();
  UpdateDto update;
  update.version = version->as_string();
  update.detail = detail != nullptr ? detail->as_string() : std::string();
  update.url = url->as_string();
  return std::optional<UpdateDto>(std::move(update));
}

base::Result<std::uint32_t> send_events(const Service& service, const std::vector<Secret>& events) {
  std::string body = "{\"events\":[";
  std::size_t sendable = 0;
  for (const Secret& e : events) {
    if (!is_event(e)) continue;
    // The post-increment puts a comma before every sendable event except the first.
    body += sendable++ == 0 ? "" : ",";
    body += e.view();
  }
  body += "]}";

  std::uint64_t accepted = 0;
  // With nothing sendable no request is made; accepted stays 0, and only the leading unsendable
  // events become settled.
  if (sendable > 0) {
    base::Result<std::string> reply = request(service, "/v1/eventi", &body);
    if (!reply) return std::move(reply).take_error();
    base::Result<base::JsonValue> json = base::parse_json(*reply, 2);
    const base::JsonValue* n = json && json->is_object() ? json->find("accepted") : nullptr;
    const std::optional<std::uint64_t> count =
        n != nullptr && n->is_number() ? n->as_number().as_u64() : std::nullopt;
    // A count above the number sent cannot describe this body, so it is refused like a missing or
    // non-numeric one.
    if (!count || *count > sendable) return base::fail(kBadReply);
    accepted = *count;
  }
  // The settled front of the list: what was taken and the unsendable events
  // among it; the first sendable event not taken ends it.
  std::uint32_t settled = 0;
  // Example: [bad, e1, bad, e2] with accepted 1 settles bad, e1 and the following bad, then stops
  // at e2 and returns 3.
  for (const Secret& e : events) {
    if (is_event(e)) {
      if (accepted == 0) break;
      --accepted;
    }
    ++settled;
  }
  return settled;
}

}  // namespace corvane::ffi::net
