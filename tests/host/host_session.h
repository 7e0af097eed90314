// Talking to a started corvane-host in a test: one request, its part
// messages joined into the output, and the final reply; and reading a
// produced DOCX the way a person would, with LibreOffice.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/base64.h"
#include "base/json.h"
#include "tools/nm-client/host_process.h"

namespace corvane::host::testing {

// One request's replies: the parts' data joined, then the last reply.
struct Reply {
  base::JsonValue last;
  std::string output;
};

inline Reply exchange(nmclient::HostProcess& host, base::JsonObject request) {
  Reply r;
  EXPECT_TRUE(host.send_frame(base::write_json(base::JsonValue(std::move(request)))).ok());
  for (;;) {
    base::Result<std::string> body = host.receive_frame();
    if (!body) {
      ADD_FAILURE() << body.error();
      return r;
    }
    base::Result<base::JsonValue> reply = base::parse_json(*body);
    if (!reply) {
      ADD_FAILURE() << reply.error();
      return r;
    }
    if (reply->find("part") == nullptr) {
      r.last = std::move(*reply);
      return r;
    }
    r.output += *base::base64_decode(reply->find("data")->as_string());
  }
}

// A value marked by hand, as the review sends it.
inline base::JsonValue manual(const char* kind, const std::string& value) {
  base::JsonObject o;
  o.set("kind", base::JsonValue(kind));
  o.set("value", base::JsonValue(value));
  return base::JsonValue(std::move(o));
}

// Starts a host, opens the document with `ext`, then anonymizes it with
// the analysis as proposed plus `manual_values`; the open reply goes to
// `opened` when given.
inline Reply open_and_anonymize(const std::string& bytes, const std::string& ext, base::JsonArray manual_values,
                                base::JsonValue* opened = nullptr) {
  using base::JsonObject;
  using base::JsonValue;
  base::Result<nmclient::HostProcess> host = nmclient::HostProcess::start(CORVANE_HOST_EXE);
  EXPECT_TRUE(host.ok());
  if (!host) return {};
  const std::string data = base::base64_encode(bytes);

  JsonObject open;
  open.set("op", JsonValue("open"));
  open.set("id", JsonValue("o"));
  open.set("ext", JsonValue(ext));
  open.set("data", JsonValue(data));
  Reply info = exchange(*host, std::move(open));
  EXPECT_TRUE(info.last.find("ok") && info.last.find("ok")->as_bool()) << base::write_json(info.last);
  if (!info.last.find("analysis")) return {};

  JsonObject review;
  review.set("findings", *info.last.find("analysis")->find("findings"));
  review.set("manual", JsonValue(std::move(manual_values)));
  JsonObject request;
  request.set("op", JsonValue("anonymize"));
  request.set("id", JsonValue("a"));
  request.set("ext", JsonValue(ext));
  request.set("data", JsonValue(data));
  request.set("request", JsonValue(std::move(review)));
  Reply done = exchange(*host, std::move(request));
  if (opened) *opened = std::move(info.last);
  host->close_input();
  return done;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What LibreOffice shows of a DOCX, or its log on failure.
inline std::string libreoffice_text(const std::string& docx, std::string* log) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("corvane_host_e2e_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    std::ofstream f(dir / "uscita.docx", std::ios::binary);
    f << docx;
  }
  const std::string cmd = "soffice -env:UserInstallation=file://" + (dir / "profilo").string() +
                          " --headless --norestore --convert-to txt:Text --outdir " + dir.string() +
                          " " + (dir / "uscita.docx").string() + " > " + (dir / "log").string() + " 2>&1";
  const int rc = std::system(cmd.c_str());
  *log = "rc " + std::to_string(rc) + ": " + read_file(dir / "log");
  std::string text = read_file(dir / "uscita.txt");
  fs::remove_all(dir);
  return text;
}

}  // namespace corvane::host::testing
