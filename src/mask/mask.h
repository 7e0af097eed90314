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
#include <vector>

#include "base/regex.h"
#include "detect/finding.h"
#include "document/handler.h"  // Replacement: a plain struct, nothing to link

namespace corvane::mask {

// 0: "[PERSONA]"; 1: "[PERSONA_1]" without a mapping; 2: numbered with the
// mapping. The request's mode word is read by the anonymise operation.
enum class AnonymizationMode : std::uint8_t {
  Irreversible = 0,
  IrreversibleConsistent = 1,
  Reversible = 2,
};

// One numbered placeholder: the longest form met becomes `original`, every
// other form goes to `variants`, each once, in the order met. The entry
// wipes its strings whenever it is destroyed, and a moved-from entry is
// wiped too, so no copy survives in released memory.
struct MappingEntry {
  std::string token;
  detect::EntityKind kind = detect::EntityKind::Persona;
  std::string original;
  std::vector<std::string> variants;

  MappingEntry() = default;
  MappingEntry(std::string token, detect::EntityKind kind, std::string original,
               std::vector<std::string> variants = {});
  MappingEntry(const MappingEntry& other);
  MappingEntry& operator=(const MappingEntry& other);
  MappingEntry(MappingEntry&& other) noexcept;
  MappingEntry& operator=(MappingEntry&& other) noexcept;
  ~MappingEntry();
};

// Overwrites token, original and every variant with zeros over their whole
// capacity, zeroes the list's spare slots and empties it; storage is kept.
void wipe_mapping_entry(MappingEntry& entry);
// wipe_mapping_entry, then releases all the entry's storage.
void zero_mapping_entry(MappingEntry& entry);
// Zeroes every entry and the list's own storage, then empties it.
void wipe_mapping(std::vector<MappingEntry>& mapping);

// The result of mask_text. `values` (one per masked finding, in masking
// order) are wiped when the result is destroyed.
struct MaskResult {
  std::string text;
  std::vector<MappingEntry> mapping;  // only in the reversible mode
  std::vector<std::string> values;
  std::vector<document::Replacement> replacements;  // ascending, never overlapping

  MaskResult() = default;
  MaskResult(MaskResult&&) noexcept = default;
  MaskResult& operator=(MaskResult&&) noexcept = default;
  MaskResult(const MaskResult&) = delete;
  MaskResult& operator=(const MaskResult&) = delete;
  ~MaskResult();
};

// A multi-word person name of the current findings: its matching key and its
// words, each lower-cased. Wiped when destroyed.
struct FullName {
  std::string key;
  std::vector<std::string> words;

  FullName() = default;
  FullName(FullName&& other) noexcept;
  FullName& operator=(FullName&& other) noexcept;
  FullName(const FullName&) = delete;
  FullName& operator=(const FullName&) = delete;
  ~FullName();
};

// Masks the accepted findings of `text` (the others are ignored) in the given
// mode, numbering above the placeholders already in the text and in the seed.
// An accepted finding that begins inside an earlier masked one and ends beyond
// it extends that replacement over its tail. Accepted findings must lie in
// the text on character boundaries; anything else stops the program.
MaskResult mask_text(std::string_view text, const std::vector<detect::Finding>& findings,
                     AnonymizationMode mode, const std::vector<MappingEntry>& seed);

// The key under which two written forms of one value share a placeholder:
// words joined by one space and lower-cased; for PERSONA the words sorted;
// for codes and numbers only their letters and digits.
std::string mapping_key(detect::EntityKind kind, std::string_view text);

// One FullName per PERSONA finding (in the given order) whose text
// [start, end) holds two or more words.
std::vector<FullName> collect_full_names(const std::vector<detect::Finding>& findings,
                                         std::string_view text);

// "\[([A-Z][A-Z_]*)_(\d{1,5})\]": a numbered placeholder, group 1 the key,
// group 2 the number. Built once, shared read-only.
const base::Regex& token_regex();

}  // namespace corvane::mask
