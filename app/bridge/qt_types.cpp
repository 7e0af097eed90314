/*
 * Converts between the app's Qt types and the wire's UTF-8 strings and raw bytes, for the codec
 * that QtTypes parameterises. Text passes through the project's UTF-16/UTF-8 helpers, and
 * temporary copies of it are wiped because they may hold passphrases or original values.
 */
#include "bridge/qt_types.h"

#include "base/unicode.h"
#include "base/wipe.h"

namespace corvane::bridge {

QString fromUtf8(std::string_view utf8) {
  std::u16string units = base::utf8_to_utf16(utf8);
  QString text(reinterpret_cast<const QChar*>(units.data()), static_cast<qsizetype>(units.size()));
  // QString has copied the units, so the intermediate buffer is zeroed before it is freed, leaving
  // no second copy of the text.
  base::secure_zero(units.data(), units.size() * sizeof(char16_t));
  return text;
}

std::string toUtf8(const QString& text) {
  return base::utf16_to_utf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), text.size()));
}

void QtTypes::put_string(wire::Writer& w, const QString& s) {
  std::string utf8 = toUtf8(s);
  w.put_bytes(utf8);
  base::wipe(utf8);  // the text may be a passphrase or an original
}

bool QtTypes::get_string(wire::Reader& r, QString& s) {
  // Taken before reading, so the error names the offset where this string starts.
  const std::size_t at = r.position();
  std::string_view view;
  if (!r.get_bytes(view)) return false;
  // Checked before conversion because fromUtf8 would quietly replace bad bytes; an invalid reply
  // is refused instead.
  if (!base::is_valid_utf8(view)) {
    return r.fail("testo non in UTF-8 valido al byte " + std::to_string(at));
  }
  s = fromUtf8(view);
  return true;
}

void QtTypes::put_bytes(wire::Writer& w, const QByteArray& b) {
  w.put_bytes(std::string_view(b.constData(), static_cast<std::size_t>(b.size())));
}

bool QtTypes::get_bytes(wire::Reader& r, QByteArray& b) {
  std::string_view view;
  if (!r.get_bytes(view)) return false;
  // A copy is required: the view points into the reply buffer, which goes back to the library
  // after decoding.
  b = QByteArray(view.data(), static_cast<qsizetype>(view.size()));
  return true;
}

FindingDto withAccepted(const FindingDto& finding, bool accepted) {
  FindingDto copy = finding;
  copy.accepted = accepted;
  return copy;
}

QString extensionOf(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return {};
  return fileName.mid(dot + 1).toLower();
}

}  // namespace corvane::bridge
