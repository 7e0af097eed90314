/*
 * Adapts each wire function to the engine: the handle overloads take the decoded arguments, call
 * the analysis, anonymizing, extraction, report, vault, restore, event or network code, and repack
 * the results into the wire DTOs. The engine's strings are moved into Secret wrappers rather than
 * copied. request_of and mapping_of translate between the engine's finding and mapping records and
 * the DTOs, moving the texts out of their sources. An engine failure is passed on unchanged as the
 * error of the Result.
 */
#include "ffi/engine_functions.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <utility>

#include "base/wipe.h"
#include "engine/profile.h"
#include "ffi/events.h"
#include "ffi/net.h"
#include "ffi/report.h"
#include "ffi/restore.h"
#include "ffi/vault.h"
#include "ops/analyze.h"
#include "ops/operations.h"
#include "ops/routing.h"

namespace corvane::ffi {

namespace {

// Wraps each string in a Secret by moving it, so the input keeps the same count of moved-from
// strings; reserve lets the output allocate once.
std::vector<Secret> secrets_of(std::vector<std::string>& texts) {
  std::vector<Secret> out;
  out.reserve(texts.size());
  for (std::string& t : texts) out.emplace_back(std::move(t));
  return out;
}

// Runs the engine analysis under the given profile name and converts every finding; an engine
// failure is returned as the error without a partial list.
base::Result<std::vector<FindingDto>> analyze(std::string_view text, std::string_view profile) {
  base::Result<ops::Analysis> analysis = ops::op_analyze(text, profile);
  if (!analysis) return std::move(analysis).take_error();
  std::vector<FindingDto> out;
  out.reserve(analysis->findings.size());
  // Each finding's strings move out of the analysis; start and end are cast to 32 bits, and the
  // text moves across unchanged.
  for (ops::FindingJs& f : analysis->findings) {
    // Offsets fit: the text came over the wire, below 2^31 bytes.
    out.push_back(FindingDto{Secret(std::move(f.kind)), Secret(std::move(f.label)),
                             static_cast<std::uint32_t>(f.start), static_cast<std::uint32_t>(f.end),
                             std::move(f.text), f.score, Secret(std::move(f.band)),
                             Secret(std::move(f.source)), f.accepted});
  }
  return out;
}

// The reviewed findings as the engine reads them back: kind, offsets, text,
// score and the accepted flag; label, band and source are not read.
ops::AnonymizeRequest request_of(std::vector<FindingDto>& findings, const Secret& mode) {
  ops::AnonymizeRequest request;
  request.findings.reserve(findings.size());
  for (FindingDto& f : findings) {
    ops::FindingJs js;
    js.kind = f.type_code.str();
    js.start = f.start;
    js.end = f.end;
    // The text is moved, so after the request is built the caller's findings no longer hold their
    // texts.
    js.text = std::move(f.text);
    js.score = f.score;
    js.accepted = f.accepted;
    request.findings.push_back(std::move(js));
  }
  request.mode = mode.str();
  return request;
}

// Moves the mapping out; what moving leaves behind is zeroed.
std::vector<MappingEntryDto> mapping_of(std::vector<ops::MappingJs>& mapping) {
  std::vector<MappingEntryDto> out;
  out.reserve(mapping.size());
  for (ops::MappingJs& m : mapping) {
    out.push_back(MappingEntryDto{std::move(m.token), std::move(m.kind), std::move(m.original),
                                  std::move(m.variants)});
  }
  return out;
}

}  // namespace

// Passes the fixed profile name "auto"; AnalyzeTextAs below hands over the caller's name instead.
base::Result<std::vector<FindingDto>> handle(Fns::AnalyzeText, Secret& text) {
  return analyze(text, "auto");
}

base::Result<std::vector<FindingDto>> handle(Fns::AnalyzeTextAs, Secret& text, Secret& kind) {
  return analyze(text, kind);
}

base::Result<AnonymizeDocumentResultDto> handle(Fns::AnonymizeDocument, Bytes& bytes, Secret& ext,
                                                std::vector<FindingDto>& findings, Secret& mode) {
  // request_of moves the findings' texts into the request; on success the output bytes, format and
  // text move into Secrets, the mapping converts, and the leaks become the problems list.
  base::Result<ops::AnonymizeResult> r =
      ops::op_anonymize(bytes.data, ext, request_of(findings, mode));
  if (!r) return std::move(r).take_error();
  AnonymizeDocumentResultDto out;
  out.bytes.data = Secret(std::move(r->output));
  out.ext = Secret(std::move(r->format));
  out.text = Secret(std::move(r->text));
  out.mappings = mapping_of(r->mapping);
  out.problems = secrets_of(r->leaks);
  out.notes = secrets_of(r->notes);
  return out;
}

base::Result<AnonymizeResultDto> handle(Fns::AnonymizeText, Secret& text,
                                        std::vector<FindingDto>& findings, Secret& mode) {
  base::Result<ops::AnonymizeResult> r = ops::op_anonymize_text(text, request_of(findings, mode));
  if (!r) return std::move(r).take_error();
  // Only r->text, the mapping and the leak positions go into this reply, so output is wiped here
  // and not left in the result.
  base::wipe(r->output);  // the masked text once more
  AnonymizeResultDto out;
  out.text = Secret(std::move(r->text));
  out.mappings = mapping_of(r->mapping);
  // Leak positions are clamped, not wrapped, to 32 bits: a start of 2^32 + 5 is sent as
  // UINT32_MAX.
  for (const std::uint64_t at : r->leak_starts) {
    out.leaks.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(at, UINT32_MAX)));
  }
  return out;
}

