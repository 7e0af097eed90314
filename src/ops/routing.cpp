/*
 * Maps a file extension to a reader and an output mode, then opens the bytes with that reader.
 * route_document lower-cases the extension, cuts it at its first colon and looks the front part up
 * in kFormats. Formats without an output choice route only when no colon is present, while PDF and
 * pictures turn the word after the colon into an OutputMode. Unknown extensions get a specific
 * refusal sentence for a few well-known unread formats, else the generic one. open_document always
 * routes before call_reader, so a refused extension never reaches a reader.
 */
#include "ops/routing.h"

#include <algorithm>
#include <array>
#include <memory>

#include "base/unicode.h"
#include "io/ooxml/docx.h"
#include "io/ooxml/xlsx.h"
#include "io/odf/odf.h"
#include "io/pdf/image.h"
#include "io/pdf/pdf_handler.h"
#include "io/text/text.h"
#include "io/xmlzip/xml_handler.h"
#include "ocr/page_ocr.h"

namespace corvane::ops {

namespace {

using base::fail;

// The caller's words are echoed only in part (base::echo_excerpt).
base::Error unsupported(std::string_view format) {
  // The sentence reads "formato .X non supportato" with only an excerpt of X. route_document
  // passes the normalised extension, call_reader the route's format word.
  return fail("formato ." + base::echo_excerpt(format) + " non supportato");
}

// A plain-text file never fails to open: bad bytes become U+FFFD.
document::HandlerPtr open_text(std::string_view bytes, const std::string& format) {
  // The detected encoding travels into the handler with the text and the route's format word, so a
  // "csv" file keeps "csv" as its word.
  io::DecodedText decoded = io::decode_text(bytes);
  return std::make_unique<io::TextHandler>(std::move(decoded.text), format, decoded.encoding);
}

// A reader's handler, moved onto the heap; its failure message unchanged.
// Each row below is one call: `return boxed(io::open_xml(bytes));`.
template <class Handler>
base::Result<document::HandlerPtr> boxed(base::Result<Handler> opened) {
  // A failure is returned as its error alone, so the reader's message reaches the caller
  // unchanged; only a success is moved onto the heap.
  if (!opened) return std::move(opened).take_error();
  return document::HandlerPtr(std::make_unique<Handler>(std::move(*opened)));
}

// One reader call per row.
base::Result<document::HandlerPtr> call_reader(const Route& route, std::string_view bytes) {
  switch (route.reader) {
    case Reader::Text:
      return open_text(bytes, route.format);
    case Reader::Xml: {
      // The XML reader works in place: the handler's events view `bytes`, so the caller's bytes
      // must outlive the returned handler.
      base::Result<io::XmlHandler> xml = io::open_xml_in_place(bytes);
      if (!xml) return std::move(xml).take_error();
      return document::HandlerPtr(std::make_unique<io::XmlHandler>(std::move(*xml)));
    }
    case Reader::Xlsx:
      return boxed(io::open_xlsx(bytes));
    case Reader::Docx:
      return boxed(io::open_docx(bytes));
    case Reader::Odf:
      return boxed(io::open_odf(bytes));
    // Pages without legible text (every picture) are read by the process's
    // OCR, built on the first such page.
    case Reader::Pdf:
      // PDF and picture readers both receive the route's output mode along with the OCR pointer.
      return boxed(io::open_pdf(bytes, route.mode, &ocr::process_ocr()));
    case Reader::Image:
      return boxed(io::open_image(bytes, route.mode, &ocr::process_ocr()));
  }
  // Reached only if route.reader holds a value outside the enum, since each of the seven
  // enumerators returns above.
  return unsupported(route.format);
}

}  // namespace

std::span<const Format> formats_by_reader() {
  // The sorted copy is built once, on the first call. stable_sort keeps table order inside each
  // reader group, giving txt, md, csv, docx, xlsx, odt, ods, xml, pdf, png, jpg, jpeg, tif, tiff.
  static const std::array<Format, kFormats.size()> kByReader = [] {
    std::array<Format, kFormats.size()> out = kFormats;
    std::stable_sort(out.begin(), out.end(),
                     [](const Format& a, const Format& b) { return a.reader < b.reader; });
    return out;
  }();
  return kByReader;
}

const Format* find_format(std::string_view extension) {
  // Exact comparison over the table, so the caller must pass a normalised extension with any
  // ":word" already cut off, as route_document does.
  for (const Format& format : kFormats) {
    if (format.extension == extension) return &format;
  }
  return nullptr;
}

// Text breaks out to the shared return, so a value outside the three enumerators also yields
// "txt".
std::string_view output_word(document::OutputMode mode) {
  switch (mode) {
    case document::OutputMode::Docx:
      return "docx";
    case document::OutputMode::RedactedPdf:
      return "redacted";
    case document::OutputMode::Text:
      break;
  }
  return "txt";
}

std::string normalize_extension(std::string_view extension) {
  // Example: "..PDF" gives first 2 and "pdf". An empty or all-dot extension yields an empty
  // string, which matches no format.
  const std::size_t first = extension.find_first_not_of('.');
  if (first == std::string_view::npos) return {};
  return base::ascii_lower(extension.substr(first));
}

std::optional<document::OutputMode> parse_output_mode(std::string_view word) {
  // An empty word is the default, so "pdf" and "pdf:" both give DOCX. Matching is exact, and
  // "PDF:Redacted" works only because route_document lower-cases first.
  if (word.empty() || word == "docx") return document::OutputMode::Docx;
  if (word == "pdf" || word == "redacted") return document::OutputMode::RedactedPdf;
  if (word == "txt" || word == "text") return document::OutputMode::Text;
  return std::nullopt;
}

base::Result<Route> route_document(std::string_view extension) {
  const std::string ext = normalize_extension(extension);
  // Only the first colon splits: for "pdf:txt" colon is 3 and the lookup sees "pdf". With no
  // colon, substr(0, npos) keeps the whole string.
  const std::size_t colon = ext.find(':');
  const Format* format = find_format(std::string_view(ext).substr(0, colon));
  // A fixed-output format with a colon, such as "docx:txt", skips both routes and falls through to
  // the generic refusal.
  if (format != nullptr && !format->output_choice && colon == std::string::npos) {
    return Route{format->reader, ext, document::OutputMode::Docx};
  }
  if (format != nullptr && format->output_choice) {
    // A PDF's output word may follow any number of colons, a picture's
    // exactly one.
    std::string_view word;
    // Example: "pdf::redacted" gives ":redacted", and the PDF branch strips it to "redacted".
    // "png::txt" keeps ":txt" and is refused. An all-colon PDF word hits npos, which min clamps to
    // the size, leaving "" and so DOCX.
    if (colon != std::string::npos) word = std::string_view(ext).substr(colon + 1);
    const bool pdf = format->reader == Reader::Pdf;
    if (pdf) word.remove_prefix(std::min(word.size(), word.find_first_not_of(':')));
    const auto mode = parse_output_mode(word);
    if (!mode) {
      return fail((pdf ? "uscita PDF sconosciuta: " : "uscita sconosciuta: ") +
                  base::echo_excerpt(word));
    }
    // The format word is the table's extension, not ext, so "jpeg:txt" routes with format "jpeg".
    return Route{format->reader, std::string(format->extension), *mode};
  }

  // These whole-string checks run only for extensions not routed above, so "doc:txt" gets the
  // generic refusal instead.
  if (ext == "doc") {
    return fail(
        "formato Word 97-2003 (.doc) non supportato: aprilo in Word o LibreOffice e salvalo "
        "come .docx");
  }
  if (ext == "xls") {
    return fail(
        "formato Excel 97-2003 (.xls) non supportato: aprilo in Excel o LibreOffice e salvalo "
        "come .xlsx");
  }
  if (ext == "heic" || ext == "heif") {
    return fail(
        "foto HEIC non supportata: esportala come JPG (su iPhone: Impostazioni \u2192 "
        "Fotocamera \u2192 Formati \u2192 \u00ABPi\u00F9 compatibile\u00BB)");
  }
  if (ext == "epub" || ext == "mobi") {
    return fail("libri elettronici (.epub) non supportati: esporta il testo in PDF o DOCX");
  }
  if (ext == "zip" || ext == "rar" || ext == "7z") {
    return fail(
        "gli archivi compressi non sono supportati: estrai i file e anonimizzali uno per uno");
  }
  return unsupported(ext);
}

base::Result<document::HandlerPtr> open_document(std::string_view bytes,
                                                 std::string_view extension) {
  base::Result<Route> route = route_document(extension);
  // Routing first means a refused extension never hands the bytes to a reader.
  if (!route) return std::move(route).take_error();
  return call_reader(*route, bytes);
}

}  // namespace corvane::ops
