// Plain XML files, Italian electronic invoices (FatturaPA) among them. Every
// stretch of character data inside an element becomes one line of the
// analysed text, introduced by a label: the element's local name, or a
// readable Italian label for the invoice elements that usually hold personal
// data. The anonymized file is the same XML with only that character data
// changed, written back event by event. Embedded invoice attachments (Base64
// inside the Attachment element of an Allegati block) are left out of the
// text and reported with a warning note.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "document/handler.h"
#include "io/xmlzip/logical.h"
#include "io/xmlzip/xml.h"

namespace corvane::io {

// One row of the label table: an element's local name (matched exactly and
// case-sensitively) and the label written in front of its text.
struct XmlLabel {
  std::string_view local_name;
  std::string_view label;
};

// The invoice elements with labels of their own.
extern const std::array<XmlLabel, 18> XML_LABELS;

// The label of an element by its local name: the table's, else the name.
std::string_view xml_label(std::string_view local);

// The one note of a document that holds an attachments element.
inline constexpr std::string_view kXmlAttachmentsNote =
    "ATTENZIONE: la fattura contiene allegati incorporati (es. PDF in base64) che non sono "
    "analizzati: verificali o rimuovili.";

// The handler of an XML file: its only part (name "xml", the whole event list
// and one run per line of the text), the logical text and the notes. The
// runs' texts are kept only in the logical text (a run's own text is empty).
// Never changes once built; write_output writes the rewritten runs as it
// goes, without a copy of the part.
class XmlHandler final : public document::DocumentHandler {
 public:
  XmlHandler(XmlPart part, LogicalText logical, std::vector<std::string> notes);

  std::string_view format() const override { return "xml"; }
  std::string_view text() const override { return logical_.text; }
  // The XML with the replaced character data rewritten and every other event
  // byte for byte; fails with the message of apply_to_runs.
  base::Result<std::string> write_output(
      const std::vector<document::Replacement>& replacements) const override;
  // What a reader finds in the produced XML: each non-empty attribute value,
  // each non-empty comment, instruction, declaration and document type (in
  // document order), then all character data as one last string. Fails with
  // the message of parse_xml_events.
  base::Result<std::vector<document::OutputText>> output_texts(std::string_view bytes) const override;
  std::vector<std::string> notes() const override { return notes_; }

  const XmlPart& part() const { return part_; }
  const LogicalText& logical() const { return logical_; }

 private:
  XmlPart part_;
  LogicalText logical_;
  std::vector<std::string> notes_;
};

// Reads an XML file. Fails with the message of parse_xml_events ("XML non in
// UTF-8", "XML non valido: ...") or "XML senza elementi" when the document
// has no element written with a start tag.
base::Result<XmlHandler> open_xml(std::string_view bytes, XmlLimits limits = {});
// The same, the handler's events viewing `bytes` instead of a copy of them
// (as large as the file): for a caller whose bytes outlive the handler.
base::Result<XmlHandler> open_xml_in_place(std::string_view bytes, XmlLimits limits = {});

}  // namespace corvane::io
