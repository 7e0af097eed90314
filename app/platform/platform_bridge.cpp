#include "platform/platform_bridge.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include "ffi/wire/wire.h"

namespace corvane::app {
namespace {

// The system's own text of a file failure is English ("No such file or
// directory"): the user reads an Italian sentence instead.
base::Error fileError(const QFileDevice& file, bool writing) {
  const QFileInfo info(file.fileName());
  // A folder under the chosen name fails in ways that differ by device and
  // step (QSaveFile reports it as a write error): the name says it all.
  if (info.isDir()) return base::fail("il nome indica una cartella, non un file");
  switch (file.error()) {
    case QFileDevice::OpenError:
      if (writing) {
        if (!info.dir().exists()) return base::fail("la cartella scelta non esiste");
        return base::fail("il file non si può scrivere: cartella protetta o file in uso");
      }
      if (!info.exists()) return base::fail("il file non esiste più o è stato spostato");
      return base::fail("il file non si può aprire: permesso negato o file in uso");
    case QFileDevice::PermissionsError:
      return base::fail("permesso negato");
    case QFileDevice::ReadError:
      return base::fail("errore di lettura del file");
    case QFileDevice::WriteError:
    case QFileDevice::ResourceError:
      return base::fail("errore di scrittura: il disco è pieno o non scrivibile");
    default:
      return base::fail("operazione sul file non riuscita");
  }
}

}  // namespace

void SharedInbox::setItem(std::optional<SharedItem> item) {
  item_ = std::move(item);
  emit itemChanged();
}

std::optional<SharedItem> SharedInbox::take() {
  std::optional<SharedItem> item = std::exchange(item_, std::nullopt);
  if (item) emit itemChanged();
  return item;
}

base::Result<QByteArray> PickedFile::bytes() const {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return fileError(file, false);
  // The engine takes no larger argument: a bigger file is refused before it
  // is read, instead of after the window froze and the memory filled.
  if (static_cast<quint64>(file.size()) > ffi::wire::kMaxLength) {
    return base::fail("il file è troppo grande: il limite è di 2 GB");
  }
  QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError) return fileError(file, false);
  return data;
}

base::Status writeFileAtomically(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return fileError(file, true);
  if (file.write(bytes) != bytes.size()) {
    const base::Error error = fileError(file, true);
    file.cancelWriting();
    return error;
  }
  if (!file.commit()) return fileError(file, true);
  return base::Status::success();
}

PlatformBridge::PlatformBridge(FileDialogs& dialogs, UrlOpener& opener, QString siteUrl, QObject* parent)
    : QObject(parent), dialogs_(dialogs), opener_(opener), siteUrl_(std::move(siteUrl)) {}

QFuture<std::optional<PickedFile>> PlatformBridge::pickFile(const QStringList& extensions, const QString& label) {
  return dialogs_.openFile(label, extensions).then(this, [](const QString& path) -> std::optional<PickedFile> {
    if (path.isEmpty()) return std::nullopt;
    return PickedFile{QFileInfo(path).fileName(), path};
  });
}

QFuture<base::Result<bool>> PlatformBridge::saveBytes(const QByteArray& bytes, const QString& extension,
                                                      const QString& suggestedName) {
  return dialogs_.saveFile(extension.toUpper(), {extension}, suggestedName)
      .then(this, [bytes](const QString& path) -> base::Result<bool> {
        if (path.isEmpty()) return false;
        const base::Status written = writeFileAtomically(path, bytes);
        if (!written) return base::fail(written.error());
        return true;
      });
}

QString PlatformBridge::mimeFor(QStringView extension) {
  static const struct {
    const char* extension;
    const char* mime;
  } table[] = {
      {"txt", "text/plain"},
      {"md", "text/markdown"},
      {"csv", "text/csv"},
      {"json", "application/json"},
      {"xml", "text/xml"},
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
  };
  const QString lower = extension.toString().toLower();
  for (const auto& row : table) {
    if (lower == QLatin1StringView(row.extension)) return QString::fromLatin1(row.mime);
  }
  return QStringLiteral("application/octet-stream");
}

bool PlatformBridge::openUrl(const QString& address) {
  // The parsed address must still lie under the site once Qt has normalised
  // it, so no spelling of another host slips through the prefix test.
  const QUrl url(address, QUrl::StrictMode);
  if (!address.startsWith(siteUrl_) || !url.isValid() || !url.toString(QUrl::FullyEncoded).startsWith(siteUrl_)) {
    return false;
  }
  opener_.open(url);
  return true;
}

void PlatformBridge::returnProcessedText(const QString&) {}

}  // namespace corvane::app
