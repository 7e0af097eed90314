// An Italian letter of about 2,000 characters with a codice fiscale, an
// IBAN and accented words, as a one-page PDF in the standard font Helvetica,
// and its render through the PDF library: the page the OCR tests and the
// benchmark read.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "io/pdf/ocr_port.h"
#include "io/pdf/pdfium.h"

namespace corvane::ocr::testing {

inline constexpr const char* kLetterCf = "RSSMRA85T14H501W";
inline constexpr const char* kLetterIban = "IT60X0542811101000000123456";

inline const std::vector<std::string>& letter_lines() {
  static const std::vector<std::string> lines = {
      "Spettabile Studio Legale Bianchi e Associati",
      "Via Giuseppe Garibaldi 27, 20121 Milano (MI)",
      "Oggetto: richiesta di rimborso delle spese mediche sostenute nel 2023",
      "Il sottoscritto Mario Rossi, nato a Roma il 14 dicembre 1985, codice fiscale",
      "RSSMRA85T14H501W, residente in Corso Vittorio Emanuele 112, 80121 Napoli,",
      "chiede il rimborso delle spese documentate, perché la polizza sanitaria n. 4471",
      "prevede la copertura delle visite specialistiche e degli esami di laboratorio.",
      "Le fatture allegate riguardano l'attività ambulatoriale svolta presso l'Ospedale",
      "San Raffaele nei mesi di marzo, aprile e maggio, per un totale di 1.245,80 euro.",
      "Si prega di accreditare l'importo sul conto corrente intestato al richiedente,",
      "IBAN: IT60X0542811101000000123456, presso la Banca Popolare di Sondrio, filiale",
      "di Bergamo. Per qualsiasi necessità è possibile contattare il numero 347 1234567",
      "oppure scrivere all'indirizzo mario.rossi@example.it entro venerdì 15 marzo.",
      "La documentazione è completa e conforme alle modalità indicate dalla società;",
      "così come richiesto, si allegano anche la copia del documento d'identità e la",
      "tessera sanitaria. Qualora fosse necessario, il sottoscritto è disponibile per",
      "un colloquio presso la sede della compagnia, nella città di Milano, già dalla",
      "prossima settimana, oppure in videochiamata nei giorni di lunedì e mercoledì.",
      "Si precisa che le spese sostenute non sono state rimborsate da altri enti e che",
      "la quantità di visite indicata corrisponde a quella prescritta dal medico curante,",
      "dottor Luca Verdi, con studio in Piazza della Libertà 3, 00185 Roma, il quale può",
      "confermare la necessità delle prestazioni e la loro regolarità. Si ricorda infine",
      "che la richiesta è presentata entro i termini previsti dal contratto, poiché le",
      "ultime fatture sono datate 28 maggio 2023 e la polizza resta valida fino al 2025.",
      "In attesa di un cortese riscontro, si ringrazia per l'attenzione e per la qualità",
      "del servizio offerto finora, e si porgono distinti saluti.",
      "Mario Rossi",
      "Napoli, 4 marzo 2024",
  };
  return lines;
}

// The letter's text as the OCR should read it: its lines joined by "\n".
inline std::string letter_text() {
  std::string s;
  for (const std::string& l : letter_lines()) {
    if (!s.empty()) s += '\n';
    s += l;
  }
  return s;
}

// A4 pages holding `lines` in one of the PDF's standard fonts (Helvetica,
// Times-Roman, Courier ...) at `points`, 15 points apart from the top-left
// margin, Windows-1252 encoded; the same lines on every page, each of
// several pages ending with its number.
inline std::string lines_pdf(const std::vector<std::string>& lines, const std::string& font = "Helvetica",
                             double points = 11.0, int pages = 1) {
  auto latin1 = [](const std::string& utf8) {
    // The lines hold only Latin-1 letters, which Windows-1252 keeps.
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      const auto c = static_cast<unsigned char>(utf8[i]);
      if (c < 0x80) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += static_cast<char>(c);
      } else {
        out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
      }
    }
    return out;
  };
  std::string size = std::to_string(points);
  size.erase(size.find_last_not_of('0') + 1);
  if (size.back() == '.') size.pop_back();
  std::string content = "BT /F1 " + size + " Tf 15 TL 60 790 Td\n";
  for (const std::string& l : lines) {
    content += '(';
    content += latin1(l);
    content += ") Tj T*\n";
  }
  // Objects 1 and 2: catalog and font; then the pages' contents, the pages
  // and their tree.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages " + std::to_string(3 + 2 * pages) + " 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /" + font + " /Encoding /WinAnsiEncoding >>",
  };
  for (int i = 0; i < pages; ++i) {
    // Of several pages each ends with its number: no two are the same picture.
    std::string page = content;
    if (pages > 1) page += "(Pagina " + std::to_string(i + 1) + " di " + std::to_string(pages) + ") Tj T*\n";
    page += "ET\n";
    objects.push_back("<< /Length " + std::to_string(page.size()) + " >>\nstream\n" + page + "endstream");
  }
  std::string kids;
  for (int i = 0; i < pages; ++i) {
    kids += std::to_string(3 + pages + i) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent " + std::to_string(3 + 2 * pages) +
                      " 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 2 0 R >> >> /Contents " +
                      std::to_string(3 + i) + " 0 R >>");
  }
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t o : offsets) {
    std::string n = std::to_string(o);
    pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// The letter in 11-point Helvetica.
inline std::string letter_pdf(int pages = 1) { return lines_pdf(letter_lines(), "Helvetica", 11.0, pages); }

// Page `index` of a PDF rendered through the PDF library at `dpi`, white
// background, as RGB.
inline base::Result<io::Raster> render_page(const std::string& pdf, int index, double dpi) {
  using io::PdfiumApi;
  auto lib = io::load_pdfium();
  if (!lib) return base::fail(lib.error());
  const io::Pdfium& p = **lib;
  auto doc = io::PdfDocument::load(p, pdf);
  if (!doc) return base::fail(doc.error());
  io::PageHandle page(p, p.call(&PdfiumApi::FPDF_LoadPage, doc->get(), index));
  if (!page) return base::fail("pagina non caricata");
  const int w = static_cast<int>(std::lround(p.call(&PdfiumApi::FPDF_GetPageWidthF, page.get()) * dpi / 72.0));
  const int h = static_cast<int>(std::lround(p.call(&PdfiumApi::FPDF_GetPageHeightF, page.get()) * dpi / 72.0));
  std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(w) * h * 4);
  io::BitmapHandle bitmap(p, p.call(&PdfiumApi::FPDFBitmap_CreateEx, w, h, io::kBitmapBgrx,
                                    static_cast<void*>(bgrx.data()), w * 4));
  if (!bitmap) return base::fail("bitmap non creata");
  p.call(&PdfiumApi::FPDFBitmap_FillRect, bitmap.get(), 0, 0, w, h, 0xFFFFFFFFul);
  p.call(&PdfiumApi::FPDF_RenderPageBitmap, bitmap.get(), page.get(), 0, 0, w, h, 0, 0);
  io::Raster r{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 3, {}};
  r.pixels.reserve(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < bgrx.size(); i += 4) r.pixels.insert(r.pixels.end(), {bgrx[i + 2], bgrx[i + 1], bgrx[i]});
  return r;
}

inline base::Result<io::Raster> render_first_page(const std::string& pdf, double dpi) {
  return render_page(pdf, 0, dpi);
}

}  // namespace corvane::ocr::testing
