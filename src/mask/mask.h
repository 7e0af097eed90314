// Masking: turns a text and its reviewed findings into the masked text, with
// one placeholder per accepted finding, the mapping from each numbered
// placeholder back to the forms it replaced, the replacements a document
// handler applies and the masked values the leak check looks for. Every
// sensitive copy made here (values, matching keys, mapping strings) is
// overwritten with zero bytes before its storage is released.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/regex.h"
#include "base/secret.h"
#include "detect/finding.h"
#include "document/handler.h"  // Replacement: a plain struct, nothing to link

namespace corvane::mask {

// 0: "[PERSONA]"; 1: "[PERSONA_1]" without a mapping; 2: numbered with the
// mapping. The request's mode word is read by the anonymize operation.
enum class AnonymizationMode : std::uint8_t {
  Irreversible = 0,
  IrreversibleConsistent = 1,
  Reversible = 2,
};

// One numbered placeholder: the longest form met becomes `original`, every
// other form goes to `variants`, each once, in the order met. Its strings are
// Secrets, so no copy survives in released memory.
struct MappingEntry {
  base::Secret token;
  detect::EntityKind kind = detect::EntityKind::Persona;
  base::Secret original;
  std::vector<base::Secret> variants;

  MappingEntry() = default;
  MappingEntry(base::Secret token, detect::EntityKind kind, base::Secret original,
               std::vector<base::Secret> variants = {})
      : token(std::move(token)),
        kind(kind),
        original(std::move(original)),
        variants(std::move(variants)) {}
};

// The result of mask_text. `values`: one per masked finding, in masking
// order, each a view into the text masked (no copy of a value to wipe; a
// large text has hundreds of thousands of them). The replacements view
// `placeholders`, which holds each placeholder once: a result can be moved,
// which keeps them in place, but not copied.
struct MaskResult {
  std::string text;
  std::vector<MappingEntry> mapping;  // only in the reversible mode
  std::vector<std::string_view> values;
  std::vector<std::string> placeholders;
  std::vector<document::Replacement> replacements;  // ascending, never overlapping

  MaskResult() = default;
  MaskResult(MaskResult&&) noexcept = default;
  MaskResult& operator=(MaskResult&&) noexcept = default;
  MaskResult(const MaskResult&) = delete;
  MaskResult& operator=(const MaskResult&) = delete;
};

// A multi-word person name of the current findings: its matching key and its
// words, each lower-cased and canonically composed.
struct FullName {
  base::Secret key;
  std::vector<base::Secret> words;
};

// Masks the accepted findings of `text` (the others are ignored) in the given
// mode, numbering above the placeholders already in the text and in the seed.
// An accepted finding that begins inside an earlier masked one and ends beyond
// it extends that replacement over its tail. Accepted findings must lie in
// the text on character boundaries; anything else stops the program.
MaskResult mask_text(std::string_view text, const std::vector<detect::Finding>& findings,
                     AnonymizationMode mode, const std::vector<MappingEntry>& seed);
// The same over `findings` followed by `added`, read as one list without
// joining them (on a large text, tens of megabytes of findings moved).
MaskResult mask_text(std::string_view text, const std::vector<detect::Finding>& findings,
                     const std::vector<detect::Finding>& added, AnonymizationMode mode,
                     const std::vector<MappingEntry>& seed);

// The key under which two written forms of one value share a placeholder:
// words joined by one space, lower-cased and canonically composed; for
// PERSONA the words sorted;
// for codes and numbers only their letters and digits.
base::Secret mapping_key(detect::EntityKind kind, std::string_view text);

// One FullName per PERSONA finding (in the given order) whose text
// [start, end) holds two or more words.
std::vector<FullName> collect_full_names(const std::vector<detect::Finding>& findings,
                                         std::string_view text);

// "\[([A-Z][A-Z_]*)_(\d{1,5})\]": a numbered placeholder, group 1 the key,
// group 2 the number. Built once, shared read-only.
const base::Regex& token_regex();

}  // namespace corvane::mask
