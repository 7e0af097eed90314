#include "ops/routing.h"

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
  return fail("formato ." + base::echo_excerpt(format) + " non supportato");
}

// A plain-text file never fails to open: bad bytes become U+FFFD.
document::HandlerPtr open_text(std::string_view bytes, const std::string& format) {
  io::DecodedText decoded = io::decode_text(bytes);
  return std::make_unique<io::TextHandler>(std::move(decoded.text), format, decoded.encoding);
}

// A reader's handler, moved onto the heap; its failure message unchanged.
// Each row below is one call: `return boxed(io::open_xml(bytes));`.
template <class Handler>
base::Result<document::HandlerPtr> boxed(base::Result<Handler> opened) {
  if (!opened) return std::move(opened).take_error();
  return document::HandlerPtr(std::make_unique<Handler>(std::move(*opened)));
}

// One reader call per row.
base::Result<document::HandlerPtr> call_reader(const Route& route, std::string_view bytes) {
  switch (route.reader) {
    case Reader::Text:
      return open_text(bytes, route.format);
    case Reader::Xml: {
      base::Result<io::XmlHandler> xml = io::open_xml(bytes);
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
      return boxed(io::open_pdf(bytes, route.mode, &ocr::process_ocr()));
    case Reader::Image:
      return boxed(io::open_image(bytes, route.mode, &ocr::process_ocr()));
  }
  return unsupported(route.format);
}

}  // namespace

std::string normalize_extension(std::string_view extension) {
  const std::size_t first = extension.find_first_not_of('.');
  if (first == std::string_view::npos) return {};
  return base::ascii_lower(extension.substr(first));
}

std::optional<document::OutputMode> parse_output_mode(std::string_view word) {
  if (word.empty() || word == "docx") return document::OutputMode::Docx;
  if (word == "pdf" || word == "redacted") return document::OutputMode::RedactedPdf;
  if (word == "txt" || word == "text") return document::OutputMode::Text;
  return std::nullopt;
}

base::Result<Route> route_document(std::string_view extension) {
  const std::string ext = normalize_extension(extension);
  const auto route = [](Reader reader, std::string_view format) {
    return Route{reader, std::string(format), document::OutputMode::Docx};
  };

  if (ext == "txt" || ext == "md" || ext == "csv") return route(Reader::Text, ext);
  if (ext == "docx") return route(Reader::Docx, ext);
  if (ext == "xlsx") return route(Reader::Xlsx, ext);
  if (ext == "odt" || ext == "ods") return route(Reader::Odf, ext);
  if (ext == "xml") return route(Reader::Xml, ext);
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

  if (ext == "pdf" || (ext.size() >= 4 && ext.starts_with("pdf:"))) {
    std::string_view word = std::string_view(ext).substr(3);
    word.remove_prefix(std::min(word.size(), word.find_first_not_of(':')));
    const auto mode = parse_output_mode(word);
    if (!mode) return fail("uscita PDF sconosciuta: " + base::echo_excerpt(word));
    return Route{Reader::Pdf, "pdf", *mode};
  }

  static constexpr std::array<std::string_view, 5> kImages = {"png", "jpg", "jpeg", "tif", "tiff"};
  for (const std::string_view name : kImages) {
    const bool whole = ext == name;
    if (!whole && !(ext.size() > name.size() && ext.starts_with(name) && ext[name.size()] == ':')) {
      continue;
    }
    const std::string_view word =
        whole ? std::string_view() : std::string_view(ext).substr(name.size() + 1);
    const auto mode = parse_output_mode(word);
    if (!mode) return fail("uscita sconosciuta: " + base::echo_excerpt(word));
    return Route{Reader::Image, std::string(name), *mode};
  }

  return unsupported(ext);
}

base::Result<document::HandlerPtr> open_document(std::string_view bytes,
                                                 std::string_view extension) {
  base::Result<Route> route = route_document(extension);
  if (!route) return std::move(route).take_error();
  return call_reader(*route, bytes);
}

}  // namespace corvane::ops
