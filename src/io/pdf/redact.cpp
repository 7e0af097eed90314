#include "io/pdf/redact.h"

namespace corvane::io {

base::Result<std::string> write_redacted_pdf(const PdfContent&,
                                             const std::vector<document::Replacement>&) {
  return base::fail("uscita PDF oscurata non ancora disponibile: usa l'uscita DOCX o solo testo");
}

base::Result<std::vector<std::string>> redacted_output_texts(std::string_view, const PageOcr*) {
  return base::fail("uscita PDF oscurata non ancora disponibile: usa l'uscita DOCX o solo testo");
}

}  // namespace corvane::io
