// The engine functions that the library serves, one overload of `handle`
// per function of the wire table. Each takes its decoded arguments by
// reference (it may move out of them) and returns its result or the Italian
// message of its failure. A function of the table without an overload here
// answers that it is not available.
#pragma once

#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "ffi/std_types.h"

namespace corvane::ffi {

using base::Secret;

// The lower-case extensions the app may offer to open.
const std::vector<std::string_view>& supported_extensions();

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
base::Result<std::vector<Secret>> handle(Fns::SupportedExtensions);

}  // namespace corvane::ffi