base::Result<DocKindDto> handle(Fns::ClassifyText, Secret& text) {
  const engine::DocKind kind = engine::classify_profile(text);
  // The classifier has no failure path here: the reply is always the profile's key and label with
  // the confidence the classifier gave.
  return DocKindDto{engine::key(kind.profile), engine::label(kind.profile), kind.confidence};
}

base::Result<Secret> handle(Fns::CoreVersion) { return Secret(CORVANE_VERSION); }

// Every profile the user may choose, with the confidence a named profile
// has in the analysis.
base::Result<std::vector<DocKindDto>> handle(Fns::DocumentKinds) {
  std::vector<DocKindDto> kinds;
  // Walks the profiles by their numeric values 0 through kProfileCount - 1 and casts each back to
  // engine::Profile.
  for (int i = 0; i < engine::kProfileCount; ++i) {
    const auto profile = static_cast<engine::Profile>(i);
    kinds.push_back(DocKindDto{engine::key(profile), engine::label(profile), 1.0f});
  }
  return kinds;
}

// The folders beside the app (the OCR models, the PDF library), and the
// detection tables built now rather than in the user's first analysis.
base::Result<wire::Unit> handle(Fns::InitApp) {
  ops::set_runtime_paths_beside_executable();
  (void)ops::process_detector();
  return wire::Unit{};
}

base::Result<DocumentInfoDto> handle(Fns::OpenDocument, Bytes& bytes, Secret& ext) {
  base::Result<ops::DocumentInfo> info = ops::op_extract(bytes.data, ext);
  if (!info) return std::move(info).take_error();
  // The format and text move into Secrets and the notes are moved string by string, so info is
  // left holding moved-from values.
  return DocumentInfoDto{Secret(std::move(info->format)), Secret(std::move(info->text)),
                         secrets_of(info->notes)};
}

// The app shows the formats reader by reader.
base::Result<std::vector<Secret>> handle(Fns::SupportedExtensions) {
  std::vector<Secret> out;
  // Both format functions read formats_by_reader, so the extensions and the formats come back in
  // the same order.
  for (const ops::Format& format : ops::formats_by_reader()) out.emplace_back(format.extension);
  return out;
}

base::Result<std::vector<FormatDto>> handle(Fns::DocumentFormats) {
  std::vector<FormatDto> out;
  for (const ops::Format& format : ops::formats_by_reader()) {
    // The second field is whether the text reader handles the format, the third whether an output
    // choice is offered for it.
    out.push_back(FormatDto{Secret(format.extension), format.reader == ops::Reader::Text,
                            format.output_choice});
  }
  return out;
}

base::Result<ReportDto> handle(Fns::BuildReport, Secret& source_label, Secret& out_ext,
                               Bytes& out_bytes, std::vector<FindingDto>& findings, Secret& mode,
                               std::vector<Secret>& notes, std::optional<Secret>&) {
  // The unused optional is not forwarded; the report takes the current wall-clock time from
  // std::time.
  return build_report({source_label, out_ext, out_bytes.data, findings, mode, notes},
                      std::time(nullptr));
}

base::Result<bool> handle(Fns::NetAvailable) { return net::available(); }

base::Result<std::optional<UpdateDto>> handle(Fns::NetCheckUpdate, Secret& current_version,
                                              Secret& channel) {
  // Both network calls go to net::default_service(); its result, or its error, is returned
  // unchanged.
  return net::check_update(net::default_service(), current_version, channel);
}

base::Result<std::uint32_t> handle(Fns::NetSendEvents, std::vector<Secret>& events) {
  return net::send_events(net::default_service(), events);
}

base::Result<std::vector<MappingEntryDto>> handle(Fns::OpenVault, Bytes& bytes, Secret& passphrase) {
  return open_vault(bytes.data, passphrase);
}

base::Result<RestoreDocumentResultDto> handle(Fns::RestoreDocument, Bytes& bytes, Secret& ext,
                                              std::vector<MappingEntryDto>& mappings, bool lenient) {
  return restore_document(bytes.data, ext, mappings, lenient);
}

base::Result<RestoreResultDto> handle(Fns::RestoreText, Secret& text,
                                      std::vector<MappingEntryDto>& mappings, bool lenient) {
  return restore_text(text, mappings, lenient);
}

base::Result<Bytes> handle(Fns::SealVault, std::vector<MappingEntryDto>& mappings,
                           Secret& passphrase, std::optional<Secret>&) {
  // A sealing failure passes through as the error; on success the sealed Secret moves into the
  // Bytes reply.
  base::Result<Secret> sealed = seal_vault(mappings, passphrase);
  if (!sealed) return std::move(sealed).take_error();
  return Bytes{std::move(*sealed)};
}

base::Result<std::optional<Secret>> handle(Fns::TelemetryCorrectionEvent, Secret& type_code,
                                           Secret& action, Secret& confidence, bool manual) {
  // correction_event gives nothing for a kind, action or band it does not accept; that becomes a
  // successful reply holding an absent text, not an error.
  std::optional<std::string> event = correction_event(type_code, action, confidence, manual);
  if (!event) return std::optional<Secret>();
  return std::optional<Secret>(Secret(std::move(*event)));
}

base::Result<Secret> handle(Fns::TelemetryDocumentEvent, Secret& ext, std::uint32_t size_bucket,
                            std::uint32_t duration_ms, bool reversible) {
  // document_event has no failure path: it clamps the size bucket and counts an unknown extension
  // as "altro".
  return Secret(document_event(ext, size_bucket, duration_ms, reversible));
}

}  // namespace corvane::ffi
