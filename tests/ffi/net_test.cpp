// The online services against servers the tests start on 127.0.0.1: the
// plain scripted one for the answers a service may give, and for HTTPS an
// OpenSSL test server with a certificate of a throw-away CA made here.
#include "ffi/net.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ffi/events.h"
#include "loopback_server.h"

// Passed to posix_spawn so the spawned shell gets this process's environment.
extern char** environ;

namespace corvane::ffi::net {
namespace {

using base::Secret;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::LoopbackServer;

// A build without network has nothing to test here.
class Net : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the body from running, so every Net test below is skipped when
  // available() is false.
  void SetUp() override {
    if (!available()) GTEST_SKIP() << "built without network";
  }
};

// The scripted server speaks plain http, so allow_plain_loopback is needed; the 2 s and 3 s bounds
// keep a failing case well under the 10 s and 20 s defaults checked below.
Service loopback(const LoopbackServer& server) {
  Service s;
  s.base_url = server.url();
  s.allow_plain_loopback = true;
  s.connect_timeout_ms = 2000;
  s.total_timeout_ms = 3000;
  return s;
}

// LoopbackServer holds a mutex and so can be neither copied nor moved; returning it works only
// through C++17 guaranteed elision of the prvalue.
LoopbackServer answering(HttpResponse r) {
  return LoopbackServer([r](const HttpRequest&) { return r; });
}

TEST_F(Net, AvailableWithTheServiceOfTheBuild) {
  EXPECT_TRUE(available());
  const Service s = default_service();
  // rfind with position 0 is a starts-with test: it returns 0 only on a match at the start.
  EXPECT_EQ(s.base_url.rfind("https://", 0), 0u) << s.base_url;
  EXPECT_FALSE(s.allow_plain_loopback);
  EXPECT_TRUE(s.ca_file.empty());
  EXPECT_EQ(s.connect_timeout_ms, 10000);
  EXPECT_EQ(s.total_timeout_ms, 20000);
}

struct VersionRow {
  const char* name;
  std::string body;
  std::optional<std::string> newer;  // version of the UpdateDto, none when not newer
};

TEST_F(Net, UpdateCheckComparesVersions) {
  const VersionRow rows[] = {
      {"newer", R"({"version":"0.2.0","detail":"correzioni","url":"https://corvane.it/scarica"})",
       "0.2.0"},
      {"newer_patch_number", R"({"version":"0.1.10","url":"https://corvane.it/scarica"})", "0.1.10"},
      {"equal", R"({"version":"0.1.9","detail":"","url":"https://corvane.it/scarica"})", std::nullopt},
      {"equal_shorter", R"({"version":"0.1.9.0","url":"https://corvane.it/"})", std::nullopt},
      {"older", R"({"version":"0.0.99","detail":"x","url":"https://corvane.it/"})", std::nullopt},
  };
  for (const VersionRow& row : rows) {
    LoopbackServer server = answering({.body = row.body});
    const auto r = check_update(loopback(server), "0.1.9", "windows-installer");
    ASSERT_TRUE(r.ok()) << row.name << ": " << r.error();
    ASSERT_EQ(r->has_value(), row.newer.has_value()) << row.name;
    if (row.newer) EXPECT_EQ((*r)->version, *row.newer) << row.name;
  }
  LoopbackServer server = answering(
      {.body = R"({"version":"1.0.0","detail":"importante","url":"https://corvane.it/scarica"})"});
  const auto r = check_update(loopback(server), "0.1.0", "windows-installer");
  ASSERT_TRUE(r.ok() && r->has_value());
  // The whole UpdateDto is compared; its last two fields are expected to be default-constructed.
  EXPECT_EQ(**r, (UpdateDto{"1.0.0", "importante", "https://corvane.it/scarica", {}, {}}));
  // What went out: the version list of the channel, and nothing about the user.
  const std::vector<HttpRequest> sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  // Only the request line is compared: the channel becomes the file name under /v1/versioni/.
  EXPECT_EQ(sent[0].head.substr(0, sent[0].head.find("\r\n")),
            "GET /v1/versioni/windows-installer.json HTTP/1.1");
  // find searches the whole head, so any of these names anywhere in it fails the check.
  for (const char* header : {"Cookie", "User-Agent", "Referer", "Authorization"}) {
    EXPECT_EQ(sent[0].head.find(header), std::string::npos) << sent[0].head;
  }
}

struct FailureRow {
  const char* name;
  HttpResponse response;
  std::string message;
};

// Every malformed or unusable reply yields the same bad message, oversize replies their own, and
// HTTP errors name the status code.
TEST_F(Net, UpdateCheckFailures) {
  const std::string bad = "risposta del servizio non valida";
  const std::string big = "risposta del servizio troppo grande";
  const FailureRow rows[] = {
      {"malformed_json", {.body = R"({"version":"0.2.0",)"}, bad},
      {"not_an_object", {.body = R"(["0.2.0"])"}, bad},
      {"version_missing", {.body = R"({"url":"https://corvane.it/"})"}, bad},
      {"version_not_numbers", {.body = R"({"version":"0.2.0-beta","url":"https://corvane.it/"})"}, bad},
      {"url_not_https", {.body = R"({"version":"0.2.0","url":"http://corvane.it/"})"}, bad},
      {"url_without_host", {.body = R"({"version":"0.2.0","url":"https://:443/scarica"})"}, bad},
      {"url_with_a_blank", {.body = R"({"version":"0.2.0","url":"https://corvane.it/a b"})"}, bad},
      {"url_with_a_newline", {.body = R"({"version":"0.2.0","url":"https://corvane.it/\nx"})"}, bad},
      {"url_not_an_address", {.body = R"({"version":"0.2.0","url":"https://[::1"})"}, bad},
      {"detail_not_text", {.body = R"({"version":"0.2.0","detail":7,"url":"https://corvane.it/"})"}, bad},
      {"oversize_declared", {.body = std::string(kMaxResponse + 1, ' ')}, big},
      {"oversize_streamed", {.body = std::string(kMaxResponse + 1, ' '), .content_length = false}, big},
      {"http_500", {.status = "500 Internal Server Error", .body = "{}"},
       "il servizio ha risposto con l'errore HTTP 500"},
      {"http_404", {.status = "404 Not Found"}, "il servizio ha risposto con l'errore HTTP 404"},
  };
  // oversize_declared announces kMaxResponse + 1 in Content-Length, while oversize_streamed sends
  // no length, so the same message is expected when the size is only known from the bytes read
  // before the connection ends.
  for (const FailureRow& row : rows) {
    LoopbackServer server = answering(row.response);
    const auto r = check_update(loopback(server), "0.1.0", "windows-installer");
    ASSERT_FALSE(r.ok()) << row.name;
    EXPECT_EQ(r.error(), row.message) << row.name;
  }
  // A body of exactly the cap is read.
  std::string padded = R"({"version":"0.2.0","url":"https://corvane.it/"})";
  // Spaces after the JSON are valid trailing whitespace, so the body is sound and only its length
  // is under test: kMaxResponse bytes pass, one more fails above.
  padded.resize(kMaxResponse, ' ');
  LoopbackServer server = answering({.body = padded});
  EXPECT_TRUE(check_update(loopback(server), "0.1.0", "windows-installer").ok());
}

// Channels with path or query characters, capitals or no text, and malformed versions, are all
// refused; the empty requests() at the end shows none reached the server.
TEST_F(Net, ArgumentsAreCheckedBeforeAnyConnection) {
  LoopbackServer server = answering({.body = "{}"});
  for (const char* channel : {"../../etc/passwd", "", "Windows", "a/b", "a?b=c"}) {
    const auto r = check_update(loopback(server), "0.1.0", channel);
    ASSERT_FALSE(r.ok()) << channel;
    EXPECT_EQ(r.error(), "canale di aggiornamento non valido") << channel;
  }
  // Empty, an empty component, a letter prefix, five components and a ten-digit number are each
  // refused; only the failure is checked, not the message.
  for (const char* version : {"", "1..2", "v1.0", "1.2.3.4.5", "1234567890"}) {
    EXPECT_FALSE(check_update(loopback(server), version, "windows-installer").ok()) << version;
  }
  EXPECT_TRUE(server.requests().empty());
}

// closed_port gives an address where a connect is refused; only the message prefix is fixed, the
// rest depends on the system's error text.
TEST_F(Net, ConnectionFailures) {
  Service refused;
  refused.base_url = "http://127.0.0.1:" + std::to_string(LoopbackServer::closed_port());
  refused.allow_plain_loopback = true;
  const auto r = check_update(refused, "0.1.0", "windows-installer");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("servizio non raggiungibile: ", 0), 0u) << r.error();

  // A server that does not answer in time: the wait ends at the bound.
  LoopbackServer slow = answering({.body = "{}", .delay = std::chrono::seconds(30)});
  Service hurried = loopback(slow);
  // 300 ms against a 30 s delay; the 10 s bound on elapsed time is loose but far below 30 s, and
  // the server's destructor cancels its own delay, so teardown does not wait either.
  hurried.total_timeout_ms = 300;
  const auto start = std::chrono::steady_clock::now();
  const auto late = check_update(hurried, "0.1.0", "windows-installer");
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "il servizio non ha risposto in tempo");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Plain HTTP only to the loopback address of a test; https everywhere else.
TEST_F(Net, OnlyHttps) {
  // localhost by name is refused even with allow_plain_loopback set, and so are schemes other than
  // http and https, all with the same message.
  const std::string https_only = "il servizio si raggiunge solo con una connessione https";
  for (const auto& [url, plain] : {std::pair{"http://example.invalid", false},
                                   std::pair{"http://localhost:1", true},
                                   std::pair{"ftp://127.0.0.1:1", true},
                                   std::pair{"file:///etc", true}}) {
    Service s;
    s.base_url = url;
    s.allow_plain_loopback = plain;
    const auto r = check_update(s, "0.1.0", "windows-installer");
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error(), https_only) << url;
  }
}

TEST_F(Net, RedirectsStayOnTheHost) {
  LoopbackServer elsewhere = answering({.body = R"({"version":"9.0.0","url":"https://x.it/"})"});
  LoopbackServer away = answering(
      {.status = "302 Found", .headers = {"Location: " + elsewhere.url() + "/v1/versioni/a.json"}});
  const auto r = check_update(loopback(away), "0.1.0", "windows-installer");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "il servizio rimanda a un altro indirizzo: richiesta interrotta");
  EXPECT_TRUE(elsewhere.requests().empty());

  // Answers 301 only to the original path, so following the relative Location gives a second
  // request that gets the JSON.
  LoopbackServer moved([](const HttpRequest& req) {
    if (req.head.rfind("GET /v1/versioni/windows-installer.json", 0) == 0) {
      return HttpResponse{.status = "301 Moved Permanently", .headers = {"Location: /nuovo.json"}};
    }
    return HttpResponse{.body = R"({"version":"0.3.0","url":"https://corvane.it/"})"};
  });
  const auto followed = check_update(loopback(moved), "0.1.0", "windows-installer");
  ASSERT_TRUE(followed.ok()) << followed.error();
  EXPECT_EQ((*followed)->version, "0.3.0");

  // Every request redirects again, so the chain only ends at the redirect limit.
  LoopbackServer loop = answering({.status = "302 Found", .headers = {"Location: /di-nuovo"}});
  EXPECT_EQ(check_update(loopback(loop), "0.1.0", "windows-installer").error(),
            "il servizio rimanda troppe volte: richiesta interrotta");
}

// Two events from the library's own builders, then two texts that are not: a bare name and an
// object shaped like an event. Only entries 0 and 2 may be posted.
std::vector<Secret> queue() {
  return {Secret(document_event("pdf:docx", 2, 900, true)), Secret("Giulia Neri"),
          Secret(*correction_event("PERSONA", "added", "high", true)),
          Secret(R"({"event":"document","nome":"Giulia"})")};
}

// Only the library's own events are posted; the answer says how many from
// the front of the queue are settled.
TEST_F(Net, SendEvents) {
  struct Row {
    const char* name;
    std::string accepted;
    std::uint32_t settled;
  };
  // accepted counts posted events from the front; settled counts queue entries up to the first
  // event not accepted, so "1" settles event 0 and the text after it, 2 in all.
  const Row rows[] = {
      {"all_taken", "2", 4},  // the two events, the two texts after them
      {"first_taken", "1", 2},
      {"none_taken", "0", 0},
  };
  for (const Row& row : rows) {
    LoopbackServer server = answering({.body = "{\"accepted\":" + row.accepted + "}"});
    const auto r = send_events(loopback(server), queue());
    ASSERT_TRUE(r.ok()) << row.name << ": " << r.error();
    EXPECT_EQ(*r, row.settled) << row.name;
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].head.substr(0, sent[0].head.find("\r\n")), "POST /v1/eventi HTTP/1.1");
    EXPECT_NE(sent[0].head.find("Content-Type: application/json"), std::string::npos);
    // The body is rebuilt from fresh queue() calls, which relies on the builders giving the same
    // text each time.
    EXPECT_EQ(sent[0].body, "{\"events\":[" + queue()[0].str() + "," + queue()[2].str() + "]}");
  }
  // Refused: more accepted than posted (3 of 2), a negative count, a missing field, and a reply
  // that is not an object.
  for (const char* reply : {R"({"accepted":3})", R"({"accepted":-1})", "{}", "2"}) {
    LoopbackServer server = answering({.body = reply});
    EXPECT_EQ(send_events(loopback(server), queue()).error(), "risposta del servizio non valida")
        << reply;
  }
  LoopbackServer failing = answering({.status = "503 Service Unavailable"});
  EXPECT_EQ(send_events(loopback(failing), queue()).error(),
            "il servizio ha risposto con l'errore HTTP 503");
}

// With nothing sendable no request is made, yet both texts count as settled; an empty queue
// settles 0.
TEST_F(Net, NothingSendableIsNotSent) {
  LoopbackServer server = answering({.body = R"({"accepted":0})"});
  const auto r = send_events(loopback(server), {Secret("Giulia Neri"), Secret("{}")});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 2u);
  EXPECT_EQ(*send_events(loopback(server), {}), 0u);
  EXPECT_TRUE(server.requests().empty());
}

// --- HTTPS -------------------------------------------------------------

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A CA and a server certificate for 127.0.0.1 signed by it, made with the
// openssl command in a fresh folder; the OpenSSL test server serves that
// folder's files.
class TlsServer {
 public:
  TlsServer() {
    dir_ = std::filesystem::temp_directory_path() /
           ("corvane_tls_" + std::to_string(getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_ / "v1" / "versioni");
    const std::string d = dir_.string();
    std::ofstream(dir_ / "ext.cnf") << "subjectAltName=IP:127.0.0.1\n";
    std::ofstream(dir_ / "v1" / "versioni" / "windows-installer.json")
        << R"({"version":"2.0.0","detail":"via https","url":"https://corvane.it/scarica"})";
    // P-256 keys with -nodes are left unencrypted, so openssl asks for no passphrase.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    // The && chain stops at the first failing command, and start runs only once all three files
    // are made.
    ok_ = run("openssl req -x509" + ec + " -keyout " + d + "/ca.key -out " + d +
              "/ca.pem -days 1 -subj /CN=Collaudo-CA -addext basicConstraints=critical,CA:TRUE"
              " -addext keyUsage=critical,keyCertSign") == 0 &&
          run("openssl req" + ec + " -keyout " + d + "/srv.key -out " + d +
              "/srv.csr -subj /CN=127.0.0.1") == 0 &&
          run("openssl x509 -req -in " + d + "/srv.csr -CA " + d + "/ca.pem -CAkey " + d +
              "/ca.key -CAcreateserial -days 1 -out " + d + "/srv.pem -extfile " + d +
              "/ext.cnf") == 0 &&
          start();
  }
  // SIGTERM then waitpid reaps the shell, which exec made into the server itself.
  ~TlsServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ != nullptr) std::fclose(out_);
    std::filesystem::remove_all(dir_);
  }

  bool ok() const { return ok_; }
  int port() const { return port_; }
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }

 private:
  // The child's stdout goes into a pipe whose read end the child closes; once the parent closes
  // the write end too, fgets sees end of file if the server dies before printing its port.
  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string d = dir_.string();
    const std::string cert = d + "/srv.pem";
    const std::string key = d + "/srv.key";
    // -WWW serves files relative to the working folder: the script changes
    // into it first.
    const std::string script = "cd '" + d + "' && exec openssl s_server -WWW -accept 127.0.0.1:0 -cert '" +
                               cert + "' -key '" + key + "' 2>/dev/null";
    // posix_spawn takes char* const[], hence the cast; the strings are not changed.
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    const int rc = posix_spawn(&pid_, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      // Reset so the destructor sends no signal to a process that never started.
      pid_ = -1;
      close(fds[0]);
      return false;
    }
    // Kept open in out_ until the destructor, so later output from the server still has a reader.
    out_ = fdopen(fds[0], "r");
    char line[256];
    while (std::fgets(line, sizeof line, out_) != nullptr) {
      if (std::sscanf(line, "ACCEPT 127.0.0.1:%d", &port_) == 1) return true;
    }
    return false;
  }

  static inline int counter_ = 0;
  std::filesystem::path dir_;
  bool ok_ = false;
  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
  int port_ = 0;
};

// The served file is 2.0.0 against a current 1.0.0, so an update is expected, and its detail shows
// the answer came through the TLS server.
TEST_F(Net, HttpsWithTheServersCaOnly) {
  TlsServer server;
  ASSERT_TRUE(server.ok()) << "the openssl command could not make or serve the certificates";
  Service s;
  s.base_url = "https://127.0.0.1:" + std::to_string(server.port());
  s.ca_file = server.ca_file();
  s.total_timeout_ms = 5000;
  const auto trusted = check_update(s, "1.0.0", "windows-installer");
  ASSERT_TRUE(trusted.ok()) << trusted.error();
  ASSERT_TRUE(trusted->has_value());
  EXPECT_EQ((*trusted)->detail, "via https");

  s.ca_file.clear();  // the system's authorities do not know the test CA
  const auto untrusted = check_update(s, "1.0.0", "windows-installer");
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error().rfind("certificato del servizio non valido: ", 0), 0u)
      << untrusted.error();
}

}  // namespace
}  // namespace corvane::ffi::net
