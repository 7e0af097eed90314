// The library's side of the wire: texts and bytes held as base::Secret
// (they carry originals, and later passphrases: every copy is zeroed when
// released), lists as std::vector; every record and function of the wire
// over them.
#pragma once

#include <string>
#include <vector>

#include "base/secret.h"
#include "base/unicode.h"
#include "ffi/wire/functions.h"

namespace corvane::ffi {

// Raw bytes (a document), apart from text so that no UTF-8 check applies.
struct Bytes {
  base::Secret data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

struct StdTypes {
  using String = base::Secret;
  using Bytes = ffi::Bytes;
  template <class E>
  using List = std::vector<E>;

  static void put_string(wire::Writer& w, const base::Secret& s) { w.put_bytes(s.view()); }
  static bool get_string(wire::Reader& r, base::Secret& s) {
    const std::size_t at = r.position();
    std::string_view view;
    if (!r.get_bytes(view)) return false;
    if (!base::is_valid_utf8(view)) {
      return r.fail("testo non in UTF-8 valido al byte " + std::to_string(at));
    }
    s.assign(view);
    return true;
  }
  static void put_bytes(wire::Writer& w, const Bytes& b) { w.put_bytes(b.data.view()); }
  static bool get_bytes(wire::Reader& r, Bytes& b) {
    std::string_view view;
    if (!r.get_bytes(view)) return false;
    b.data.assign(view);
    return true;
  }
};

using Fns = wire::Functions<StdTypes>;
using FindingDto = wire::FindingDtoT<StdTypes>;
using MappingEntryDto = wire::MappingEntryDtoT<StdTypes>;
using AnonymizeResultDto = wire::AnonymizeResultDtoT<StdTypes>;
using AnonymizeDocumentResultDto = wire::AnonymizeDocumentResultDtoT<StdTypes>;
using DocumentInfoDto = wire::DocumentInfoDtoT<StdTypes>;
using DocKindDto = wire::DocKindDtoT<StdTypes>;
using ReportDto = wire::ReportDtoT<StdTypes>;
using RestoreResultDto = wire::RestoreResultDtoT<StdTypes>;
using RestoreDocumentResultDto = wire::RestoreDocumentResultDtoT<StdTypes>;
using UpdateDto = wire::UpdateDtoT<StdTypes>;
using FormatDto = wire::FormatDtoT<StdTypes>;

}  // namespace corvane::ffi
