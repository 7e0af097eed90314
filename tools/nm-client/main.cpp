// nm-client: talks to corvane-host the way the browser extension does. It
// starts the host with one origin argument, sends "ping", sends "open" with
// the file given on the command line, prints the findings, sends
// "anonymize" with the review the host proposed, joins the parts of the
// produced file and writes it beside the input as <name>.anonimizzato.<format>.
//
//   nm-client [--host PATH] FILE
//   nm-client [--host PATH] --ping
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "tools/nm-client/host_process.h"

namespace {

using corvane::base::JsonObject;
using corvane::base::JsonValue;
using corvane::nmclient::HostProcess;

#ifndef CORVANE_HOST_DEFAULT
// Used when --host is not given; the build can define a different path.
#define CORVANE_HOST_DEFAULT "corvane-host"
#endif

int usage() {
  std::cerr << "uso: nm-client [--host PERCORSO] FILE\n"
               "     nm-client [--host PERCORSO] --ping\n";
  // Exit code 2 marks wrong usage, and 1 marks a failed run.
  return 2;
}

int fail(const std::string& message) {
  std::cerr << "errore: " << message << "\n";
  return 1;
}

// Sends one request and reads the replies up to the one without "part";
// the parts' data are joined into `output`.
corvane::base::Result<JsonValue> exchange(HostProcess& host, const JsonValue& request,
                                          std::string* output = nullptr) {
  if (auto s = host.send_frame(corvane::base::write_json(request)); !s) {
    return corvane::base::fail(s.error());
  }
  // expected counts part replies from 0, and each one must carry exactly that index: parts 0, 1, 2
  // are accepted, while 0 then 2 fails at the second.
  for (std::uint64_t expected = 0;; ++expected) {
    auto body = host.receive_frame();
    if (!body) return std::move(body).take_error();
    auto reply = corvane::base::parse_json(*body);
    if (!reply) return corvane::base::fail("risposta non leggibile: " + reply.error());
    const JsonValue* part = reply->find("part");
    // A reply without part ends the exchange. It succeeds only when ok is the boolean true;
    // otherwise the error string, or else the whole reply as JSON, becomes the failure message.
    if (!part) {
      const JsonValue* ok = reply->find("ok");
      if (!ok || !ok->is_bool() || !ok->as_bool()) {
        const JsonValue* error = reply->find("error");
        return corvane::base::fail(error && error->is_string() ? error->as_string()
                                                               : corvane::base::write_json(*reply));
      }
      return std::move(reply).value();
    }
    const JsonValue* data = reply->find("data");
    if (!part->is_number() || part->as_number().as_u64() != expected || !data ||
        !data->is_string()) {
      return corvane::base::fail("parte fuori ordine: " + corvane::base::write_json(*part));
    }
    auto bytes = corvane::base::base64_decode(data->as_string());
    if (!bytes) return corvane::base::fail("parte non valida: " + bytes.error());
    // When output is null, parts are still checked and decoded, but then dropped.
    if (output) output->append(*bytes);
  }
}

// Gives an empty string for a missing or non-string value. num instead gives "?" only for a
// missing key, and the JSON text of any value that is present.
std::string str(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

std::string num(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.find(key);
  return v ? corvane::base::write_json(*v) : std::string("?");
}

}  // namespace

int main(int argc, char** argv) {
  std::string host_path = CORVANE_HOST_DEFAULT;
  std::vector<std::string> rest;
  // --host takes the next argument. Every other argument, --ping included, goes to rest, and
  // exactly one must remain.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--host") {
      if (++i >= argc) return usage();
      host_path = argv[i];
    } else {
      rest.push_back(a);
    }
  }
  if (rest.size() != 1) return usage();

  auto host = HostProcess::start(host_path);
  if (!host) return fail(host.error());

  JsonObject ping;
  ping.set("op", JsonValue("ping"));
  ping.set("id", JsonValue("ping"));
  // The ping goes first even when a file is given, so a host that does not answer fails before the
  // file is read.
  auto pong = exchange(*host, JsonValue(std::move(ping)));
  if (!pong) return fail(pong.error());
  std::cout << "corvane-host " << str(*pong, "version") << " risponde\n";
  if (rest[0] == "--ping") return 0;

  const std::filesystem::path input = rest[0];
  std::ifstream file(input, std::ios::binary);
  if (!file) return fail("impossibile leggere " + input.string());
  std::stringstream content;
  content << file.rdbuf();
  std::string ext = input.extension().string();
  // extension() keeps the dot: report.docx gives .docx, which is sent as docx; a name without an
  // extension sends an empty ext.
  if (!ext.empty()) ext.erase(0, 1);
  const std::string data = corvane::base::base64_encode(content.str());

  JsonObject open;
  open.set("op", JsonValue("open"));
  open.set("id", JsonValue::u64(1));
  open.set("ext", JsonValue(ext));
  open.set("data", JsonValue(data));
  auto opened = exchange(*host, JsonValue(std::move(open)));
  if (!opened) return fail(opened.error());

  const JsonValue& info = *opened->find("info");
  const JsonValue& analysis = *opened->find("analysis");
  const JsonValue& kind = *analysis.find("kind");
  std::cout << "documento: " << input.string() << " (" << str(info, "format") << "), tipo "
            << str(kind, "label") << " (" << num(kind, "confidence") << ")\n";
  for (const JsonValue& note : info.find("notes")->as_array()) {
    std::cout << "nota: " << note.as_string() << "\n";
  }
  const auto& findings = analysis.find("findings")->as_array();
  std::cout << findings.size() << " dati personali trovati:\n";
  for (const JsonValue& f : findings) {
    const JsonValue* accepted = f.find("accepted");
    std::cout << "  " << (accepted && accepted->as_bool() ? "[x] " : "[ ] ") << str(f, "kind")
              << "  \"" << str(f, "text") << "\"  " << str(f, "band") << " ("
              << str(f, "source") << ")\n";
  }

  JsonObject review;
  // The findings go back exactly as the host proposed them, so the host's own accepted flags
  // decide what is replaced.
  review.set("findings", *analysis.find("findings"));
  JsonObject anonymize;
  anonymize.set("op", JsonValue("anonymize"));
  anonymize.set("id", JsonValue::u64(2));
  anonymize.set("ext", JsonValue(ext));
  anonymize.set("data", JsonValue(data));
  anonymize.set("request", JsonValue(std::move(review)));
  std::string output;
  // Only this exchange collects part data into output.
  auto done = exchange(*host, JsonValue(std::move(anonymize)), &output);
  if (!done) return fail(done.error());

  const JsonValue& summary = *done->find("info");
  std::cout << "sostituiti: " << num(summary, "replaced") << ", parti: " << num(*done, "parts")
            << "\n";
  const auto& leaks = summary.find("leaks")->as_array();
  for (const JsonValue& leak : leaks) std::cout << "trattenuto: " << leak.as_string() << "\n";
  // An empty result fails even though the host reported success.
  if (output.empty()) return fail("nessun file prodotto");

  std::filesystem::path target = input;
  // For /tmp/report.docx and a reply format of docx, the target is /tmp/report.anonimizzato.docx;
  // the format comes from the reply, not from the input's extension.
  target.replace_filename(input.stem().string() + ".anonimizzato." + str(summary, "format"));
  std::ofstream out(target, std::ios::binary);
  out.write(output.data(), static_cast<std::streamsize>(output.size()));
  // Checked after the write, so a failure to open and a failure to write both end here.
  if (!out) return fail("impossibile scrivere " + target.string());
  std::cout << "scritto: " << target.string() << "\n";
  // Input is closed first, so a host that runs until its input ends can exit instead of leaving
  // wait blocked.
  host->close_input();
  const auto status = host->wait();
  // A non-zero exit code or a signal returns 1, even though the file has already been written.
  return status.exited && status.code == 0 ? 0 : fail("l'host è terminato in modo anomalo");
}
