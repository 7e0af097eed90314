// The engine functions that the library serves, one overload of `handle`
// per function of the wire table. Each takes its decoded arguments by
// reference (it may move out of them) and returns its result or the Italian
// message of its failure. Every function of the table has its overload here
// (the dispatch does not build without).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "ffi/std_types.h"

namespace corvane::ffi {

using base::Secret;

base::Result<std::vector<FindingDto>> handle(Fns::AnalyzeText, Secret& text);
base::Result<std::vector<FindingDto>> handle(Fns::AnalyzeTextAs, Secret& text, Secret& kind);
base::Result<AnonymizeDocumentResultDto> handle(Fns::AnonymizeDocument, Bytes& bytes, Secret& ext,
                                                std::vector<FindingDto>& findings, Secret& mode);
base::Result<AnonymizeResultDto> handle(Fns::AnonymizeText, Secret& text,
                                        std::vector<FindingDto>& findings, Secret& mode);
base::Result<DocKindDto> handle(Fns::ClassifyText, Secret& text);
base::Result<Secret> handle(Fns::CoreVersion);
base::Result<std::vector<DocKindDto>> handle(Fns::DocumentKinds);
base::Result<wire::Unit> handle(Fns::InitApp);
base::Result<DocumentInfoDto> handle(Fns::OpenDocument, Bytes& bytes, Secret& ext);
// The extensions and formats the app may offer to open, reader by reader.
base::Result<std::vector<Secret>> handle(Fns::SupportedExtensions);
base::Result<std::vector<FormatDto>> handle(Fns::DocumentFormats);

// The recovery key, restoring, the report, statistics events and the online
// services. The optional texts of buildReport and sealVault, which the app
// always sends absent, are not read.
base::Result<ReportDto> handle(Fns::BuildReport, Secret& source_label, Secret& out_ext,
                               Bytes& out_bytes, std::vector<FindingDto>& findings, Secret& mode,
                               std::vector<Secret>& notes, std::optional<Secret>& unused);
base::Result<bool> handle(Fns::NetAvailable);
base::Result<std::optional<UpdateDto>> handle(Fns::NetCheckUpdate, Secret& current_version,
                                              Secret& channel);
base::Result<std::uint32_t> handle(Fns::NetSendEvents, std::vector<Secret>& events);
base::Result<std::vector<MappingEntryDto>> handle(Fns::OpenVault, Bytes& bytes, Secret& passphrase);
base::Result<RestoreDocumentResultDto> handle(Fns::RestoreDocument, Bytes& bytes, Secret& ext,
                                              std::vector<MappingEntryDto>& mappings, bool lenient);
base::Result<RestoreResultDto> handle(Fns::RestoreText, Secret& text,
                                      std::vector<MappingEntryDto>& mappings, bool lenient);
base::Result<Bytes> handle(Fns::SealVault, std::vector<MappingEntryDto>& mappings,
                           Secret& passphrase, std::optional<Secret>& unused);
base::Result<std::optional<Secret>> handle(Fns::TelemetryCorrectionEvent, Secret& type_code,
                                           Secret& action, Secret& confidence, bool manual);
base::Result<Secret> handle(Fns::TelemetryDocumentEvent, Secret& ext, std::uint32_t size_bucket,
                            std::uint32_t duration_ms, bool reversible);

}  // namespace corvane::ffi
