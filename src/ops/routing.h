// Opening a document by its file extension: the extension is normalised, the
// formats the system does not read are refused with a fixed Italian sentence
// that says what to do instead, the output choice of PDF and image input is
// read after a colon, and the reader of the format makes the handler.
// Routing is kept apart from the reader call so the whole table can be
// checked without any document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "document/handler.h"

namespace corvane::ops {

// The reader a normalised extension leads to.
enum class Reader : std::uint8_t { Text, Docx, Xlsx, Odf, Xml, Pdf, Image };

// Where an extension leads: the reader, the format word it names (the
// normalised extension without any output word: "txt", "pdf", "jpeg") and,
// for PDF and image input, the output choice.
struct Route {
  Reader reader = Reader::Text;
  std::string format;
  document::OutputMode mode = document::OutputMode::Docx;
  friend bool operator==(const Route&, const Route&) = default;
};

// Every leading "." removed, then A-Z lower-cased; everything else as given.
std::string normalize_extension(std::string_view extension);

// The output word of PDF and image input: "" and "docx" give DOCX, "pdf"
// and "redacted" the redacted PDF, "txt" and "text" plain text; any other
// word, compared exactly, is refused.
std::optional<document::OutputMode> parse_output_mode(std::string_view word);

// The route of an extension as the user gave it, or the refusal sentence
// ("formato .{} non supportato" for anything unknown). Reads no bytes.
base::Result<Route> route_document(std::string_view extension);

// Opens the bytes (only read; the handler copies what it keeps) with the
// reader the extension leads to. A refusal or a reader's failure message is
// returned unchanged.
base::Result<document::HandlerPtr> open_document(std::string_view bytes,
                                                 std::string_view extension);

}  // namespace corvane::ops
