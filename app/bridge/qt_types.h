// The app's side of the wire: texts as QString (UTF-16 in the app, UTF-8 on
// the wire, converted by the project's own helpers so that a lone surrogate
// is always written as U+FFFD and offsets never drift), bytes as
// QByteArray, lists as QList; the records over them as value types.
#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

#include "ffi/wire/functions.h"

namespace corvane::bridge {

namespace wire = corvane::ffi::wire;

// UTF-8 to QString; each malformed sequence becomes one U+FFFD.
QString fromUtf8(std::string_view utf8);
// QString to UTF-8; a surrogate that is not half of a pair becomes U+FFFD.
std::string toUtf8(const QString& text);

struct QtTypes {
  using String = QString;
  using Bytes = QByteArray;
  template <class E>
  using List = QList<E>;

  static void put_string(wire::Writer& w, const QString& s);
  static bool get_string(wire::Reader& r, QString& s);  // refuses malformed UTF-8
  static void put_bytes(wire::Writer& w, const QByteArray& b);
  static bool get_bytes(wire::Reader& r, QByteArray& b);
};

using Fns = wire::Functions<QtTypes>;
using FindingDto = wire::FindingDtoT<QtTypes>;
using MappingEntryDto = wire::MappingEntryDtoT<QtTypes>;
using AnonymizeResultDto = wire::AnonymizeResultDtoT<QtTypes>;
using AnonymizeDocumentResultDto = wire::AnonymizeDocumentResultDtoT<QtTypes>;
using DocumentInfoDto = wire::DocumentInfoDtoT<QtTypes>;
using DocKindDto = wire::DocKindDtoT<QtTypes>;
using ReportDto = wire::ReportDtoT<QtTypes>;
using RestoreResultDto = wire::RestoreResultDtoT<QtTypes>;
using RestoreDocumentResultDto = wire::RestoreDocumentResultDtoT<QtTypes>;
using UpdateDto = wire::UpdateDtoT<QtTypes>;
using FormatDto = wire::FormatDtoT<QtTypes>;

// A copy of the finding with `accepted` set to the flag.
FindingDto withAccepted(const FindingDto& finding, bool accepted);

// The text after the last dot, lower-cased ("Scan.PDF" gives "pdf",
// "a.tar.gz" "gz", ".txt" "txt"); empty without a dot or after a final dot.
// Path separators are not treated specially.
QString extensionOf(const QString& fileName);

// Records compare field by field (defaulted ==), lists and byte arrays by
// their contents; the hash of a record is the exclusive-or of the hashes of
// its fields.
template <wire::Record R>
size_t qHash(const R& record, size_t seed = 0) {
  using ::qHash;
  size_t h = 0;
  R::for_each_field(record, [&](std::string_view, const auto& field) {
    using T = std::remove_cvref_t<decltype(field)>;
    if constexpr (std::is_same_v<T, bool>) {
      h ^= qHash(int(field), seed);
    } else if constexpr (wire::is_optional_v<T>) {
      h ^= field ? qHash(*field, seed) ^ 1u : 0u;
    } else {
      h ^= qHash(field, seed);
    }
  });
  return h;
}

}  // namespace corvane::bridge
