// Putting the originals back from a recovery key into a pseudonymised text
// or document, also one edited since by other people or an AI assistant.
// An exact placeholder («[PERSONA_1]») of the key is replaced by the entry's
// original; a numbered placeholder of a known kind that the key does not
// hold is listed as unknown; an entry never met is listed as not found.
// A deformed placeholder of an entry of the key (other letter case, the
// English name of the kind, "-" or a blank instead of "_", round brackets,
// or no brackets at all when joined by "_": «[Persona 1]», «PERSON_1»,
// «(persona-1)») is counted as pending and replaced only when asked.
// Unnumbered labels («[PERSONA]») and prose («la persona 1») are left alone.
#pragma once

#include <string_view>
#include <vector>

#include "base/result.h"
#include "ffi/std_types.h"

namespace corvane::ffi {

// The text with the key's placeholders put back; `lenient` also applies the
// deformed ones.
RestoreResultDto restore_text(std::string_view text, const std::vector<MappingEntryDto>& key,
                              bool lenient);

// The same over a document opened by its extension: the placeholders are
// found in the reader's text (so one split across formatting runs is found
// whole) and the reader writes the restored file. The result names the
// extension of what was written, which for PDF and picture input is not the
// input's ("docx"). A document that cannot be opened or written gives the
// reader's message.
base::Result<RestoreDocumentResultDto> restore_document(std::string_view bytes,
                                                        std::string_view extension,
                                                        const std::vector<MappingEntryDto>& key,
                                                        bool lenient);

}  // namespace corvane::ffi
