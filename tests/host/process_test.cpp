// corvane-host as a browser runs it: started with one origin argument and
// spoken to through pipes by the client code of nm-client. These tests see
// only what a browser sees: frames, the end of the output, the exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/base64.h"
#include "base/json.h"
#include "host/framing.h"
#include "host/loop.h"
#include "tools/nm-client/host_process.h"

namespace corvane::host {
namespace {

using nmclient::ExitStatus;
using nmclient::HostProcess;
using nmclient::StartOptions;

constexpr const char* kPong =
    R"({"formats":["txt","md","csv","docx","odt","xlsx","ods","xml","pdf","png","jpg","jpeg","tif","tiff"],)"
    R"("id":"a","ok":true,"version":"0.1.0"})";

HostProcess start(const StartOptions& options = {}) {
  base::Result<HostProcess> h = HostProcess::start(CORVANE_HOST_EXE, options);
  if (!h) ADD_FAILURE() << h.error();
  return std::move(h).value();
}

std::string receive(HostProcess& host) {
  base::Result<std::string> body = host.receive_frame();
  EXPECT_TRUE(body.ok()) << body.error();
  return body.ok() ? *body : std::string();
}

// Ends the input, expects nothing more on the output, and gives the exit status.
ExitStatus finish(HostProcess& host) {
  host.close_input();
  EXPECT_TRUE(host.output_ended()) << "the host wrote more than expected";
  return host.wait();
}

void expect_exit(const ExitStatus& s, int code, const char* name = "") {
  EXPECT_TRUE(s.exited) << name << ": ended by signal " << s.signal;
  EXPECT_EQ(s.code, code) << name;
}

// Sends "anonymize" of a text file with the given review findings.
bool send_anonymize(HostProcess& host, const char* id, const std::string& data,
                    const base::JsonValue& findings) {
  base::JsonObject review;
  review.set("findings", findings);
  base::JsonObject request;
  request.set("op", base::JsonValue("anonymize"));
  request.set("id", base::JsonValue(id));
  request.set("ext", base::JsonValue("txt"));
  request.set("data", base::JsonValue(data));
  request.set("request", base::JsonValue(std::move(review)));
  return host.send_frame(base::write_json(base::JsonValue(std::move(request)))).ok();
}

TEST(HostProcess, PingAndACleanEnd) {
  HostProcess host = start();
  ASSERT_TRUE(host.send_frame(R"({"op":"ping","id":"a"})").ok());
  EXPECT_EQ(receive(host), kPong);
  expect_exit(finish(host), 0);
}

TEST(HostProcess, UnknownOperationThenPingStillWorks) {
  HostProcess host = start();
  ASSERT_TRUE(host.send_frame(R"({"op":"Ping","id":"a"})").ok());
  EXPECT_EQ(receive(host), R"({"error":"operazione sconosciuta: Ping","id":"a","ok":false})");
  ASSERT_TRUE(host.send_frame(R"(["a","ping"])").ok());
  EXPECT_EQ(receive(host), kPong);
  expect_exit(finish(host), 0);
}

TEST(HostProcess, OpenThenAnonymizeATextFile) {
  const std::string doc = "Gentile Mario Rossi, il suo codice fiscale RSSMRA85T10A562S è registrato.\n";
  const std::string data = base::base64_encode(doc);
  HostProcess host = start();
  ASSERT_TRUE(host.send_frame(R"({"op":"open","id":1,"ext":"txt","data":")" + data + "\"}").ok());
  base::Result<base::JsonValue> opened = base::parse_json(receive(host));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(base::write_json(*opened->find("id")), "1");
  EXPECT_EQ(opened->find("info")->find("text")->as_string(), doc);
  const base::JsonValue& findings = *opened->find("analysis")->find("findings");
  ASSERT_GE(findings.as_array().size(), 2u);

