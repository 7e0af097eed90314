#include "io/xmlzip/xml_handler.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/unicode.h"
#include "io/xmlzip/package_texts.h"

namespace corvane::io {

const std::array<XmlLabel, 18> XML_LABELS = {{
    {"IdCodice", "P.IVA"},
    {"CodiceFiscale", "Codice fiscale"},
    {"Denominazione", "Denominazione"},
    {"Nome", "Nome"},
    {"Cognome", "Cognome"},
    {"Titolo", "Titolo"},
    {"Indirizzo", "Indirizzo"},
    {"NumeroCivico", "Numero civico"},
    {"CAP", "CAP"},
    {"Comune", "Comune"},
    {"Provincia", "Provincia"},
    {"Telefono", "Tel"},
    {"Fax", "Fax"},
    {"Email", "Email"},
    {"PECDestinatario", "Email"},
    {"IBAN", "IBAN"},
    {"Beneficiario", "Beneficiario"},
    {"CodiceDestinatario", "Codice destinatario"},
}};

std::string_view xml_label(std::string_view local) {
  for (const XmlLabel& row : XML_LABELS) {
    if (row.local_name == local) return row.label;
  }
  return local;
}

XmlHandler::XmlHandler(XmlPart part, LogicalText logical, std::vector<std::string> notes)
    : part_(std::move(part)), logical_(std::move(logical)), notes_(std::move(notes)) {}

namespace {

using base::fail;

// The element of an invoice that holds the embedded file, as Base64 text.
constexpr std::string_view kAttachmentBody = "Attachment";

// An open element while the events are walked.
struct OpenElement {
  std::string_view name;  // qualified, as written
  std::size_t start = 0;  // index of its Start event
  bool in_attachments = false;  // this element or one around it is an attachments block
  bool attachment_body = false;  // inside the Base64 body of an attachment
};

// "Allegati" at the end of the qualified name, so any prefix matches.
bool is_attachments(std::string_view qualified) {
  return qualified.size() >= 8 && qualified.ends_with("Allegati");
}

bool is_character_data(XmlEventKind kind) {
  return kind == XmlEventKind::Text || kind == XmlEventKind::CData ||
         kind == XmlEventKind::GeneralRef;
}

base::Result<XmlHandler> open_events(base::Result<XmlEvents> parsed) {
  if (!parsed) return std::move(parsed).take_error();
  XmlEvents events = std::move(parsed).value();

  const bool has_start = std::any_of(events.begin(), events.end(), [](XmlEventView ev) {
    return ev.kind == XmlEventKind::Start;
  });
  if (!has_start) return fail("XML senza elementi");

  // No reader shows a comment, but it travels with the file and often names
  // the customer: dropped at open, as the office readers drop theirs.
  const std::size_t before = events.size();
  events.retain([](XmlEventView ev) { return ev.kind != XmlEventKind::Comment; });
  const std::size_t comments = before - events.size();

  LogicalText logical;
  std::vector<TextRun> runs;
  std::vector<OpenElement> open;
  // The run being read: its text goes straight into the logical text, behind
  // its label, and is kept nowhere else.
  std::optional<TextRun> pending;
  std::size_t pending_start = 0;
  bool attachments = false;

  // A pending run only exists inside an element and is flushed before that
  // element is popped, so the top of the stack is the one that holds it.
  const auto flush = [&] {
    if (!pending) return;
    logical.segments.push_back(
        TextSegment{SegmentKind::Run, 0, runs.size(), pending_start, logical.text.size()});
    runs.push_back(std::move(*pending));
    pending.reset();
  };

  for (std::size_t i = 0; i < events.size(); ++i) {
    const XmlEventView ev = events[i];
    if (is_character_data(ev.kind) && !open.empty()) {
      // The Base64 of an embedded file is no text to analyse: slow on large
      // attachments, noise in review, and a placeholder inside it would
      // corrupt the file. Left out, it stays byte for byte.
      if (open.back().attachment_body) continue;
      std::string piece = ev.kind == XmlEventKind::GeneralRef ? resolve_reference(ev)
                                                              : xml_end_of_line(ev.bytes);
      if (!pending) {
        if (base::is_blank(piece)) continue;
        pending = TextRun{open.back().start, std::string(), i, i};
        std::string label = "\n";
        label += xml_label(local_name(open.back().name));
        label += ": ";
        push_literal(logical, label);
        pending_start = logical.text.size();
      }
      logical.text += piece;
      pending->last = i;
      continue;
    }

    flush();
    switch (ev.kind) {
      case XmlEventKind::Start: {
        const std::string_view name = ev.name();
        const bool outer_attachments = !open.empty() && open.back().in_attachments;
        const bool outer_body = !open.empty() && open.back().attachment_body;
        if (is_attachments(name)) attachments = true;
        open.push_back(OpenElement{
            name, i, outer_attachments || is_attachments(name),
            outer_body || (outer_attachments && local_name(name) == kAttachmentBody)});
        break;
      }
      case XmlEventKind::End:
        if (!open.empty()) open.pop_back();
        break;
      default:
        break;
    }
  }
  flush();
  // Grown by doubling, the text and its tables would keep up to as much
  // again unused for as long as the document is open.
  logical.text.shrink_to_fit();
  logical.segments.shrink_to_fit();
  runs.shrink_to_fit();

  std::vector<std::string> notes;
  if (comments > 0) notes.push_back("Commenti eliminati: " + std::to_string(comments) + ".");
  if (attachments) notes.emplace_back(kXmlAttachmentsNote);
  return XmlHandler(XmlPart{"xml", std::move(events), std::move(runs)}, std::move(logical),
                    std::move(notes));
}

}  // namespace

base::Result<XmlHandler> open_xml(std::string_view bytes, XmlLimits limits) {
  return open_events(parse_xml_events(bytes, limits));
}

base::Result<XmlHandler> open_xml_in_place(std::string_view bytes, XmlLimits limits) {
  return open_events(parse_xml_events_in_place(bytes, limits));
}

base::Result<std::string> XmlHandler::write_output(
    const std::vector<document::Replacement>& replacements) const {
  return write_with_replacements(std::span(&part_, 1), 0, logical_, replacements, std::nullopt);
}

base::Result<std::vector<document::OutputText>> XmlHandler::output_texts(std::string_view bytes) const {
  // The events go before the bytes: no copy of a large output is made.
  base::Result<XmlEvents> parsed = parse_xml_events_in_place(bytes);
  if (!parsed) return std::move(parsed).take_error();
  std::vector<document::OutputText> texts;
  append_markup_texts(*parsed, MarkupTextRules{.line_after_text = true}, "", true, texts);
  return texts;
}

}  // namespace corvane::io
