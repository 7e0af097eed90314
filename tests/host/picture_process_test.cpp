// A picture through corvane-host as a browser sends it: opened by its
// content whatever its extension, read as one page that (blank, so OCR finds
// nothing on it) stays unread with the notes saying so, and anonymized into
// each output choice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../io/pdf/image_fixtures.h"
#include "base/base64.h"
#include "base/json.h"
#include "tools/nm-client/host_process.h"

namespace corvane::host {
namespace {

using nmclient::HostProcess;
namespace fixtures = io::fixtures;

base::JsonValue receive_json(HostProcess& host) {
  base::Result<std::string> body = host.receive_frame();
  EXPECT_TRUE(body.ok()) << body.error();
  base::Result<base::JsonValue> json = base::parse_json(body.ok() ? *body : "null");
  EXPECT_TRUE(json.ok());
  return json.ok() ? std::move(*json) : base::JsonValue();
}

std::vector<std::string> strings(const base::JsonValue& list) {
  std::vector<std::string> out;
  for (const base::JsonValue& v : list.as_array()) out.push_back(v.as_string());
  return out;
}

std::string frame(std::string_view op, std::string_view id, std::string_view ext,
                  const std::string& data) {
  std::string body = R"({"op":")" + std::string(op) + R"(","id":")" + std::string(id) +
                     R"(","ext":")" + std::string(ext) + R"(","data":")" + data + "\"";
  if (op == "anonymize") body += R"(,"request":{"findings":[]})";
  return body + "}";
}

TEST(HostPicture, OpenedByItsContentAndAnonymizedIntoEachOutput) {
  base::Result<HostProcess> started = HostProcess::start(CORVANE_HOST_EXE);
  ASSERT_TRUE(started.ok()) << started.error();
  HostProcess host = std::move(*started);
  // A JPEG sent as a PNG.
  const std::string data = base::base64_encode(fixtures::make_jpeg(
      {64, 32, JCS_RGB, fixtures::repeat({250, 250, 250}, 64 * 32)}));

  ASSERT_TRUE(host.send_frame(frame("open", "o", "png", data)).ok());
  const base::JsonValue opened = receive_json(host);
  ASSERT_TRUE(opened.find("ok")->as_bool()) << base::write_json(opened);
  const base::JsonValue& info = *opened.find("info");
  EXPECT_EQ(info.find("format")->as_string(), "docx");
  EXPECT_EQ(info.find("text")->as_string(), "");
  EXPECT_EQ(strings(*info.find("notes")),
            (std::vector<std::string>{
                "PDF convertito in documento modificabile (DOCX): verifica la conversione "
                "rispetto all'originale.",
                "ATTENZIONE: pagine senza testo leggibile: 1. Il loro contenuto non viene "
                "analizzato (OCR non disponibile o nessun testo riconosciuto).",
                "Immagine ricodificata: metadati EXIF, posizione GPS e miniature eliminati."}));
  EXPECT_TRUE(opened.find("analysis")->find("findings")->as_array().empty());

  // DOCX: one part holding an (empty) Word document.
  ASSERT_TRUE(host.send_frame(frame("anonymize", "d", "png:docx", data)).ok());
  const base::JsonValue part = receive_json(host);
  const base::JsonValue done = receive_json(host);
  ASSERT_NE(part.find("data"), nullptr) << base::write_json(part);
  EXPECT_TRUE(base::base64_decode(part.find("data")->as_string())->starts_with("PK\x03\x04"));
  EXPECT_EQ(base::write_json(*done.find("parts")), "1");
  EXPECT_EQ(done.find("info")->find("format")->as_string(), "docx");
  EXPECT_TRUE(done.find("info")->find("leaks")->as_array().empty());

  // Plain text of a page nobody read is empty, and an empty output is
  // withheld as such.
  ASSERT_TRUE(host.send_frame(frame("anonymize", "t", "png:txt", data)).ok());
  const base::JsonValue text = receive_json(host);
  EXPECT_EQ(base::write_json(*text.find("parts")), "0") << base::write_json(text);
  EXPECT_EQ(text.find("info")->find("format")->as_string(), "txt");
  EXPECT_EQ(strings(*text.find("info")->find("leaks")),
            std::vector<std::string>{"il file prodotto è vuoto"});

  // The picture shows nothing (every pixel near white): without readable
  // text it has nothing to cover, and the redacted PDF redraws it as it is.
  ASSERT_TRUE(host.send_frame(frame("anonymize", "r", "png:redacted", data)).ok());
  const base::JsonValue redacted_part = receive_json(host);
  const base::JsonValue redacted = receive_json(host);
  ASSERT_NE(redacted_part.find("data"), nullptr) << base::write_json(redacted_part);
  EXPECT_TRUE(base::base64_decode(redacted_part.find("data")->as_string())->starts_with("%PDF-1.7"));
  ASSERT_TRUE(redacted.find("ok")->as_bool()) << base::write_json(redacted);
  EXPECT_EQ(redacted.find("info")->find("format")->as_string(), "pdf");
  EXPECT_TRUE(redacted.find("info")->find("leaks")->as_array().empty());

  // Not a picture at all, whatever the name says.
  ASSERT_TRUE(host.send_frame(frame("open", "w", "jpg",
                                    base::base64_encode("RIFF\x24\0\0\0WEBPVP8 "))).ok());
  const base::JsonValue webp = receive_json(host);
  EXPECT_FALSE(webp.find("ok")->as_bool());
  EXPECT_EQ(webp.find("error")->as_string(),
            "immagine non leggibile: formato non riconosciuto (sono accettati PNG, JPEG e TIFF)");

  host.close_input();
  EXPECT_TRUE(host.output_ended());
  const nmclient::ExitStatus status = host.wait();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
}

}  // namespace
}  // namespace corvane::host
