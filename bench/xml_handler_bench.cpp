// Electronic invoices with an embedded attachment of growing size: opening
// the file and analysing its text, with the attachment's Base64 body left out
// of the text (as the reader does) against the same invoice whose body is an
// ordinary line of the analysed text (the baseline). The first should stay
// flat in the attachment's size apart from the one tokenising pass.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "base/base64.h"
#include "io/xmlzip/xml_handler.h"
#include "ops/analyze.h"

namespace {

using namespace corvane;

constexpr std::size_t kKiB = 1024;

// Bytes that look like a compressed PDF stream: a fixed pseudo-random
// sequence, so every run sees the same input.
std::string attachment_bytes(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return out;
}

std::string invoice(std::size_t attachment_kib) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<p:FatturaElettronica versione=\"FPR12\" xmlns:p=\"urn:fattura\">\n"
      "<FatturaElettronicaHeader><CedentePrestatore><DatiAnagrafici>"
      "<IdFiscaleIVA><IdPaese>IT</IdPaese><IdCodice>04827130966</IdCodice></IdFiscaleIVA>"
      "<CodiceFiscale>FRRGLI85M52F205B</CodiceFiscale>"
      "<Anagrafica><Nome>Giulia</Nome><Cognome>Ferrari</Cognome></Anagrafica>"
      "</DatiAnagrafici><Sede><Indirizzo>Via Lodovico Settala</Indirizzo>"
      "<NumeroCivico>41</NumeroCivico><CAP>20124</CAP><Comune>Milano</Comune></Sede>"
      "</CedentePrestatore></FatturaElettronicaHeader>\n<FatturaElettronicaBody>"
      "<DatiPagamento><DettaglioPagamento><Beneficiario>Giulia Ferrari</Beneficiario>"
      "<IBAN>IT33V0306909606000012345678</IBAN></DettaglioPagamento></DatiPagamento>"
      "<Allegati><NomeAttachment>ricevuta.pdf</NomeAttachment><Attachment>";
  xml += base::base64_encode(attachment_bytes(attachment_kib * kKiB));
  xml += "</Attachment></Allegati></FatturaElettronicaBody></p:FatturaElettronica>\n";
  return xml;
}

// The reader's way: the body is not part of the text.
void BM_InvoiceAttachmentLeftOut(benchmark::State& state) {
  const std::string xml = invoice(static_cast<std::size_t>(state.range(0)));
  const detect::Detector& warm = ops::process_detector();
  benchmark::DoNotOptimize(&warm);
  for (auto _ : state) {
    auto handler = io::open_xml(xml);
    auto analysis = ops::op_analyze(handler->text(), "fattura");
    benchmark::DoNotOptimize(analysis);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}

// Baseline: the same invoice with the body analysed as one more line.
void BM_InvoiceAttachmentAnalysed(benchmark::State& state) {
  const std::string xml = invoice(static_cast<std::size_t>(state.range(0)));
  const std::size_t open = xml.find("<Attachment>") + 12;
  const std::string body = xml.substr(open, xml.find("</Attachment>") - open);
  const detect::Detector& warm = ops::process_detector();
  benchmark::DoNotOptimize(&warm);
  for (auto _ : state) {
    auto handler = io::open_xml(xml);
    std::string text(handler->text());
    text += "\nAttachment: ";
    text += body;
    auto analysis = ops::op_analyze(text, "fattura");
    benchmark::DoNotOptimize(analysis);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}

BENCHMARK(BM_InvoiceAttachmentLeftOut)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InvoiceAttachmentAnalysed)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
