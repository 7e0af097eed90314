// Opening a document by its file extension: the one table of the formats
// the system reads (the host, the engine library and through it the app
// all list them from here), the extension normalised, the formats the
// system does not read refused with a fixed Italian sentence that says what
// to do instead, the output choice of PDF and image input read after a
// colon, and the reader of the format making the handler. Routing is kept
// apart from the reader call so the whole table can be checked without any
// document.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "document/handler.h"

namespace corvane::ops {

// The reader a normalised extension leads to.
enum class Reader : std::uint8_t { Text, Docx, Xlsx, Odf, Xml, Pdf, Image };

// One format the system reads: its extension (lower-case, no dot), the
// reader it leads to, and whether the output of its documents is chosen
// after a colon ("pdf:redacted"); documents of the others come back in
// their own format.
struct Format {
  std::string_view extension;
  Reader reader = Reader::Text;
  bool output_choice = false;
};

// Every format the system reads, once: the host lists them in this order,
// the engine library by reader (see formats_by_reader).
inline constexpr std::array<Format, 14> kFormats{{
    {"txt", Reader::Text},
    {"md", Reader::Text},
    {"csv", Reader::Text},
    {"docx", Reader::Docx},
    {"odt", Reader::Odf},
    {"xlsx", Reader::Xlsx},
    {"ods", Reader::Odf},
    {"xml", Reader::Xml},
    {"pdf", Reader::Pdf, true},
    {"png", Reader::Image, true},
    {"jpg", Reader::Image, true},
    {"jpeg", Reader::Image, true},
    {"tif", Reader::Image, true},
    {"tiff", Reader::Image, true},
}};

// The extensions of kFormats, in its order.
inline constexpr std::array<std::string_view, kFormats.size()> kFormatExtensions = [] {
  std::array<std::string_view, kFormats.size()> out{};
  for (std::size_t i = 0; i < kFormats.size(); ++i) out[i] = kFormats[i].extension;
  return out;
}();

// kFormats grouped by reader, in the order of Reader (text files, Word,
// Excel, OpenDocument, XML, PDF, pictures), each group in table order.
std::span<const Format> formats_by_reader();

// The format of a normalised extension without an output word ("pdf", not
// "pdf:txt"); null for one the system does not read.
const Format* find_format(std::string_view extension);

// The word that names an output mode where it is counted or chosen:
// "docx", "redacted" or "txt" (parse_output_mode reads each back).
std::string_view output_word(document::OutputMode mode);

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

// Opens the bytes (only read; the handler copies what it keeps, but for a
// plain XML file, whose events view the bytes: they must outlive the
// handler) with the reader the extension leads to. A refusal or a reader's failure message is
// returned unchanged.
base::Result<document::HandlerPtr> open_document(std::string_view bytes,
                                                 std::string_view extension);

}  // namespace corvane::ops
