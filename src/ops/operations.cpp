#include "ops/operations.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "base/settings.h"
#include "base/unicode.h"
#include "detect/finding.h"
#include "engine/anonymize.h"
#include "io/text/text.h"
#include "ops/routing.h"

namespace corvane::ops {

namespace {

using base::fail;
using detect::EntityKind;
using detect::Finding;

constexpr std::string_view kTextChanged = "il testo è cambiato dopo l'analisi: ripeti l'analisi";
constexpr std::string_view kEmptyOutput = "il file prodotto è vuoto";
constexpr std::string_view kBadSeedToken =
    "mappatura precedente non valida: ogni segnaposto deve avere la forma [TIPO_N] del proprio "
    "tipo";

base::Error unknown_kind(std::string_view kind) {
  return fail("tipo di entità sconosciuto: " + base::echo_excerpt(kind));
}

// A reviewed finding still describes the reopened text: a span inside it, on
// character boundaries, holding exactly the finding's text.
bool matches_text(std::string_view text, const FindingJs& f) {
  if (f.start > f.end || f.end > text.size()) return false;
  if (!base::is_char_boundary(text, f.start) || !base::is_char_boundary(text, f.end)) return false;
  if (f.end - f.start != f.text.size()) return false;
  return text.substr(f.start, f.end - f.start) == f.text;
}

// The first exact occurrence of `value` that begins and ends on character
// boundaries (masking accepts no other span).
std::optional<std::size_t> find_exact(std::string_view text, std::string_view value) {
  for (std::size_t pos = text.find(value); pos != std::string_view::npos;
       pos = text.find(value, pos + 1)) {
    if (base::is_char_boundary(text, pos) && base::is_char_boundary(text, pos + value.size())) {
      return pos;
    }
  }
  return std::nullopt;
}

// What a value marked by hand displaced: the hull of its occurrence and the
// accepted findings it overlapped, and the kind of the first of those.
struct Widened {
  std::uint64_t start;
  std::uint64_t end;
  std::optional<EntityKind> kind;
};

// Removes every finding that overlaps [start, end) and returns the hull of
// the occurrence and the accepted ones removed: a value marked by hand inside
// an accepted one must not shrink what the user already chose to replace. The
// accepted ones removed move to `displaced`: their values stay in play for the
// expansion and the leak check.
Widened remove_overlapping(std::vector<Finding>& findings, std::uint64_t start, std::uint64_t end,
                           std::vector<Finding>& displaced) {
  Widened w{start, end, std::nullopt};
  std::uint64_t kind_start = 0;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    Finding& f = findings[i];
    const bool overlaps = f.start < end && f.end > start;
    if (overlaps) {
      if (f.review == detect::ReviewState::Accepted) {
        w.start = std::min(w.start, f.start);
        w.end = std::max(w.end, f.end);
        if (!w.kind || f.start < kind_start) {
          w.kind = f.kind;
          kind_start = f.start;
        }
        displaced.push_back(std::move(f));
      }
      continue;
    }
    if (kept != i) std::swap(findings[kept], f);
    ++kept;
  }
  findings.resize(kept);
  return w;
}

// A seed token in the engine's own form for its kind, "[KIND_N]" with one to
// five ASCII digits: anything else (the original itself, a control character)
// would be written into the output as it stands.
bool is_token_of(std::string_view token, EntityKind kind) {
  const std::string_view key = detect::key(kind);
  if (token.size() < key.size() + 4 || token.front() != '[' || token.back() != ']') return false;
  if (token.substr(1, key.size()) != key || token[key.size() + 1] != '_') return false;
  const std::string_view digits = token.substr(key.size() + 2, token.size() - key.size() - 3);
  return !digits.empty() && digits.size() <= 5 &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

mask::AnonymizationMode parse_mode(std::string_view word) {
  if (word == "irreversible") return mask::AnonymizationMode::Irreversible;
  if (word == "irreversible_consistent") return mask::AnonymizationMode::IrreversibleConsistent;
  return mask::AnonymizationMode::Reversible;
}

void set_runtime_paths(std::optional<std::string_view> ocr_models_dir,
                       std::optional<std::string_view> exe_dir) {
  base::set_runtime_paths(ocr_models_dir, exe_dir);
}

RuntimeFolders runtime_folders(std::string_view exe_path) {
  RuntimeFolders folders;
  const std::filesystem::path exe(exe_path);
  if (!exe.has_relative_path()) return folders;
  const std::filesystem::path dir = exe.parent_path();
  if (dir.empty()) return folders;
  const std::string dir_text = dir.string();
  const std::string ocr_text = (dir / "models" / "ocr").string();
  if (base::is_valid_utf8(dir_text)) folders.exe_dir = dir_text;
  if (base::is_valid_utf8(ocr_text)) folders.ocr_models_dir = ocr_text;
  return folders;
}

void set_runtime_paths_beside_executable() {
  const base::Result<std::string> exe = base::current_exe_path();
  if (!exe) return;
  const RuntimeFolders folders = runtime_folders(*exe);
  set_runtime_paths(folders.ocr_models_dir, folders.exe_dir);
}

base::Result<DocumentInfo> op_extract(std::string_view bytes, std::string_view extension) {
  base::Result<document::HandlerPtr> opened = open_document(bytes, extension);
  if (!opened) return std::move(opened).take_error();
  const document::DocumentHandler& handler = **opened;
  DocumentInfo info;
  info.format = std::string(handler.format());
  info.text = std::string(handler.text());
  info.notes = handler.notes();
  return info;
}

base::Result<std::vector<Finding>> reviewed_findings(std::vector<FindingJs> reviewed,
                                                     std::string_view text) {
  std::vector<Finding> findings;
  findings.reserve(reviewed.size());
  for (FindingJs& r : reviewed) {
    const std::optional<EntityKind> kind = detect::from_key(r.kind);
    if (!kind) return unknown_kind(r.kind);
    if (!matches_text(text, r)) return fail(std::string(kTextChanged));
    // An empty span replaces nothing: a placeholder there would stand for no
    // value.
    if (r.start == r.end) continue;
    Finding f;
    f.source = detect::FindingSource::Manuale;
    f.text = std::move(r.text);
    f.start = r.start;
    f.end = r.end;
    f.score = r.score;
    f.review = r.accepted ? detect::ReviewState::Accepted : detect::ReviewState::Rejected;
    f.kind = *kind;
    findings.push_back(std::move(f));
  }
  return findings;
}

base::Result<ManualFindings> add_manual_values(const std::vector<ManualValue>& manual, std::string_view text,
                                               std::vector<Finding>& findings) {
  ManualFindings out;
  findings.reserve(findings.size() + manual.size());
  for (const ManualValue& m : manual) {
    const std::string_view value = base::trim_white_space(m.value);
    const std::optional<EntityKind> kind = detect::from_key(m.kind);
    if (!kind) return unknown_kind(m.kind);
    const std::optional<std::size_t> at = value.empty() ? std::nullopt : find_exact(text, value);
    if (!at) {
      ++out.not_found;
      continue;
    }
    const std::uint64_t start = *at;
    const std::uint64_t end = start + value.size();
    const Widened widened = remove_overlapping(findings, start, end, out.in_play);
    auto manual_finding = [&](std::uint64_t from, std::uint64_t to, EntityKind as) {
      Finding f;
      f.source = detect::FindingSource::Manuale;
      f.text.assign(text.substr(from, to - from));
      f.start = from;
      f.end = to;
      f.score = 1.0f;
      f.review = detect::ReviewState::Accepted;
      f.kind = as;
      return f;
    };
    // The widened span is replaced as the accepted value it grew over; the
    // value as marked is expanded and checked with its own kind.
    findings.push_back(manual_finding(widened.start, widened.end, widened.kind.value_or(*kind)));
    if (widened.start != start || widened.end != end) out.in_play.push_back(manual_finding(start, end, *kind));
  }
  return out;
}

base::Result<std::vector<mask::MappingEntry>> seed_mapping(const std::vector<MappingJs>& seed) {
  std::vector<mask::MappingEntry> entries;
  entries.reserve(seed.size());
  for (const MappingJs& entry : seed) {
    const std::optional<EntityKind> kind = detect::from_key(entry.kind);
    if (!kind) continue;
    if (!is_token_of(entry.token, *kind)) return fail(std::string(kBadSeedToken));
    entries.emplace_back(entry.token, *kind, entry.original, entry.variants);
  }
  return entries;
}

namespace {

// The engine's outcome as the caller reads it.
void take_outcome(engine::AnonymizeOutcome& outcome, AnonymizeResult& result) {
  for (engine::Leak& leak : outcome.leaks) {
    result.leaks.push_back(std::move(leak.message));
    result.leak_starts.push_back(leak.start);
  }
  if (result.leaks.empty() && outcome.output.empty()) {
    result.leaks.emplace_back(kEmptyOutput);
    result.leak_starts.push_back(0);
  }

  result.mapping.reserve(outcome.mapping.size());
  for (const mask::MappingEntry& entry : outcome.mapping) {
    result.mapping.push_back(
        MappingJs{entry.token, detect::key(entry.kind), entry.original, entry.variants});
  }
  // The entries wipe themselves as the outcome and the seed are released.
  result.output = std::move(outcome.output);
  result.text = std::move(outcome.text);
  result.notes = std::move(outcome.notes);
  result.format = std::move(outcome.format);
}

// Everything op_anonymize does once the document is open (or failed to
// open), shared with the pasted text: the three conversions of the request,
// then the engine.
base::Result<AnonymizeResult> anonymize_opened(base::Result<document::HandlerPtr> opened,
                                               AnonymizeRequest& request) {
  if (!opened) return std::move(opened).take_error();
  const document::DocumentHandler& handler = **opened;
  const std::string_view text = handler.text();

  // The engine's copies stand for the review from here on: on a large
  // document the request's own would double what is held.
  base::Result<std::vector<Finding>> findings = reviewed_findings(std::move(request.findings), text);
  if (!findings) return std::move(findings).take_error();
  // Accepted values that a hand-marked one displaced, and the hand-marked
  // values that grew over them: not counted as replaced findings, but every
  // other place where they are written is replaced and checked too.
  base::Result<ManualFindings> manual = add_manual_values(request.manual, text, *findings);
  if (!manual) return std::move(manual).take_error();
  base::Result<std::vector<mask::MappingEntry>> seed = seed_mapping(request.seed);
  if (!seed) return std::move(seed).take_error();

  AnonymizeResult result;
  result.manual_not_found = manual->not_found;
  result.replaced = static_cast<std::uint64_t>(
      std::count_if(findings->begin(), findings->end(),
                    [](const Finding& f) { return f.review == detect::ReviewState::Accepted; }));
  // After the findings, so that a widened span opens its placeholder before
  // the values it covers.
  findings->insert(findings->end(), std::make_move_iterator(manual->in_play.begin()),
                   std::make_move_iterator(manual->in_play.end()));

  base::Result<engine::AnonymizeOutcome> anonymized =
      engine::anonymize_document(handler, std::move(*findings), parse_mode(request.mode), *seed);
  if (!anonymized) return std::move(anonymized).take_error();
  take_outcome(*anonymized, result);
  return result;
}

}  // namespace

base::Result<AnonymizeResult> op_anonymize(std::string_view bytes, std::string_view extension,
                                           AnonymizeRequest request) {
  return anonymize_opened(open_document(bytes, extension), request);
}

base::Result<AnonymizeResult> op_anonymize_text(std::string_view text, AnonymizeRequest request) {
  if (!base::is_valid_utf8(text)) {
    return anonymize_opened(fail("il testo da anonimizzare non è in UTF-8 valido"), request);
  }
  return anonymize_opened(
      document::HandlerPtr(std::make_unique<io::TextHandler>(std::string(text), "txt",
                                                             io::TextEncoding::Utf8)),
      request);
}

}  // namespace corvane::ops
