// The extract and anonymize operations that the host's requests call, with
// their records in wire form, and the once-per-process folder settings that
// the PDF and OCR code read. Like the analyse operation, they report every
// failure as a message; no exception but std::bad_alloc leaves them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "detect/finding.h"
#include "mask/mask.h"
#include "ops/analyze.h"

namespace corvane::ops {

// What the user sees of an opened document.
struct DocumentInfo {
  std::string format;              // the handler's format word
  std::string text;                // the text the analyse operation is given
  std::vector<std::string> notes;  // Italian sentences, in the reader's order
};

// A value the user marked by hand. Its strings are Secrets, so a request
// zeroes them as it is released, on every path.
struct ManualValue {
  base::Secret kind;   // an EntityKind key, any ASCII case
  base::Secret value;  // as marked; white space at both ends is trimmed
};

// One placeholder of a reversible anonymization, in wire form; its strings
// wipe themselves like those of ManualValue.
struct MappingJs {
  base::Secret token;  // «[PERSONA_1]»
  base::Secret kind;   // the EntityKind key
  base::Secret original;
  std::vector<base::Secret> variants;
  friend bool operator==(const MappingJs&, const MappingJs&) = default;
};

// What the caller sends to op_anonymize.
struct AnonymizeRequest {
  std::vector<FindingJs> findings;  // as reviewed; `accepted` says what to replace
  std::vector<ManualValue> manual;
  std::string mode;             // "irreversible", "irreversible_consistent", else reversible
  std::vector<MappingJs> seed;  // an earlier mapping to continue
};

struct AnonymizeResult {
  std::string output;              // the produced file; empty when anything was withheld
  std::string text;                // the masked text
  std::vector<MappingJs> mapping;  // empty unless the mode is reversible
  std::vector<std::string> leaks;  // why the output was withheld, in order
  // Where each leak lies in the text (byte offset of its start; 0 for one
  // that names no place), in the order of `leaks`.
  std::vector<std::uint64_t> leak_starts;
  std::vector<std::string> notes;  // the handler's notes, for the user
  std::string format;
  std::uint64_t replaced = 0;          // accepted reviewed findings + manual values found
  std::uint64_t manual_not_found = 0;  // manual values empty after trimming or not found
};

// Opens the document and returns its format, text and notes, or the opening's
// message unchanged.
base::Result<DocumentInfo> op_extract(std::string_view bytes, std::string_view extension);

// Opens the document again, checks every reviewed finding against its text
// ("il testo è cambiato dopo l'analisi: ripeti l'analisi"), adds the values
// marked by hand, continues the seed mapping and anonymizes in the mode the
// word names. Kinds are matched ignoring ASCII case ("tipo di entità
// sconosciuto: {}"). A manual value's first exact occurrence replaces the
// findings it overlaps and grows over the accepted ones among them, so no
// part of an accepted value is left out; the widened span keeps the kind of
// the first accepted finding it covers, and the value as marked and every
// accepted value it displaced are still replaced and checked everywhere else.
// Findings with an empty span are passed over. A seed entry whose token is
// not "[KIND_N]" of its own kind fails the request ("mappatura precedente non
// valida: ..."). The request's strings are wiped before it is released. The
// other failures are the engine's, unchanged.
base::Result<AnonymizeResult> op_anonymize(std::string_view bytes, std::string_view extension,
                                           AnonymizeRequest request);

// The conversions of the request that op_anonymize makes against the opened
// text before the engine runs, in its order.
// The reviewed findings as the engine takes them, those with an empty span
// passed over. Fails with "tipo di entità sconosciuto: {}" or "il testo è
// cambiato dopo l'analisi: ripeti l'analisi".
base::Result<std::vector<detect::Finding>> reviewed_findings(std::vector<FindingJs> reviewed,
                                                             std::string_view text);
// The values marked by hand added to `findings` as accepted ones, each at its
// first exact occurrence and widened over the accepted findings it overlaps
// (which leave `findings`). Returns what stays in play besides them (the
// accepted values displaced and the values as marked, when widened) and how
// many values were empty or not found. Fails with "tipo di entità
// sconosciuto: {}".
struct ManualFindings {
  std::vector<detect::Finding> in_play;
  std::uint64_t not_found = 0;
};
base::Result<ManualFindings> add_manual_values(const std::vector<ManualValue>& manual, std::string_view text,
                                               std::vector<detect::Finding>& findings);
// The earlier mapping as the masking continues it, entries of unknown kinds
// passed over. Fails with "mappatura precedente non valida: ..." for a token
// that is not "[KIND_N]" of its own kind.
base::Result<std::vector<mask::MappingEntry>> seed_mapping(const std::vector<MappingJs>& seed);

// The same steps over a text the user pasted or typed, held as a plain-text
// document of the format "txt": the text is taken as it stands (a leading
// U+FEFF stays, so every offset of the analysis still holds), and the
// output is the masked text. Fails also for text that is not valid UTF-8.
base::Result<AnonymizeResult> op_anonymize_text(std::string_view text, AnonymizeRequest request);

// "irreversible" and "irreversible_consistent" (exact words); anything else
// is the reversible mode.
mask::AnonymizationMode parse_mode(std::string_view word);

// Gives the process its two folders, each only once: a given, non-empty
// folder is kept unless that setting already holds one. The PDF and OCR code
// read them through base/settings.h.
void set_runtime_paths(std::optional<std::string_view> ocr_models_dir,
                       std::optional<std::string_view> exe_dir);

// The engine's folders derived from the executable's path: the folder
// "models/ocr" beside the executable and the executable's folder. A path
// without a parent gives neither; a folder that is not valid UTF-8 is left
// out on its own.
struct RuntimeFolders {
  std::optional<std::string> ocr_models_dir;
  std::optional<std::string> exe_dir;
};
RuntimeFolders runtime_folders(std::string_view exe_path);

// set_runtime_paths with the folders beside the running executable; nothing
// when its path cannot be read.
void set_runtime_paths_beside_executable();

}  // namespace corvane::ops