  ASSERT_TRUE(send_anonymize(host, "b", data, findings));
  base::Result<base::JsonValue> part = base::parse_json(receive(host));
  base::Result<base::JsonValue> done = base::parse_json(receive(host));
  ASSERT_TRUE(part.ok() && done.ok());
  EXPECT_EQ(base::write_json(*part->find("id")), R"("b")");
  EXPECT_EQ(base::write_json(*done->find("id")), R"("b")");
  EXPECT_EQ(base::write_json(*done->find("parts")), "1");
  const std::string output = *base::base64_decode(part->find("data")->as_string());
  EXPECT_EQ(output, done->find("info")->find("text")->as_string());
  EXPECT_EQ(output.find("Mario Rossi"), std::string::npos) << output;
  EXPECT_EQ(output.find("RSSMRA85T10A562S"), std::string::npos) << output;
  expect_exit(finish(host), 0);
}

// A letter whose addressee is written in the header, the body and the
// signature, with a name written with a combining accent and a short surname
// in capitals, anonymized with the review the analysis proposed as it stands:
// no copy of any name may stay, and the output is delivered.
TEST(HostProcess, ProposedReviewLeavesNoNameInClear) {
  const std::string doc =
      "Spett.le Prassede Scipioni\n\n"
      "Gentile Prassede Scipioni, le scriviamo per la pratica di Nicol\u00F2 Ferrari.\n"
      "Il sig. Nicolo\u0300 Ferrari ha firmato con Luca Bo. BO LUCA conferma.\n"
      "Il sottoscritto Ottavio Quintavalle\nIBAN IT60X0542811101000000123456\n"
      "chiede che Quintavalle sia avvisato.\n\n"
      "Cordiali saluti\nPRASSEDE SCIPIONI\n";
  const std::string data = base::base64_encode(doc);
  HostProcess host = start();
  ASSERT_TRUE(host.send_frame(R"({"op":"open","id":1,"ext":"txt","data":")" + data + "\"}").ok());
  base::Result<base::JsonValue> opened = base::parse_json(receive(host));
  ASSERT_TRUE(opened.ok());
  ASSERT_TRUE(send_anonymize(host, "b", data, *opened->find("analysis")->find("findings")));
  base::Result<base::JsonValue> part = base::parse_json(receive(host));
  base::Result<base::JsonValue> done = base::parse_json(receive(host));
  ASSERT_TRUE(part.ok() && done.ok());
  ASSERT_NE(part->find("data"), nullptr) << base::write_json(*part);
  const std::string output = *base::base64_decode(part->find("data")->as_string());
  for (const char* value : {"Prassede", "PRASSEDE", "Scipioni", "SCIPIONI", "Ferrari", "Nicol",
                            "Bo.", "BO ", "IT60X", "Quintavalle"}) {
    EXPECT_EQ(output.find(value), std::string::npos) << "«" << value << "» left in\n" << output;
  }
  EXPECT_NE(output.find("IBAN [IBAN_1]"), std::string::npos) << output;
  expect_exit(finish(host), 0);
}

TEST(HostProcess, EndOfInputInsideTheHeaderIsACleanEnd) {
  for (std::size_t bytes = 0; bytes <= 3; ++bytes) {
    HostProcess host = start();
    ASSERT_TRUE(host.send_raw(std::string(bytes, '\x01')).ok());
    expect_exit(finish(host), 0, ("header bytes " + std::to_string(bytes)).c_str());
  }
}

TEST(HostProcess, EndOfInputInsideABodyIsABrokenStream) {
  HostProcess host = start();
  ASSERT_TRUE(host.send_raw(encode_frame_length(20) + R"({"op":)").ok());
  expect_exit(finish(host), 1);
}

// Streams a body of exactly `length` bytes that is a ping padded with an
// unknown member, without holding it whole on this side.
void send_padded_ping(HostProcess& host, std::uint32_t length) {
  const std::string head = R"({"op":"ping","id":"a","x":")";
  const std::string tail = "\"}";
  ASSERT_TRUE(host.send_raw(encode_frame_length(length) + head).ok());
  std::size_t left = length - head.size() - tail.size();
  const std::string chunk(1 << 20, 'x');
  while (left > 0) {
    const std::size_t n = std::min(left, chunk.size());
    ASSERT_TRUE(host.send_raw(std::string_view(chunk).substr(0, n)).ok());
    left -= n;
  }
  ASSERT_TRUE(host.send_raw(tail).ok());
}

TEST(HostProcess, LargestInboundBodyIsServed) {
  HostProcess host = start();
  send_padded_ping(host, kMaxInboundBody);
  EXPECT_EQ(receive(host), kPong);
  expect_exit(finish(host), 0);
}

TEST(HostProcess, LengthOverTheLimitEndsWithoutReadingTheBody) {
  HostProcess host = start();
  ASSERT_TRUE(host.send_raw(encode_frame_length(kMaxInboundBody + 1)).ok());
  // The body is never sent: the host must not wait for it.
  EXPECT_TRUE(host.output_ended());
  expect_exit(host.wait(), 1);
}

TEST(HostProcess, ClosedReaderIsExitCodeOneNotASignal) {
  HostProcess host = start();
  host.close_output();
  ASSERT_TRUE(host.send_frame(R"({"op":"ping"})").ok());
  host.close_input();
  expect_exit(host.wait(), 1);
}

TEST(HostProcess, ReplyTooLargeForTheBrowserIsAnErrorAndTheSessionLives) {
  std::string doc;
  while (doc.size() <= kBrowserMessageLimit) {
    doc += "La riunione del comitato si terrà nella sala grande con i soci.\n";
  }
  HostProcess host = start();
  ASSERT_TRUE(host.send_frame(R"({"op":"open","id":5,"ext":"txt","data":")" +
                              base::base64_encode(doc) + "\"}")
                  .ok());
  EXPECT_EQ(receive(host), std::string(R"({"error":")") + std::string(kTooLargeForBrowser) +
                               R"(","id":5,"ok":false})");
  ASSERT_TRUE(host.send_frame(R"({"op":"ping","id":"a"})").ok());
  EXPECT_EQ(receive(host), kPong);
  expect_exit(finish(host), 0);
}

// The resident size of a running process in bytes, from its status file.
std::uint64_t resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// A 50 MB text is refused for the browser at once, and the host hands the
// memory of the request (body, bytes, text: well over 150 MB) back before
// it waits for the next one.
TEST(HostProcess, MemoryOfALargeRequestIsHandedBack) {
  std::string doc;
  while (doc.size() < 50'000'000) doc += "Il sig. Mario Rossi abita in via Roma 12 a Torino da molti anni.\n";
  HostProcess host = start();
  ASSERT_TRUE(host.send_frame(R"({"op":"open","id":7,"ext":"txt","data":")" +
                              base::base64_encode(doc) + "\"}")
                  .ok());
  EXPECT_EQ(receive(host), std::string(R"({"error":")") + std::string(kTooLargeForBrowser) +
                               R"(","id":7,"ok":false})");
  // The answer to a ping comes once the cycle before it has ended.
  ASSERT_TRUE(host.send_frame(R"({"op":"ping","id":"a"})").ok());
  EXPECT_EQ(receive(host), kPong);
  EXPECT_LT(resident_bytes(host.pid()), std::uint64_t{64} << 20);
  expect_exit(finish(host), 0);
}

TEST(HostProcess, OutOfMemoryIsAnErrorAndTheSessionLives) {
  StartOptions options;
  options.address_space_limit = std::uint64_t{600} << 20;
  HostProcess host = start(options);
  // A 240 MiB body fits under the 600 MiB limit; the body, its decoded
  // bytes and the text read from them do not.
  const std::string head = R"({"op":"open","id":6,"ext":"txt","data":")";
  const std::string tail = "\"}";
  const std::size_t symbols = 240u << 20;
  ASSERT_TRUE(host.send_raw(encode_frame_length(static_cast<std::uint32_t>(
                                head.size() + symbols + tail.size())) +
                            head)
                  .ok());
  const std::string chunk(1 << 20, 'A');
  for (std::size_t left = symbols; left > 0; left -= chunk.size()) {
    ASSERT_TRUE(host.send_raw(chunk).ok());
  }
  ASSERT_TRUE(host.send_raw(tail).ok());
  const std::string reply = receive(host);
  EXPECT_NE(reply.find(kOutOfMemory), std::string::npos) << reply.substr(0, 300);
  ASSERT_TRUE(host.send_frame(R"({"op":"ping","id":"a"})").ok());
  EXPECT_EQ(receive(host), kPong);
  expect_exit(finish(host), 0);
}

TEST(HostProcess, ClosedStandardDescriptorsAreReopenedOnDevNull) {
  {
    StartOptions options;
    options.close_stdin = true;  // reads as an ended input
    HostProcess host = start(options);
    expect_exit(finish(host), 0, "closed input");
  }
  {
    StartOptions options;
    options.close_stdout = true;  // writes count as done
    HostProcess host = start(options);
    ASSERT_TRUE(host.send_frame(R"({"op":"ping"})").ok());
    ASSERT_TRUE(host.send_frame(R"({"op":"ping"})").ok());
    host.close_input();
    expect_exit(host.wait(), 0, "closed output");
  }
}

TEST(NmClient, AnonymizesTheSampleLetterBesideIt) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("nm-client-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(std::string(CORVANE_SOURCE_DIR) + "/samples/lettera.txt",
                             dir / "lettera.txt",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string command = std::string(CORVANE_NM_CLIENT) + " --host " + CORVANE_HOST_EXE +
                              " " + (dir / "lettera.txt").string() + " > " +
                              (dir / "log.txt").string() + " 2>&1";
  const int rc = std::system(command.c_str());
  std::ifstream log(dir / "log.txt");
  std::stringstream printed;
  printed << log.rdbuf();
  EXPECT_EQ(rc, 0) << printed.str();
  EXPECT_NE(printed.str().find("CF  \"BNCGLI87C52F205W\""), std::string::npos) << printed.str();
  std::ifstream out(dir / "lettera.anonimizzato.txt");
  std::stringstream written;
  written << out.rdbuf();
  EXPECT_NE(written.str().find("[CF_1]"), std::string::npos) << written.str();
  for (const char* original : {"Giulia Bianchi", "BNCGLI87C52F205W", "IT25O0306909606100000012345",
                               "giulia.bianchi@esempio.it"}) {
    EXPECT_EQ(written.str().find(original), std::string::npos) << original;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvane::host
